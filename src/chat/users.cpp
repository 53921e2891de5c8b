/*
 * Handles the lifetime and visible presence of users: creating and removing records, moving them
 * in the list, deciding whether a room may be entered, and announcing entries and departures. It
 * also covers expelling and banning, recording history, listing and counting rooms, and ignore
 * lists. Records live in srv.users, with indexes in srv.book: a where map, room vectors, a busy
 * list and a conversation-number bitset, all updated together. Presence notices record history,
 * add to the flood score and deliver one message per listener, choosing between the room text and
 * the text for other rooms. Ignore lists are five-slot arrays that ignore_op both changes and
 * queries, selected by its op code.
 */
#include "chat/users.h"
#include "chat/transport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/history.h"
#include "chat/resume.h"
#include "chat/nickname.h"
#include "chat/private.h"
#include "chat/flood.h"
#include "core/activity.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

// Room entry refusals.
constexpr std::string_view kRoomInactive = "> Sala %c não está ativa";
constexpr std::string_view kRoomDenied = "> Permissão negada, contate administrador da sala";
constexpr std::string_view kRoomWaitOne = "> Mude de sala após 1 segundo";
// Formatted with the remaining wait.
constexpr std::string_view kRoomWaitMany = "> Mude de sala após %d segundos";

// Expulsion.
constexpr std::string_view kExpelFlooder = "Usuário banido devido à flooder: %s";
// Takes the nickname of the expelled user.
constexpr std::string_view kExpelServer = "Usuário expulso pelo tarvo: %s";
constexpr std::string_view kExpelAddress = "Expulso pelo tarvo: %s";
constexpr std::string_view kBannedNotice = "*.Você foi banido do tarvo";

// Room-9 partner release.

// Room listing.
constexpr std::string_view kListNobody = "Ninguém na sala";
// Shown in place of the plain empty-room line to users whose transport uses frames.
constexpr std::string_view kListNobodyHttp =
    "Para saber quem está nesta sala clique em salas/quem está; "
    "Para mais informações, consulte a ajuda.";

// Upper bound passed to bounded_format for every line this file builds.
constexpr std::size_t kLineSize = 300;
// Nicknames are cut to this length in snapshots and ignore entries.
constexpr std::size_t kNickMax = 12;
constexpr std::size_t kHostMax = 99;

// Uses `where` when possible; otherwise it walks the list and yields users.end() for records not
// in it.
UserList::iterator find_iter(ChatState& srv, const User& user) {
    const auto known = srv.book.where.find(&user);
    if (known != srv.book.where.end()) return known->second;
    return std::find_if(srv.users.begin(), srv.users.end(), [&](const User& u) { return &u == &user; });
}

// Ranks follow the list's order with room between neighbours, so that a
// handful of users can be put back in list order without walking the list.
constexpr std::uint64_t kRankGap = std::uint64_t{1} << 32;
// Starting at 2^62 leaves 2^30 head insertions before ranks must be renumbered.
constexpr std::uint64_t kRankStart = std::uint64_t{1} << 62;

// Assigns ranks kRankGap apart in list order; this is the fallback when place_rank finds no gap.
void renumber_ranks(ChatState& srv) {
    std::uint64_t r = kRankStart;
    for (User& u : srv.users) {
        u.rank = r;
        r += kRankGap;
    }
}

// Gives `it` a rank between its neighbours after it moved there.
void place_rank(ChatState& srv, UserList::iterator it) {
    const bool first = it == srv.users.begin();
    const auto next = std::next(it);
    const bool last = next == srv.users.end();
    // A lone record simply restarts at kRankStart.
    if (first && last) {
        it->rank = kRankStart;
        return;
    }
    if (first) {
        if (next->rank > kRankGap) {
            it->rank = next->rank - kRankGap;
            return;
        }
    } else if (last) {
        const std::uint64_t before = std::prev(it)->rank;
        if (before < ~std::uint64_t{0} - kRankGap) {
            it->rank = before + kRankGap;
            return;
        }
    } else {
        const std::uint64_t before = std::prev(it)->rank;
        // The midpoint needs neighbours at least 2 apart. For example, 100 and 104 give 102.
        if (next->rank > before + 1) {
            it->rank = before + (next->rank - before) / 2;
            return;
        }
    }
    // Reached only when the chosen case had no room left.
    renumber_ranks(srv);
}

// Conversation numbers: the smallest one no other user holds.
int take_conv_id(UserBook& book) {
    // Returns the lowest clear bit across the words and sets it; a new word is added when all are
    // full.
    for (std::size_t w = 0; w < book.conv_ids.size(); ++w) {
        const std::uint64_t word = book.conv_ids[w];
        if (word == ~std::uint64_t{0}) continue;
        const int bit = __builtin_ctzll(~word);
        book.conv_ids[w] |= std::uint64_t{1} << bit;
        return static_cast<int>(w * 64) + bit;
    }
    book.conv_ids.push_back(1);
    return static_cast<int>((book.conv_ids.size() - 1) * 64);
}

// indexed_room lets unindex_room find the vector after user.room has changed.
void index_room(UserBook& book, User& user) {
    user.indexed_room = user.room;
    user.room_indexed = true;
    book.room_members[user.room].push_back(&user);
}

void unindex_room(UserBook& book, User& user) {
    if (!user.room_indexed) return;
    auto& members = book.room_members[user.indexed_room];
    // Swap-with-last removal leaves room vectors in no order.
    const auto it = std::find(members.begin(), members.end(), &user);
    if (it != members.end()) {
        *it = members.back();
        members.pop_back();
    }
    user.room_indexed = false;
}

// Ignores negative ids and ids past the bitset.
void release_conv_id(UserBook& book, int id) {
    if (id < 0) return;
    const auto w = static_cast<std::size_t>(id) / 64;
    if (w < book.conv_ids.size()) book.conv_ids[w] &= ~(std::uint64_t{1} << (static_cast<unsigned>(id) % 64));
}

// Room numbers outside 0 to kRooms-1 read as having no properties.
std::uint8_t props_of(const ChatState& srv, int room) {
    return (room >= 0 && room < kRooms) ? srv.settings.room_props[static_cast<std::size_t>(room)] : 0;
}

// With with_between, the listing takes room 0 and every room above 127, whatever which_room is.
bool room_listed(const User& u, int which_room, bool with_between) {
    if (with_between) return u.room == 0 || u.room > 127;
    return u.room == which_room;
}

// Whether `listener` ignores everything from address `ip`.
bool ignores_all(ChatState& srv, User& listener, const Address& ip) {
    // op 3 only queries the list, and 0 means an entry of kind kHistIgnored, i.e. everything is
    // ignored.
    return ignore_op(srv, listener, {}, 0, ip, 3) == 0;
}

}  // namespace

// Allocation is the only failure and returns nullptr before any index changes. Afterwards the
// record is in the list, `where`, its room vector, rank order and the busy list.
User* user_create(ChatState& srv, HostEntry* entry, const Address* address) {
    User* user = nullptr;
    try {
        user = &srv.users.emplace_front();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The client's own address wins over the host entry's; with neither, a default Address is
    // used.
    user->ip = address ? *address : entry ? entry->address : Address();
    user->host_entry = entry;
    if (entry) {
        entry->user_refs++;
        flood_connect(srv, *entry);
    }
    user->connected_at = srv.now();
    user->flood_at = user->connected_at;
    user->partner_id = -1;
    user->op_level = kLevelOrdinary;
    user->session_letter = static_cast<char>('a' + srv.random(26));
    user->dlg_step = 0;
    user->busy_mode = 0;
    user->modes |= 0x01;

    // The smallest number no other user holds: pairing needs it unique.
    user->conv_id = take_conv_id(srv.book);
    user->serial = srv.book.next_serial++;
    // Must be set before index_room and the head counts; other code treats records missing from
    // `where` as gone.
    srv.book.where[user] = srv.users.begin();
    index_room(srv.book, *user);
    place_rank(srv, srv.users.begin());
    mark_busy(srv, *user);
    return user;
}

// Releases the session, link, host entry reference and private conversation before taking the
// record out of the list and its indexes. Only users in the chat state are logged as leaving and
// counted.
void user_remove(ChatState& srv, User& user) {
    if (user.state == kStateChat) {
        activity(srv, "leave %s", activity_who(user));
        // Transports beyond the metrics array are not counted.
        if (user.transport < Metrics::kTransports) ++srv.metrics.exits[user.transport];
    }
    forget_session(srv, user);
    srv.links.close(user);
    if (user.host_entry) {
        user.host_entry->user_refs--;
        // Cleared, so a second call does not take the reference away twice.
        user.host_entry = nullptr;
    }
    end_private_conversation(srv, user, true);
    // A record no longer in the list leaves the indexes untouched.
    auto it = find_iter(srv, user);
    if (it == srv.users.end()) return;
    // The id is freed only when a `where` entry was really removed.
    if (srv.book.where.erase(&user) != 0) release_conv_id(srv.book, user.conv_id);
    unindex_room(srv.book, user);
    if (user.busy) {
        auto& busy = srv.book.busy;
        busy.erase(std::find(busy.begin(), busy.end(), &user));
    }
    srv.users.erase(it);
}

void mark_busy(ChatState& srv, User& user) {
    if (user.busy) return;
    user.busy = true;
    srv.book.busy.push_back(&user);
}

// Sets the leaving mark and queues the user on the busy list.
void mark_leaving(ChatState& srv, User& user) {
    user.leaving = 2;
    mark_busy(srv, user);
}

void user_set_room(ChatState& srv, User& user, int room) {
    unindex_room(srv.book, user);
    user.room = static_cast<std::uint8_t>(room);
    // Records missing from `where` are not put back into any room list.
    if (srv.book.where.contains(&user)) index_room(srv.book, user);
}

const std::vector<User*>& users_of_room(const ChatState& srv, int room) {
    static const std::vector<User*> nobody;
    // Out-of-range rooms get a shared empty vector.
    if (room < 0 || room >= static_cast<int>(srv.book.room_members.size())) return nobody;
    const auto& members = srv.book.room_members[static_cast<std::size_t>(room)];
#ifndef NDEBUG
    // Debug builds prove that no room change went around user_set_room().
    for (const User& u : srv.users) {
        // Debug builds abort if any listed record is filed under a room other than its current
        // one.
        if (srv.book.where.contains(&u) && (!u.room_indexed || u.indexed_room != u.room)) {
            std::fprintf(stderr, "room list out of date: %s in room %d\n", u.nick.c_str(), u.room);
            std::abort();
        }
    }
#endif
    return members;
}

void sort_in_list_order(std::vector<User*>& users) {
    // Rank order is list order, so this avoids walking the list.
    std::stable_sort(users.begin(), users.end(), [](const User* a, const User* b) { return a->rank < b->rank; });
}

std::vector<User*> users_of_room_in_order(const ChatState& srv, int room) {
    // A copy, since the shared vector must stay unordered.
    std::vector<User*> members = users_of_room(srv, room);
    sort_in_list_order(members);
    return members;
}

// Walks from the head to the first other record whose key compares greater, and splices the user
// before it, or at the tail when none does. With keys ana, bia and dora, a user keyed caio lands
// before dora.
void user_sort_insert(ChatState& srv, User& user) {
    auto self = find_iter(srv, user);
    if (self == srv.users.end()) return;
    auto pos = srv.users.begin();
    for (; pos != srv.users.end(); ++pos) {
        if (pos != self && pos->nick_key.compare(user.nick_key) > 0) break;
    }
    if (pos != self) {
        srv.users.splice(pos, srv.users, self);
        // Re-ranked so that rank order follows the new position.
        place_rank(srv, self);
    }
}

// Moves the user before `other`, or to the head when other is null. If other is not in the list,
// find_iter yields end and the user goes to the tail.
void user_unlink_insert_before(ChatState& srv, User& user, User* other) {
    auto self = find_iter(srv, user);
    if (self == srv.users.end()) return;
    auto pos = other ? find_iter(srv, *other) : srv.users.begin();
    if (pos != self) {
        srv.users.splice(pos, srv.users, self);
        place_rank(srv, self);
    }
}

// Returns the refusal line, or nullopt when entry is allowed.
std::optional<std::string> room_entry_check(ChatState& srv, User& user, int room, bool check_delay) {
    const std::uint8_t props = props_of(srv, room);
    const User* holder = &user;
    // For a public room, holder becomes the first member in the chat, or stays null when nobody
    // there is in the chat; for any other room the holder is the user itself.
    if (props & kRoomPublic) {
        holder = nullptr;
        for (const User* u : users_of_room(srv, room)) {
            if (user_in_chat(*u)) {
                holder = u;
                break;
            }
        }
    }
    // An empty public room skips the inactive check, since holder is null.
    if (holder && (props & kRoomKindMask) == 0) return bounded_format(kLineSize, kRoomInactive, static_cast<char>(room_char(room)));

    // A private or super room with a holder admits only users in the chat whose op_level is 0 or
    // who have the room in their admin or allowed sets.
    const bool permitted = !holder || !(props & (kRoomPrivate | kRoomSuper)) ||
                           (user_in_chat(user) && (user.op_level == 0 || user.rooms_admin.has(room) ||
                                                   user.rooms_allowed.has(room)));
    if (!permitted) return std::string(kRoomDenied);

    // In unlimited mode, users with invisible above 1 skip the delay.
    if (check_delay && !(srv.settings.unlimited_mode && user.invisible > 1)) {
        const long long remaining =
            static_cast<long long>(srv.settings.room_change_delay) - (srv.now() - user.room_changed_at);
        if (remaining >= 0) {
            if (remaining <= 1) return std::string(kRoomWaitOne);
            return bounded_format(kLineSize, kRoomWaitMany, remaining);
        }
    }
    return std::nullopt;
}

void announce_presence(ChatState& srv, User& user, PresenceKind kind) {
    // kind indexes the four-entry tables below, so only 0 to 3 pass; users already leaving
    // announce nothing.
    if (kind < 0 || kind > 3 || user.leaving) return;
    // A chat departure marks the user leaving before the in-chat check, so it is queued even when
    // nothing is announced.
    if (kind == kLeavesChat) mark_leaving(srv, user);
    if (!user_in_chat(user)) return;
    // In unlimited mode, room moves of invisible users stay silent.
    if (srv.settings.unlimited_mode && kind >= kEntersRoom && user.invisible) return;

    // Every notice counts as typing for the user's and the address's flood score.
    if (user.host_entry) flood_score_line(srv, *user.host_entry, "entra na conversação", &user);

    static constexpr HistoryKind kHistoryOf[4] = {kHistEntered, kHistLeft, kHistEnteredRoom, kHistLeftRoom};
    record_history(srv, user, kHistoryOf[kind]);

    static constexpr std::string_view kPhrase[4] = {"Entra na conversação", "Sai da conversação",
                                                    "Entra na sala", "Sai da sala"};
    // Levels above 6 show no tag; lower levels append their level.
    const std::string local =
        user.op_level > 6 ? bounded_format(kLineSize, ".%s  %s", user.nick, kPhrase[kind])
                          : bounded_format(kLineSize, ".%s  %s (op%d)", user.nick, kPhrase[kind], user.op_level);
    // Only a chat entry tells other rooms which room the user went to.
    const std::string remote = kind == kEntersChat
                                   ? bounded_format(kLineSize, "%s sala %c", local, static_cast<char>(room_char(user.room)))
                                   : local;

    // Both texts carry the same message id.
    const std::uint64_t id = new_message_id(srv);
    Message to_room(local, id, kColourPresence);
    Message to_others(remote, id, kColourPresence);
    auto announce_to = [&](User& l) {
        const bool same_room = l.room == user.room;
        const bool concerned =
            same_room || (kind <= kLeavesChat && srv.settings.announce_all && (l.modes & 0x08));
        // The user itself hears only its own chat entry.
        if (!concerned || !user_in_chat(l) || (&l == &user && kind != kEntersChat)) return;
        const std::uint8_t lp = props_of(srv, l.room);
        // Debate rooms hear no chat-wide notice from inside and no room move at all; rooms with
        // debate or super bits hear no chat-wide notice from elsewhere.
        if (kind <= kLeavesChat) {
            if (same_room && (lp & kRoomDebate)) return;
            if (!same_room && (lp & (kRoomDebate | kRoomSuper))) return;
        } else if (lp & kRoomDebate) {
            return;
        }
        // Listeners ignoring everything from the user's address get nothing.
        if (ignores_all(srv, l, user.ip)) return;
        (same_room ? to_room : to_others).deliver_to(srv, l);
    };
    // Only entries and departures of the chat reach other rooms, and only
    // where every entry is announced.
    if (kind <= kLeavesChat && srv.settings.announce_all) {
        // With announce_all, chat-wide notices may concern listeners in any room, so every user is
        // tried; otherwise only the room vector is walked.
        for (User& l : srv.users) announce_to(l);
    } else {
        for (User* l : users_of_room(srv, user.room)) announce_to(*l);
    }
}

// Marks the user leaving first. A user not yet in the chat has its nick replaced by "?" before any
// ban records it.
void user_expel(ChatState& srv, User& user, bool ban) {
    mark_leaving(srv, user);
    const bool in_chat = user_in_chat(user);
    if (!in_chat) user.nick = "?";
    bool banned = false;
    // The ban lasts flood_ban_minutes times 60, e.g. 600 for 10 minutes.
    if (ban) banned = ban_add(srv, user.ip, user.nick, srv.settings.flood_ban_minutes * 60, user.host);
    // Only users in the chat get a public notice and a departure history entry.
    if (in_chat) {
        broadcast_notice(srv, bounded_format(kLineSize, banned ? kExpelFlooder : kExpelServer, user.nick), -1);
        record_history(srv, user, kHistLeft);
    }
    // A successful ban then expels every other user of the same address key.
    if (banned) expel_address(srv, 0, user.ip);
}

// Users already leaving are skipped, so each is told once. Chat users below min_level stay; the
// rest are announced publicly, while users not yet in the chat get the ban notice themselves.
void expel_address(ChatState& srv, int min_level, const Address& ip) {
    for (User& u : srv.users) {
        // Every user of the address's key: the whole IPv6 /64.
        if (u.leaving || host_key(u.ip) != host_key(ip)) continue;
        if (user_in_chat(u)) {
            if (u.op_level < min_level) continue;
            broadcast_notice(srv, bounded_format(kLineSize, kExpelAddress, u.nick), -1);
        } else {
            deliver(srv, u, kBannedNotice);
        }
        mark_leaving(srv, u);
    }
}

// Writes the snapshot straight into each concerned user's ring, skipping the actor. Every user is
// concerned for chat entries, departures and private messages; for other kinds it is the actor's
// room.
void record_history(ChatState& srv, User& actor, HistoryKind kind) {
    const bool everyone = kind == kHistLeft || kind == kHistEntered || kind == kHistSentPvt;
    UserSnapshot snap;
    snap.kind = static_cast<std::uint8_t>(kind);
    snap.nick = cut(actor.nick, kNickMax);
    snap.op_level = actor.op_level;
    snap.ip = actor.ip;
    snap.transport = actor.transport;
    snap.host = cut(actor.host, kHostMax);
    auto record = [&](User& u) {
        if (&u == &actor) return;
        // The entries ring (slot 1) is the default; the branches pick departures and name changes
        // (0), written lines (2) and private messages (3).
        std::array<UserSnapshot, 5>* ring = &u.hist_entered;
        std::size_t slot = 1;
        if (kind >= kHistLeft && kind <= kHistNewName) {
            ring = &u.hist_left;
            slot = 0;
        } else if (kind == kHistWrote) {
            ring = &u.hist_wrote;
            slot = 2;
        } else if (kind == kHistSentPvt) {
            ring = &u.hist_pvt;
            slot = 3;
        }
        // The write index is taken modulo 5 again, so it stays inside the array whatever hist_next
        // holds.
        std::uint8_t& next = u.hist_next[slot];
        (*ring)[next % 5] = snap;
        next = static_cast<std::uint8_t>((next + 1) % 5);
    };
    if (everyone) {
        for (User& u : srv.users) record(u);
    } else {
        for (User* u : users_of_room(srv, actor.room)) record(*u);
    }
}

// which picks the room: kListOwnRoom uses the user's room, kListRoomZeroAndBetween lists room 0
// together with rooms above 127, and any other value is a room number.
void list_room(ChatState& srv, User& user, int which) {
    const bool own = which == kListOwnRoom || which == kListRoomZeroAndBetween;
    const bool with_between = which == kListRoomZeroAndBetween;
    const int room = which == kListOwnRoom ? user.room : with_between ? 0 : which;

    std::string heading = bounded_format(kLineSize, "*.%s %c", own ? "Você está na sala" : "Sala",
                                         static_cast<char>(room_char(room)));
    // A non-empty title is appended to the heading for valid room numbers.
    if (room >= 0 && room < kRooms && !srv.settings.room_title[static_cast<std::size_t>(room)].empty())
        heading += bounded_format(kLineSize, ", %s", srv.settings.room_title[static_cast<std::size_t>(room)]);
    deliver(srv, user, heading);

    bool listed = false;
    // Frames users asking about their own room get only the heading and the frames-specific nobody
    // line.
    if (!(own && traits_of(user).words == Words::frames)) {
        auto list = [&](const User& u) {
            if (!user_in_chat(u) || u.leaving || !room_listed(u, room, with_between)) return;
            deliver(srv, user, u.nick);
            listed = true;
        };
        // The between listing spans many rooms, so it walks the whole list, which is already in
        // list order.
        if (with_between) {
            for (const User& u : srv.users) list(u);
        } else {
            for (const User* u : users_of_room_in_order(srv, room)) list(*u);
        }
    }
    // Sent whenever no name was delivered, including an empty room.
    if (!listed) deliver(srv, user, traits_of(user).words == Words::frames ? kListNobodyHttp : kListNobody);
}

int users_in_room(const ChatState& srv, int room) {
    int n = 0;
    for (const User* u : users_of_room(srv, room))
        if (user_in_chat(*u)) ++n;
    return n;
}

// One walk tallies users in the chat per room, users not yet in the chat and not leaving, and
// leaving users. In unlimited mode, invisible users are left out of every tally.
void count_users(ChatState& srv, User& user, CountWhich which) {
    std::array<int, kRooms> per_room{};
    int total = 0, arriving = 0, departing = 0;
    for (const User& u : srv.users) {
        if (srv.settings.unlimited_mode && u.invisible) continue;
        if (user_in_chat(u)) {
            ++total;
            // Rooms at or past kRooms count in the total but get no line of their own.
            if (u.room < kRooms) ++per_room[u.room];
        } else if (!u.leaving) {
            ++arriving;
        }
        if (u.leaving) ++departing;
    }

    if (which == CountWhich::total_line) {
        // Counts 0, 1 and 2 have their own wording; larger counts are formatted.
        std::string line = total == 0   ? std::string("Ao todo: ninguém")
                           : total == 1 ? std::string("Ao todo: uma pessoa")
                           : total == 2 ? std::string("Ao todo: duas pessoas")
                                        : bounded_format(kLineSize, "Ao todo: %d pessoas", total);
        line += bounded_format(kLineSize, " de %d", max_users(srv));
        if (!user_in_chat(user))
            line += words_for(user, ", para detalhes tecle ?quantos", ", para detalhes envie ?quantos");
        deliver(srv, user, line);
        return;
    }

    const bool own = user_in_chat(user) && user.room < kRooms;
    // The user's own room comes first and is not repeated below; empty rooms are skipped.
    if (own) deliver(srv, user, bounded_format(kLineSize, "Nesta sala:  %d", per_room[user.room]));
    for (int r = 0; r < kRooms; ++r) {
        if ((own && r == user.room) || per_room[static_cast<std::size_t>(r)] == 0) continue;
        deliver(srv, user, bounded_format(kLineSize, "Na sala %c:  %d", static_cast<char>(room_char(r)),
                                          per_room[static_cast<std::size_t>(r)]));
    }
    if (arriving > 0) deliver(srv, user, bounded_format(kLineSize, "Entrando no tarvo: %d", arriving));
    if (departing > 0) deliver(srv, user, bounded_format(kLineSize, "Saindo do tarvo: %d", departing));
}

// op 0 ignores everything from ip, 1 ignores private messages, and 2 stops ignoring. op 3 only
// queries, returning 0, 1 or 2 like Ignoring. Otherwise the return is op, and 2 for any unknown
// op.
int ignore_op(ChatState& srv, User& target, std::string_view nick, int op_level, const Address& ip, int op) {
    auto& list = target.ignore_list;
    int found = -1;
    for (int i = 0; i < 5; ++i) {
        if (list[static_cast<std::size_t>(i)].kind != 0 && list[static_cast<std::size_t>(i)].ip == ip) {
            found = i;
            break;
        }
    }
    // The query answers before the range check and changes nothing.
    if (op == 3) return found < 0 ? 2 : list[static_cast<std::size_t>(found)].kind - kHistIgnored;
    if (op < 0 || op > 3) return 2;

    if (op == 2) {
        const std::string& shown = found >= 0 ? list[static_cast<std::size_t>(found)].nick : std::string(nick);
        deliver(srv, target, bounded_format(kLineSize, "*.Você recebe mensagens de %s", shown));
        if (found >= 0) {
            // Removal shifts the earlier slots up by one and clears slot 0, keeping entries packed
            // towards the end. For example, found 2 moves slots 0 and 1 into 1 and 2.
            for (int k = found; k > 0; --k) list[static_cast<std::size_t>(k)] = list[static_cast<std::size_t>(k - 1)];
            list[0] = UserSnapshot{};
        }
    } else {
        deliver(srv, target,
                bounded_format(kLineSize, "*.Você %s de %s", op == 0 ? "não recebe mensagens" : "não recebe pvt", nick));
        if (found < 0) {
            // The oldest entry gives way; the newest sits in the last slot.
            std::move(list.begin() + 1, list.end(), list.begin());
            list[4] = UserSnapshot{};
            list[4].op_level = static_cast<std::uint8_t>(op_level);
            list[4].ip = ip;
            found = 4;
        }
        list[static_cast<std::size_t>(found)].nick = cut(nick, kNickMax);
        list[static_cast<std::size_t>(found)].kind = static_cast<std::uint8_t>(op + kHistIgnored);
    }

    // In unlimited mode, every user at that address is told of the change.
    if (srv.settings.unlimited_mode) {
        static constexpr std::string_view kTold[3] = {"ignorando você", "ignorando seus pvts", "recebe mensagens suas"};
        for (User& u : srv.users) {
            if (u.ip == ip) deliver(srv, u, bounded_format(kLineSize, "*.Usuário %s %s", target.nick, kTold[op]));
        }
    }
    return op == 2 ? 2 : op;
}

// Searches the busy list first, then the whole list, so a matching user is found even when it is
// not marked busy.
User* waiting_user(ChatState& srv, const std::function<bool(const User&)>& waits) {
    for (User* u : srv.book.busy)
        if (waits(*u)) return u;
    for (User& u : srv.users)
        if (waits(u)) return &u;
    return nullptr;
}

// A linear walk; the first HTTP user with this address and key wins.
User* user_by_http_key(ChatState& srv, const Address& ip, std::uint32_t key) {
    for (User& u : srv.users) {
        if (u.transport == kHttp && u.ip == ip && u.http_key == key) return &u;
    }
    return nullptr;
}

// The first in-chat user at the address in list order, matched by nick under same_fold when one is
// given.
User* user_in_chat_from(ChatState& srv, const Address& ip, std::optional<std::string_view> nick) {
    for (User& u : srv.users) {
        if (!user_in_chat(u) || u.ip != ip) continue;
        if (nick && !same_fold(u.nick, *nick)) continue;
        return &u;
    }
    return nullptr;
}

// Every record, in the chat or not, is marked and queued.
void mark_all_leaving(ChatState& srv) {
    for (User& u : srv.users) mark_leaving(srv, u);
}

// Levels below kLevelRegistered get a tag, so level 3 gives "nick (op3) from" followed by the
// address text.
std::string activity_who(const User& user) {
    const std::string rank = user.op_level < kLevelRegistered ? bounded_format(8, " (op%d)", user.op_level) : "";
    return bounded_format(200, "%s%s from %s", user.nick, rank, address_text(user.ip));
}

// Any naming other than shown or own yields the log name.
std::string_view transport_name(int transport, TransportNaming naming) {
    const TransportTraits& t = transport_traits(transport);
    switch (naming) {
        case TransportNaming::shown: return t.shown_name;
        case TransportNaming::own: return t.own_name;
        default: return t.log_name;
    }
}

// The log name, with " over TLS" added for encrypted connections.
std::string activity_transport(int transport, bool tls) {
    std::string out(transport_name(transport, TransportNaming::log));
    if (tls) out += " over TLS";
    return out;
}

std::string activity_transport(const User& user) { return activity_transport(user.transport, user.encrypted); }

}  // namespace tarvo
