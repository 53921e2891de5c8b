/*
 * Gives message ids and keeps each room's history. new_message_id takes ids from the clock and the
 * last id given. history_housekeeping opens or closes the disk store when history_days changes,
 * passes on its reports, lets a failed store go and prunes old lines each hour. history_keep
 * writes to the store and to the room's in-memory ring, which history_lines bounds. Reads come
 * from the ring, except that a search asks the store first.
 */
#include "chat/history.h"

#include <algorithm>

#include "chat/chat_state.h"
#include "chat/history_store.h"
#include "core/activity.h"
#include "core/room.h"
#include "core/text.h"
#include "net/unicode.h"

namespace tarvo {

RoomHistory::RoomHistory() = default;
RoomHistory::~RoomHistory() = default;

std::uint64_t new_message_id(ChatState& srv) {
    // Ids start from the clock (about a million a second) so that a restart,
    // even without the disk, never gives an id that an earlier run gave.
    const std::uint64_t from_clock = static_cast<std::uint64_t>(std::max<std::time_t>(srv.now(), 0)) << 20;
    // Taking the max with last + 1 keeps ids strictly increasing even when the clock steps back,
    // or when more ids than the clock allows are given in one second.
    srv.last_message_id = std::max(srv.last_message_id + 1, from_clock);
    return srv.last_message_id;
}

std::string history_path(const ChatState& srv) {
    const std::size_t slash = srv.config_path.rfind('/');
    // "etc/tarvo.conf" gives "etc/tarvo-historico.db"; a path without a slash uses ".";
    // "/tarvo.conf" leaves dir empty, so the file goes in "/".
    const std::string dir = slash == std::string::npos ? "." : srv.config_path.substr(0, slash);
    return (dir.empty() ? std::string("/") : dir + "/") + "tarvo-historico.db";
}

namespace {

void open_store(ChatState& srv) {
    RoomHistory& h = srv.history;
    std::string error;
    const std::string path = history_path(srv);
    h.store = HistoryStore::open(path, error);
    if (!h.store) {
        activity(srv, "history: %s cannot be used (%s); the chat goes on without disk history", path, error);
        return;
    }
    // Ids continue above the highest id already on disk.
    srv.last_message_id = std::max(srv.last_message_id, h.store->max_id());
    // A next_prune of 0 makes the next housekeeping pass prune at once.
    h.next_prune = 0;
    // The rooms' rings start from the disk.
    const auto keep = static_cast<std::size_t>(std::max(srv.settings.history_lines, 0));
    for (int room = 0; room < kRooms && keep > 0; ++room) {
        auto& ring = h.rooms[static_cast<std::size_t>(room)];
        // A room whose ring already holds lines keeps them and is not refilled from disk.
        if (!ring.empty()) continue;
        if (auto lines = h.store->last_lines(room, keep)) ring.assign(lines->begin(), lines->end());
    }
    activity(srv, "history: %s, lines kept %d days", path, srv.settings.history_days);
}

}  // namespace

void history_housekeeping(ChatState& srv) {
    RoomHistory& h = srv.history;
    const int days = srv.settings.history_days;
    // store_days records the setting that was tried, so a store that failed to open is not retried
    // every turn; it is retried only when the setting changes. A value of 0 just closes the store.
    if (days != h.store_days) {
        h.store_days = days;
        if (h.store) h.store->sync();
        h.store.reset();
        if (days > 0) open_store(srv);
    }
    if (!h.store) return;
    for (const std::string& line : h.store->take_reports()) activity(srv, line);
    if (h.store->failed()) {
        activity(srv, "history: the database failed; the chat goes on without disk history");
        // The store stays null afterwards until history_days changes, because store_days still
        // matches the setting.
        h.store.reset();
        return;
    }
    if (srv.now() >= h.next_prune) {
        // With 7 days the cutoff is now minus 604800 s. The rings are trimmed from the front
        // because lines are appended in time order.
        const std::time_t before = srv.now() - static_cast<std::time_t>(days) * 86400;
        h.store->delete_before(before);
        for (auto& ring : h.rooms)
            while (!ring.empty() && ring.front().at < before) ring.pop_front();
        h.next_prune = srv.now() + 3600;
    }
}

bool ids_shown(const ChatState& srv) {
    const Settings& s = srv.settings;
    // Ids are sent only when resuming, the memory history or the disk history can use them.
    return s.resume_secs > 0 || s.history_lines > 0 || s.history_days > 0;
}


void history_keep(ChatState& srv, int room, std::uint64_t id, std::string_view text) {
    if (room < 0 || room >= kRooms) return;
    HistoryLine line{id, srv.now(), static_cast<std::uint8_t>(room), std::string(text)};
    // The disk copy is written even when history_lines keeps nothing in memory.
    if (srv.history.store) srv.history.store->append(line);
    const auto keep = static_cast<std::size_t>(std::max(srv.settings.history_lines, 0));
    auto& ring = srv.history.rooms[static_cast<std::size_t>(room)];
    if (keep == 0) return;
    ring.push_back(std::move(line));
    while (ring.size() > keep) ring.pop_front();
}

std::vector<HistoryLine> history_last(ChatState& srv, int room, std::size_t count) {
    if (room < 0 || room >= kRooms) return {};
    const auto& ring = srv.history.rooms[static_cast<std::size_t>(room)];
    const std::size_t n = std::min(count, ring.size());
    // Because n never exceeds the ring's size, the range stays valid; it holds the last n lines,
    // oldest first.
    return {ring.end() - static_cast<std::ptrdiff_t>(n), ring.end()};
}

std::vector<HistoryLine> history_search(ChatState& srv, int room, std::string_view words, std::size_t count) {
    if (room < 0 || room >= kRooms) return {};
    if (srv.history.store) {
        // The store's answer is used when it gives one. Otherwise the ring is scanned from newest
        // to oldest up to count, then reversed so the result reads oldest first.
        if (auto found = srv.history.store->search(room, words, count)) return *found;
    }
    std::vector<HistoryLine> out;
    const auto& ring = srv.history.rooms[static_cast<std::size_t>(room)];
    for (auto it = ring.rbegin(); it != ring.rend() && out.size() < count; ++it)
        if (history_matches(it->text, words)) out.push_back(*it);
    std::reverse(out.begin(), out.end());
    return out;
}

void history_erase_room(ChatState& srv, int room) {
    if (room < 0 || room >= kRooms) return;
    srv.history.rooms[static_cast<std::size_t>(room)].clear();
    if (srv.history.store) srv.history.store->erase_room(room);
}

}  // namespace tarvo
