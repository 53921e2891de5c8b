// IPv6 clients, clients without a reverse name, the private ranges and
// people sharing one address, over real loopback sockets (::1 and 127.0.0.1).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bans/bans.h"
#include "chat/user_list.h"
#include "server/server.h"
#include "conn/admission.h"
#include "chat/hosts.h"
#include "conn/user_io.h"
#include "net/socket.h"
#include "protocol/conn_support.h"
#include "protocol/http_client.h"
#include "server/loop.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using conn_test::at_eof;
using conn_test::take_bytes;
using test::Loopback;
using test::TestClient;
using test::TestServer;

const std::string kPrompt = "+OK Para telnet pressione ENTER\r\n";
const std::string kNoName =
    "-O bate-papo não conseguiu obter informações necessárias para sua segurança e deste servidor; "
    "Provedor não pode ser identificado.\r\n";
const std::string kPrivate =
    "-Algo em sua rede impede este sistema de identificar informações vitais para manter sua segurança "
    "e dos demais usuários, por isso não poderá entrar.\r\n";

Address addr(const char* text) { return *parse_address(text); }

// Connects to the line port and answers everything sent before a close, or
// the prompt when the client is admitted.
std::string first_words(TestServer& ts, TestClient& c) {
    ts.turn();
    std::string got = take_bytes(c, kPrompt.size());
    if (got != kPrompt) got += take_bytes(c, 10000);
    return got;
}

// The real binary: one socket per port takes both families, unless
// "*semipv6". (::1 has no reverse name on every machine: "*semdns".)
TEST(DualStack, EveryPortTakesBothFamiliesUnlessIPv6IsOff) {
    test::TempDir dir;
    test::ServingBinary server(dir, "*semdns\n");
    for (Loopback to : {Loopback::ipv6, Loopback::ipv4}) {
        EXPECT_EQ(test::read_until(server.connect(server.line_port(), to), "\r\n"), kPrompt);
        auto& web = server.connect(server.http_port(), to);
        web.send(test::get_request("/"));
        EXPECT_EQ(test::read_until(web, "\r\n").substr(0, 17), "HTTP/1.0 200 OK\r\n");
    }
    test::TempDir dir4;
    test::ServingBinary only4(dir4, "*semipv6\n");
    EXPECT_EQ(test::read_until(only4.connect(only4.line_port()), "\r\n"), kPrompt);
    EXPECT_THROW(TestClient(only4.line_port(), Loopback::ipv6), std::runtime_error);
}

TEST(DualStack, TelnetUserOverIPv6IsShownByItsAddressText) {
    TestServer ts("*maxconec 3\n", TestServer::kDefaultStart, Loopback::ipv6);
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_login(ts, "bia");
    ASSERT_EQ(ts.srv().user_count(), 2u);
    for (const User& u : ts.srv().users) {
        EXPECT_EQ(address_text(u.ip), "::1");
        EXPECT_EQ(u.host, "localhost");
    }
    ana->take_until(ts, "conversação\r\n");
    const std::string server_name = sock::host_name().substr(0, 80);
    EXPECT_EQ(test::type_line(ts, *ana, "?ip", server_name + ")\r\n"),
              "*.Conectado via telnet\r\nSeu endereço IP: ::1 (localhost)\r\nServidor: ::1 (" + server_name + ")\r\n");
    EXPECT_EQ(test::type_line(ts, *bia, "bom dia", "dia\r\n"), " bia. bom dia\r\n");
    EXPECT_EQ(ana->take_until(ts, "dia\r\n"), " bia. bom dia\r\n");
}

TEST(DualStack, ClientWithoutReverseNameAcrossBothFamilies) {
    struct Case {
        Loopback on;
        const char* conf;
        std::string first;  // what the client reads first
        const char* host;   // the admitted user's host
    } cases[] = {
        {Loopback::ipv4, "", kNoName, nullptr},
        {Loopback::ipv6, "", kNoName, nullptr},
        {Loopback::ipv4, "*semdns\n", kPrompt, "127.0.0.1"},
        {Loopback::ipv6, "*semdns\n", kPrompt, "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.on == Loopback::ipv6 ? "::1 " : "127.0.0.1 ") + c.conf);
        TestServer ts(c.conf, TestServer::kDefaultStart, c.on);
        ts.resolver().names.clear();
        TestClient client(ts.line_port(), c.on);
        EXPECT_EQ(first_words(ts, client), c.first);
        if (c.host) {
            ASSERT_EQ(ts.srv().user_count(), 1u);
            EXPECT_EQ(ts.srv().users.front().host, c.host);
        } else {
            EXPECT_TRUE(at_eof(client));
            EXPECT_EQ(ts.srv().user_count(), 0u);
        }
    }
}

// A nameless client's host is its address: a provider block on the empty
// domain that addresses give never reaches it.
TEST(DualStack, NamelessClientIsNotTakenForAProvider) {
    TestServer ts("*semdns\n*pbloq 10.0.0.1\n*sala1 a0\n", TestServer::kDefaultStart, Loopback::ipv6);
    ts.resolver().names.clear();
    auto ana = test::telnet_login(ts, "ana");
    ASSERT_EQ(ts.srv().user_count(), 1u);
    EXPECT_TRUE(user_in_chat(ts.srv().users.front()));
}

// The peer address of a loopback client cannot be chosen, so the lookup's
// answer is fed for a record made the way the accept loop makes it.
TEST(DualStack, PrivateAndLinkLocalRangesAreRefusedOthersEnter) {
    struct Case {
        const char* ip;
        bool admitted;
    } cases[] = {
        {"192.168.1.1", false}, {"169.254.1.1", false}, {"fe80::1", false},     {"fd12:3456::1", false},
        {"192.0.2.1", true},    {"169.1.2.3", true},    {"2001:db8::1", true},  {"19.2.3.4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        TestServer ts("");
        Server& srv = ts.srv();
        const auto [u, peer] = conn_test::line_user_after_lookup(ts, addr(c.ip), "maquina.provedor.com.br");
        ASSERT_NE(u, nullptr);
        // A refused record is gone; its refusal was sent straight away.
        if (srv.user_count() == 1) flush_user_output(srv, *u);
        char buf[400];
        const ssize_t n = ::read(peer, buf, sizeof buf);
        const std::string got(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
        EXPECT_EQ(srv.user_count(), c.admitted ? 1u : 0u);
        EXPECT_EQ(got, c.admitted ? kPrompt : kPrivate);
        ::close(peer);
    }
}

TEST(DualStack, OneSlash64SharesOnePerAddressLimit) {
    TestServer ts("*maxconec 2\n");
    Server& srv = ts.srv();
    const Address a = addr("2001:db8:1:2::a"), b = addr("2001:db8:1:2:ffff::b");
    User* ua = user_create(srv, host_get(srv, a), &a);
    User* ub = user_create(srv, host_get(srv, b), &b);
    ASSERT_TRUE(ua && ub);
    EXPECT_EQ(ua->host_entry, ub->host_entry);
    EXPECT_EQ(address_text(ua->ip), "2001:db8:1:2::a");  // each keeps its own address
    EXPECT_EQ(host_probe(srv, addr("2001:db8:1:2::c")), 2);
    EXPECT_EQ(host_probe(srv, addr("2001:db8:1:3::a")), 0);
    EXPECT_EQ(host_probe(srv, addr("10.0.0.1")), 0);
    // The browser stream of a third machine of the /64 meets the limit (two
    // users counted on the entry of another machine of it).
    TestServer web("*maxconec 2\n*maxhconec 10\n");
    host_get(web.srv(), a)->user_refs = 2;
    TestClient page(web.http_port());
    web.turn();
    web.srv().http_conns.front().peer_ip = addr("2001:db8:1:2::c");
    page.send(test::get_request("/chat0000001.html"));
    EXPECT_EQ(test::until_closed(web, page),
              test::kHeader + "<HTML>Não é permitido mais de 2 conexões por máquina.</HTML>\r\n");
}

TEST(DualStack, LinePortsTakeIPv6AndTheLimitCountsThem) {
    TestServer ts("*maxconec 1\n", TestServer::kDefaultStart, Loopback::ipv6);
    TestClient first(ts.line_port(), Loopback::ipv6);
    EXPECT_EQ(first_words(ts, first), kPrompt);
    TestClient second(ts.line_port(), Loopback::ipv6);
    EXPECT_EQ(first_words(ts, second), "-Não é permitido mais de 1 usuários por máquina.\r\n");
}

TEST(DualStack, IPv6BlocksAndBansRefuseTheClient) {
    struct Case {
        const char* entry;
        bool refused;
    } cases[] = {{"::1", true}, {"0:0:0:0:0:0:0:1", true}, {"0:0:0:0:0:0:0:", true}, {"::2", false},
                 {"0:0:0:1:", false}, {"127.0.0.1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TestServer ts("", TestServer::kDefaultStart, Loopback::ipv6);
        ASSERT_EQ(address_list_add(ts.srv(), ts.srv().bloq_list, c.entry, true), std::nullopt);
        TestClient client(ts.line_port(), Loopback::ipv6);
        EXPECT_EQ(first_words(ts, client), c.refused ? "-O endereço de sua máquina está bloqueado\r\n" : kPrompt);
    }
    // "*aceitalocal" spares ::1 as it spares 127.0.0.1.
    TestServer local("*aceitalocal\n*proibido0 ::1\n", TestServer::kDefaultStart, Loopback::ipv6);
    TestClient spared(local.line_port(), Loopback::ipv6);
    EXPECT_EQ(first_words(local, spared), kPrompt);
    // A ban made from another address of the same /64 holds ::1 too.
    TestServer banned("", TestServer::kDefaultStart, Loopback::ipv6);
    ASSERT_TRUE(ban_add(banned.srv(), addr("::5"), "ana", 125, "localhost"));
    TestClient refused(banned.line_port(), Loopback::ipv6);
    EXPECT_EQ(first_words(banned, refused), "-Você está banido deste servidor por 2:05\r\n");
}

TEST(DualStack, OperatorBlocksIPv6AddressesAndPrefixes) {
    TestServer ts("*maxconec 5\n");
    auto op = test::telnet_login(ts, "chefe");
    for (User& u : ts.srv().users) u.op_level = 0;
    struct Step {
        const char* line;
        const char* answer;
    } steps[] = {
        {"/2001:DB8:12:0:0:0:0:1+bloq", "*.Endereço bloqueado: 2001:db8:12::1 (por chefe)\r\n"},  // as stored
        {"/2001:db8:12::1+bloq", "*.Endereço desbloqueado: 2001:db8:12::1 (por chefe)\r\n"},
        {"/2001:db8:12:+bloq", "*.Endereço bloqueado: 2001:db8:12: (por chefe)\r\n"},
        {"/2001:db8:12:0:0:0:0:5+bloq", "> Endereço já está bloqueado\r\n"},
        {"/2001:db8::1::2+bloq", "> Endereço inválido\r\n"},
        {"/2001:db8:12:+sbloq", "*.Endereço bloqueado: 2001:db8:12: (por chefe)\r\n"},
        {"/2001:db8:+pular", "> Comando inexistente: /2001:db8:+pular\r\n"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.line);
        EXPECT_EQ(test::type_line(ts, *op, s.line, "\r\n"), s.answer);
        op->take(20);
    }
    EXPECT_TRUE(address_list_matches(ts.srv().bloq_list, addr("2001:db8:12:ab::9")));
    EXPECT_FALSE(address_list_matches(ts.srv().bloq_list, addr("2001:db8:13::9")));
    EXPECT_NE(ts.dir().read("tarvo.conf").find("*proibido0 2001:db8:12:"), std::string::npos);
}

// Five lines in seven seconds between two people behind one address: the
// old shared score held them; each person's own budget does not.
TEST(DualStack, TwoUsersOfOneAddressTypingNormallyAreNeverHeld) {
    TestServer ts("*maxconec 3\n");
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_login(ts, "bia");
    ana->take_until(ts, "conversação\r\n");
    std::string seen_by_ana, seen_by_bia, expected_ana, expected_bia;
    for (int i = 0; i < 20; ++i) {
        TestClient& who = i % 2 == 0 ? *ana : *bia;
        const std::string nick = i % 2 == 0 ? "ana" : "bia";
        const std::string text = "linha numero " + std::to_string(i);
        static constexpr int kPause[5] = {1, 1, 1, 2, 2};  // 5 lines in 7 seconds, again and again
        ts.advance(kPause[i % 5]);
        who.send(text + "\r\n");
        const std::string line = " " + nick + ". " + text + "\r\n";
        expected_ana += line;
        expected_bia += line;
        seen_by_ana += ana->take_until(ts, line);
        seen_by_bia += bia->take_until(ts, line);
    }
    EXPECT_EQ(seen_by_ana, expected_ana);
    EXPECT_EQ(seen_by_bia, expected_bia);
    EXPECT_EQ(ts.srv().hosts.entries.front()->hold_count, 0);
}

// One person flooding is still held, and the address with it.
TEST(DualStack, OneFlooderBehindASharedAddressIsStillHeld) {
    TestServer ts("*maxconec 3\n");
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_login(ts, "bia");
    ana->take_until(ts, "conversação\r\n");
    // After the quiet of the logins the address's score is below 0: six
    // lines pass, as they always did.
    ana->send("um1\r\ndo2\r\ntr3\r\nqu4\r\nci5\r\nse6\r\nst7\r\n");
    EXPECT_EQ(ana->take_until(ts, "digitar\r\n"),
              " ana. um1\r\n ana. do2\r\n ana. tr3\r\n ana. qu4\r\n ana. ci5\r\n ana. se6\r\n"
              "> Anti-flooder: aguarde sem digitar\r\n");
    // Bia's own budget is whole: her line passes during the hold.
    bia->take_until(ts, "digitar\r\n");
    bia->send("estou aqui\r\n");
    EXPECT_EQ(bia->take_until(ts, "aqui\r\n"), " bia. estou aqui\r\n");
}

TEST(DualStack, PageLinksPutAnIPv6LocalAddressInBrackets) {
    TestServer ts("*sala1 a0\n", TestServer::kDefaultStart, Loopback::ipv6);
    const std::string port = std::to_string(ts.http_port());
    const std::string frames = test::ask(ts, test::get_request("/chat.html"));
    EXPECT_NE(frames.find("SRC=\"http://[::1]:" + port + "/chat"), std::string::npos) << frames;
    EXPECT_NE(frames.find("SRC=\"http://[::1]:" + port + "/mens"), std::string::npos) << frames;
    const std::string home = test::ask(ts, test::get_request("/"));
    EXPECT_NE(home.find("http://[::1]:" + port + "/mens.html"), std::string::npos) << home;
    // Telnet users type the address without brackets.
    EXPECT_NE(home.find("::1   Porta(s): "), std::string::npos) << home;
    TestServer named("*dominio chat.exemplo.com.br\n", TestServer::kDefaultStart, Loopback::ipv6);
    const std::string page = test::ask(named, test::get_request("/chat.html"));
    EXPECT_NE(page.find("SRC=\"http://chat.exemplo.com.br:" + std::to_string(named.http_port()) + "/chat"),
              std::string::npos) << page;
}

TEST(DualStack, BrowserStreamOverIPv6EntersTheChat) {
    TestServer ts("", TestServer::kDefaultStart, Loopback::ipv6);
    auto stream = test::open_stream(ts, "0000001");
    ASSERT_EQ(ts.srv().user_count(), 1u);
    EXPECT_EQ(address_text(ts.srv().users.front().ip), "::1");
    EXPECT_EQ(ts.srv().users.front().host, "localhost");
}

}  // namespace
}  // namespace tarvo
