#include "support/tls_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "conn/listeners.h"
#include "core/config.h"
#include "net/socket.h"

namespace tarvo::test {

void make_cert_pair(const TempDir& dir, std::string_view cert_name, std::string_view key_name,
                    std::string_view common_name) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) throw std::runtime_error("cannot make a key");
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    std::string cn(common_name);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    std::FILE* f = std::fopen(dir.file(cert_name).c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(dir.file(key_name).c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
}

std::string tls_conf_lines(const TempDir& dir, std::string_view common_name) {
    make_cert_pair(dir, "cert.pem", "key.pem", common_name);
    return "*certificado " + dir.file("cert.pem") + "\n*chave " + dir.file("key.pem") + "\n";
}

TlsPorts open_tls_ports(TestServer& ts) {
    Server& srv = ts.srv();
    TlsPorts p;
    // The case wrote the certificate's keys after the start: read them as a
    // reload would.
    settings_load(srv);
    tls_read_settings(srv);
    p.error = tls_load_pair(srv);
    if (!p.error.empty()) return p;
    auto line = sock::listen_tcp(0, true);
    auto https = sock::listen_tcp(0, true);
    if (line.fd < 0 || https.fd < 0) throw std::runtime_error("cannot listen on loopback");
    p.line = sock::local_port(line.fd);
    p.https = sock::local_port(https.fd);
    srv.listeners.push_back({line.fd, p.line, Serves::lines, tls::Wrap::tls});
    srv.listeners.push_back({https.fd, p.https, Serves::http, tls::Wrap::tls});
    return p;
}

TlsClient::TlsClient(int port) {
    // A server that refuses the handshake closes first: the client's next
    // write must fail, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);  // completes once the server accepts
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_connect_state(ssl_);
}

TlsClient::TlsClient(int port, const char* tls12_suites) : TlsClient(port) {
    SSL_set_max_proto_version(ssl_, TLS1_2_VERSION);
    SSL_set_cipher_list(ssl_, tls12_suites);
}

TlsClient::~TlsClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
}

bool TlsClient::handshake(TestServer& ts, int max_turns) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < max_turns || std::chrono::steady_clock::now() < deadline; ++i) {
        ERR_clear_error();
        int r = SSL_do_handshake(ssl_);
        if (r == 1) return true;
        int e = SSL_get_error(ssl_, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
        ts.turn();
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, 10);
        if (i > max_turns * 10) break;
    }
    return false;
}

void TlsClient::send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ERR_clear_error();
        int r = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            continue;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
}

std::string TlsClient::take_until(TestServer& ts, std::string_view needle, int max_turns) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int i = 0; i < max_turns || std::chrono::steady_clock::now() < deadline; ++i) {
        ts.turn();
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, 20);
        char buf[4096];
        for (;;) {
            ERR_clear_error();
            int r = SSL_read(ssl_, buf, sizeof buf);
            if (r > 0) {
                out.append(buf, static_cast<std::size_t>(r));
                continue;
            }
            int e = SSL_get_error(ssl_, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) closed_ = true;
            break;
        }
        if (out.find(needle) != std::string::npos || closed_) break;
        if (i > max_turns * 20) break;
    }
    return out;
}

std::string TlsClient::peer_common_name() const {
    X509* cert = SSL_get1_peer_certificate(ssl_);
    if (!cert) return {};
    char buf[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
    X509_free(cert);
    return buf;
}

std::string TlsClient::version() const { return SSL_get_version(ssl_); }

}  // namespace tarvo::test
