// interpret_line: every typed line of every transport comes here.
#pragma once
#include <string>
#include <string_view>

#include "chat/user.h"

namespace tarvo {

struct ChatState;

void interpret_line(ChatState& srv, User& user, std::string_view line);
// A user at the prompt whose nickname was just accepted comes into the chat.
void enter_chat(ChatState& srv, User& user);
std::string filter_text(std::string_view text, std::size_t capacity);
void busy_note_command(ChatState& srv, User& user, std::string_view line);

}  // namespace tarvo
