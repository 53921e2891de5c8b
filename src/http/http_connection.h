// One HTTP connection, owned by srv.http_conns (newest first) and freed by
// the HTTP service pass.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>

#include "net/address.h"
#include "net/link.h"

namespace tarvo {

// Where a connection is in its request, in the order a request goes through
// them; below `fresh` it is closing and nothing it sends is read as a request.
enum class HttpPhase : std::int8_t {
    linger = -3,    // refusal sent; draining when the client sends anything
    draining = -2,  // destroyed once no output is pending
    destroy = -1,   // destroyed on this service pass
    fresh = 0,
    request_line = 1,
    headers = 2,
    headers_done = 3,
    body = 4,
    streaming = 5,  // stream page begun, waiting for the hand-off
    answering = 6,
    upgraded = 7,   // WebSocket accepted, waiting for the reverse lookup
    password = 8,   // the answer waits for a password check
};
inline constexpr HttpPhase kHttpNew = HttpPhase::fresh;
inline constexpr HttpPhase kHttpRequestLine = HttpPhase::request_line;
inline constexpr HttpPhase kHttpHeaders = HttpPhase::headers;
inline constexpr HttpPhase kHttpHeadersDone = HttpPhase::headers_done;
inline constexpr HttpPhase kHttpBody = HttpPhase::body;
inline constexpr HttpPhase kHttpStreaming = HttpPhase::streaming;
inline constexpr HttpPhase kHttpAnswering = HttpPhase::answering;
inline constexpr HttpPhase kHttpUpgraded = HttpPhase::upgraded;
inline constexpr HttpPhase kHttpPassword = HttpPhase::password;
inline constexpr HttpPhase kHttpDestroy = HttpPhase::destroy;
inline constexpr HttpPhase kHttpDraining = HttpPhase::draining;
inline constexpr HttpPhase kHttpLinger = HttpPhase::linger;

// Longest stored line; the buffer keeps room for the terminator.
inline constexpr int kHttpLineMax = 797;

// The headers of a WebSocket upgrade request, kept raw.
struct WsHandshake {
    bool http11 = false;
    bool upgrade = false;     // Upgrade: websocket
    bool connection = false;  // Connection: ... Upgrade ...
    bool version13 = false;
    std::string key;
    std::string origin;
    bool has_origin = false;
    std::string host;
};

// A form post whose page waits for the worker's answer to a password.
struct PasswordWait {
    std::uint64_t ticket = 0;
    std::string scheme;  // where the page's URLs point
    std::string host;
    int port = 0;
    std::string nick;  // the stand-alone form: the nickname and the message
    std::string text;
};

struct HttpConn {
    Link link;  // closed once handed to a user record, which takes it whole
    Address peer_ip;
    std::time_t timer_start = 0;
    std::uint8_t route = 0;
    std::uint8_t pct_state = 0;  // 0 none, 1 after '%', 16 + v after '%' and a first digit v
    int body_left = -1;
    HttpPhase state = kHttpNew;
    std::uint32_t page_key = 0;
    std::string out_data;  // pending output; empty = nothing pending
    std::array<char, 800> line{};
    int line_len = 0;
    // A line is partly assembled: the next bytes continue it.
    bool line_open = false;
    // Reverse lookup of the stream hand-off in progress (0 = none).
    std::uint64_t resolve_ticket = 0;
    WsHandshake ws;  // filled only for a GET of the WebSocket path
    bool metrics_only = false;  // a connection of the "*metricas" port
    PasswordWait wait;  // state kHttpPassword
};

using HttpConnList = std::list<HttpConn>;

}  // namespace tarvo
