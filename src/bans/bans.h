// The data behind admission, the settings load and the ban commands: timed
// bans (memory only), the blocked-address lists, provider blocks and nickname
// exemptions (saved in the configuration file).
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <optional>
#include <string_view>

#include "core/state.h"
#include "net/address.h"

namespace tarvo {

enum BanKind : std::uint8_t { BAN_ADDRESS = 0, BAN_NAME = 5 };

inline constexpr int kMaxBans = 90;
inline constexpr int kAddressListSlots = 50;

// One timed ban; srv.ban_list holds them newest first, memory only.
struct BanEntry {
    std::string nick;  // at most 12
    BanKind kind = BAN_ADDRESS;
    std::uint8_t code = 0;  // 0..89; shown to operators as code + 10
    Address ip;  // kNoAddress: a name banned while its owner was away
    std::string host;       // at most 99
    std::time_t start = 0;
    int duration = 0;  // seconds
};

struct AddressList {
    std::string key_prefix;  // "*proibido" or "*sproibido"
    std::array<std::string, kAddressListSlots> entries{};  // at most 22 characters (IPv6: 39)
    std::array<bool, kAddressListSlots> used{};
};

// The bans' floor of the server record (core/state.h).
struct BanState : CoreState {
    BanState(Clock& clock, std::string config_path);
    std::list<BanEntry> ban_list;  // newest first
    int ban_code_cursor = -1;
    AddressList bloq_list;
    AddressList sbloq_list;
};

// Nothing on success (`stored`, when given, receives the entry as kept),
// else the refusal text.
std::optional<std::string> address_list_add(BanState& srv, AddressList& list, std::string_view text, bool save,
                                            std::string* stored = nullptr);
// True when an entry was removed; `removed` receives it as it was kept.
bool address_list_remove(BanState& srv, AddressList& list, std::string_view text, std::string* removed = nullptr);
void address_list_save(BanState& srv, const AddressList& list);
// The provider part of a host name; nothing for an empty name.
std::optional<std::string> provider_domain(std::string_view host);
bool provider_unblock(BanState& srv, std::string_view host);
bool nick_unexempt(BanState& srv, std::string_view nick);
int ban_time_left(const BanState& srv, const BanEntry& e);
bool address_list_matches(const AddressList& list, const Address& address);
// The same for an address text; a text that is no address matches nothing.
bool address_list_matches(const AddressList& list, std::string_view address);
void address_list_load(BanState& srv, AddressList& list);
bool nick_exempt(BanState& srv, std::string_view nick, bool add);
bool provider_check(BanState& srv, std::string_view host, const Address& ip, bool add);
// False when the list is full. seconds 0 makes a 24-hour name ban.
bool ban_add(BanState& srv, const Address& ip, std::string_view nick, int seconds, std::string_view host);
int ban_time_left_for_address(BanState& srv, const Address& ip);
// True when a BAN_NAME entry matches the nickname.
bool nick_banned(BanState& srv, std::string_view nick);

}  // namespace tarvo
