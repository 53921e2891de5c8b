// Presence, listings and expulsions, above delivery: a user entering or
// leaving the chat or a room and who hears of it, the room listings and head
// counts, the ignore list, expelling users and removing their records.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "chat/user.h"
#include "chat/user_list.h"

namespace tarvo {

struct ChatState;

// Kinds of announce_presence.
enum PresenceKind { kEntersChat = 0, kLeavesChat = 1, kEntersRoom = 2, kLeavesRoom = 3 };
// Which room list_room shows.
inline constexpr int kListOwnRoom = -1;
inline constexpr int kListRoomZeroAndBetween = -2;
enum class CountWhich { total_line, per_room };

// Closes the socket, releases the pairing and the address reference, and
// erases the record: the reference is gone afterwards.
void user_remove(ChatState& srv, User& user);
// Nothing when the user may enter `room`, else the refusal text.
std::optional<std::string> room_entry_check(ChatState& srv, User& user, int room, bool check_delay);
void announce_presence(ChatState& srv, User& user, PresenceKind kind);
void user_expel(ChatState& srv, User& user, bool ban);
void expel_address(ChatState& srv, int min_level, const Address& ip);
// which: a room index, kListOwnRoom or kListRoomZeroAndBetween.
void list_room(ChatState& srv, User& user, int which);
void count_users(ChatState& srv, User& user, CountWhich which);
// A change to what a user takes from an address (the digits of "+0".."+2"),
// or the question alone.
enum class IgnoreOp : std::uint8_t { all = 0, pvt = 1, stop = 2, query = 3 };
// Applies `op` to `target`'s ignore list and answers what the list then says
// of `ip`.
Ignoring ignore_op(ChatState& srv, User& target, std::string_view nick, int op_level, const Address& ip, IgnoreOp op);

}  // namespace tarvo
