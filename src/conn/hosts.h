// The per-address table: users of each client address and its anti-flood
// state. Entries live while users refer to them and some seconds longer.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

namespace tarvo {

struct Server;

struct HostEntry {
    int user_refs = 0;
    std::uint8_t hold_count = 0;
    std::uint8_t flood_ban = 0;  // 0 none, 1 due, 2 applied
    std::uint32_t address = 0;   // network byte order
    int flood_score = 0;
    std::uint8_t connect_count = 0;
    std::time_t last_connect_at = 0;
    std::uint8_t entry_count = 0;
    std::time_t last_entry_at = 0;
};

// Sorted by the address taken as an unsigned number (host byte order).
struct HostTable {
    std::vector<std::unique_ptr<HostEntry>> entries;
    std::size_t capacity = 0;  // grows and shrinks by about 1 % plus 10 slots
    std::time_t decay_at = 0;
};

struct HostFind {
    bool found;
    std::size_t index;
};
HostFind host_find(const Server& srv, std::uint32_t address);
HostEntry* host_get(Server& srv, std::uint32_t address);
// 0 no entry, -1 on hold, else its user_refs.
int host_probe(const Server& srv, std::uint32_t address);
void host_decay(Server& srv);
bool address_refused(const Server& srv, std::uint32_t address);

}  // namespace tarvo
