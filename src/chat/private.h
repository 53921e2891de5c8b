// Private conversations: the pairs of room 9, private messages, and the end
// of a pairing.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "chat/delivery.h"

namespace tarvo {

struct ChatState;
struct User;

// A line typed in room 9: talk to the paired partner, choose a partner, or
// (operators) open the registration maintenance menu with "registro".
void room9_line(ChatState& srv, User& user, std::string_view text);

// The private-message lines: what the recipient gets (colour private), and
// the echo the sender gets itself: the frames chat's line for an HTTP sender,
// "Você para <nick>: <text>" (colour own private) for a WebSocket sender.
// Telnet and Quendil senders get none.
struct PrivateLines {
    std::string to_recipient;
    std::optional<std::string> echo;
    int echo_colour = kColourPrivate;
};
PrivateLines private_message_lines(const User& sender, const User& recipient, std::string_view text);

// Ends the user's pairing; with `notify` the partner is told and unpaired
// too, else it is told it waits.
void end_private_conversation(ChatState& srv, User& user, bool notify);

}  // namespace tarvo
