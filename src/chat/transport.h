// What differs from one transport to the next, in one table: how it is
// named, how its readers get text beyond Latin-1, whose words it is told in
// and what it supports. A new transport (or a new encoding of one) is a row
// here and a case in delivery's framing step (format_for), nothing else.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/user.h"

namespace tarvo {

// How a reader gets a character beyond Latin-1.
enum class Encoding : std::uint8_t {
    latin1,         // its plain form, its emoji name or '?' (Quendil)
    latin1_or_utf8, // a terminal: Latin-1 until its user or its typing chooses UTF-8
    utf8,           // the character as typed (the WebSocket page)
    html_refs,      // a character reference inside an ISO-8859-1 page (the frames chat)
};

// Whose words a text is told in: a terminal's ("tecle"), the phone page's
// ("envie", its buttons) or the frames chat's (its forms and buttons).
enum class Words : std::uint8_t { terminal, page, frames };

struct TransportTraits {
    std::string_view log_name;    // the activity log: "telnet", "websocket"
    std::string_view shown_name;  // an operator asking about a user: "Telnet", "WebSocket"
    std::string_view own_name;    // a user asking about its own connection
    Encoding encoding;
    Words words;
    bool holds_output;    // ENTER alone holds its output ("tecle") and it keeps a replay
    bool room_at_prompt;  // a room character may be typed at the nickname prompt
    bool own_copy;        // a private message's sender gets its own copy of it
};

const TransportTraits& transport_traits(int transport);
inline const TransportTraits& traits_of(const User& user) { return transport_traits(user.transport); }

// "ana (op5) from 10.0.0.1": how an activity line names a user.
std::string activity_who(const User& user);
// The one name table of the transports, spelt three ways: the activity log
// ("telnet", "websocket"), operators asking about a user ("Telnet",
// "WebSocket") and a user asking about its own connection ("telnet", but
// "HTTP" and "WebSocket").
enum class TransportNaming : std::uint8_t { log, shown, own };
std::string_view transport_name(int transport, TransportNaming naming);
// The log's name with " over TLS" for a connection through a TLS port.
std::string activity_transport(int transport, bool tls);
std::string activity_transport(const User& user);

}  // namespace tarvo
