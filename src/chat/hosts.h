// The per-address table: users of each client address and its anti-flood
// state. Entries live while users refer to them and some seconds longer.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "net/address.h"

namespace tarvo {

struct ChatState;

struct HostEntry {
    int user_refs = 0;
    std::uint8_t hold_count = 0;
    std::uint8_t flood_ban = 0;  // 0 none, 1 due, 2 applied
    const char* flood_reason = "";  // why the ban fell due, for the activity log
    Address address;  // the per-address key: an IPv6 /64, or an IPv4 address
    int flood_score = 0;
    std::uint8_t connect_count = 0;
    std::time_t last_connect_at = 0;
    std::uint8_t entry_count = 0;
    std::time_t last_entry_at = 0;
    // Who entered last: the quick-entry rule counts one person's re-entries
    // (the same nickname, or the same connection again), not several people
    // behind one router entering one after another.
    std::string last_entry_key;
    std::uint64_t last_entry_serial = 0;
};

// Sorted by the address key, byte by byte in network order (so IPv4 entries
// keep the order of their addresses read as unsigned numbers). Every lookup
// takes a client address and finds the entry of its key.
struct HostTable {
    std::vector<std::unique_ptr<HostEntry>> entries;
    std::size_t capacity = 0;  // grows and shrinks by about 1 % plus 10 slots
    std::time_t decay_at = 0;
};

struct HostFind {
    bool found;
    std::size_t index;
};
HostFind host_find(const ChatState& srv, const Address& address);
HostEntry* host_get(ChatState& srv, const Address& address);
// 0 no entry, -1 on hold, else its user_refs.
int host_probe(const ChatState& srv, const Address& address);
void host_decay(ChatState& srv);
bool address_refused(const ChatState& srv, const Address& address);

}  // namespace tarvo
