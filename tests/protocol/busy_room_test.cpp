// A busy chat: a reader who just typed keeps every message of a flooded room,
// the "modo 0" replay keeps the newest lines, many nicknames typed at once
// all enter in one turn, and readiness never leaves a socket unserved (a
// reused descriptor, output waiting for a slow reader).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "conn/connection.h"
#include "chat/delivery.h"
#include "chat/nickname.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::latin1;
using test::TestClient;
using test::TestServer;
using test::AddressedClient;

User* find_user(Server& srv, std::string_view nick) {
    for (User& u : srv.users)
        if (u.nick == nick) return &u;
    return nullptr;
}

// A room line of exactly 100 bytes on a Telnet wire (" bia. " + text + CR LF).
std::string line_text(int n) {
    std::string t = "linha " + std::to_string(1000 + n) + " ";
    t.append(92 - t.size(), 'x');
    return t;
}

std::string wire(std::string_view nick, std::string_view text) {
    return " " + std::string(nick) + ". " + std::string(text) + "\r\n";
}

// Two Telnet users in room 0, quiet; ana has just typed "bom dia", so the replay
// window of her last line is open (the manual clock stands still).
struct TwoUsers {
    TestServer ts{""};
    std::unique_ptr<TestClient> ana = test::telnet_login(ts, "ana");
    std::unique_ptr<TestClient> bia = test::telnet_login(ts, "bia");
    User* bia_user = nullptr;

    TwoUsers() {
        ts.advance(30);
        ts.turn();
        ana->take(20);
        bia->take(20);
        bia_user = find_user(ts.srv(), "bia");
        ana->send("bom dia\r\n");
        EXPECT_EQ(ana->take_until(ts, "\r\n"), wire("ana", "bom dia"));
        bia->take_until(ts, "\r\n");
    }

    // bia says `count` lines of 100 bytes, `per_turn` of them per loop turn;
    // answers what ana received meanwhile.
    std::string flood(int count, int per_turn) {
        std::string got;
        for (int i = 0; i < count; ++i) {
            say_in_room(ts.srv(), *bia_user, line_text(i));
            if ((i + 1) % per_turn == 0) {
                ts.turn();
                got += ana->take(5);
            }
        }
        for (int i = 0; i < 20 && got.size() < static_cast<std::size_t>(count) * 100; ++i) {
            ts.turn();
            got += ana->take(20);
        }
        bia->take(20);
        return got;
    }
};

TEST(BusyRoom, ReaderWhoJustTypedReceivesEveryMessageOfAFloodedRoom) {
    TwoUsers t;
    // 12 KB within the replay window, 1 KB per turn: the socket takes all of
    // it at once, so nothing may be dropped for the sake of the replay.
    std::string expected;
    for (int i = 0; i < 120; ++i) expected += wire("bia", line_text(i));
    EXPECT_EQ(t.flood(120, 10), expected);
}

TEST(BusyRoom, ModoZeroReplaysTheLinesSinceTheLastLine) {
    TwoUsers t;
    t.bia->send("primeira linha\r\nsegunda linha\r\n");
    EXPECT_EQ(t.ana->take_until(t.ts, "segunda linha\r\n"), wire("bia", "primeira linha") + wire("bia", "segunda linha"));
    t.ana->send("\r\n");
    EXPECT_EQ(t.ana->take_until(t.ts, "tecle\r\n"), "tecle\r\n");
    t.ana->send("agora\r\n");
    EXPECT_EQ(t.ana->take_until(t.ts, wire("ana", "agora")),
              wire("ana", "bom dia") + wire("bia", "primeira linha") + wire("bia", "segunda linha") + wire("ana", "agora"));
}

TEST(BusyRoom, ModoZeroReplayKeepsTheNewestWholeLinesThatFit) {
    TwoUsers t;
    ASSERT_EQ(t.flood(70, 10).size(), 7000u);
    t.ana->send("\r\n");
    EXPECT_EQ(t.ana->take_until(t.ts, "tecle\r\n"), "tecle\r\n");
    t.ana->send("agora\r\n");
    // The ring keeps at most 4095 bytes: the newest 40 lines of 100 bytes.
    std::string expected;
    for (int i = 30; i < 70; ++i) expected += wire("bia", line_text(i));
    expected += wire("ana", "agora");
    EXPECT_EQ(t.ana->take_until(t.ts, wire("ana", "agora")), expected);
}

// Runs turns until every client has `needle` (turns are cheap; loopback
// bytes may lag on a loaded machine, hence the real-time bound).
bool turns_until_all(TestServer& ts, std::vector<std::unique_ptr<AddressedClient>>& clients, std::string_view needle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool all = true;
        for (auto& c : clients) all = c->has(needle) && all;
        if (all) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        ts.turn();
    }
}

// Waits in real time until each user's socket holds the bytes its client
// sent: the turn under test must find every line already there.
void wait_for_input(Server& srv) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (User& u : srv.users) {
        pollfd p{conn_of(u).link.fd(), POLLIN, 0};
        while (::poll(&p, 1, 10) == 0 && std::chrono::steady_clock::now() < deadline) {
        }
    }
}

TEST(BusyRoom, ThirtyNicknamesTypedInOneTurnAllEnterInThatTurn) {
    TestServer ts("*maxusr 40\n");
    std::vector<std::unique_ptr<AddressedClient>> clients;
    for (int i = 0; i < 30; ++i) {
        const std::uint32_t address = htonl(0x7F000100u + static_cast<std::uint32_t>(i + 2));  // 127.0.1.x
        ts.resolver().names[address] = "maquina" + std::to_string(i);
        clients.push_back(std::make_unique<AddressedClient>(ts.line_port(), address));
        if (i % 10 == 9) ts.turn();  // the listener's backlog holds 15
    }
    ASSERT_TRUE(turns_until_all(ts, clients, "ENTER\r\n"));
    for (auto& c : clients) c->send("\r\n");
    ASSERT_TRUE(turns_until_all(ts, clients, "escrever\r\n"));
    ts.advance(2);
    ASSERT_TRUE(turns_until_all(ts, clients, "?n\r\n"));

    // Thirty nicknames that no two sound alike (else one is refused as too similar).
    std::vector<std::string> nicks;
    std::set<std::string> sounds;
    for (char a = 'b'; a <= 'z' && nicks.size() < 30; ++a) {
        for (char b = 'b'; b <= 'z' && nicks.size() < 30; ++b) {
            const std::string n = std::string("nome") + a + "a" + b;
            if (sounds.insert(skeleton(n)).second) nicks.push_back(n);
        }
    }
    ASSERT_EQ(nicks.size(), 30u);
    auto nick = [&](int i) { return nicks[static_cast<std::size_t>(i)]; };
    for (int i = 0; i < 30; ++i) clients[static_cast<std::size_t>(i)]->send(nick(i) + "\r\n");
    wait_for_input(ts.srv());
    ts.turn();
    int entered = 0;
    for (const User& u : ts.srv().users) entered += u.state == kStateChat ? 1 : 0;
    EXPECT_EQ(entered, 30);
    for (int i = 0; i < 30; ++i) {
        const std::string own = latin1("." + nick(i) + "  Entra na conversação\r\n");
        // No further turn: what the one turn sent is read in real time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!clients[static_cast<std::size_t>(i)]->has(own) && std::chrono::steady_clock::now() < deadline) {
        }
        EXPECT_TRUE(clients[static_cast<std::size_t>(i)]->has(own)) << nick(i);
    }
}

TEST(BusyRoom, ADescriptorReusedAfterAQuitIsServed) {
    TestServer ts("*maxconec 10\n");
    auto ana = test::telnet_login(ts, "ana");
    const int old_fd = conn_of(*find_user(ts.srv(), "ana")).link.fd();
    ana->send("/quit\r\n");
    ts.turn(2);
    EXPECT_TRUE(ana->closed());
    ASSERT_EQ(find_user(ts.srv(), "ana"), nullptr);
    // The next connection the server accepts gets the same descriptor number
    // (the client's own socket is kept off it meanwhile); it must be served.
    ts.advance(11);
    const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(placeholder, old_fd);
    TestClient bia(ts.line_port());
    ::close(placeholder);
    EXPECT_EQ(bia.take_until(ts, "ENTER\r\n"), "+OK Para telnet pressione ENTER\r\n");
    ASSERT_NE(conn_of(ts.srv().users.front()).link.fd(), -1);
    EXPECT_EQ(conn_of(ts.srv().users.front()).link.fd(), old_fd);
    bia.send("\r\n");
    bia.take_until(ts, "escrever\r\n");
    ts.advance(2);
    bia.take_until(ts, "?n\r\n");
    bia.send("bia\r\n");
    EXPECT_NE(bia.take_until(ts, latin1("Entra na conversação\r\n")).find(latin1(".bia  Entra na conversação")),
              std::string::npos);
    ts.advance(3);
    bia.send("ola\r\n");
    EXPECT_EQ(bia.take_until(ts, "ola\r\n"), wire("bia", "ola"));
}

TEST(BusyRoom, OutputWaitingForASlowReaderGoesOutWhenItReads) {
    TestServer ts("");
    auto ana = test::telnet_login(ts, "ana");
    User* u = find_user(ts.srv(), "ana");
    ASSERT_NE(u, nullptr);
    int small = 4096;
    ::setsockopt(conn_of(*u).link.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(ana->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Deliver until the socket refuses and bytes stay in the ring.
    std::string expected;
    for (int i = 0; i < 2000 && u->out_read == u->out_write; ++i) {
        const std::string text = "mensagem " + std::to_string(i) + std::string(80, 'y');
        if (deliver(ts.srv(), *u, text)) expected += text + "\r\n";
        ts.turn();
    }
    ASSERT_NE(u->out_read, u->out_write) << "the socket never filled up";
    // Once the reader drains, the waiting bytes go out on later turns.
    std::string got;
    for (int i = 0; i < 400 && got.size() < expected.size(); ++i) {
        got += ana->take(5);
        ts.turn();
    }
    got += ana->take(20);
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace tarvo
