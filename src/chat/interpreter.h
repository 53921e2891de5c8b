// interpret_line: every typed line of every transport comes here.
#pragma once
#include <string>
#include <string_view>

#include "chat/user.h"

namespace tarvo {

void interpret_line(Server& srv, User& user, std::string_view line);
// Scores a line on the address's score and, when given, on its typist's own.
// False: the line is dropped.
bool flood_score_line(Server& srv, HostEntry& entry, std::string_view text, User* typist = nullptr);
void flood_connect(Server& srv, HostEntry& entry);
// `user` of the address (when given) entered the chat.
void flood_enter(Server& srv, HostEntry& entry, User* user = nullptr);
std::string filter_text(std::string_view text, std::size_t capacity);
void busy_note_command(Server& srv, User& user, std::string_view line);

}  // namespace tarvo
