// The life of an HttpConn: creation, output queue, close modes, the
// 15-second limit and the service pass over all connections.
#include <new>

#include "server/server.h"
#include "http/http.h"
#include "http/request.h"
#include "net/socket.h"

namespace tarvo {

namespace {

constexpr std::time_t kTimeLimit = 15;

constexpr std::string_view kHeaderBlock =
    "HTTP/1.0 200 OK\r\nServer: Servidor de bate-papo V 0.95b\r\nPragma: no-cache\r\n"
    "Cache-Control: no-cache\r\nContent-type: text/html; charset=ISO-8859-1\r\n\r\n";

bool timed_out(const Server& srv, const HttpConn& c) {
    return srv.now() - c.timer_start >= kTimeLimit || (c.tls && tls::handshake_expired(*c.tls, srv.now()));
}

// Sends what is pending once (result ignored), closes the socket unless it
// was handed over, and erases the record.
HttpConnList::iterator http_destroy(Server& srv, HttpConnList::iterator it) {
    HttpConn& c = *it;
    if (c.resolve_ticket != 0 && srv.resolver) srv.resolver->cancel(c.resolve_ticket);
    if (!c.out_data.empty() && c.sock >= 0) tls::send_some(c.tls.get(), c.sock, c.out_data.data(), c.out_data.size());
    if (c.sock >= 0) tls::close_notify(c.tls.get());
    sock::close_socket(c.sock);
    return srv.http_conns.erase(it);
}

}  // namespace

HttpConn* http_conn_init(Server& srv, int sock, const Address& ip) {
    try {
        srv.http_conns.emplace_front();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    HttpConn& c = srv.http_conns.front();
    c.sock = sock;
    c.peer_ip = ip;
    c.timer_start = srv.now();
    c.body_left = -1;
    return &c;
}

void http_queue(HttpConn& c, std::string_view text) {
    if (text.empty()) return;
    if (!c.out_data.empty()) {
        c.out_data.append(text);
        return;
    }
    sock::IoResult r = tls::send_some(c.tls.get(), c.sock, text.data(), text.size());
    if (r.status == sock::Io::would_block) {
        // The socket is full for now: everything goes out on later passes.
        c.out_data.assign(text);
    } else if (r.status == sock::Io::ok && r.bytes < text.size()) {
        c.out_data.assign(text.substr(r.bytes));
    }
}

void http_send_page(Server& srv, HttpConn& c, std::string_view body) {
    if (c.tls && srv.tls.hsts_seconds > 0) {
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
    sock::IoResult r = tls::send_some(c.tls.get(), c.sock, c.out_data.data(), c.out_data.size());
    if (r.status == sock::Io::ok) c.out_data.erase(0, r.bytes);
    else if (r.status != sock::Io::would_block) c.out_data.clear();
    if (c.out_data.empty()) c.out_data.shrink_to_fit();
}

void http_finish(Server& srv, HttpConn& c, int mode) {
    c.timer_start = srv.now();
    if (mode == kCloseNow) c.state = kHttpDestroy;
    else if (mode == kCloseAfterOutput) c.state = c.out_data.empty() ? kHttpDestroy : kHttpDraining;
    else c.state = kHttpLinger;
}

bool http_prepare_select(Server& srv, sock::WaitSet& set) {
    bool streaming = false;
    for (auto it = srv.http_conns.begin(); it != srv.http_conns.end();) {
        if (timed_out(srv, *it)) {
            it = http_destroy(srv, it);
            continue;
        }
        // An upgraded request's frames wait in the socket for its user record.
        if (it->state != kHttpUpgraded) set.add_read(it->sock);
        if (!it->out_data.empty()) set.add_write(it->sock);
        tls::add_wait(set, it->tls.get(), it->sock);
        if (it->state == kHttpStreaming) streaming = true;
        ++it;
    }
    return streaming;
}

void http_service(Server& srv) {
    for (auto it = srv.http_conns.begin(); it != srv.http_conns.end();) {
        HttpConn& c = *it;
        http_flush(c);
        http_read_request(srv, c);
        if (c.state == kHttpDestroy || timed_out(srv, c)) it = http_destroy(srv, it);
        else ++it;
    }
}

}  // namespace tarvo
