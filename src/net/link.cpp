/*
 * Gives a connection one interface whether or not TLS runs on it. Each call either goes to the TLS
 * session or, when no session was started, behaves as a plain socket. Receive, send and the wait
 * helpers pass the possibly null session together with the socket to tls:: functions. Moves hand
 * over the descriptor and the session, so exactly one Link ends up holding them.
 */
#include "net/link.h"

#include <utility>

namespace tarvo {

// The moved-from link is left with -1, so it reports not open.
Link::Link(Link&& other) noexcept : fd_(std::exchange(other.fd_, -1)), session_(std::move(other.session_)) {}

Link& Link::operator=(Link&& other) noexcept {
    if (this != &other) {
        fd_ = std::exchange(other.fd_, -1);
        session_ = std::move(other.session_);
    }
    return *this;
}

// Replaces any earlier session. A null session means failure.
bool Link::start_tls(tls::Context& ctx, std::time_t now) {
    session_ = tls::session_new(ctx, fd_, now);
    return session_ != nullptr;
}

std::string Link::protocol() const { return session_ ? tls::protocol_version(*session_) : std::string(); }

bool Link::established() const { return !session_ || tls::established(*session_); }

bool Link::handshake_expired(std::time_t now) const { return session_ && tls::handshake_expired(*session_, now); }

// A plain link reports done, so a handshake loop ends at once.
tls::Handshake Link::handshake_step() { return session_ ? tls::handshake_step(*session_) : tls::Handshake::done; }

sock::IoResult Link::receive(char* buf, std::size_t n) { return tls::recv_some(session_.get(), fd_, buf, n); }

sock::IoResult Link::send(const char* buf, std::size_t n) { return tls::send_some(session_.get(), fd_, buf, n); }

unsigned Link::wait_interest() const { return tls::wait_interest(session_.get()); }

void Link::add_wait(sock::WaitSet& set) const { tls::add_wait(set, session_.get(), fd_); }

bool Link::has_buffered() const { return tls::has_buffered(session_.get()); }

void Link::close_notify() { tls::close_notify(session_.get()); }

// Closing through the readiness set lets it drop the descriptor's registration. Afterwards open()
// is false and encrypted() is false.
void Link::close(sock::Readiness* registered) {
    if (registered) registered->close(fd_);
    else sock::close_socket(fd_);
    fd_ = -1;
    session_.reset();
}

// A link that is not open yields empty ends, without asking the system.
LinkEnds link_ends(const Link& link) {
    if (!link.open()) return {};
    return {sock::peer_address(link.fd()), sock::local_address(link.fd())};
}

}  // namespace tarvo
