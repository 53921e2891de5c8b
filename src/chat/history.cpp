#include "chat/history.h"

#include <algorithm>

#include "chat/chat_state.h"
#include "chat/delivery.h"
#include "chat/history_store.h"
#include "core/activity.h"
#include "core/room.h"
#include "core/text.h"
#include "net/unicode.h"

namespace tarvo {

namespace {

constexpr std::string_view kListHeading = "Últimas linhas da sala %c:";
constexpr std::string_view kSearchHeading = "Linhas da sala %c com \"%s\":";
constexpr std::string_view kNoneKept = "> Nenhuma linha guardada nesta sala";
constexpr std::string_view kNoneFound = "> Nenhuma linha encontrada";
constexpr std::string_view kNotKept = "> Esta sala não guarda suas últimas linhas";
constexpr std::string_view kSearchUsage = "> Digite ?busca seguido das palavras, exemplo: ?busca são paulo";
constexpr std::size_t kSearchWordsMax = 60;
constexpr std::string_view kKeptOnDisk =
    "*.As mensagens desta sala ficam guardadas por %d %s; veja ?ultimas e ?busca";
constexpr std::string_view kKeptInMemory =
    "*.As últimas %d mensagens desta sala ficam guardadas até o servidor reiniciar; veja ?ultimas e ?busca";

// Case and Portuguese (Latin-1) accents folded; anything not a letter or a
// digit separates words.
char search_fold(unsigned char c) {
    static constexpr std::string_view kFrom =
        "ÀÁÂÃÄÅàáâãäåÇçÈÉÊËèéêëÌÍÎÏìíîïÑñÒÓÔÕÖòóôõöÙÚÛÜùúûüÝýÿ";
    static constexpr std::string_view kTo = "aaaaaaaaaaaacceeeeeeeeiiiiiiiinnoooooooooouuuuuuuuyyy";
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<char>(c);
    const std::size_t at = kFrom.find(static_cast<char>(c));
    return at == std::string_view::npos ? ' ' : kTo[at];
}

}  // namespace

std::vector<std::string> history_search_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t size = char_size(text, i);
        const char f = size == 1 ? search_fold(static_cast<unsigned char>(text[i])) : ' ';
        if (f == ' ') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(f);
        }
        i += size;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

namespace {

}  // namespace

RoomHistory::RoomHistory() = default;
RoomHistory::~RoomHistory() = default;

std::uint64_t new_message_id(ChatState& srv) {
    // Ids start from the clock (about a million a second) so that a restart,
    // even without the disk, never gives an id that an earlier run gave.
    const std::uint64_t from_clock = static_cast<std::uint64_t>(std::max<std::time_t>(srv.now(), 0)) << 20;
    srv.last_message_id = std::max(srv.last_message_id + 1, from_clock);
    return srv.last_message_id;
}

std::string history_path(const ChatState& srv) {
    const std::size_t slash = srv.config_path.rfind('/');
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
    srv.last_message_id = std::max(srv.last_message_id, h.store->max_id());
    h.next_prune = 0;
    // The rooms' rings start from the disk.
    const auto keep = static_cast<std::size_t>(std::max(srv.settings.history_lines, 0));
    for (int room = 0; room < kRooms && keep > 0; ++room) {
        auto& ring = h.rooms[static_cast<std::size_t>(room)];
        if (!ring.empty()) continue;
        if (auto lines = h.store->last_lines(room, keep)) ring.assign(lines->begin(), lines->end());
    }
    activity(srv, "history: %s, lines kept %d days", path, srv.settings.history_days);
}

}  // namespace

void history_housekeeping(ChatState& srv) {
    RoomHistory& h = srv.history;
    const int days = srv.settings.history_days;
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
        h.store.reset();
        return;
    }
    if (srv.now() >= h.next_prune) {
        const std::time_t before = srv.now() - static_cast<std::time_t>(days) * 86400;
        h.store->delete_before(before);
        for (auto& ring : h.rooms)
            while (!ring.empty() && ring.front().at < before) ring.pop_front();
        h.next_prune = srv.now() + 3600;
    }
}

bool ids_shown(const ChatState& srv) {
    const Settings& s = srv.settings;
    return s.resume_secs > 0 || s.history_lines > 0 || s.history_days > 0;
}

bool history_matches(std::string_view text, std::string_view words) {
    const std::vector<std::string> wanted = history_search_words(words);
    if (wanted.empty()) return false;
    const std::vector<std::string> have = history_search_words(text);
    // Each word wanted begins some word of the text.
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
        return std::any_of(have.begin(), have.end(), [&](const std::string& h) { return h.starts_with(w); });
    });
}

void history_keep(ChatState& srv, int room, std::uint64_t id, std::string_view text) {
    if (room < 0 || room >= kRooms) return;
    HistoryLine line{id, srv.now(), static_cast<std::uint8_t>(room), std::string(text)};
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
    return {ring.end() - static_cast<std::ptrdiff_t>(n), ring.end()};
}

std::vector<HistoryLine> history_search(ChatState& srv, int room, std::string_view words, std::size_t count) {
    if (room < 0 || room >= kRooms) return {};
    if (srv.history.store) {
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

bool history_kept(const ChatState& srv) { return srv.settings.history_lines > 0 || srv.history.store; }

void history_greeting(ChatState& srv, User& user) {
    if (user.room == 9) return;
    if (srv.settings.history_days > 0 && srv.history.store)
        deliver(srv, user, bounded_format(200, kKeptOnDisk, srv.settings.history_days,
                                          srv.settings.history_days == 1 ? "dia" : "dias"));
    else if (srv.settings.history_lines > 0)
        deliver(srv, user, bounded_format(200, kKeptInMemory, srv.settings.history_lines));
}

void history_on_entry(ChatState& srv, User& user) {
    if (user.transport != kWebSocket || user.room == 9) return;
    for (const HistoryLine& line : history_last(srv, user.room, kHistoryOnEntry))
        deliver_history(srv, user, line, WsWhen::history);
}

void history_list_query(ChatState& srv, User& user) {
    if (!history_kept(srv) || user.room == 9) {
        deliver(srv, user, kNotKept);
        return;
    }
    const auto lines = history_last(srv, user.room, kHistoryShown);
    if (lines.empty()) {
        deliver(srv, user, kNoneKept);
        return;
    }
    deliver(srv, user, bounded_format(100, kListHeading, static_cast<char>(room_char(user.room))));
    for (const HistoryLine& line : lines) deliver_history(srv, user, line, WsWhen::answer);
}

void history_search_query(ChatState& srv, User& user, std::string_view words) {
    if (!history_kept(srv) || user.room == 9) {
        deliver(srv, user, kNotKept);
        return;
    }
    if (history_search_words(words).empty()) {
        deliver(srv, user, kSearchUsage);
        return;
    }
    const auto lines = history_search(srv, user.room, cut(words, kSearchWordsMax), kHistoryShown);
    if (lines.empty()) {
        deliver(srv, user, kNoneFound);
        return;
    }
    deliver(srv, user,
            bounded_format(200, kSearchHeading, static_cast<char>(room_char(user.room)), cut(words, kSearchWordsMax)));
    for (const HistoryLine& line : lines) deliver_history(srv, user, line, WsWhen::answer);
}

}  // namespace tarvo
