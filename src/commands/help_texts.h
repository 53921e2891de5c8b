// The built-in help: the main menu and the one-character help pages.
#pragma once
#include <optional>
#include <string>

namespace tarvo {

struct ChatState;

// The main menu ("?" alone), its operator line included for operators.
std::string help_main_menu(int op_level);
// The page of `key` for a reader of `op_level`, without its closing line;
// nothing when there is no such page or it is above the reader's rank.
std::optional<std::string> help_page(const ChatState& srv, int op_level, char key);
// The credits and disclaimer that close "?sobre".
const char* help_about_text();

}  // namespace tarvo
