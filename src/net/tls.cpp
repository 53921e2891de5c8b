#include "net/tls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace tarvo::tls {

namespace {

constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";


// One SSL_write never takes more than this, so a retried write is a bounded copy.
constexpr std::size_t kMaxWrite = 16384;

std::string library_error() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "erro desconhecido";
    char buf[256] = {};
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// The file must exist and be readable before the library is asked, so the
// message says plainly what is wrong with it.
std::string unreadable(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return std::strerror(errno);
    std::fclose(f);
    return {};
}

}  // namespace

class Context {
public:
    explicit Context(SSL_CTX* ctx) : ctx_(ctx) {}
    ~Context() { SSL_CTX_free(ctx_); }
    SSL_CTX* get() const { return ctx_; }

private:
    SSL_CTX* ctx_;
};

class Session {
public:
    Session(SSL* ssl, std::time_t since) : ssl(ssl), since(since) {}
    ~Session() { SSL_free(ssl); }

    SSL* ssl;
    std::time_t since;
    bool established = false;
    bool failed = false;
    bool notified = false;
    bool want_read = true;  // a server's handshake starts by reading
    bool want_write = false;
    // An end seen after some bytes were already handed over: answered next.
    sock::Io pending_end = sock::Io::ok;
    // The bytes of a write that would block, sent again before anything else.
    std::string retry;
};

void ContextFree::operator()(Context* c) const { delete c; }
void SessionFree::operator()(Session* s) const { delete s; }

namespace {

// Turns a failed call into the socket layer's result, noting what the
// session waits for.
sock::IoResult classify(Session& s, int ret) {
    int err = SSL_get_error(s.ssl, ret);
    s.want_read = false;
    s.want_write = false;
    switch (err) {
        case SSL_ERROR_WANT_READ: s.want_read = true; return {sock::Io::would_block, 0};
        case SSL_ERROR_WANT_WRITE: s.want_write = true; return {sock::Io::would_block, 0};
        case SSL_ERROR_ZERO_RETURN: return {sock::Io::closed, 0};
        case SSL_ERROR_SYSCALL:
            ERR_clear_error();
            // An end of file without close_notify reads as a plain close.
            if (ret == 0 || errno == 0) return {sock::Io::closed, 0};
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                s.want_read = true;
                return {sock::Io::would_block, 0};
            }
            s.failed = true;
            return {sock::Io::error, 0};
        default:
            ERR_clear_error();
            s.failed = true;
            return {sock::Io::error, 0};
    }
}

}  // namespace

ContextResult context_load(const std::string& cert_path, const std::string& key_path) {
    ContextResult r;
    if (cert_path.empty()) {
        r.error = "certificado não definido (*certificado)";
        return r;
    }
    if (key_path.empty()) {
        r.error = "chave não definida (*chave)";
        return r;
    }
    if (std::string e = unreadable(cert_path); !e.empty()) {
        r.error = "certificado " + cert_path + ": " + e;
        return r;
    }
    if (std::string e = unreadable(key_path); !e.empty()) {
        r.error = "chave " + key_path + ": " + e;
        return r;
    }
    ERR_clear_error();
    SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
    if (!raw) {
        r.error = library_error();
        return r;
    }
    ContextPtr ctx(new Context(raw));
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION);
    SSL_CTX_set_options(raw, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    // TLS 1.2 offers only forward-secret AEAD suites (a stolen key must not
    // open recorded sessions); TLS 1.3 has nothing else and keeps its list.
    if (SSL_CTX_set_cipher_list(raw, kTls12Suites) != 1) {
        r.error = library_error();
        return r;
    }
    // A short write keeps the rest in the caller's buffer, which may move
    // (a ring or a growing string) between the call and its retry.
    SSL_CTX_set_mode(raw, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(raw, cert_path.c_str()) != 1) {
        r.error = "certificado " + cert_path + ": " + library_error();
        return r;
    }
    if (SSL_CTX_use_PrivateKey_file(raw, key_path.c_str(), SSL_FILETYPE_PEM) != 1) {
        r.error = "chave " + key_path + ": " + library_error();
        return r;
    }
    if (SSL_CTX_check_private_key(raw) != 1) {
        r.error = "chave " + key_path + " não corresponde ao certificado " + cert_path;
        ERR_clear_error();
        return r;
    }
    r.context = std::move(ctx);
    return r;
}

SessionPtr session_new(Context& ctx, int fd, std::time_t now) {
    ERR_clear_error();
    SSL* ssl = SSL_new(ctx.get());
    if (!ssl) return nullptr;
    if (SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return nullptr;
    }
    SSL_set_accept_state(ssl);
    return SessionPtr(new Session(ssl, now));
}

Handshake handshake_step(Session& s) {
    if (s.established) return Handshake::done;
    if (s.failed) return Handshake::failed;
    ERR_clear_error();
    int ret = SSL_do_handshake(s.ssl);
    if (ret == 1) {
        s.established = true;
        s.want_read = false;
        s.want_write = false;
        return Handshake::done;
    }
    sock::IoResult r = classify(s, ret);
    if (r.status == sock::Io::would_block) return Handshake::pending;
    s.failed = true;
    return Handshake::failed;
}

bool established(const Session& s) { return s.established; }

bool handshake_expired(const Session& s, std::time_t now) {
    return !s.established && now - s.since >= kHandshakeLimit;
}

std::string protocol_version(const Session& s) { return s.established ? SSL_get_version(s.ssl) : ""; }

std::string library_version() { return OpenSSL_version(OPENSSL_VERSION); }

sock::IoResult recv_some(Session* s, int fd, char* buf, std::size_t n) {
    if (!s) return sock::recv_some(fd, buf, n);
    if (n == 0) return {sock::Io::ok, 0};
    if (s->pending_end != sock::Io::ok) return {s->pending_end, 0};
    if (!s->established) {
        Handshake h = handshake_step(*s);
        if (h == Handshake::failed) return {sock::Io::error, 0};
        if (h == Handshake::pending) return {sock::Io::would_block, 0};
    }
    // Reads across records until the buffer is full or nothing more is
    // there now, so a short answer means "nothing waiting".
    std::size_t got = 0;
    while (got < n) {
        ERR_clear_error();
        int ret = SSL_read(s->ssl, buf + got, static_cast<int>(std::min<std::size_t>(n - got, 1 << 30)));
        if (ret > 0) {
            got += static_cast<std::size_t>(ret);
            continue;
        }
        sock::IoResult r = classify(*s, ret);
        if (got == 0) return r;
        if (r.status != sock::Io::would_block) s->pending_end = r.status;
        break;
    }
    return {sock::Io::ok, got};
}

sock::IoResult send_some(Session* s, int fd, const char* buf, std::size_t n) {
    if (!s) return sock::send_some(fd, buf, n);
    if (n == 0) return {sock::Io::ok, 0};
    if (s->failed) return {sock::Io::error, 0};
    if (!s->established) return {sock::Io::would_block, 0};
    ERR_clear_error();
    if (!s->retry.empty()) {
        int ret = SSL_write(s->ssl, s->retry.data(), static_cast<int>(s->retry.size()));
        if (ret <= 0) return classify(*s, ret);
        auto sent = static_cast<std::size_t>(ret);
        bool same = n >= sent && std::memcmp(buf, s->retry.data(), sent) == 0;
        s->retry.clear();
        s->retry.shrink_to_fit();
        return {sock::Io::ok, same ? sent : 0};
    }
    std::size_t len = std::min(n, kMaxWrite);
    int ret = SSL_write(s->ssl, buf, static_cast<int>(len));
    if (ret > 0) return {sock::Io::ok, static_cast<std::size_t>(ret)};
    sock::IoResult r = classify(*s, ret);
    if (r.status == sock::Io::would_block) s->retry.assign(buf, len);
    return r;
}

bool has_buffered(const Session* s) {
    return s && s->established && s->pending_end == sock::Io::ok && SSL_pending(s->ssl) > 0;
}

void add_wait(sock::WaitSet& set, const Session* s, int fd) {
    if (!s || fd < 0) return;
    if (s->want_read) set.add_read(fd);
    if (s->want_write) set.add_write(fd);
}

unsigned wait_interest(const Session* s) {
    if (!s) return 0;
    return (s->want_read ? sock::Readiness::kRead : 0u) | (s->want_write ? sock::Readiness::kWrite : 0u);
}

void close_notify(Session* s) {
    if (!s || !s->established || s->failed || s->notified) return;
    s->notified = true;
    ERR_clear_error();
    SSL_shutdown(s->ssl);
    ERR_clear_error();
}

}  // namespace tarvo::tls
