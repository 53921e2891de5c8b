// The flood rules of one client address: typed lines and notices score, quick
// reconnections and quick entries count, time decays the score. Over the
// limits the address is held (its users' lines dropped) and then banned.
// Each user also keeps a typing score of its own, so people sharing one
// address each have one person's budget.
#pragma once
#include <ctime>
#include <string_view>

namespace tarvo {

struct ChatState;
struct HostEntry;
struct User;

// A typed line (or a notice) of the address, scored also on its typist's
// own score when given; false: the line is dropped.
bool flood_score_line(ChatState& srv, HostEntry& entry, std::string_view text, User* typist = nullptr);
// A new connection of the address.
void flood_connect(ChatState& srv, HostEntry& entry);
// A user of the address (when given) entering the chat.
void flood_enter(ChatState& srv, HostEntry& entry, User* user = nullptr);
// `seconds` (0 to 200) of decay; false when the entry has reached its floor
// and no user refers to it: it may go.
bool flood_decay(HostEntry& entry, int seconds);
// The same decay of a user's own score, which never falls below 0, caught
// up when the score is next used: an idle user costs nothing meanwhile.
void flood_catch_up_user(User& user, std::time_t now);

}  // namespace tarvo
