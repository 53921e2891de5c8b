// Shared by the files of the user-addressed commands (/NICK...): the view of
// the addressed user, connected or only registered, and the command families.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/user.h"
#include "core/room.h"

namespace tarvo {

struct ChatState;

// The addressed user. `user` is null when the name was found only as a
// registration record; the other fields then come from that record.
struct Target {
    User* user = nullptr;
    std::string key;   // skeleton: the registration record's key
    std::string name;  // shown name, at most 14
    int level = kLevelOrdinary;
    bool registered = false;
    RoomSet rooms_admin;
};

// "> Usuário não está no tarvo: %s" with the shown name.
void say_not_connected(ChatState& srv, User& caller, const Target& t);
// " sala 3" or " salas 3 A" for the rooms of `rooms`; empty when none.
std::string room_list_text(const RoomSet& rooms);

// The orders of the table in user_commands.cpp. Each gets what follows its
// word and answers whether it took the line; false lets the walk go on.
bool room_permission_order(ChatState& srv, User& caller, Target& t, std::string_view tail, bool taking);
bool room_admin_order(ChatState& srv, User& caller, Target& t, std::string_view tail, bool taking);
bool kick_order(ChatState& srv, User& caller, Target& t, std::string_view tail);
bool ban_order(ChatState& srv, User& caller, Target& t, std::string_view tail);
bool name_ban_order(ChatState& srv, User& caller, Target& t, std::string_view tail);
bool op_order(ChatState& srv, User& caller, Target& t, std::string_view tail);
enum class Rights { deop, reg, dereg, dedereg };
bool rank_rights_order(ChatState& srv, User& caller, Target& t, Rights which);

}  // namespace tarvo
