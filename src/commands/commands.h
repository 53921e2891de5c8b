// Entry points of the command families called by the line interpreter.
#pragma once
#include <string>
#include <string_view>

#include "chat/user.h"

namespace tarvo {

struct ChatState;

struct ResolverAnswer;

// Hands the command words down to the nickname rules (reserve_nick_words):
// called once at start-up, before the first nickname is checked.
void reserve_command_words();

// Each answers whether the line was taken.
bool slash_command(ChatState& srv, User& user, std::string_view key, std::string_view rest, bool special);
bool user_command(ChatState& srv, User& user, std::string_view word, std::string_view skeleton,
                  std::string_view rest);
void query(ChatState& srv, User& user, std::string_view text);
// The address commands ("+bloq", "+sbloq", "+hbloq"); false when not taken.
bool address_command(ChatState& srv, User& user, std::string_view word, std::string_view rest);
// The notices of an accepted "/nome" (also when its password was checked
// on the worker): the room, the activity log and the history learn of it.
void nickname_changed(ChatState& srv, User& user, const std::string& old_nick);
// The answer to the "/debloq" prompt: the nickname to exempt from the
// address blocks.
void debloq_reply(ChatState& srv, User& user, std::string_view text);
// Finishes a "+hbloq" whose reverse lookup answered; false when the ticket is
// not one of those commands'.
bool provider_lookup_answer(ChatState& srv, const ResolverAnswer& answer);

// Room commands: /ROOM, /ROOM?, /ROOM+letters and /titulo (the caller's room).
void room_join(ChatState& srv, User& user, int room);
void room_info(ChatState& srv, User& user, int room);
void room_set_props(ChatState& srv, User& user, int room, std::string_view letters);
void room_set_title(ChatState& srv, User& user, std::string_view text);

// Moderation by the numbered entry `n` (0..4) of the caller's last list, and
// by ban code (10..99): false when the rest is not one of their forms or the
// caller's level does not allow it, so the line goes on.
bool list_number_command(ChatState& srv, User& user, int n, std::string_view rest);
bool ban_code_command(ChatState& srv, User& user, int code, std::string_view rest);

}  // namespace tarvo
