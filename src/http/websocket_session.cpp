#include "http/websocket_session.h"

#include "chat/delivery.h"
#include "chat/users.h"
#include "server/server.h"
#include "core/text.h"
#include "http/http.h"
#include "http/websocket.h"
#include "net/charset.h"
#include "conn/client_name.h"
#include "conn/hosts.h"
#include "net/socket.h"

namespace tarvo {

namespace {

constexpr std::size_t kRefusalSize = 300;
constexpr int kLineTextMax = 315;  // what in_line holds after its 3-byte header

constexpr std::string_view kBadRequest = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kBadVersion =
    "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kSwitching =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n";

constexpr std::string_view kUserLimit = "Atingido o limite de usuários";
constexpr std::string_view kPerHost = "Não é permitido mais de %d conexões por máquina.";
constexpr std::string_view kOnHold = "Anti-flooder: entre após alguns segundos";
constexpr std::string_view kInternalError = "Erro interno, tente novamente após alguns segundos";
constexpr std::string_view kNoName =
    "O bate-papo não conseguiu obter informações necessárias para sua segurança e deste servidor; "
    "provedor não pôde ser identificado.";
constexpr std::string_view kHiddenNetwork =
    "Algo em sua rede impede que este sistema identifique informações vitais à sua segurança e dos "
    "demais usuários, por isso não poderá entrar.";

// A refusal after the 101: one message in the administration class, then a
// close frame the page reads as "do not retry at once".
void refuse(Server& srv, HttpConn& c, std::string_view text) {
    http_queue(c, ws_message_frame(text, 'a', 0));
    http_queue(c, ws_close_frame(kWsClosePolicy));
    http_finish(srv, c, kCloseAfterOutput);
}

// The user limit and the address's limits; false after a refusal.
bool admission_open(Server& srv, HttpConn& c) {
    const int max = srv.settings.max_per_host;
    if (srv.user_count() >= static_cast<std::size_t>(srv.settings.max_users)) {
        refuse(srv, c, kUserLimit);
        return false;
    }
    const int probe = host_probe(srv, c.peer_ip);
    if (probe == -1) {
        refuse(srv, c, kOnHold);
        return false;
    }
    if (probe >= max) {
        refuse(srv, c, bounded_format(kRefusalSize, kPerHost, max));
        return false;
    }
    return true;
}

}  // namespace

bool ws_origin_allowed(std::string_view extra, const WsHandshake& h, const PageHost& at) {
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
    if (!h.host.empty() && ci_equal(o, h.host)) return true;
    if (at.host.empty()) return false;
    if (ci_equal(o, at.host + ":" + std::to_string(at.port))) return true;
    return at.port == 80 && ci_equal(o, at.host);
}

void ws_upgrade(Server& srv, HttpConn& c, const PageHost& at) {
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
    if (!ws_origin_allowed(srv.settings.ws_origins, h, at)) {
        http_queue(c, kForbidden);
        http_finish(srv, c, kCloseAfterOutput);
        return;
    }
    http_queue(c, bounded_format(kRefusalSize, kSwitching, ws_accept_key(h.key)));
    if (!admission_open(srv, c)) return;
    // The rest runs when the resolver answers; meanwhile everybody else is
    // served and the client's frames wait in the socket.
    c.state = kHttpUpgraded;
    c.timer_start = srv.now();
    c.resolve_ticket = srv.next_ticket++;
    srv.resolver->begin(c.resolve_ticket, c.peer_ip);
}

void ws_upgrade_answer(Server& srv, HttpConn& c, const std::optional<std::string>& name) {
    if (!admission_open(srv, c)) return;
    HostEntry* entry = host_get(srv, c.peer_ip);
    if (!entry) return refuse(srv, c, kInternalError);
    NameVerdict v = check_client_name(srv.settings, c.peer_ip, name);
    if (v.check != NameCheck::admitted) return refuse(srv, c, v.check == NameCheck::no_name ? kNoName : kHiddenNetwork);
    User* u = user_create(srv, c.sock, entry, &c.peer_ip);
    if (!u) return refuse(srv, c, kInternalError);
    u->tls = std::move(c.tls);  // a /ws reached over HTTPS stays encrypted
    u->host = std::move(v.host);
    // The end of the handshake goes first in the user's ring.
    if (!c.out_data.empty()) {
        queue_output(srv, *u, c.out_data.data(), c.out_data.size());
        c.out_data.clear();
    }
    set_transport(srv, *u, kWebSocket);
    c.sock = -1;
    http_finish(srv, c, kCloseNow);
}

LineStep ws_user_step(Server& srv, User& u, std::string_view bytes) {
    LineStep r;
    for (;;) {
        WsStep s = ws_read(u.ws, bytes.substr(r.consumed));
        r.consumed += s.used;
        switch (s.event) {
            case WsEvent::need_more: return r;
            case WsEvent::ping: {
                const std::string pong = ws_frame(kWsPong, s.payload);
                queue_output(srv, u, pong.data(), pong.size());
                continue;
            }
            case WsEvent::close: {
                const std::string echo = ws_close_frame(s.code);
                queue_output(srv, u, echo.data(), echo.size());
                announce_presence(srv, u, kLeavesChat);
                return r;
            }
            case WsEvent::fail: {
                const std::string close = ws_close_frame(s.code);
                queue_output(srv, u, close.data(), close.size());
                user_expel(srv, u, false);
                return r;
            }
            case WsEvent::text: {
                // One message is one typed line: up to its first line end.
                const std::string text = utf8_line_to_latin1(s.payload);
                int n = 3;
                for (char ch : text) {
                    if (ch == '\r' || ch == '\n' || n - 3 >= kLineTextMax) break;
                    if (ch != 0) u.in_line[static_cast<std::size_t>(n++)] = ch;
                }
                u.in_line[0] = 1;
                u.in_line[1] = static_cast<char>((n - 3) & 0xFF);
                u.in_line[2] = static_cast<char>(((n - 3) >> 8) & 0xFF);
                u.in_line_len = n;
                r.complete = true;
                return r;
            }
        }
    }
}

}  // namespace tarvo
