// One connection's byte pipe: its socket and, on a TLS port, the session
// around it. Line users and HTTP connections hold one each; a stream or
// WebSocket hand-off moves it whole from the HTTP connection to the user.
// Above it nobody asks whether TLS is underneath.
#pragma once
#include <cstddef>
#include <ctime>
#include <string_view>

#include "net/socket.h"
#include "net/tls.h"

namespace tarvo {

class Link {
public:
    Link() = default;
    explicit Link(int fd) : fd_(fd) {}
    Link(Link&& other) noexcept;
    Link& operator=(Link&& other) noexcept;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() = default;  // the owner closes the socket; a forgotten one stays open

    int fd() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // Wraps the socket in a server-side session; false when none could be
    // made (the caller ends the connection).
    bool start_tls(tls::Context& ctx, std::time_t now);
    bool encrypted() const { return session_ != nullptr; }
    // The negotiated protocol ("TLSv1.3"); empty on a plain link or before
    // the handshake ends.
    std::string protocol() const;

    // The handshake: a plain link is always established.
    bool established() const;
    bool handshake_expired(std::time_t now) const;
    tls::Handshake handshake_step();

    sock::IoResult receive(char* buf, std::size_t n);
    sock::IoResult send(const char* buf, std::size_t n);
    sock::IoResult send(std::string_view bytes) { return send(bytes.data(), bytes.size()); }

    // Whether a receive (send) may do something although the readiness set
    // reports nothing for the socket: a session may hold decrypted bytes the
    // socket no longer shows, or wait for the other direction.
    bool may_receive(bool socket_readable) const { return socket_readable || session_; }
    bool may_send(bool socket_writable) const { return socket_writable || session_; }
    // What the session itself waits for, as sock::Readiness bits (a
    // handshake, a write that wants a read); 0 on a plain link.
    unsigned wait_interest() const;
    void add_wait(sock::WaitSet& set) const;
    // Plaintext already decrypted and waiting: whoever waits must not block.
    bool has_buffered() const;

    // The goodbye alert of a session, once, best effort.
    void close_notify();
    // Closes the socket (through the readiness set when it is registered
    // there) and ends the session.
    void close(sock::Readiness* registered = nullptr);
    // Forgets the socket without closing it: its other holder closes it.
    void forget() { fd_ = -1; }

private:
    int fd_ = -1;
    tls::SessionPtr session_;  // null on a plain connection
};

// The two ends of a link's connection (net/address.h); nothing when unknown
// (no connection, or the system no longer tells).
LinkEnds link_ends(const Link& link);

}  // namespace tarvo
