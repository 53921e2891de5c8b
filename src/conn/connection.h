// A user's connection as the connection layer keeps it, out of the chat's
// sight: the link (socket and maybe TLS session), the bytes read and not yet
// a line, the line under assembly with its Telnet escape state and decoder, a
// WebSocket user's frame reader, the read pause and the keep-alive's place on
// the wheel. The user record holds it opaquely, from its creation on.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "chat/user.h"
#include "net/link.h"
#include "net/websocket.h"

namespace tarvo {

// The line under assembly: a Telnet line's text as typed, or a Quendil frame
// (byte 0 type, bytes 1-2 text length little-endian, then the text).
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
    LineDecoder decoder;  // a Telnet line's UTF-8 decoding (the charset is the user's)
    WsReader ws;
    // Bytes taken without completing a line, less an allowance per read
    // pass: a connection that never ends its lines is expelled.
    int partial_bytes = 0;
    // Not read before this second of the connection.
    int read_after = 0;
    // The second the user's keep-alive check is queued for on the wheel
    // (conn/user_io.cpp), 0 while none is.
    std::time_t keepalive_at = 0;
};

// Every user record is made with its connection (chat/user.h).
inline Connection& conn_of(User& user) { return *user.conn; }
inline const Connection& conn_of(const User& user) { return *user.conn; }
// Gives the user its socket (a new line connection, or one handed over by
// the HTTP service).
void attach_link(User& user, Link link);

}  // namespace tarvo
