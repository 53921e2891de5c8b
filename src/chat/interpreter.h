// interpret_line: every typed line of every transport comes here.
#pragma once
#include <string>
#include <string_view>

#include "chat/user.h"

namespace tarvo {

void interpret_line(Server& srv, User& user, std::string_view line);
// A user at the prompt whose nickname was just accepted comes into the chat.
void enter_chat(Server& srv, User& user);
std::string filter_text(std::string_view text, std::size_t capacity);
void busy_note_command(Server& srv, User& user, std::string_view line);

}  // namespace tarvo
