// The life of an HttpConn: creation, output queue, close modes, the
// 15-second limit and the service pass over all connections.
#include <new>

#include "bans/bans.h"
#include "net/unicode.h"
#include "chat/user_list.h"
#include "conn/admission.h"
#include "chat/hosts.h"
#include "conn/listeners.h"
#include "core/activity.h"
#include "http/http.h"
#include "http/request.h"
#include "net/socket.h"
#include "http/http_state.h"

namespace tarvo {

namespace {

constexpr std::time_t kTimeLimit = 15;
constexpr std::size_t kMaxHttpConns = 512;

constexpr std::string_view kHeaderBlock =
    "HTTP/1.0 200 OK\r\nServer: Servidor de bate-papo V 0.95b\r\nPragma: no-cache\r\n"
    "Cache-Control: no-cache\r\nContent-type: text/html; charset=ISO-8859-1\r\n\r\n";

bool timed_out(const HttpState& srv, const HttpConn& c) {
    // A page waiting for a password check ends with its answer, which always comes.
    if (c.state == kHttpPassword) return false;
    return srv.now() - c.timer_start >= kTimeLimit || c.link.handshake_expired(srv.now());
}

// Sends what is pending once (result ignored), closes the socket unless it
// was handed over, and erases the record.
HttpConnList::iterator http_destroy(HttpState& srv, HttpConnList::iterator it) {
    HttpConn& c = *it;
    if (c.resolve_ticket != 0 && srv.resolver) srv.resolver->cancel(c.resolve_ticket);
    if (c.link.open()) {
        if (!c.out_data.empty()) c.link.send(c.out_data);
        c.link.close_notify();
    }
    c.link.close();
    return srv.http_conns.erase(it);
}

void log_refusal(HttpState& srv, const Address& ip, Refusal r) {
    activity(srv, "refused %s (%s): %s", address_text(ip), transport_name(kHttp, TransportNaming::log), refusal_reason(r));
}

// A refusal page, then the close once the client has had time to read it.
void refuse(HttpState& srv, HttpConn& c, Refusal r, int figure = 0) {
    log_refusal(srv, c.peer_ip, r);
    http_send_page(srv, c, refusal_bytes(r, Framing::page, figure));
    http_finish(srv, c, kCloseLinger);
}

}  // namespace

void accept_http_connections(HttpState& srv, const Listener& l) {
    const Settings& s = srv.settings;
    // The metrics port is for the operator's scraper (on loopback unless
    // said otherwise): none of the chat's limits applies.
    if (l.serves == Serves::metrics) {
        while (auto a = sock::accept_conn(l.fd)) {
            if (HttpConn* conn = http_conn_init(srv, Link(a->fd), a->ip)) conn->metrics_only = true;
        }
        return;
    }
    while (auto a = sock::accept_conn(l.fd)) {
        Link link(a->fd);
        const Address ip = a->ip;
        if (srv.http_conns.size() >= kMaxHttpConns || address_refused(srv, ip)) {
            log_refusal(srv, ip, srv.http_conns.size() >= kMaxHttpConns ? Refusal::http_full : Refusal::address_blocked);
            link.close();
            continue;
        }
        // Beyond its limit, or banned with a page already shown, an address
        // is only closed on.
        const int t = ban_time_left_for_address(srv, ip);
        int n = 0;
        for (const HttpConn& c : srv.http_conns) {
            if (host_key(c.peer_ip) == host_key(ip) && ++n > s.max_http_per_host) break;
        }
        if (n > s.max_http_per_host || (t > 0 && n > 0)) {
            log_refusal(srv, ip, t > 0 ? Refusal::banned : Refusal::http_limit);
            link.close();
            continue;
        }
        HttpConn* conn = http_conn_init(srv, std::move(link), ip);
        if (!conn) continue;
        if (l.wrap == tls::Wrap::tls && !(srv.tls.context && conn->link.start_tls(*srv.tls.context, srv.now()))) {
            http_finish(srv, *conn, kCloseNow);
            continue;
        }
        if (n == s.max_http_per_host) {
            refuse(srv, *conn, Refusal::http_limit);
            continue;
        }
        if (srv.shutdown_state != ShutdownState::none) {
            refuse(srv, *conn, Refusal::shutdown, static_cast<int>(srv.shutdown_state));
            continue;
        }
        sock::set_keepalive(conn->link.fd());
        if (t > 0) refuse(srv, *conn, Refusal::banned, t);
    }
}

HttpConn* http_conn_init(HttpState& srv, Link link, const Address& ip) {
    try {
        srv.http_conns.emplace_front();
    } catch (const std::bad_alloc&) {
        link.close();
        return nullptr;
    }
    HttpConn& c = srv.http_conns.front();
    c.link = std::move(link);
    c.peer_ip = ip;
    c.timer_start = srv.now();
    c.body_left = -1;
    return &c;
}

void http_queue(HttpConn& c, std::string_view text) {
    if (text.empty()) return;
    // A page is ISO-8859-1: what it shows beyond Latin-1 (a room title from a
    // UTF-8 file) goes as character references.
    if (holds_tokens(text)) {
        const std::string page = render_html_refs(text);
        return http_queue(c, page);
    }
    if (!c.out_data.empty()) {
        c.out_data.append(text);
        return;
    }
    sock::IoResult r = c.link.send(text);
    if (r.status == sock::Io::would_block) {
        // The socket is full for now: everything goes out on later passes.
        c.out_data.assign(text);
    } else if (r.status == sock::Io::ok && r.bytes < text.size()) {
        c.out_data.assign(text.substr(r.bytes));
    }
}

void http_send_page(HttpState& srv, HttpConn& c, std::string_view body) {
    if (c.link.encrypted() && srv.tls.hsts_seconds > 0) {
        std::string block(kHeaderBlock.substr(0, kHeaderBlock.size() - 2));  // before the blank line
        block += "Strict-Transport-Security: max-age=" + std::to_string(srv.tls.hsts_seconds) + "\r\n\r\n";
        http_queue(c, block);
    } else {
        http_queue(c, kHeaderBlock);
    }
    http_queue(c, body);
}

void http_flush(HttpConn& c) {
    if (c.out_data.empty()) return;
    sock::IoResult r = c.link.send(c.out_data);
    if (r.status == sock::Io::ok) c.out_data.erase(0, r.bytes);
    else if (r.status != sock::Io::would_block) c.out_data.clear();
    if (c.out_data.empty()) c.out_data.shrink_to_fit();
}

void http_finish(HttpState& srv, HttpConn& c, HttpClose mode) {
    c.timer_start = srv.now();
    if (mode == kCloseNow) c.state = kHttpDestroy;
    else if (mode == kCloseAfterOutput) c.state = c.out_data.empty() ? kHttpDestroy : kHttpDraining;
    else c.state = kHttpLinger;
}

bool http_prepare_wait(HttpState& srv, sock::WaitSet& set) {
    bool streaming = false;
    for (auto it = srv.http_conns.begin(); it != srv.http_conns.end();) {
        if (timed_out(srv, *it)) {
            it = http_destroy(srv, it);
            continue;
        }
        // An upgraded request's frames wait in the socket for its user record.
        if (it->state != kHttpUpgraded && it->state != kHttpPassword) set.add_read(it->link.fd());
        if (!it->out_data.empty()) set.add_write(it->link.fd());
        it->link.add_wait(set);
        if (it->state == kHttpStreaming) streaming = true;
        ++it;
    }
    return streaming;
}

void http_service(HttpState& srv) {
    for (auto it = srv.http_conns.begin(); it != srv.http_conns.end();) {
        HttpConn& c = *it;
        http_flush(c);
        http_read_request(srv, c);
        if (c.state == kHttpDestroy || timed_out(srv, c)) it = http_destroy(srv, it);
        else ++it;
    }
}

}  // namespace tarvo
