#include "http/websocket_session.h"

#include "chat/delivery.h"
#include "chat/user_list.h"
#include "conn/admission.h"
#include "conn/connection.h"
#include "conn/user_io.h"
#include "net/websocket.h"
#include "core/text.h"
#include "http/http.h"
#include "http/http_state.h"

namespace tarvo {

namespace {

constexpr std::size_t kRefusalSize = 300;

constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadVersion =
    "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kSwitching =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n";

// A refusal after the 101, framed for the page.
void refuse(HttpState& srv, HttpConn& c, const Admission& a) {
    http_queue(c, refusal_bytes(*a.refusal, Framing::websocket, a.figure, srv.now()));
    http_finish(srv, c, kCloseAfterOutput);
}

}  // namespace

bool ws_origin_allowed(std::string_view extra, const WsHandshake& h, const PageHost& at, const Address& local) {
    if (!h.has_origin) return true;
    std::string_view rest = extra;
    while (!rest.empty()) {
        const std::size_t blank = rest.find(' ');
        const std::string_view word = rest.substr(0, blank);
        if (word == "*" || (!word.empty() && ci_equal(word, h.origin))) return true;
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    std::string_view o = h.origin;
    if (o.starts_with("http://")) o.remove_prefix(7);
    else if (o.starts_with("https://")) o.remove_prefix(8);
    else return false;
    if (o.empty()) return false;
    // The Host header names whatever the browser asked for: a page of
    // another site whose name was pointed at this address (DNS rebinding)
    // sends its own name there. Only the server's own names count.
    const std::string local_name = url_host_text(local);
    for (const std::string_view name : {std::string_view(at.host), std::string_view(local_name),
                                        std::string_view(is_loopback(local) ? "localhost" : "")}) {
        if (name.empty()) continue;
        if (ci_equal(o, std::string(name) + ":" + std::to_string(at.port))) return true;
        if (at.port == 80 && ci_equal(o, name)) return true;
    }
    return false;
}

void ws_upgrade(HttpState& srv, HttpConn& c, const PageHost& at) {
    const WsHandshake& h = c.ws;
    if (!h.version13 && h.upgrade) {
        http_queue(c, kBadVersion);
        http_finish(srv, c, kCloseAfterOutput);
        return;
    }
    if (!h.http11 || !h.upgrade || !h.connection || !ws_key_valid(h.key)) {
        http_queue(c, kBadRequest);
        http_finish(srv, c, kCloseAfterOutput);
        return;
    }
    if (!ws_origin_allowed(srv.settings.ws_origins, h, at, sock::local_address(c.link.fd()).value_or(Address()))) {
        activity(srv, "refused %s (%s): origin %s is not this server's; *dominio or *origem would admit it",
                 address_text(c.peer_ip), activity_transport(kWebSocket, c.link.encrypted()), cut(h.origin, 100));
        http_queue(c, kForbidden);
        http_finish(srv, c, kCloseAfterOutput);
        return;
    }
    http_queue(c, bounded_format(kRefusalSize, kSwitching, ws_accept_key(h.key)));
    if (const Admission a = admit(srv, Arrival::websocket, Stage::arrival, c.peer_ip); a.refusal) return refuse(srv, c, a);
    // The rest runs when the resolver answers; meanwhile everybody else is
    // served and the client's frames wait in the socket.
    c.state = kHttpUpgraded;
    c.timer_start = srv.now();
    c.resolve_ticket = srv.next_ticket++;
    srv.resolver->begin(c.resolve_ticket, c.peer_ip);
}

void ws_upgrade_answer(HttpState& srv, HttpConn& c, const std::optional<std::string>& name) {
    const Admission a = admit(srv, Arrival::websocket, Stage::named, c.peer_ip, 0, name);
    if (a.refusal) return refuse(srv, c, a);
    User& u = *a.user;
    attach_link(u, std::move(c.link));  // a /ws reached over HTTPS stays encrypted
    // The end of the handshake goes first in the user's ring.
    if (!c.out_data.empty()) {
        queue_output(srv, u, c.out_data.data(), c.out_data.size());
        c.out_data.clear();
    }
    set_transport(srv, u, kWebSocket);
    http_finish(srv, c, kCloseNow);
}

}  // namespace tarvo
