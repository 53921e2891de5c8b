// Timed bans (memory only) and the blocked-address lists (saved in the
// configuration file).
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <string_view>

namespace tarvo {

struct Server;

enum BanKind : std::uint8_t { BAN_ADDRESS = 0, BAN_NAME = 1 };

struct BanEntry {
    BanKind kind = BAN_ADDRESS;
    std::uint32_t ip = 0;
    std::string nick;  // at most 12
    std::string host;  // at most 99
    std::time_t until = 0;
};

struct AddressList {
    std::string key_prefix;  // "*proibido" or "*sproibido"
    std::array<std::string, 50> entries{};
    std::array<bool, 50> used{};
};

bool address_list_matches(const AddressList& list, std::string_view address);
void address_list_load(Server& srv, AddressList& list);
bool nick_exempt(Server& srv, std::string_view nick, bool add);
bool provider_check(Server& srv, std::string_view host, std::uint32_t ip, bool add);
// False when the list is full. seconds 0 makes a 24-hour name ban.
bool ban_add(Server& srv, std::uint32_t ip, std::string_view nick, int seconds, std::string_view host);
int ban_time_left_for_address(Server& srv, std::uint32_t ip);
// True when a BAN_NAME entry matches the nickname.
bool nick_banned(Server& srv, std::string_view nick);
// The address commands ("+bloq", "+sbloq", "+hbloq"); false when not taken.
bool address_command(Server& srv, struct User& user, std::string_view word, std::string_view rest);

}  // namespace tarvo
