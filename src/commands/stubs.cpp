// Command families not built yet: each declines, so a line flows on to
// "> Comando inexistente". Replaced file by file as the families arrive.
#include "commands/bans.h"
#include "commands/commands.h"

namespace tarvo {

bool address_list_matches(const AddressList&, std::string_view) { return false; }
void address_list_load(Server&, AddressList& list) { list.used.fill(false); }
bool nick_exempt(Server&, std::string_view, bool) { return false; }
bool provider_check(Server&, std::string_view, std::uint32_t, bool) { return false; }
bool ban_add(Server&, std::uint32_t, std::string_view, int, std::string_view) { return false; }
int ban_time_left_for_address(Server&, std::uint32_t) { return 0; }
bool nick_banned(Server&, std::string_view) { return false; }
bool address_command(Server&, User&, std::string_view, std::string_view) { return false; }

bool slash_command(Server&, User&, std::string_view, std::string_view, bool) { return false; }
bool user_command(Server&, User&, std::string_view, std::string_view, std::string_view) { return false; }
void promote_step(Server&, User&) {}
void demote_step(Server&, User&) {}
void demote_all(Server&) {}

}  // namespace tarvo
