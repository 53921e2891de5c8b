// TLS beside the socket layer (OpenSSL's libssl). A session wraps one
// non-blocking socket; its reads and writes answer the socket layer's result
// kinds, so the rest of the server moves bytes the same way whether or not a
// session sits underneath. A null session means a plain socket.
#pragma once
#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "net/socket.h"

namespace tarvo::tls {

class Context;  // one certificate and key, shared by every session made from it
class Session;  // one connection's TLS state

struct ContextFree {
    void operator()(Context* c) const;
};
struct SessionFree {
    void operator()(Session* s) const;
};
using ContextPtr = std::unique_ptr<Context, ContextFree>;
using SessionPtr = std::unique_ptr<Session, SessionFree>;

// Whether a listener's connections are wrapped in TLS.
enum class Wrap { plain, tls };

// A handshake not finished after this many seconds ends the connection.
inline constexpr std::time_t kHandshakeLimit = 10;

// A server context from a PEM certificate chain and its key: TLS 1.2 and 1.3
// only, the library's default ciphers, no compression, no renegotiation. On
// failure `context` is null and `error` names the file and the reason.
struct ContextResult {
    ContextPtr context;
    std::string error;
};
ContextResult context_load(const std::string& cert_path, const std::string& key_path);

// A server-side session on `fd`, its handshake clock started at `now`;
// null when the library cannot make one.
SessionPtr session_new(Context& ctx, int fd, std::time_t now);

enum class Handshake { done, pending, failed };
// Moves the handshake as far as the socket allows now.
Handshake handshake_step(Session& s);
bool established(const Session& s);
bool handshake_expired(const Session& s, std::time_t now);
// The negotiated protocol ("TLSv1.3"), empty before the handshake ends.
std::string protocol_version(const Session& s);
// The TLS library's name and version ("OpenSSL 3.0.11 19 Sep 2023").
std::string library_version();

// Reads and writes through the session when there is one, else straight on
// the socket. A read also moves an unfinished handshake; a write before the
// handshake ends answers would-block. A write that would block is retried
// with the same bytes by the session itself, whatever the next call passes:
// the next call answers how many of ITS bytes went out (0 when its buffer no
// longer starts with the retried bytes, e.g. after a replay moved back).
sock::IoResult recv_some(Session* s, int fd, char* buf, std::size_t n);
sock::IoResult send_some(Session* s, int fd, const char* buf, std::size_t n);

// Plaintext already decrypted and waiting inside the session: the socket may
// not become readable again for it, so whoever waits must not wait then.
bool has_buffered(const Session* s);
// Adds the readiness the session waits for (a handshake or a write that wants
// a read, a read that wants a write). Nothing for a null session.
void add_wait(sock::WaitSet& set, const Session* s, int fd);
// The same as sock::Readiness interest bits; 0 for a null session.
unsigned wait_interest(const Session* s);
// Sends a close_notify alert once, best effort, before the socket is closed.
void close_notify(Session* s);

}  // namespace tarvo::tls
