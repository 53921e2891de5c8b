// TLS on the line ports and HTTPS, in-process with the manual clock: a TLS
// user talks with a plain one, a stalled handshake delays nobody, pages over
// HTTPS point at https://, the certificate reloads on a hang-up, and the
// handshake's 10-second limit counts toward the address's users.
#include <gtest/gtest.h>

#include <csignal>

#include "net/tls.h"
#include "server/loop.h"
#include "support/harness.h"
#include "support/tls_support.h"

namespace tarvo {
namespace {

using test::TestClient;
using test::TestServer;
using test::TlsClient;

class TlsProtocol : public ::testing::Test {
protected:
    void start(std::string_view extra = "") {
        // The first line of a key wins: the case's own lines come first.
        const std::string conf = std::string(extra) + "*maxconec 10\n*sala3 a0\n";
        ts = std::make_unique<TestServer>(conf);
        cert_lines = test::tls_conf_lines(ts->dir(), "localhost");
        ts->dir().write("tarvo.conf", conf + cert_lines);
        ports = test::open_tls_ports(*ts);
        ASSERT_EQ(ports.error, "");
    }

    // A TLS line user brought to the nickname prompt and into the chat.
    std::unique_ptr<TlsClient> tls_login(std::string_view nick) {
        ts->advance(11);
        auto c = std::make_unique<TlsClient>(ports.line);
        EXPECT_TRUE(c->handshake(*ts));
        EXPECT_EQ(c->take_until(*ts, "ENTER\r\n"), "+OK Para telnet pressione ENTER\r\n");
        c->send("\r\n");
        EXPECT_EQ(c->take_until(*ts, "escrever\r\n"),
                  "- OK entrando via Telnet; para sair tecle   +sair  ou  /quit\r\n"
                  "Sempre tecle ENTER antes de escrever\r\n");
        ts->advance(2);
        EXPECT_NE(c->take_until(*ts, "?n\r\n"), "");
        c->send(std::string(nick) + "\r\n");
        EXPECT_NE(c->take_until(*ts, "Entra na conversa"), "");
        ts->advance(30);
        ts->turn();
        return c;
    }

    std::unique_ptr<TestServer> ts;
    std::string cert_lines;
    test::TlsPorts ports;
};

TEST_F(TlsProtocol, TlsTelnetUserTalksWithPlainUser) {
    start();
    auto secure = tls_login("Seguro");
    EXPECT_EQ(secure->version().substr(0, 5), "TLSv1");
    auto plain = test::telnet_login(*ts, "Claro");
    secure->take_until(*ts, "Claro", 5);

    secure->send("ola pelo tunel\r\n");
    EXPECT_NE(plain->take_until(*ts, "ola pelo tunel\r\n").find("Seguro"), std::string::npos);
    ts->advance(5);
    plain->send("resposta em claro\r\n");
    std::string got = secure->take_until(*ts, "resposta em claro\r\n");
    EXPECT_NE(got.find("Claro"), std::string::npos) << got;
    EXPECT_NE(got.find("resposta em claro\r\n"), std::string::npos) << got;
}

// The activity log tells a user who came through a TLS port from a plain one.
TEST_F(TlsProtocol, ActivityLogNamesTlsUsers) {
    start();
    std::vector<std::string> events;
    ts->srv().activity_sink = [&](std::string_view line) { events.emplace_back(line.substr(26)); };
    auto secure = tls_login("Seguro");
    auto plain = test::telnet_login(*ts, "Claro");
    EXPECT_EQ(events, (std::vector<std::string>{"enter Seguro from 127.0.0.1 (telnet over TLS, room 0)\n",
                                                "enter Claro from 127.0.0.1 (telnet, room 0)\n"}));
}

TEST_F(TlsProtocol, QuendilClientOverTls) {
    start();
    ts->advance(11);
    TlsClient q(ports.line);
    ASSERT_TRUE(q.handshake(*ts));
    EXPECT_EQ(q.take_until(*ts, "ENTER\r\n"), "+OK Para telnet pressione ENTER\r\n");
    q.send("quendil\r\n");
    EXPECT_EQ(q.take_until(*ts, "Quendil\r\n"), "+OK Entrando via Quendil\r\n");
}

// Half a ClientHello, then silence: the two users in the room still hear each
// other at once, and after ten seconds the stalled connection is closed and
// no longer counts for its address.
TEST_F(TlsProtocol, StalledHandshakeDelaysNobody) {
    start("*maxconec 3\n");
    auto a = test::telnet_login(*ts, "Ana");
    auto b = test::telnet_login(*ts, "Bia");
    a->take_until(*ts, "Bia", 3);

    TestClient stalled(ports.line);
    // Record header of a handshake record announcing 512 bytes, then 20 of them.
    std::string half = std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + std::string(9, 'x');
    stalled.send(half);
    ts->turn(2);
    EXPECT_EQ(ts->srv().user_count(), 3u);  // admitted: it counts for the address

    ts->advance(5);
    a->send("sem espera\r\n");
    // Delivered in turns with the clock standing still (loopback bytes may lag).
    EXPECT_NE(b->take_until(*ts, "sem espera\r\n", 5).find("sem espera\r\n"), std::string::npos);

    // A fourth connection from the address is refused while the stalled one counts.
    {
        TestClient extra(ts->line_port());
        ts->turn();
        EXPECT_EQ(extra.take_until(*ts, "\r\n"), "-Não é permitido mais de 3 usuários por máquina.\r\n");
    }

    ts->advance(6);  // past the handshake limit
    ts->turn(2);
    EXPECT_TRUE(stalled.closed(500));
    EXPECT_EQ(ts->srv().user_count(), 2u);
}

// TLS 1.2 agrees only on forward-secret AEAD suites: a client offering
// nothing else (a static RSA key exchange, CBC) is refused. The test
// certificate has an elliptic-curve key, hence the ECDSA suites.
TEST_F(TlsProtocol, Tls12OffersOnlyForwardSecretAeadSuites) {
    start();
    struct {
        const char* suites;
        bool agreed;
    } cases[] = {
        {"AES128-SHA", false},
        {"AES256-GCM-SHA384", false},
        {"ECDHE-ECDSA-AES128-SHA", false},
        {"ECDHE-ECDSA-AES128-GCM-SHA256", true},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", true},
    };
    for (const auto& c : cases) {
        ts->advance(11);
        TlsClient client(ports.line, c.suites);
        EXPECT_EQ(client.handshake(*ts), c.agreed) << c.suites;
        if (c.agreed) {
            EXPECT_EQ(client.version(), "TLSv1.2") << c.suites;
        }
    }
}

TEST_F(TlsProtocol, GarbageInsteadOfHandshakeEndsTheConnection) {
    start();
    TestClient junk(ports.line);
    junk.send("GET / HTTP/1.0\r\n\r\n");
    // Turns until the server closes (loopback bytes may lag); the clock stays.
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i) {
        ts->turn();
        closed = junk.closed(20);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(ts->srv().user_count(), 0u);
}

// Pages over HTTPS build their links with https:// and the HTTPS port; the
// same page over HTTP is unchanged. HSTS only over HTTPS and only when set.
TEST_F(TlsProtocol, HttpsPagesLinkToHttps) {
    start("*hsts\n");
    TlsClient c(ports.https);
    ASSERT_TRUE(c.handshake(*ts));
    c.send("GET /chat.html HTTP/1.0\r\n\r\n");
    std::string page = c.take_until(*ts, "</FRAMESET></HTML>\r\n");
    const std::string https = "https://127.0.0.1:" + std::to_string(ports.https) + "/chat";
    EXPECT_NE(page.find("SRC=\"" + https), std::string::npos) << page;
    EXPECT_EQ(page.find("http://"), std::string::npos) << page;
    EXPECT_NE(page.find("Content-type: text/html; charset=ISO-8859-1\r\nStrict-Transport-Security: max-age=31536000\r\n\r\n"),
              std::string::npos)
        << page;

    TestClient plain(ts->http_port());
    ts->turn();
    plain.send("GET /chat.html HTTP/1.0\r\n\r\n");
    std::string clear;
    for (int i = 0; i < 10 && !plain.saw_close(); ++i) {
        ts->turn();
        clear += plain.take(10);
    }
    EXPECT_EQ(clear.find("Strict-Transport-Security"), std::string::npos);
    EXPECT_NE(clear.find("SRC=\"http://127.0.0.1:" + std::to_string(ts->http_port()) + "/chat"), std::string::npos);
}

TEST_F(TlsProtocol, HstsValueInSecondsAndAbsentByDefault) {
    struct Case {
        const char* conf;
        const char* expected;  // nullptr: no header
    };
    const Case cases[] = {{"", nullptr}, {"*hsts 600\n", "max-age=600\r\n"}, {"*hsts sim\n", "max-age=31536000\r\n"}};
    for (const Case& k : cases) {
        start(k.conf);
        TlsClient c(ports.https);
        ASSERT_TRUE(c.handshake(*ts));
        c.send("GET / HTTP/1.0\r\n\r\n");
        std::string page = c.take_until(*ts, "</HTML>\r\n");
        std::size_t at = page.find("Strict-Transport-Security: ");
        if (!k.expected) EXPECT_EQ(at, std::string::npos) << k.conf;
        else EXPECT_EQ(page.substr(at + 27, std::string(k.expected).size()), k.expected) << k.conf;
        EXPECT_NE(page.find("https://127.0.0.1:" + std::to_string(ports.https) + "/mens.html"), std::string::npos);
    }
}

// A hang-up loads a new pair from the files the settings name; a bad new pair
// keeps the old one and says so on standard error.
TEST_F(TlsProtocol, HangUpReloadsCertificate) {
    start();
    {
        TlsClient c(ports.line);
        ASSERT_TRUE(c.handshake(*ts));
        EXPECT_EQ(c.peer_common_name(), "localhost");
    }
    test::make_cert_pair(ts->dir(), "cert.pem", "key.pem", "renovado");
    install_signal_handlers();
    std::raise(SIGHUP);
    ts->turn();
    {
        TlsClient c(ports.line);
        ASSERT_TRUE(c.handshake(*ts));
        EXPECT_EQ(c.peer_common_name(), "renovado");
    }
    ts->dir().write("cert.pem", "não é um certificado\n");
    testing::internal::CaptureStderr();
    std::raise(SIGHUP);
    ts->turn();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("anterior continua em uso"), std::string::npos) << err;
    EXPECT_NE(err.find(ts->dir().file("cert.pem")), std::string::npos) << err;
    {
        TlsClient c(ports.line);
        ASSERT_TRUE(c.handshake(*ts));
        EXPECT_EQ(c.peer_common_name(), "renovado");
    }
}

// A refusal on a TLS port arrives inside TLS, with the plain port's text.
TEST_F(TlsProtocol, RefusalTextComesOverTls) {
    start("*maxusr 10\n");
    ts->srv().shutdown_state = ShutdownState::shutdown;
    ts->srv().shutdown_requested_at = ts->srv().now();
    TlsClient c(ports.line);
    ASSERT_TRUE(c.handshake(*ts));
    EXPECT_EQ(c.take_until(*ts, "\r\n"), "-Chat sendo finalizado, por favor volte mais tarde\r\n");
}

}  // namespace
}  // namespace tarvo
