// The WebSocket upgrade: a "/ws" request checked, answered and, once
// admitted, handed to a chat user whose frames conn/ reads as typed lines.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "http/http_connection.h"
#include "http/pages.h"
#include "net/address.h"

namespace tarvo {

struct HttpState;
struct User;

// Checks the handshake and the origin, answers 101 and starts the admission
// (per-address limits, user limit, then the reverse lookup).
void ws_upgrade(HttpState& srv, HttpConn& conn, const PageHost& at);
// The reverse lookup of an upgraded connection answered: the connection's
// socket becomes a user of transport WebSocket, or gets a refusal.
void ws_upgrade_answer(HttpState& srv, HttpConn& conn, const std::optional<std::string>& name);
// Whether a browser page from the request's Origin may open the chat: no
// Origin (not a browser), the server's own name ("*dominio" or the local
// address `local`, IPv6 in brackets, and "localhost" on a loopback address)
// with its port, or one of the blank-separated `extra` origins ("*" for
// any). The Host header is not trusted for this.
bool ws_origin_allowed(std::string_view extra, const WsHandshake& h, const PageHost& at, const Address& local);

}  // namespace tarvo
