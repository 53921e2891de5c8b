// Hostile bytes where a TLS server expects records: a real ClientHello cut
// at every length, with bytes flipped, records with absurd lengths and plain
// noise. Nothing may crash or leak (the sanitizer build watches), and a read
// never hands over bytes with a failure.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>

#include "targets.h"

namespace tarvo {
namespace {

// The first flight of a real client: what it sends before any answer.
std::string client_hello() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fds[0]);
    SSL_connect(ssl);  // would block for the answer, after sending the hello
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fds[1], buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fds[0]);
    ::close(fds[1]);
    return out;
}

void feed(const std::string& bytes) {
    fuzz::tls_records(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(TlsRecords, TruncatedClientHelloAtEveryLength) {
    const std::string hello = client_hello();
    ASSERT_GT(hello.size(), 100u);
    ASSERT_EQ(hello[0], '\x16');  // a handshake record
    for (std::size_t n = 0; n <= hello.size(); ++n) {
        feed(hello.substr(0, n));                      // stays open: would-block
        feed(std::string("\x01", 1) + hello.substr(0, n));  // garbage first byte, then the end
    }
}

TEST(TlsRecords, MutatedAndAbsurdRecords) {
    const std::string hello = client_hello();
    std::mt19937 rng(1212);
    for (int i = 0; i < 1500; ++i) {
        std::string m = hello;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < flips; ++k) m[rng() % m.size()] = static_cast<char>(rng() & 0xFF);
        if (rng() % 2) m.resize(rng() % m.size());
        feed(m);
    }
    const std::string cases[] = {
        std::string("\x16\x03\x01\xff\xff", 5) + std::string(3000, 'A'),  // over-long record
        std::string("\x17\x03\x03\x00\x10", 5) + std::string(16, 'z'),    // data before any handshake
        std::string("\x15\x03\x03\x00\x02\x02\x28", 7),                   // a fatal alert
        std::string("\x14\x03\x03\x00\x01\x01", 6),                       // a cipher-change record first
        std::string("\x16\x03\x03\x00\x00", 5),                           // empty handshake record
        hello + hello,                                                  // the hello twice
        "GET / HTTP/1.0\r\n\r\n",
        std::string(4096, '\0'),
    };
    for (const std::string& c : cases) {
        feed(c);
        feed("\x01" + c);
    }
}

}  // namespace
}  // namespace tarvo
