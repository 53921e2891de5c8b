/*
 * Keeps the user list, a std::list of User records, together with indexes in srv.book that answer
 * questions without walking the list. The indexes are a record-to-iterator map, per-room member
 * vectors, multimaps by nickname key and by skeleton, a busy vector, head counts and a bitset of
 * conversation numbers. The mutators here change a record and the indexes it appears in within the
 * same call, and debug builds check the indexes against a walk of the list, aborting on a
 * mismatch. Each record carries a rank that rises along the list, so index results can be sorted
 * back into list order. History events that everybody sees are stored once in shared rings and
 * folded into each user's own rings lazily.
 */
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

// Host names are cut to this many characters in history snapshots.
constexpr std::size_t kHostMax = 99;

// Uses srv.book.where when the record is in it; otherwise it walks the list comparing addresses.
// The result is users.end() when the record is not in the list at all.
UserList::iterator find_iter(ChatState& srv, const User& user) {
    const auto known = srv.book.where.find(&user);
    if (known != srv.book.where.end()) return known->second;
    return std::find_if(srv.users.begin(), srv.users.end(), [&](const User& u) { return &u == &user; });
}

// Ranks follow the list's order with room between neighbours, so that a
// handful of users can be put back in list order without walking the list.
constexpr std::uint64_t kRankGap = std::uint64_t{1} << 32;
// Starting at 2^62 leaves room for 2^30 head insertions of one gap each before place_rank has to
// renumber.
constexpr std::uint64_t kRankStart = std::uint64_t{1} << 62;

// Gives every record a fresh rank in list order, kRankGap apart. For example, three users get
// 2^62, 2^62+2^32 and 2^62+2^33. It walks the whole list, so place_rank calls it only when no gap
// is left.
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
    // Alone in the list: any rank keeps the order, so it restarts at kRankStart.
    if (first && last) {
        it->rank = kRankStart;
        return;
    }
    if (first) {
        // At the head it takes one gap below its successor, as long as that stays above zero.
        if (next->rank > kRankGap) {
            it->rank = next->rank - kRankGap;
            return;
        }
    } else if (last) {
        const std::uint64_t before = std::prev(it)->rank;
        // At the tail it takes one gap above its predecessor, unless that would pass the largest
        // uint64.
        if (before < ~std::uint64_t{0} - kRankGap) {
            it->rank = before + kRankGap;
            return;
        }
    } else {
        const std::uint64_t before = std::prev(it)->rank;
        // Between two neighbours it takes the midpoint, which needs a difference of at least 2.
        // Neighbours 100 and 104 give 102; neighbours 100 and 101 leave no room.
        if (next->rank > before + 1) {
            it->rank = before + (next->rank - before) / 2;
            return;
        }
    }
    // Reached whenever the chosen case found no room; renumbering also fixes `it`, since it
    // already sits at its new place.
    renumber_ranks(srv);
}

// Conversation numbers: the smallest one no other user holds.
int take_conv_id(UserBook& book) {
    // Each 64-bit word marks 64 numbers as held. The first word that is not full yields its lowest
    // clear bit, found by counting the trailing zeros of the inverted word. For example, word 0
    // equal to 0b0111 gives number 3.
    for (std::size_t w = 0; w < book.conv_ids.size(); ++w) {
        const std::uint64_t word = book.conv_ids[w];
        if (word == ~std::uint64_t{0}) continue;
        const int bit = __builtin_ctzll(~word);
        book.conv_ids[w] |= std::uint64_t{1} << bit;
        return static_cast<int>(w * 64) + bit;
    }
    // When every word is full, a new word with bit 0 set holds the first number past the end, e.g.
    // 128 after two full words.
    book.conv_ids.push_back(1);
    return static_cast<int>((book.conv_ids.size() - 1) * 64);
}

// Remembers the room it filed the user under, so unindex_room finds the right vector even after
// user.room has changed.
void index_room(UserBook& book, User& user) {
    user.indexed_room = user.room;
    user.room_indexed = true;
    book.room_members[user.room].push_back(&user);
}

void unindex_room(UserBook& book, User& user) {
    if (!user.room_indexed) return;
    auto& members = book.room_members[user.indexed_room];
    // Swap-with-last removal leaves the room vectors unordered, which is why callers that need
    // list order sort by rank.
    const auto it = std::find(members.begin(), members.end(), &user);
    if (it != members.end()) {
        *it = members.back();
        members.pop_back();
    }
    user.room_indexed = false;
}

// Several users may share a key or skeleton in the multimaps, so only the entry pointing at this
// user is erased from each.
void unindex_nick(UserBook& book, User& user) {
    if (!user.nick_indexed) return;
    const auto drop = [&](auto& index, const std::string& key) {
        for (auto [it, end] = index.equal_range(key); it != end; ++it) {
            if (it->second == &user) {
                index.erase(it);
                return;
            }
        }
    };
    drop(book.by_key, user.nick_key);
    drop(book.by_skeleton, user.nick_skeleton);
    user.nick_indexed = false;
}

// Adds (+1) or takes away (-1) the user from the head counts.
void count_in_chat(UserBook& book, const User& user, int sign) {
    // Only records in the chat state and still in `where` count. Callers therefore bracket a
    // change with -1 before and +1 after, and the totals move by exactly the difference.
    if (user.state != kStateChat || !book.where.contains(&user)) return;
    book.in_chat += sign;
    if (user.invisible) book.invisible_in_chat += sign;
}

// Negative numbers and numbers past the bitset are ignored. Otherwise the bit is cleared so
// take_conv_id can hand the number out again.
void release_conv_id(UserBook& book, int id) {
    if (id < 0) return;
    const auto w = static_cast<std::size_t>(id) / 64;
    if (w < book.conv_ids.size()) book.conv_ids[w] &= ~(std::uint64_t{1} << (static_cast<unsigned>(id) % 64));
}

// Ring numbers: 0 holds departures and name changes, 1 entries and the other kinds, 2 written
// lines, and any number above 2 the private-message ring.
std::array<UserSnapshot, 5>& ring_of(User& u, std::size_t number) {
    switch (number) {
    case 0: return u.hist_left;
    case 1: return u.hist_entered;
    case 2: return u.hist_wrote;
    default: return u.hist_pvt;
    }
}

// Kinds 1 to 3 map to ring 0, kHistWrote to 2, kHistSentPvt to 3, and every other kind to 1. The
// same number indexes shared_history, hist_next and hist_folded.
std::size_t ring_number(HistoryKind kind) {
    if (kind >= kHistLeft && kind <= kHistNewName) return 0;
    if (kind == kHistWrote) return 2;
    if (kind == kHistSentPvt) return 3;
    return 1;
}

// Brings the shared entries `user` has not seen into its ring `number`, in
// the slots a ring written one entry at a time would hold them. They are all
// newer than the ring's own entries (a room's entry folds before it is
// written) and none is the user's own (an actor folds before it records).
void fold_ring(UserBook& book, User& user, std::size_t number) {
    const UserBook::SharedRing& shared = book.shared_history[number];
    // hist_folded holds the shared count the user has already taken in, so the difference is the
    // number of new entries.
    const std::uint64_t fresh = shared.count - user.hist_folded[number];
    if (fresh == 0) return;
    user.hist_folded[number] = shared.count;
    auto& ring = ring_of(user, number);
    std::uint8_t& next = user.hist_next[number];
    // Only the newest five of them can still be in the ring.
    const std::uint64_t kept = std::min<std::uint64_t>(fresh, 5);
    // Entries older than the newest five would have been overwritten, so the write position skips
    // them as if they had been written. With fresh 7 and next 1: kept is 5, next becomes 3, the
    // writes fill slots 3, 4, 0, 1, 2, and next ends at 3.
    next = static_cast<std::uint8_t>((next + (fresh - kept) % 5) % 5);
    for (std::uint64_t back = kept; back > 0; --back) {
        // shared.newest is itself a ring indexed by count modulo 5, so counting back from kept
        // reads oldest first. With count 12 and kept 5, it reads slots 2, 3, 4, 0, 1.
        ring[next] = shared.newest[(shared.count - back) % 5];
        next = static_cast<std::uint8_t>((next + 1) % 5);
    }
}

}  // namespace

// Emplacing at the head means allocation is the only failure, answered with nullptr before any
// index is touched. The rest sets the host entry's reference and flood accounting, then the
// conversation number, serial, where entry, room index, rank and busy flag.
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
    user->modes |= mode_bit(Mode::replay);
    for (std::size_t r = 0; r < user->hist_folded.size(); ++r)
        user->hist_folded[r] = srv.book.shared_history[r].count;  // only what happens from now on

    // The smallest number no other user holds: pairing needs it unique.
    user->conv_id = take_conv_id(srv.book);
    // Serials come from a counter that only grows, so no two records created here share one.
    user->serial = srv.book.next_serial++;
    // Set before index_room and before any head count; count_in_chat and user_set_room treat
    // records missing from `where` as gone.
    srv.book.where[user] = srv.users.begin();
    index_room(srv.book, *user);
    // The record is now the head, so place_rank gives it one gap below the old head.
    place_rank(srv, srv.users.begin());
    mark_busy(srv, *user);
    return user;
}

// Every index holds raw pointers into the list node, so each is emptied before the node is erased.
// A record no longer in the list is left alone.
void user_erase(ChatState& srv, User& user) {
    auto it = find_iter(srv, user);
    if (it == srv.users.end()) return;
    // Counted out while `where` still holds the record; after the erase below, count_in_chat would
    // skip it.
    count_in_chat(srv.book, user, -1);
    // The number is released only when a `where` entry was actually removed, so a second erase
    // cannot free it twice.
    if (srv.book.where.erase(&user) != 0) release_conv_id(srv.book, user.conv_id);
    unindex_room(srv.book, user);
    unindex_nick(srv.book, user);
    if (user.busy) {
        auto& busy = srv.book.busy;
        busy.erase(std::find(busy.begin(), busy.end(), &user));
    }
    srv.users.erase(it);
}

// The flag keeps a user on the busy vector at most once, however often it is marked.
void mark_busy(ChatState& srv, User& user) {
    if (user.busy) return;
    user.busy = true;
    srv.book.busy.push_back(&user);
}

// Marking also queues the user, so the next pass over the busy list sees it.
void mark_leaving(ChatState& srv, User& user) {
    user.leaving = Leaving::marked;
    mark_busy(srv, user);
}

// Records missing from `where` stay out of the room lists. The room is narrowed to uint8, so it
// must fit 0 to 255.
void user_set_room(ChatState& srv, User& user, int room) {
    unindex_room(srv.book, user);
    user.room = static_cast<std::uint8_t>(room);
    if (srv.book.where.contains(&user)) index_room(srv.book, user);
}

const std::vector<User*>& users_of_room(const ChatState& srv, int room) {
    static const std::vector<User*> nobody;
    // Out-of-range numbers get a shared empty vector instead of indexing past room_members.
    if (room < 0 || room >= static_cast<int>(srv.book.room_members.size())) return nobody;
    const auto& members = srv.book.room_members[static_cast<std::size_t>(room)];
#ifndef NDEBUG
    // Debug builds prove that no room change went around user_set_room().
    for (const User& u : srv.users) {
        // Every listed record must be filed under its current room; anything else means a room
        // changed without going through user_set_room.
        if (srv.book.where.contains(&u) && (!u.room_indexed || u.indexed_room != u.room)) {
            std::fprintf(stderr, "room list out of date: %s in room %d\n", u.nick.c_str(), u.room);
            std::abort();
        }
    }
#endif
    return members;
}

void sort_in_list_order(std::vector<User*>& users) {
    // Ranks rise along the list, so sorting by rank reproduces list order without touching the
    // list.
    std::stable_sort(users.begin(), users.end(), [](const User* a, const User* b) { return a->rank < b->rank; });
}

std::vector<User*> users_of_room_in_order(const ChatState& srv, int room) {
    // Copies the vector, since the shared one stays unordered for swap removal.
    std::vector<User*> members = users_of_room(srv, room);
    sort_in_list_order(members);
    return members;
}

void user_sort_insert(ChatState& srv, User& user) {
    auto self = find_iter(srv, user);
    if (self == srv.users.end()) return;
    // Before the first record, in the list's order, of the smallest key
    // above the user's: the list is sorted by key (records without a
    // nickname yet sit at its head, having none), so that is where a walk
    // from the head would stop.
    auto pos = srv.users.end();
    const auto above = srv.book.by_key.upper_bound(user.nick_key);
    if (above != srv.book.by_key.end()) {
        const User* first = above->second;
        // Several users can hold the same key; the lowest rank is the one earliest in the list.
        for (auto [it, end] = srv.book.by_key.equal_range(above->first); it != end; ++it)
            if (it->second->rank < first->rank) first = it->second;
        pos = find_iter(srv, *first);
    }
#ifndef NDEBUG
    // Debug builds prove the index agrees with a walk from the head.
    auto walked = srv.users.begin();
    while (walked != srv.users.end() && (walked == self || walked->nick_key.compare(user.nick_key) <= 0)) ++walked;
    if (walked != pos) {
        std::fprintf(stderr, "list not sorted by key at %s\n", user.nick.c_str());
        std::abort();
    }
#endif
    // pos is end when no key is above the user's, and the splice then moves it to the tail.
    if (pos != self) {
        srv.users.splice(pos, srv.users, self);
        // Re-ranked after the splice so that rank order matches list order again.
        place_rank(srv, self);
    }
}

// The old entries are dropped first, because unindex_nick looks them up by the key and skeleton
// about to be replaced.
void user_set_nick_keys(ChatState& srv, User& user, std::string key, std::string skeleton) {
    unindex_nick(srv.book, user);
    user.nick_key = std::move(key);
    user.nick_skeleton = std::move(skeleton);
    user.nick_indexed = true;
    srv.book.by_key.emplace(user.nick_key, &user);
    srv.book.by_skeleton.emplace(user.nick_skeleton, &user);
}

// Collects holders from both multimaps and sorts them by rank. A user matching by both key and
// skeleton appears once.
std::vector<User*> nick_holders(ChatState& srv, const User& except, const std::string& key,
                                const std::string& skeleton) {
    std::vector<User*> found;
    const auto take = [&](User* u) {
        if (u == &except || is_leaving(*u) || !user_in_chat(*u)) return;
        if (std::find(found.begin(), found.end(), u) == found.end()) found.push_back(u);
    };
    for (auto [it, end] = srv.book.by_key.equal_range(key); it != end; ++it) take(it->second);
    for (auto [it, end] = srv.book.by_skeleton.equal_range(skeleton); it != end; ++it) take(it->second);
    sort_in_list_order(found);
#ifndef NDEBUG
    std::vector<User*> walked;
    // Debug builds rebuild the answer by walking the list in order; it must equal the indexed
    // result exactly.
    for (User& u : srv.users)
        if (&u != &except && !is_leaving(u) && user_in_chat(u) && (u.nick_key == key || u.nick_skeleton == skeleton))
            walked.push_back(&u);
    if (walked != found) {
        std::fprintf(stderr, "nickname index out of date for %s\n", key.c_str());
        std::abort();
    }
#endif
    return found;
}

User* nick_holder(ChatState& srv, const User& except, const std::string& key, const std::string& skeleton) {
    const std::vector<User*> holders = nick_holders(srv, except, key, skeleton);
    // The first holder in list order, or nullptr when the vector is empty.
    return holders.empty() ? nullptr : holders.front();
}

// The bracket keeps in_chat right for every transition. For example, leaving the chat state
// removes one and adds none.
void user_set_state(ChatState& srv, User& user, UserState state) {
    count_in_chat(srv.book, user, -1);
    user.state = state;
    count_in_chat(srv.book, user, +1);
}

void user_set_invisible(ChatState& srv, User& user, std::uint8_t invisible) {
    count_in_chat(srv.book, user, -1);
    user.invisible = invisible;
    count_in_chat(srv.book, user, +1);
}

int users_in_chat(const ChatState& srv, bool visible_only) {
    // Computed from the kept counts in constant time. With 10 in the chat and 3 invisible,
    // visible_only gives 7.
    const int n = srv.book.in_chat - (visible_only ? srv.book.invisible_in_chat : 0);
#ifndef NDEBUG
    int walked = 0;
    for (const User& u : srv.users)
        if (user_in_chat(u) && !(visible_only && u.invisible)) ++walked;
    if (walked != n) {
        std::fprintf(stderr, "head count out of date: %d kept, %d walked\n", n, walked);
        std::abort();
    }
#endif
    return n;
}

int users_in_room(const ChatState& srv, int room) {
    // Counts only members in the chat state; the room vector also holds users still logging in.
    int n = 0;
    for (const User* u : users_of_room(srv, room))
        if (user_in_chat(*u)) ++n;
    return n;
}

// Builds the snapshot once. Events for everybody go to a shared ring; room events are written into
// each room member's ring.
void record_history(ChatState& srv, User& actor, HistoryKind kind) {
    UserSnapshot snap;
    snap.kind = static_cast<std::uint8_t>(kind);
    snap.nick = cut(actor.nick, kNickMax);
    snap.op_level = actor.op_level;
    snap.ip = actor.ip;
    snap.transport = actor.transport;
    snap.host = cut(actor.host, kHostMax);
    const std::size_t slot = ring_number(kind);
    if (kind == kHistLeft || kind == kHistEntered || kind == kHistSentPvt) {
        // Everybody records it: kept once, and each user folds it in when
        // its rings are next read or written, so a login costs the same with
        // five users or fifty thousand. The actor folds first and skips it.
        fold_ring(srv.book, actor, slot);
        UserBook::SharedRing& shared = srv.book.shared_history[slot];
        // The shared ring keeps the newest five at count modulo 5, while count itself only grows.
        shared.newest[shared.count % 5] = std::move(snap);
        // Moving the actor's folded mark past its own entry means it never folds that entry in.
        actor.hist_folded[slot] = ++shared.count;
        return;
    }
    // Each member folds first, so shared entries older than this one land before it in its ring.
    for (User* u : users_of_room(srv, actor.room)) {
        if (u == &actor) continue;
        fold_ring(srv.book, *u, slot);
        std::uint8_t& next = u->hist_next[slot];
        ring_of(*u, slot)[next] = snap;
        next = static_cast<std::uint8_t>((next + 1) % 5);
    }
}

// Folds all four rings; call it before reading a user's history.
void history_fold(ChatState& srv, User& user) {
    for (std::size_t slot = 0; slot < user.hist_next.size(); ++slot) fold_ring(srv.book, user, slot);
}

// Slots of kind 0 are empty; the first slot matching the address is returned.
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
    // The stored kind minus kHistIgnored is the Ignoring value: kHistIgnored gives all, kHistNoPvt
    // gives pvt.
    return static_cast<Ignoring>(listener.ignore_list[static_cast<std::size_t>(found)].kind - kHistIgnored);
}

// Only the busy list is searched, in the order users were marked.
User* waiting_user(ChatState& srv, const std::function<bool(const User&)>& waits) {
    for (User* u : srv.book.busy)
        if (waits(*u)) return u;
    return nullptr;
}

// A linear walk of the list; the first HTTP user with this address and key wins.
User* user_by_http_key(ChatState& srv, const Address& ip, std::uint32_t key) {
    for (User& u : srv.users) {
        if (u.transport == kHttp && u.ip == ip && u.http_key == key) return &u;
    }
    return nullptr;
}

// The first in-chat user at the address in list order. When a nick is given, it must also match
// under same_fold.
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


}  // namespace tarvo
