// Entry points of the command families called by the line interpreter.
#pragma once
#include <string_view>

#include "chat/user.h"

namespace tarvo {

// Each answers whether the line was taken.
bool slash_command(Server& srv, User& user, std::string_view key, std::string_view rest, bool special);
bool user_command(Server& srv, User& user, std::string_view word, std::string_view skeleton,
                  std::string_view rest);
void query(Server& srv, User& user, std::string_view text);
// Unlimited-mode operator game.
void promote_step(Server& srv, User& user);
void demote_step(Server& srv, User& user);
void demote_all(Server& srv);

}  // namespace tarvo
