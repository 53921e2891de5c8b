// Reading helpers for the connection tests. Loopback delivery in the test
// sandbox can take tens of milliseconds, so reads wait for the bytes they
// expect (in real time, never on the server's clock).
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "conn/connection.h"
#include "chat/user_list.h"
#include "chat/hosts.h"
#include "server/loop.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo::conn_test {

// True when the server closed and every byte before the close was read;
// unlike TestClient::closed it never consumes data.
inline bool at_eof(test::TestClient& c) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char b;
    return ::recv(c.fd(), &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Reads until `n` bytes came, the peer closed, or ten seconds passed.
inline std::string take_bytes(test::TestClient& c, std::size_t n) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
        std::string got = c.take(50);
        if (got.empty() && at_eof(c)) break;
        out += got;
    }
    return out;
}

// Reads everything until the connection stays quiet for 150 ms.
inline std::string drain(test::TestClient& c) {
    std::string out;
    for (;;) {
        std::string got = c.take(150);
        if (got.empty()) return out;
        out += got;
    }
}

// True when nothing arrives within 100 ms.
inline bool silent(test::TestClient& c) { return c.take(100).empty(); }

// The peer address of a loopback client cannot be chosen: a line user from
// `ip` is made the way the accept loop makes it, on one end of a socket pair,
// and its reverse lookup answers `name` in a resolver pass. `user` is gone
// again when the lookup's answer refused it; `peer` is the other end, for the
// test to read and close. Both empty when no pair could be made.
struct LookedUp {
    User* user = nullptr;
    int peer = -1;
};
inline LookedUp line_user_after_lookup(test::TestServer& ts, const Address& ip, const std::string& name) {
    Server& srv = ts.srv();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) return {};
    ts.resolver().names[ip] = name;
    User* u = user_create(srv, host_get(srv, ip), &ip);
    if (!u) {
        ::close(sv[0]);
        ::close(sv[1]);
        return {};
    }
    attach_link(*u, Link(sv[0]));
    u->resolving = true;
    u->resolve_ticket = 77;
    srv.resolver->begin(77, ip);
    resolver_pass(srv);
    return {u, sv[1]};
}

}  // namespace tarvo::conn_test
