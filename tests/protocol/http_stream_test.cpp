// The message stream: its start, its refusals, and the hand-off of the
// socket to a new user record two seconds later.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "chat/user_list.h"
#include "chat/hosts.h"
#include "http/http.h"
#include "protocol/http_client.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::ask;
using test::get_request;
using test::kHeader;
using test::kStreamHeadRest;
using test::TestClient;
using test::TestServer;

// Only this start of the stream page is sent right away; the rest of the head follows at the
// hand-off.
const std::string kStreamStart = kHeader + "<HTML><HEAD><TITLE>Mensagens";

// inet_addr gives the address in network byte order, the same form the server stores in peer_ip
// and User::ip.
std::uint32_t ip_of(const char* dotted) { return ::inet_addr(dotted); }

TEST(HttpStream, HandOffMakesAnHttpUserAfterTwoSeconds) {
    TestServer ts("*maxhconec 10\n");
    TestClient c(ts.http_port());
    ts.turn();
    c.send(get_request("/chat00000a1.html"));
    // At one second after the request nothing more is sent and no user exists yet. The second
    // second triggers the rest of the head and the new user.
    EXPECT_EQ(c.take_until(ts, "Mensagens", 5), kStreamStart);
    ts.advance(1);
    ts.turn(3);
    EXPECT_EQ(c.take(10), "");
    EXPECT_EQ(ts.srv().user_count(), 0u);
    ts.advance(1);
    EXPECT_EQ(c.take_until(ts, "<br>\r\n", 5), kStreamHeadRest);
    ASSERT_EQ(ts.srv().user_count(), 1u);
    const User& u = ts.srv().users.front();
    EXPECT_EQ(u.transport, kHttp);
    // The path key "00000a1" is read as hex, giving 0xA1.
    EXPECT_EQ(u.http_key, 0xA1u);
    EXPECT_EQ(u.host, "localhost");
    EXPECT_EQ(u.ip, ip_of("127.0.0.1"));
    EXPECT_EQ(u.state, kStateGreeting);
    // The hand-off removes the HTTP connection record, and the socket then belongs to the user.
    EXPECT_TRUE(ts.srv().http_conns.empty());
    // From here on the chat core writes the page: the greeting, as HTML.
    ts.advance(2);
    std::string greeting = test::stream_text(ts, c);
    EXPECT_NE(greeting.find("rola();"), std::string::npos) << greeting;
    EXPECT_FALSE(c.closed(10));
}

// Any byte from the client during the two-second wait closes the page, and when the wait would
// have ended no user is made.
TEST(HttpStream, InputDuringTheFirstTwoSecondsEndsIt) {
    TestServer ts("*maxhconec 10\n");
    TestClient c(ts.http_port());
    ts.turn();
    c.send(get_request("/chat0000001.html"));
    EXPECT_EQ(c.take_until(ts, "Mensagens", 5), kStreamStart);
    ts.advance(1);
    c.send("x");
    ts.turn();
    EXPECT_TRUE(c.closed(20));
    ts.advance(2);
    ts.turn(3);
    EXPECT_EQ(ts.srv().user_count(), 0u);
    EXPECT_TRUE(ts.srv().http_conns.empty());
}

TEST(HttpStream, BytesRightAfterTheRequestEndIt) {
    TestServer ts("*maxhconec 10\n");
    TestClient c(ts.http_port());
    ts.turn();
    // Even a byte sent in the same write as the request ends the page. The start is still sent
    // before the close.
    c.send(get_request("/chat0000001.html") + "x");
    EXPECT_EQ(test::until_closed(ts, c, 3), kStreamStart);
    ts.advance(2);
    ts.turn(2);
    EXPECT_EQ(ts.srv().user_count(), 0u);
}

TEST(HttpStream, SecondPageWithTheSameKeyIsRefused) {
    TestServer ts("*maxhconec 10\n*maxconec 5\n");
    auto first = test::open_stream(ts, "00ABCDE");
    // Keys are compared without case: "00abcde" collides with the open "00ABCDE".
    EXPECT_EQ(ask(ts, get_request("/chat00abcde.html")),
              kHeader + "<HTML>Página já está aberta, entre novamente</HTML>\r\n");
    // Another key from the same address is a new page.
    auto second = test::open_stream(ts, "00ABCDF");
    EXPECT_EQ(ts.srv().user_count(), 2u);
}

TEST(HttpStream, PerAddressLimitAtTheStart) {
    TestServer ts("*maxhconec 10\n*maxconec 2\n");
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_login(ts, "bia");
    ASSERT_EQ(ts.srv().user_count(), 2u);
    // The two telnet users come from the same loopback address, so the per-address limit counts
    // users of every transport.
    EXPECT_EQ(ask(ts, get_request("/chat0000001.html")),
              kHeader + "<HTML>Não é permitido mais de 2 conexões por máquina.</HTML>\r\n");
    EXPECT_EQ(ts.srv().user_count(), 2u);
}

TEST(HttpStream, AddressOnHoldIsRefusedAtTheStart) {
    TestServer ts("*maxhconec 10\n");
    HostEntry* entry = host_get(ts.srv(), ip_of("127.0.0.1"));
    // A non-zero hold_count puts the address on hold.
    entry->hold_count = 1;
    entry->flood_score = 100;  // keeps the hold through the decay of each turn
    EXPECT_EQ(ask(ts, get_request("/chat0000001.html")),
              kHeader + "<HTML>Anti-flooder: entre após alguns segundos</HTML>\r\n");
}

TEST(HttpStream, PerAddressLimitAtTheHandOffRefusesOnlyAboveTheLimit) {
    TestServer ts("*maxhconec 10\n*maxconec 2\n");
    auto ana = test::telnet_login(ts, "ana");
    // Three pages begun while the address has one user; at the hand-off the
    // newest comes first: it makes 2 users, the next finds 2 (not above the
    // limit) and makes 3, the oldest finds 3.
    std::vector<std::unique_ptr<TestClient>> pages;
    for (const char* key : {"000000A", "000000B", "000000C"}) {
        pages.push_back(std::make_unique<TestClient>(ts.http_port()));
        ts.turn();
        pages.back()->send(get_request(std::string("/chat") + key + ".html"));
        EXPECT_EQ(pages.back()->take_until(ts, "Mensagens", 5), kStreamStart);
    }
    ts.advance(2);
    ts.turn(3);
    // Answers go newest page first. The oldest page gets the refusal, which ends the head it
    // already began, and is then closed.
    EXPECT_EQ(pages[2]->take(10), kStreamHeadRest);
    EXPECT_EQ(pages[1]->take(10), kStreamHeadRest);
    EXPECT_EQ(pages[0]->take(10), "</TITLE></HEAD>Não é permitido mais de 2 usuários por máquina.</HTML>\r\n");
    EXPECT_TRUE(pages[0]->closed(10));
    EXPECT_EQ(ts.srv().user_count(), 3u);
    // host_probe reports the three users now counted for the address.
    EXPECT_EQ(host_probe(ts.srv(), ip_of("127.0.0.1")), 3);
}

// Begins a stream page whose client address the server takes as `dotted`.
std::unique_ptr<TestClient> stream_from(TestServer& ts, const char* dotted) {
    auto c = std::make_unique<TestClient>(ts.http_port());
    ts.turn();
    // Exactly one pending HTTP connection is expected, because its peer_ip is overwritten before
    // the request, so checks and lookups see the chosen address.
    EXPECT_EQ(ts.srv().http_conns.size(), 1u);
    ts.srv().http_conns.front().peer_ip = ip_of(dotted);
    c->send(get_request("/chat0000001.html"));
    EXPECT_EQ(c->take_until(ts, "Mensagens", 5), kStreamStart);
    // Two seconds have passed, so the next turn performs the hand-off.
    ts.advance(2);
    return c;
}

TEST(HttpStream, PrivateAndLinkLocalAddressesNeverEnter) {
    const std::string refusal =
        "<HTML>Algo em sua rede impede que este sistema identifique informações vitais à sua segurança e dos "
        "demais usuários, por isso não poderá entrar.</HTML>\r\n";
    for (const char* addr : {"192.168.0.5", "169.254.1.1", "192.168.200.7"}) {
        SCOPED_TRACE(addr);
        TestServer ts("*maxhconec 10\n");
        // A reverse name is given, so the refusal comes from the address itself and not from a
        // failed lookup.
        ts.resolver().names[ip_of(addr)] = "casa.example";
        auto c = stream_from(ts, addr);
        EXPECT_EQ(test::until_closed(ts, *c, 5), refusal);
        EXPECT_EQ(ts.srv().user_count(), 0u);
        // No user is counted for a refused address.
        EXPECT_EQ(host_probe(ts.srv(), ip_of(addr)), 0);
    }
    // Public addresses enter, 192.x and 169.x ones too.
    for (const char* addr : {"19.2.3.4", "192.0.2.7", "169.1.2.3"}) {
        SCOPED_TRACE(addr);
        TestServer ts("*maxhconec 10\n");
        ts.resolver().names[ip_of(addr)] = "longe.example";
        auto c = stream_from(ts, addr);
        EXPECT_EQ(c->take_until(ts, "<br>\r\n", 5), kStreamHeadRest);
        ASSERT_EQ(ts.srv().user_count(), 1u);
        EXPECT_EQ(ts.srv().users.front().host, "longe.example");
    }
}

TEST(HttpStream, AddressWithoutReverseNameIsRefused) {
    TestServer ts("*maxhconec 10\n");
    // The resolver table has no name for this address, so the lookup fails.
    auto c = stream_from(ts, "10.1.2.3");
    EXPECT_EQ(test::until_closed(ts, *c, 5),
              "<HTML>O bate-papo não conseguiu obter informações necessárias para sua segurança e deste servidor; "
              "provedor não pôde ser identificado.</HTML>\r\n");
    EXPECT_EQ(ts.srv().user_count(), 0u);
}

TEST(HttpStream, SlowLookupKeepsServingOthersAndEndsAtTheTimeLimit) {
    TestServer ts("*maxhconec 10\n");
    // Lookups for this address never answer.
    ts.resolver().hang.push_back(ip_of("10.9.9.9"));
    auto c = stream_from(ts, "10.9.9.9");
    ts.turn(3);
    // While the lookup hangs, the page gets nothing, and other requests are still served in the
    // same loop.
    EXPECT_EQ(c->take(10), "");
    EXPECT_EQ(ask(ts, "HEAD / HTTP/1.0\r\n\r\n"), kHeader);  // served meanwhile
    sock::WaitSet set;
    EXPECT_TRUE(http_prepare_wait(ts.srv(), set));  // the loop waits 1 second at most
    // 2 + 12 = 14 seconds since the connection opened keep the page open. The next second, 15 in
    // all, closes it, abandons the lookup and makes no user.
    ts.advance(12);
    ts.turn();
    EXPECT_FALSE(c->closed(10));
    ts.advance(1);
    ts.turn();
    EXPECT_TRUE(c->closed(20));
    EXPECT_EQ(ts.srv().user_count(), 0u);
    EXPECT_FALSE(ts.resolver().busy());  // the lookup was given up
}

}  // namespace
}  // namespace tarvo
