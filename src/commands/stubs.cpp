// Command families not built yet: each declines, so a line flows on to
// "> Comando inexistente". Replaced file by file as the families arrive.
#include "commands/bans.h"
#include "commands/commands.h"

namespace tarvo {

bool address_command(Server&, User&, std::string_view, std::string_view) { return false; }

bool slash_command(Server&, User&, std::string_view, std::string_view, bool) { return false; }
bool user_command(Server&, User&, std::string_view, std::string_view, std::string_view) { return false; }
void promote_step(Server&, User&) {}
void demote_step(Server&, User&) {}
void demote_all(Server&) {}

}  // namespace tarvo
