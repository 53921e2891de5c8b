// The flood rules of one client address: typed lines and notices score, quick
// reconnections and quick entries count, time decays the score. Over the
// limits the address is held (its users' lines dropped) and then banned.
#pragma once
#include <string_view>

namespace tarvo {

struct Server;
struct HostEntry;

// A typed line (or a notice) of the address; false: the line is dropped.
bool flood_score_line(Server& srv, HostEntry& entry, std::string_view text);
// A new connection of the address.
void flood_connect(Server& srv, HostEntry& entry);
// A user of the address entering the chat.
void flood_enter(Server& srv, HostEntry& entry);
// `seconds` (0 to 200) of decay; false when the entry has reached its floor
// and no user refers to it: it may go.
bool flood_decay(HostEntry& entry, int seconds);

}  // namespace tarvo
