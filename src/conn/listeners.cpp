#include "conn/listeners.h"

#include <cstdio>
#include <cstdlib>

#include "chat/users.h"
#include "core/activity.h"
#include "core/config.h"
#include "server/server.h"
#include "conn/admission.h"
#include "net/tls.h"

namespace tarvo {

namespace {

// "*hsts" present without a number of seconds: one year.
constexpr long kHstsDefault = 31536000;
// Refusals waiting for their handshake at one time; beyond, a refused
// connection is only closed.
constexpr std::size_t kMaxFarewells = 64;

}  // namespace

void tls_read_settings(Server& srv) {
    srv.tls.cert_path = config_get(srv, "*certificado").value_or("");
    srv.tls.key_path = config_get(srv, "*chave").value_or("");
    srv.tls.hsts_seconds = 0;
    if (auto v = config_get(srv, "*hsts")) {
        long n = std::strtol(v->substr(0, 12).c_str(), nullptr, 10);
        srv.tls.hsts_seconds = n > 0 ? n : kHstsDefault;
    }
}

std::string tls_load_pair(Server& srv) {
    tls::ContextResult r = tls::context_load(srv.tls.cert_path, srv.tls.key_path);
    if (!r.context) return r.error;
    srv.tls.context = std::move(r.context);  // sessions under way keep the old one alive
    return {};
}

void tls_reload(Server& srv) {
    tls_read_settings(srv);
    if (!srv.tls.any_listener()) return;
    std::string err = tls_load_pair(srv);
    if (err.empty()) return;
    activity(srv, "reload: TLS: novo certificado recusado, o anterior continua em uso: %s", err);
}

bool tls_attach_user(Server& srv, User& u) {
    if (!srv.tls.context) return false;
    u.tls = tls::session_new(*srv.tls.context, u.sock, srv.now());
    return u.tls != nullptr;
}

void tls_refuse(Server& srv, int fd, std::string_view text) {
    tls::SessionPtr s;
    if (srv.tls.context && srv.tls.farewells.size() < kMaxFarewells)
        s = tls::session_new(*srv.tls.context, fd, srv.now());
    if (!s) {
        sock::close_socket(fd);
        return;
    }
    srv.tls.farewells.push_back({fd, std::move(s), std::string(text), srv.now()});
}

bool tls_user_ready(Server& srv, User& u) {
    if (tls::established(*u.tls)) return true;
    if (u.leaving) return false;
    if (tls::handshake_expired(*u.tls, srv.now())) {
        announce_presence(srv, u, kLeavesChat);
        return false;
    }
    switch (tls::handshake_step(*u.tls)) {
        case tls::Handshake::pending: return false;
        case tls::Handshake::failed: announce_presence(srv, u, kLeavesChat); return false;
        case tls::Handshake::done: break;
    }
    // The first line's time starts now, as it does for a plain connection
    // once admitted.
    if (!u.resolving && u.state == kStateNew) u.last_input_at = srv.now();
    return true;
}

bool tls_prepare_wait(Server& srv, sock::WaitSet& set) {
    for (int fd : srv.tls.line_listeners) set.add_read(fd);
    if (srv.tls.https_listener >= 0) set.add_read(srv.tls.https_listener);
    for (const tls::Farewell& f : srv.tls.farewells) tls::add_wait(set, f.session.get(), f.fd);
    bool buffered = false;
    for (const User& u : srv.users) buffered = buffered || tls::has_buffered(u.tls.get());
    for (const HttpConn& c : srv.http_conns) buffered = buffered || tls::has_buffered(c.tls.get());
    return buffered;
}

void tls_accept_pass(Server& srv) {
    for (int fd : srv.tls.line_listeners) accept_line_connections(srv, fd, tls::Wrap::tls);
    if (srv.tls.https_listener >= 0) accept_http_connections(srv, srv.tls.https_listener, tls::Wrap::tls);

    auto& list = srv.tls.farewells;
    for (auto it = list.begin(); it != list.end();) {
        tls::Farewell& f = *it;
        bool done = tls::handshake_expired(*f.session, srv.now());
        if (!done) {
            tls::Handshake h = tls::handshake_step(*f.session);
            done = h == tls::Handshake::failed;
            if (h == tls::Handshake::done) {
                sock::IoResult r = tls::send_some(f.session.get(), f.fd, f.text.data(), f.text.size());
                if (r.status == sock::Io::ok) f.text.erase(0, r.bytes);
                done = f.text.empty() || (r.status != sock::Io::ok && r.status != sock::Io::would_block);
                if (f.text.empty()) tls::close_notify(f.session.get());
            }
        }
        if (!done) {
            ++it;
            continue;
        }
        sock::close_socket(f.fd);
        it = list.erase(it);
    }
}

}  // namespace tarvo
