#include "conn/listeners.h"

#include <cstdlib>

#include "core/activity.h"
#include "core/config.h"
#include "core/text.h"
#include "conn/conn_state.h"

namespace tarvo {

namespace {
constexpr int kClassicMaxUsers = 362;
constexpr int kCrowdBacklog = 1024;
}  // namespace

namespace {

// Refusals waiting for their handshake at one time; beyond, a refused
// connection is only closed.
constexpr std::size_t kMaxFarewells = 64;

}  // namespace

TlsState::~TlsState() {
    for (Farewell& f : farewells) f.link.close();
}

const char* listener_name(const Listener& l) {
    const bool tls = l.wrap == tls::Wrap::tls;
    if (l.serves == Serves::lines) return tls ? "telnet and quendil over TLS" : "telnet and quendil";
    if (l.serves == Serves::metrics) return "metrics";
    return tls ? "https" : "http";
}

std::string open_listener(ConnState& srv, int port, Serves serves, tls::Wrap wrap, Reach reach) {
    // Every port takes IPv6 and IPv4 clients on one socket unless "*semipv6".
    // Thousands of users arrive faster than 15 waiting connections allow
    // (the rest would wait for the client's retry, a second or more).
    const int backlog = srv.settings.max_users > kClassicMaxUsers ? kCrowdBacklog : 15;
    // Loopback is 127.0.0.1, where a scraper on the machine looks first.
    const bool v4 = srv.settings.ipv4_only || reach == Reach::loopback;
    auto r = sock::listen_tcp(port, reach == Reach::loopback, v4 ? sock::Stack::ipv4 : sock::Stack::ipv6, backlog);
    if (r.fd < 0) return bounded_format(400, "Erro em %s(): %s", r.failed_step, r.error_text);
    srv.listeners.push_back({r.fd, port, serves, wrap});
    activity(srv, "listening on port %d (%s)", port, listener_name(srv.listeners.back()));
    return {};
}

std::vector<int> listener_ports(const ConnState& srv, Serves serves, tls::Wrap wrap) {
    std::vector<int> ports;
    for (const Listener& l : srv.listeners)
        if (l.serves == serves && l.wrap == wrap) ports.push_back(l.port);
    return ports;
}

bool any_tls_listener(const ConnState& srv) {
    for (const Listener& l : srv.listeners)
        if (l.wrap == tls::Wrap::tls) return true;
    return false;
}

void close_listeners(ConnState& srv) {
    for (Listener& l : srv.listeners) srv.readiness.close(l.fd);
    srv.listeners.clear();
    for (Farewell& f : srv.tls.farewells) f.link.close();
    srv.tls.farewells.clear();
}

void tls_read_settings(ConnState& srv) {
    srv.tls.cert_path = srv.settings.tls_cert;
    srv.tls.key_path = srv.settings.tls_key;
    srv.tls.hsts_seconds = srv.settings.hsts_seconds;
}

std::string tls_load_pair(ConnState& srv) {
    tls::ContextResult r = tls::context_load(srv.tls.cert_path, srv.tls.key_path);
    if (!r.context) return r.error;
    srv.tls.context = std::move(r.context);  // sessions under way keep the old one alive
    return {};
}

void tls_reload(ConnState& srv) {
    tls_read_settings(srv);
    if (!any_tls_listener(srv)) return;
    std::string err = tls_load_pair(srv);
    if (err.empty()) return;
    activity(srv, "reload: TLS: novo certificado recusado, o anterior continua em uso: %s", err);
}

void tls_refuse(ConnState& srv, Link link, std::string_view text) {
    if (!srv.tls.context || srv.tls.farewells.size() >= kMaxFarewells || !link.start_tls(*srv.tls.context, srv.now())) {
        link.close();
        return;
    }
    srv.tls.farewells.push_back({std::move(link), std::string(text)});
}

void listeners_prepare_wait(ConnState& srv, sock::WaitSet& others) {
    for (const Listener& l : srv.listeners) srv.readiness.watch(l.fd, sock::Readiness::kRead);
    for (const Farewell& f : srv.tls.farewells) f.link.add_wait(others);
}

void farewell_pass(ConnState& srv) {
    auto& list = srv.tls.farewells;
    for (auto it = list.begin(); it != list.end();) {
        Farewell& f = *it;
        bool done = f.link.handshake_expired(srv.now());
        if (!done) {
            tls::Handshake h = f.link.handshake_step();
            done = h == tls::Handshake::failed;
            if (h == tls::Handshake::done) {
                sock::IoResult r = f.link.send(f.text);
                if (r.status == sock::Io::ok) f.text.erase(0, r.bytes);
                done = f.text.empty() || (r.status != sock::Io::ok && r.status != sock::Io::would_block);
                if (f.text.empty()) f.link.close_notify();
            }
        }
        if (!done) {
            ++it;
            continue;
        }
        f.link.close();
        it = list.erase(it);
    }
}

}  // namespace tarvo
