// TLS for tests: a self-signed pair made at test time (never committed), and
// a non-blocking TLS client that alternates with server turns.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "support/harness.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace tarvo::test {

// Writes `cert_name` and `key_name` into dir: a fresh EC key and a
// self-signed certificate whose common name is `common_name`.
void make_cert_pair(const TempDir& dir, std::string_view cert_name, std::string_view key_name,
                    std::string_view common_name);

// The conf lines that open TLS on an in-process server: a self-signed pair
// with `common_name` in the server's directory.
std::string tls_conf_lines(const TempDir& dir, std::string_view common_name = "localhost");

// Opens the in-process server's TLS listeners on loopback (what start-up
// does from "*tlsporta"/"*htlsporta"); loads the pair from the settings.
// Answers the error text of the pair, empty when loaded.
struct TlsPorts {
    int line = 0;
    int https = 0;
    std::string error;
};
TlsPorts open_tls_ports(TestServer& ts);

class TlsClient {
public:
    explicit TlsClient(int port);
    // A TLS 1.2 client offering only the suites of `tls12_suites` (OpenSSL names).
    TlsClient(int port, const char* tls12_suites);
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Runs server turns until the handshake ends; false when it failed.
    bool handshake(TestServer& ts, int max_turns = 50);
    void send(std::string_view bytes);
    // Runs turns until `needle` arrived; answers everything read.
    std::string take_until(TestServer& ts, std::string_view needle, int max_turns = 20);
    std::string peer_common_name() const;
    std::string version() const;
    bool closed() const { return closed_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool closed_ = false;
};

}  // namespace tarvo::test
