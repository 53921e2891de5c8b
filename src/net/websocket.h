// WebSocket framing: the client frame reader, a pure step over (state,
// bytes) like the other parsers, the server frame writer, the handshake's
// accept key and the one message frame the chat writes for a browser.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tarvo {

// Largest text message taken from a client, fragments joined.
inline constexpr std::size_t kWsMessageMax = 4096;
// Largest control-frame payload.
inline constexpr std::size_t kWsControlMax = 125;

// Close codes the server sends.
inline constexpr std::uint16_t kWsCloseNormal = 1000;
inline constexpr std::uint16_t kWsCloseProtocol = 1002;
inline constexpr std::uint16_t kWsCloseUnsupported = 1003;
inline constexpr std::uint16_t kWsCloseBadData = 1007;
inline constexpr std::uint16_t kWsClosePolicy = 1008;
inline constexpr std::uint16_t kWsCloseTooBig = 1009;

// Frame opcodes.
inline constexpr std::uint8_t kWsContinuation = 0x0;
inline constexpr std::uint8_t kWsText = 0x1;
inline constexpr std::uint8_t kWsBinary = 0x2;
inline constexpr std::uint8_t kWsClose = 0x8;
inline constexpr std::uint8_t kWsPing = 0x9;
inline constexpr std::uint8_t kWsPong = 0xA;

// The reading state of one connection's client frames.
struct WsReader {
    std::array<std::uint8_t, 14> head{};  // frame header under assembly
    std::uint8_t head_len = 0;
    bool in_payload = false;
    bool fin = false;
    std::uint8_t opcode = 0;
    std::uint64_t left = 0;  // payload bytes of the current frame still to come
    std::array<std::uint8_t, 4> mask{};
    std::uint8_t mask_at = 0;
    std::string control;  // payload of the control frame being read
    std::string message;  // text message being assembled
    bool fragmented = false;  // a text message waits for its continuation frames
    bool done = false;  // a close or an error was seen: later bytes are ignored
};

enum class WsEvent {
    need_more,  // every byte was taken; nothing to act on yet
    text,       // a whole text message (valid UTF-8) in `payload`
    ping,       // answer with a pong carrying `payload`
    close,      // the client closes: echo `code` (0 = a close with no code), then end
    fail,       // broken frames: send a close with `code`, then end
};

struct WsStep {
    std::size_t used = 0;
    WsEvent event = WsEvent::need_more;
    std::string payload;
    std::uint16_t code = 0;
};

// Takes bytes from the front of `bytes` until one event or the end.
WsStep ws_read(WsReader& reader, std::string_view bytes);

// One unfragmented, unmasked server frame.
std::string ws_frame(std::uint8_t opcode, std::string_view payload);
// A close frame; code 0 sends one without a body.
std::string ws_close_frame(std::uint16_t code);

// Sec-WebSocket-Accept for a client's key.
std::string ws_accept_key(std::string_view client_key);
// True when `key` is base64 of 16 bytes, as the handshake requires.
bool ws_key_valid(std::string_view key);

// The chat's message to a browser: a text frame with the JSON object
// {"c":"<class>","s":<seconds>,"t":"<text>"} plus "r":"<room>" once the
// receiver is in the chat; "s" is the server's clock when it was written
// (seconds since 1970, UTC). `text` is ISO-8859-1; it is cut so the frame
// stays small. A message that answers the reader's own line by refusing it
// carries "x":1: the page puts that line back in its input.
// A message with an id (non-zero) carries "i":<id> after "s"; a line of a
// room's history, not said now, carries "h":1 when shown on entering the
// room and "h":2 when it answers a listing or a search.
enum class WsLineFate { none, returned };
enum class WsWhen { now, history, answer };
std::string ws_message_frame(std::string_view text, char colour_class, char room, std::time_t at,
                             WsLineFate fate = WsLineFate::none, std::uint64_t id = 0, WsWhen when = WsWhen::now);

}  // namespace tarvo
