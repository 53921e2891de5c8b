// Operations on the user list and the rooms. Mutation of srv.users stays in
// this module.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/user.h"

namespace tarvo {

struct ChatState;

// Kinds of announce_presence.
enum PresenceKind { kEntersChat = 0, kLeavesChat = 1, kEntersRoom = 2, kLeavesRoom = 3 };
// Kinds of record_history.
enum HistoryKind {
    kHistLeft = 1, kHistLeftRoom = 2, kHistNewName = 3, kHistEntered = 4, kHistEnteredRoom = 5,
    kHistIgnored = 6, kHistNoPvt = 7, kHistWrote = 8, kHistSentPvt = 9
};
// Which room list_room shows.
inline constexpr int kListOwnRoom = -1;
inline constexpr int kListRoomZeroAndBetween = -2;
enum class CountWhich { total_line, per_room };

// Links a fresh record at the head of the list; nullptr when memory runs out.
// The user's address is `address` (the client's own), else the entry's key.
User* user_create(ChatState& srv, HostEntry* entry, const Address* address = nullptr);
// Closes the socket, releases the pairing and the address reference, and
// erases the record: the reference is gone afterwards.
void user_remove(ChatState& srv, User& user);
void user_sort_insert(ChatState& srv, User& user);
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
void user_unlink_insert_before(ChatState& srv, User& user, User* other);

// Nothing when the user may enter `room`, else the refusal text.
std::optional<std::string> room_entry_check(ChatState& srv, User& user, int room, bool check_delay);
void announce_presence(ChatState& srv, User& user, PresenceKind kind);
void user_expel(ChatState& srv, User& user, bool ban);
void expel_address(ChatState& srv, int min_level, const Address& ip);
void record_history(ChatState& srv, User& actor, HistoryKind kind);
// which: a room index, kListOwnRoom or kListRoomZeroAndBetween.
void list_room(ChatState& srv, User& user, int which);
void count_users(ChatState& srv, User& user, CountWhich which);
// Users in the chat in `room`.
int users_in_room(const ChatState& srv, int room);
// op 0 ignore all, 1 ignore pvt, 2 stop, 3 query (0 all, 1 pvt, 2 none).
int ignore_op(ChatState& srv, User& target, std::string_view nick, int op_level, const Address& ip, int op);

// The user waiting for an answer (a reverse lookup, a password check) that
// `waits` recognises. Such a user stays on the busy list, so that is looked
// at first: no walk over everybody at every answer.
User* waiting_user(ChatState& srv, const std::function<bool(const User&)>& waits);
User* user_by_http_key(ChatState& srv, const Address& ip, std::uint32_t key);
User* user_in_chat_from(ChatState& srv, const Address& ip, std::optional<std::string_view> nick);
inline bool user_in_chat(const User& u) { return u.state == kStateChat; }
void mark_all_leaving(ChatState& srv);

// "ana (op5) from 10.0.0.1": how an activity line names a user.
std::string activity_who(const User& user);
// The one name table of the transports, spelt three ways: the activity log
// ("telnet", "websocket"), operators asking about a user ("Telnet",
// "WebSocket") and a user asking about its own connection ("telnet", but
// "HTTP" and "WebSocket").
enum class TransportNaming : std::uint8_t { log, shown, own };
std::string_view transport_name(int transport, TransportNaming naming);
// The log's name with " over TLS" for a connection through a TLS port.
std::string activity_transport(int transport, bool tls);
std::string activity_transport(const User& user);

}  // namespace tarvo
