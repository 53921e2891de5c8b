// Reading and writing users: a user's bytes in (TLS handshake, Telnet lines,
// Quendil frames, WebSocket frames) up to whole typed lines handed to the
// chat, and each output ring sent out through the user's link.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "chat/user.h"
#include "conn/connection.h"
#include "net/charset.h"
#include "net/socket.h"

namespace tarvo {

struct ConnState;

void read_user_input(ConnState& srv, User& user);
void flush_user_output(ConnState& srv, User& user);
// Ends the user's connection: the goodbye alert of a TLS session, the close.
void close_user_link(ConnState& srv, User& user);
// Sends the ring now, then `bytes` straight after it without keeping them
// for a replay (the Telnet "tecle" of an ENTER alone).
void send_past_ring(ConnState& srv, User& user, std::string_view bytes);
// Tells the loop's readiness set what each user's socket is waited for
// (input once its read pause is over, output while some waits and is not
// held) and runs the keep-alive of silent users; true when the loop should
// wait 1 second.
bool users_prepare_wait(ConnState& srv);
// The same for one user (true when the loop should wait 1 second).
bool prepare_user_wait(ConnState& srv, User& user);
// Whether a user's TLS session holds decrypted bytes not yet read.
bool users_hold_decrypted_bytes(const ConnState& srv);
// After a pass over `passed` (users taken off the busy list, none removed):
// those still with something pending go back on the list, the others are
// left watched for what they wait for.
void settle_after_pass(ConnState& srv, const std::vector<User*>& passed);
void set_transport(ConnState& srv, User& user, Transport transport);
// The very first line of a line connection only tells Quendil (text) from
// Telnet (empty); the greeting follows.
void first_line(ConnState& srv, User& user, std::string_view line);

// Line assembly, a pure step over (state, bytes): the line under assembly
// (conn/connection.h), its length in use and the escape state. It consumes
// bytes from the front of `bytes` until one line is complete or the bytes
// run out.
struct LineStep {
    std::size_t consumed = 0;
    bool complete = false;
    bool too_long_first_line = false;  // the first line reached 97 bytes: expel
};
// Telnet bytes, stored as the line's text alone (at most 315 bytes);
// `first_line` while the transport is not yet known. With a `charset`, typed
// bytes are stored decoded from UTF-8 once it is UTF-8 (so the line's limits
// count characters), and a Latin-1 one not yet chosen turns UTF-8 when a
// well-formed multi-byte sequence completes: the line so far is decoded in
// place.
LineStep telnet_step(LineBuffer& line, int& line_len, std::uint8_t& esc_state, std::string_view bytes,
                     bool first_line, LineCharset* charset = nullptr);
// A complete line of a UTF-8 terminal with its characters beyond Latin-1
// (kept in `decoder` while it was typed) put back in place, taken inside;
// the line's bytes as they are when it has none. Empties decoder.beyond.
std::string line_with_beyond(std::string_view raw, LineDecoder& decoder);
// Quendil frames, stored whole with their 3-byte header.
LineStep quendil_step(LineBuffer& line, int& line_len, std::uint8_t& esc_state, std::string_view bytes);

}  // namespace tarvo
