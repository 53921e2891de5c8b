// Admission of line and HTTP connections: every refusal, the reverse lookup
// and its waiting users.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bans/bans.h"
#include "chat/user_list.h"
#include "conn/admission.h"
#include "chat/hosts.h"
#include "conn/user_io.h"
#include "net/socket.h"
#include "protocol/conn_support.h"
#include "server/loop.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using conn_test::at_eof;
using conn_test::drain;
using conn_test::silent;
using conn_test::take_bytes;

// The loopback address in network byte order, the form used as the key by host_get, host_probe and
// ban_add.
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);
// The first bytes of every admitted line connection. Refusals send their own line instead.
const std::string kPrompt = "+OK Para telnet pressione ENTER\r\n";

// One turn lets the server accept the connection and finish the lookup. Exactly the prompt's
// length is then read. The caller must keep the returned client alive so that the connection keeps
// counting toward the limits.
std::unique_ptr<test::TestClient> connect_prompted(test::TestServer& ts) {
    auto c = std::make_unique<test::TestClient>(ts.line_port());
    ts.turn();
    EXPECT_EQ(take_bytes(*c, kPrompt.size()), kPrompt);
    return c;
}

// Connects and answers everything the server sent before closing.
std::string refused_with(test::TestServer& ts) {
    // Reads up to 10000 bytes after one turn, then checks that the server closed the connection,
    // which every refusal does after its message.
    test::TestClient c(ts.line_port());
    ts.turn();
    std::string got = take_bytes(c, 10000);
    EXPECT_TRUE(at_eof(c));
    return got;
}

TEST(ConnAdmission, UserLimitComesBeforeEveryOtherCheck) {
    test::TestServer ts("");
    // Two users fill the server. The address is then also blocked, banned for 600 seconds and hit
    // by a shutdown, yet only the user-limit message is sent, because that check comes first.
    ts.srv().settings.max_users = 2;
    auto a = connect_prompted(ts);
    auto b = connect_prompted(ts);
    // Blocked, banned and shut down as well: the limit is told all the same.
    ts.srv().bloq_list.entries[0] = "127.";
    ts.srv().bloq_list.used[0] = true;
    ASSERT_TRUE(ban_add(ts.srv(), kLoopback, "ana", 600, "localhost"));
    ts.srv().shutdown_state = ShutdownState::shutdown;
    ts.srv().shutdown_requested_at = ts.clock().now();
    EXPECT_EQ(refused_with(ts), "-Atingido o limite de usuários\r\n");
    EXPECT_EQ(ts.srv().user_count(), 2u);
}

TEST(ConnAdmission, BlockedAddressesBansAndTheLocalException) {
    struct Case {
        const char* name;
        const char* conf;
        int ban_seconds;
        std::string answer;
    };
    // Blocking matches the address prefix "127.", and "*aceitalocal" lets loopback through the
    // block, but not through a ban. A 61-second ban is shown as "1:01".
    const std::vector<Case> cases = {
        {"blocked", "*proibido0 127.\n", 0, "-O endereço de sua máquina está bloqueado\r\n"},
        {"local_exception", "*proibido0 127.\n*aceitalocal\n", 0, kPrompt},
        {"banned_despite_exception", "*proibido0 127.\n*aceitalocal\n", 125,
         "-Você está banido deste servidor por 2:05\r\n"},
        {"banned_seconds", "", 61, "-Você está banido deste servidor por 1:01\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestServer ts(c.conf);
        if (c.ban_seconds) {
            ASSERT_TRUE(ban_add(ts.srv(), kLoopback, "ana", c.ban_seconds, "localhost"));
        }
        test::TestClient client(ts.line_port());
        ts.turn();
        EXPECT_EQ(take_bytes(client, c.answer.size()), c.answer);
        // A case counts as admitted only when the prompt came back. An admitted connection is
        // counted as a user and left open, and a refused one is closed.
        const bool admitted = c.answer == kPrompt;
        EXPECT_EQ(ts.srv().user_count(), admitted ? 1u : 0u);
        EXPECT_EQ(at_eof(client), !admitted);
    }
}

TEST(ConnAdmission, ShutdownAndRestartRefuseLineClients) {
    struct Case {
        ShutdownState state;
        std::string text;
    };
    const std::vector<Case> cases = {
        {ShutdownState::shutdown, "-Chat sendo finalizado, por favor volte mais tarde\r\n"},
        {ShutdownState::restart, "-Chat reiniciando, por favor entre daqui alguns minutos\r\n"},
    };
    for (const auto& c : cases) {
        test::TestServer ts("");
        ts.srv().shutdown_state = c.state;
        // Setting the request time to now makes the shutdown or restart current for this
        // connection.
        ts.srv().shutdown_requested_at = ts.clock().now();
        EXPECT_EQ(refused_with(ts), c.text);
        EXPECT_EQ(ts.srv().user_count(), 0u);
    }
}

TEST(ConnAdmission, BanTimeIsShownAsMinutesAndTwoDigitSeconds) {
    struct Case {
        int seconds;
        const char* line;
        const char* page;
    };
    const std::vector<Case> cases = {
        {125, "-Você está banido deste servidor por 2:05\r\n",
         "<HTML>Você está banido deste servidor por 2:05</HTML>\r\n"},
        {59, "-Você está banido deste servidor por 0:59\r\n",
         "<HTML>Você está banido deste servidor por 0:59</HTML>\r\n"},
        {600, "-Você está banido deste servidor por 10:00\r\n",
         "<HTML>Você está banido deste servidor por 10:00</HTML>\r\n"},
    };
    for (const auto& c : cases) {
        // Line framing wraps the text in '-' and CRLF, and page framing wraps it in <HTML> tags.
        // The seconds are split into minutes and two-digit seconds: 125 gives 2:05, 59 gives 0:59,
        // and 600 gives 10:00, with the minutes not limited to two digits.
        EXPECT_EQ(refusal_bytes(Refusal::banned, Framing::line, c.seconds), c.line);
        EXPECT_EQ(refusal_bytes(Refusal::banned, Framing::page, c.seconds), c.page);
    }
}

TEST(ConnAdmission, PerMachineLimitRefusesTheThirdConnection) {
    test::TestServer ts("*maxconec 2\n");
    auto a = connect_prompted(ts);
    auto b = connect_prompted(ts);
    // The third connection from the machine is refused. The machine's count stays at the two
    // admitted connections, so the refused one is not counted.
    EXPECT_EQ(refused_with(ts), "-Não é permitido mais de 2 usuários por máquina.\r\n");
    EXPECT_EQ(ts.srv().user_count(), 2u);
    EXPECT_EQ(host_probe(ts.srv(), kLoopback), 2);
}

TEST(ConnAdmission, UnlimitedModeEvictsTheOlderUsersOfTheMachine) {
    // With "*semlimite" the third connection is admitted. Instead, every older user of the machine
    // gets the ban notice and is disconnected, which leaves one user.
    test::TestServer ts("*maxconec 2\n*semlimite\n");
    auto a = connect_prompted(ts);
    auto b = connect_prompted(ts);
    test::TestClient c(ts.line_port());
    ts.turn();
    EXPECT_EQ(take_bytes(c, kPrompt.size()), kPrompt);
    for (auto* older : {a.get(), b.get()}) {
        EXPECT_EQ(take_bytes(*older, 10000), "*.Você foi banido do tarvo\r\n");
        EXPECT_TRUE(at_eof(*older));
    }
    EXPECT_EQ(ts.srv().user_count(), 1u);
}

TEST(ConnAdmission, AddressOnHoldIsAskedToWait) {
    test::TestServer ts("*maxconec 3\n");
    auto a = connect_prompted(ts);
    HostEntry* e = host_get(ts.srv(), kLoopback);
    ASSERT_NE(e, nullptr);
    // A hold count and a high flood score put the address on hold. The user already admitted stays
    // connected.
    e->hold_count = 1;
    e->flood_score = 50;  // keeps the hold through the next decay
    EXPECT_EQ(refused_with(ts), "-Anti-flooder: entre após alguns segundos\r\n");
    EXPECT_EQ(ts.srv().user_count(), 1u);
}

TEST(ConnAdmission, AddressWithoutReverseNameIsRefusedAndForgotten) {
    test::TestServer ts("");
    // Without any reverse name the connection is refused. The machine's entry is dropped too, so
    // host_probe reports 0.
    ts.resolver().names.clear();
    EXPECT_EQ(refused_with(ts),
              "-O bate-papo não conseguiu obter informações necessárias para sua segurança e deste "
              "servidor; Provedor não pode ser identificado.\r\n");
    EXPECT_EQ(ts.srv().user_count(), 0u);
    EXPECT_EQ(host_probe(ts.srv(), kLoopback), 0);
}

TEST(ConnAdmission, HostNameIsKeptCutTo99Bytes) {
    test::TestServer ts("");
    // A 120-byte reverse name is kept as its first 99 bytes.
    std::string name(120, 'h');
    ts.resolver().names[kLoopback] = name;
    auto c = connect_prompted(ts);
    ASSERT_EQ(ts.srv().user_count(), 1u);
    EXPECT_EQ(ts.srv().users.front().host, name.substr(0, 99));
}

// The peer address of a loopback client cannot be chosen, so the lookup's
// answer is fed for a record made the way the accept loop makes it.
TEST(ConnAdmission, PrivateNetworkAddressesAreRefusedAfterTheLookup) {
    struct Case {
        const char* ip;
        bool admitted;
    };
    const std::vector<Case> cases = {{"192.168.0.5", false}, {"169.254.1.1", false}, {"19.2.3.4", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ip);
        test::TestServer ts("");
        Server& srv = ts.srv();
        const auto [u, peer] =
            conn_test::line_user_after_lookup(ts, *sock::parse_ipv4(c.ip), "maquina.provedor.com.br");
        ASSERT_NE(u, nullptr);
        char buf[400];
        if (c.admitted) {
            ASSERT_EQ(srv.user_count(), 1u);
            EXPECT_FALSE(u->resolving);
            EXPECT_EQ(u->host, "maquina.provedor.com.br");
            // No loop turn runs here, so the prompt only reaches the peer once the user's queued
            // output is flushed by hand.
            flush_user_output(srv, *u);
            // read can return -1, so only a positive count is turned into bytes before comparing.
            ssize_t n = ::read(peer, buf, sizeof buf);
            EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), kPrompt);
        } else {
            EXPECT_EQ(srv.user_count(), 0u);
            ssize_t n = ::read(peer, buf, sizeof buf);
            EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0),
                      "-Algo em sua rede impede este sistema de identificar informações vitais para manter sua "
                      "segurança e dos demais usuários, por isso não poderá entrar.\r\n");
            // A read of 0 means the server has closed its end after the refusal.
            EXPECT_EQ(::read(peer, buf, sizeof buf), 0);  // closed
        }
        ::close(peer);
    }
}

TEST(ConnAdmission, HangingLookupDelaysNobodyElse) {
    test::TestServer ts("*maxconec 3\n");
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_login(ts, "bia");
    // Thirty quiet seconds and draining both clients remove earlier output and flood effects
    // before carla connects.
    ts.advance(30);
    ts.turn();
    drain(*ana);
    drain(*bia);

    // With the lookup for loopback hanging, carla is counted as the third user but gets nothing
    // yet.
    ts.resolver().hang.push_back(kLoopback);
    test::TestClient carla(ts.line_port());
    ts.turn();
    EXPECT_TRUE(silent(carla));
    ASSERT_EQ(ts.srv().user_count(), 3u);

    const std::string line = " ana. bom dia pessoal\r\n";
    ana->send("bom dia pessoal\r\n");
    // The hanging lookup does not block the loop: ana's line still reaches bia in a single turn.
    ts.turn();
    EXPECT_EQ(take_bytes(*bia, line.size()), line);

    // Waiting for the lookup does not count toward the first-line time-out.
    ts.advance_turns(30);
    EXPECT_TRUE(silent(carla));
    ts.resolver().hang.clear();
    ts.turn();
    EXPECT_EQ(take_bytes(carla, kPrompt.size()), kPrompt);
    ts.advance_turns(9);
    EXPECT_TRUE(silent(carla));
    ts.advance_turns(1);
    EXPECT_EQ(take_bytes(carla, 10000), "- Tempo esgotado\r\n");
}

TEST(ConnAdmission, WaitingUserExpelledMeanwhileIsRemovedAndItsLookupDropped) {
    test::TestServer ts("");
    ts.resolver().hang.push_back(kLoopback);
    test::TestClient c(ts.line_port());
    ts.turn();
    ASSERT_EQ(ts.srv().user_count(), 1u);
    // A user marked to leave while its lookup is pending is removed on the next turn. It is sent
    // nothing, its connection is closed, and the resolver has no work left.
    ts.srv().users.front().leaving = Leaving::marked;
    ts.turn();
    EXPECT_EQ(ts.srv().user_count(), 0u);
    EXPECT_EQ(take_bytes(c, 10000), "");
    EXPECT_TRUE(at_eof(c));
    EXPECT_FALSE(ts.srv().resolver->busy());
}

TEST(ConnAdmission, HttpConnectionsPerMachine) {
    test::TestServer ts("*maxhconec 3\n");
    std::vector<std::unique_ptr<test::TestClient>> open;
    // Three HTTP connections that have not sent a request fill the per-machine limit and get no
    // answer.
    for (int i = 0; i < 3; ++i) open.push_back(std::make_unique<test::TestClient>(ts.http_port()));
    ts.turn();
    for (auto& c : open) EXPECT_TRUE(silent(*c));
    test::TestClient fourth(ts.http_port());
    test::TestClient fifth(ts.http_port());
    ts.turn(3);
    // The fourth connection gets a page whose body ends with the limit message. The fifth gets no
    // bytes and is closed.
    std::string page = take_bytes(fourth, 10000);
    const std::string body = "<HTML>Atingido o limite de conexões por máquina</HTML>\r\n";
    ASSERT_GE(page.size(), body.size());
    EXPECT_EQ(page.substr(page.size() - body.size()), body);
    EXPECT_EQ(take_bytes(fifth, 10000), "");
    EXPECT_TRUE(at_eof(fifth));
}

TEST(ConnAdmission, HttpShutdownPage) {
    test::TestServer ts("");
    ts.srv().shutdown_state = ShutdownState::restart;
    ts.srv().shutdown_requested_at = ts.clock().now();
    test::TestClient c(ts.http_port());
    // During a restart, an HTTP connection gets a page that ends exactly with the restart text in
    // HTML tags, with no CRLF after it.
    ts.turn(3);
    std::string page = take_bytes(c, 10000);
    const std::string body = "<HTML>Chat reiniciando, por favor entre daqui alguns minutos</HTML>";
    ASSERT_GE(page.size(), body.size());
    EXPECT_EQ(page.substr(page.size() - body.size()), body);
}

}  // namespace
}  // namespace tarvo
