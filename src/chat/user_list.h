// The user list and its indexes, below delivery: creating a record, the busy
// list, each room's users, finding a user, and the history rings every user
// keeps of the others. Mutation of srv.users stays in this module and in
// chat/presence.cpp, which removes records.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/transport.h"
#include "chat/user.h"

namespace tarvo {

struct ChatState;

// Kinds of record_history.
enum HistoryKind {
    kHistLeft = 1, kHistLeftRoom = 2, kHistNewName = 3, kHistEntered = 4, kHistEnteredRoom = 5,
    kHistIgnored = 6, kHistNoPvt = 7, kHistWrote = 8, kHistSentPvt = 9
};

// Links a fresh record at the head of the list; nullptr when memory runs out.
// The user's address is `address` (the client's own), else the entry's key.
User* user_create(ChatState& srv, HostEntry* entry, const Address* address = nullptr);
// Takes the record out of the list and its indexes and erases it (the caller,
// chat/presence.cpp's user_remove, has released what the user held).
void user_erase(ChatState& srv, User& user);
// Moves the record to its place in the list, sorted by nickname key.
void user_sort_insert(ChatState& srv, User& user);
// Every change of a user's nickname key and skeleton goes through here
// (the indexes follow it).
void user_set_nick_keys(ChatState& srv, User& user, std::string key, std::string skeleton);
// The user in the chat, not leaving and not `except`, that holds nickname
// key `key` or skeleton `skeleton`, the first in the list's order; nullptr
// when none does.
User* nick_holder(ChatState& srv, const User& except, const std::string& key, const std::string& skeleton);
// All such users, in the list's order.
std::vector<User*> nick_holders(ChatState& srv, const User& except, const std::string& key,
                                const std::string& skeleton);
// Every change of a user's login state and of its invisibility goes through
// these (the head count follows them).
void user_set_state(ChatState& srv, User& user, UserState state);
void user_set_invisible(ChatState& srv, User& user, std::uint8_t invisible);
// Users in the chat; without the invisible ones when `visible_only`.
int users_in_chat(const ChatState& srv, bool visible_only);
// Puts the user on the busy list: the coming passes read, flush or remove
// it. Everything that gives a user something to do calls it.
void mark_busy(ChatState& srv, User& user);
// The user goes: removed by the housekeeping pass.
void mark_leaving(ChatState& srv, User& user);
// Every change of a user's room goes through here (the room lists follow it).
void user_set_room(ChatState& srv, User& user, int room);
// The records whose room is `room`, in the chat or not, in no order (none
// for a number no room list has). Nothing may change a room while it is
// walked.
const std::vector<User*>& users_of_room(const ChatState& srv, int room);
// The same in the list's order.
std::vector<User*> users_of_room_in_order(const ChatState& srv, int room);
// Puts users in the list's order (by their ranks), without walking the list.
void sort_in_list_order(std::vector<User*>& users);
// Users in the chat in `room`.
int users_in_room(const ChatState& srv, int room);

// A snapshot of `actor` in the history rings of the users it concerns:
// everybody for chat entries, departures and private messages, else its room.
void record_history(ChatState& srv, User& actor, HistoryKind kind);
// Brings what everybody recorded into `user`'s history rings: call it
// before reading them.
void history_fold(ChatState& srv, User& user);
// What a user's ignore list says of an address; the numbers are the history
// kinds counted from kHistIgnored.
enum class Ignoring : std::uint8_t { all = 0, pvt = 1, none = 2 };
// What `listener`'s ignore list says of address `ip`.
Ignoring ignore_state(const User& listener, const Address& ip);
// The slot of `ip` in `listener`'s ignore list, -1 when not there.
int ignored_slot(const User& listener, const Address& ip);

// The user waiting for an answer (a reverse lookup, a password check) that
// `waits` recognises. Such a user stays on the busy list until it is
// answered, so only that list is looked at.
User* waiting_user(ChatState& srv, const std::function<bool(const User&)>& waits);
User* user_by_http_key(ChatState& srv, const Address& ip, std::uint32_t key);
User* user_in_chat_from(ChatState& srv, const Address& ip, std::optional<std::string_view> nick);
inline bool user_in_chat(const User& u) { return u.state == kStateChat; }
void mark_all_leaving(ChatState& srv);


}  // namespace tarvo
