#include "chat/user_list.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

#include "chat/chat_state.h"
#include "chat/flood.h"
#include "core/limits.h"
#include "core/nick_keys.h"
#include "core/text.h"

namespace tarvo {

namespace {

constexpr std::size_t kHostMax = 99;

UserList::iterator find_iter(ChatState& srv, const User& user) {
    const auto known = srv.book.where.find(&user);
    if (known != srv.book.where.end()) return known->second;
    return std::find_if(srv.users.begin(), srv.users.end(), [&](const User& u) { return &u == &user; });
}

// Ranks follow the list's order with room between neighbours, so that a
// handful of users can be put back in list order without walking the list.
constexpr std::uint64_t kRankGap = std::uint64_t{1} << 32;
constexpr std::uint64_t kRankStart = std::uint64_t{1} << 62;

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
        if (next->rank > before + 1) {
            it->rank = before + (next->rank - before) / 2;
            return;
        }
    }
    renumber_ranks(srv);
}

// Conversation numbers: the smallest one no other user holds.
int take_conv_id(UserBook& book) {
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

void index_room(UserBook& book, User& user) {
    user.indexed_room = user.room;
    user.room_indexed = true;
    book.room_members[user.room].push_back(&user);
}

void unindex_room(UserBook& book, User& user) {
    if (!user.room_indexed) return;
    auto& members = book.room_members[user.indexed_room];
    const auto it = std::find(members.begin(), members.end(), &user);
    if (it != members.end()) {
        *it = members.back();
        members.pop_back();
    }
    user.room_indexed = false;
}

void release_conv_id(UserBook& book, int id) {
    if (id < 0) return;
    const auto w = static_cast<std::size_t>(id) / 64;
    if (w < book.conv_ids.size()) book.conv_ids[w] &= ~(std::uint64_t{1} << (static_cast<unsigned>(id) % 64));
}


}  // namespace

User* user_create(ChatState& srv, HostEntry* entry, const Address* address) {
    User* user = nullptr;
    try {
        user = &srv.users.emplace_front();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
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
    user->modes |= mode_bit(Mode::replay);

    // The smallest number no other user holds: pairing needs it unique.
    user->conv_id = take_conv_id(srv.book);
    user->serial = srv.book.next_serial++;
    srv.book.where[user] = srv.users.begin();
    index_room(srv.book, *user);
    place_rank(srv, srv.users.begin());
    mark_busy(srv, *user);
    return user;
}

void user_erase(ChatState& srv, User& user) {
    auto it = find_iter(srv, user);
    if (it == srv.users.end()) return;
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

void mark_leaving(ChatState& srv, User& user) {
    user.leaving = Leaving::marked;
    mark_busy(srv, user);
}

void user_set_room(ChatState& srv, User& user, int room) {
    unindex_room(srv.book, user);
    user.room = static_cast<std::uint8_t>(room);
    if (srv.book.where.contains(&user)) index_room(srv.book, user);
}

const std::vector<User*>& users_of_room(const ChatState& srv, int room) {
    static const std::vector<User*> nobody;
    if (room < 0 || room >= static_cast<int>(srv.book.room_members.size())) return nobody;
    const auto& members = srv.book.room_members[static_cast<std::size_t>(room)];
#ifndef NDEBUG
    // Debug builds prove that no room change went around user_set_room().
    for (const User& u : srv.users) {
        if (srv.book.where.contains(&u) && (!u.room_indexed || u.indexed_room != u.room)) {
            std::fprintf(stderr, "room list out of date: %s in room %d\n", u.nick.c_str(), u.room);
            std::abort();
        }
    }
#endif
    return members;
}

void sort_in_list_order(std::vector<User*>& users) {
    std::stable_sort(users.begin(), users.end(), [](const User* a, const User* b) { return a->rank < b->rank; });
}

std::vector<User*> users_of_room_in_order(const ChatState& srv, int room) {
    std::vector<User*> members = users_of_room(srv, room);
    sort_in_list_order(members);
    return members;
}

void user_sort_insert(ChatState& srv, User& user) {
    auto self = find_iter(srv, user);
    if (self == srv.users.end()) return;
    auto pos = srv.users.begin();
    for (; pos != srv.users.end(); ++pos) {
        if (pos != self && pos->nick_key.compare(user.nick_key) > 0) break;
    }
    if (pos != self) {
        srv.users.splice(pos, srv.users, self);
        place_rank(srv, self);
    }
}

int users_in_room(const ChatState& srv, int room) {
    int n = 0;
    for (const User* u : users_of_room(srv, room))
        if (user_in_chat(*u)) ++n;
    return n;
}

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

int ignored_slot(const User& listener, const Address& ip) {
    const auto& list = listener.ignore_list;
    for (int i = 0; i < 5; ++i) {
        if (list[static_cast<std::size_t>(i)].kind != 0 && list[static_cast<std::size_t>(i)].ip == ip) return i;
    }
    return -1;
}

Ignoring ignore_state(const User& listener, const Address& ip) {
    const int found = ignored_slot(listener, ip);
    if (found < 0) return Ignoring::none;
    return static_cast<Ignoring>(listener.ignore_list[static_cast<std::size_t>(found)].kind - kHistIgnored);
}

User* waiting_user(ChatState& srv, const std::function<bool(const User&)>& waits) {
    for (User* u : srv.book.busy)
        if (waits(*u)) return u;
    return nullptr;
}

User* user_by_http_key(ChatState& srv, const Address& ip, std::uint32_t key) {
    for (User& u : srv.users) {
        if (u.transport == kHttp && u.ip == ip && u.http_key == key) return &u;
    }
    return nullptr;
}

User* user_in_chat_from(ChatState& srv, const Address& ip, std::optional<std::string_view> nick) {
    for (User& u : srv.users) {
        if (!user_in_chat(u) || u.ip != ip) continue;
        if (nick && !same_fold(u.nick, *nick)) continue;
        return &u;
    }
    return nullptr;
}

void mark_all_leaving(ChatState& srv) {
    for (User& u : srv.users) mark_leaving(srv, u);
}


}  // namespace tarvo
