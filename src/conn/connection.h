// A user's connection as the connection layer keeps it, out of the chat's
// sight: the link (socket and maybe TLS session), the bytes read and not yet
// a line, the line under assembly with its Telnet escape state, and a
// WebSocket user's frame reader. The user record holds it opaquely.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "chat/user.h"
#include "net/link.h"
#include "net/websocket.h"

namespace tarvo {

// The line under assembly (byte 0 type, bytes 1-2 text length
// little-endian, then the text).
using LineBuffer = std::array<char, 318>;

struct Connection {
    Link link;
    std::array<char, 100> in_buf{};
    int in_len = 0;
    LineBuffer in_line{};
    int in_line_len = 0;
    // A complete line already taken inside (a WebSocket message, whose
    // characters beyond Latin-1 the line buffer would not hold), read
    // instead of in_line.
    std::optional<std::string> typed;
    std::uint8_t esc_state = 0;
    WsReader ws;
};

// The user's connection, made when first needed (a record built without
// one, as tests do, reads as a closed link with nothing pending).
Connection& conn_of(User& user);
const Connection& conn_of(const User& user);
// Gives the user its socket (a new line connection, or one handed over by
// the HTTP service).
void attach_link(User& user, Link link);

}  // namespace tarvo
