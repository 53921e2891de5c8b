// The loop under many users and fast input: the adaptive pause ("*pausa 0"),
// the keep-alive of users no pass touches, flood timing whatever the pause,
// and a thousand connections that enter and talk.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "conn/connection.h"
#include "chat/nickname.h"
#include "chat/user_list.h"
#include "server/loop.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::latin1;
using test::TestClient;
using test::TestServer;
using test::AddressedClient;

std::string wire(std::string_view nick, std::string_view text) {
    return " " + std::string(nick) + ". " + std::string(text) + "\r\n";
}

// Waits in real time until the sockets of these users hold what their
// clients sent: the turn under test must find every line already there.
void wait_for_input(Server& srv, std::initializer_list<std::string_view> nicks) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (User& u : srv.users) {
        if (std::find(nicks.begin(), nicks.end(), u.nick) == nicks.end()) continue;
        pollfd p{conn_of(u).link.fd(), POLLIN, 0};
        while (::poll(&p, 1, 10) == 0 && std::chrono::steady_clock::now() < deadline) {
        }
    }
}

// Everything that arrives within a short real-time while, without a turn.
std::string arrived(TestClient& c) { return c.take(200); }

TEST(AdaptivePause, AQuietServerReadsAtOnceABusyOneGathersAndEachReaderGetsOneWritePerTurn) {
    TestServer ts("*pausa 0\n*maxconec 4\n*sala1 a0\n");
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_login(ts, "bia");
    auto cid = test::telnet_login(ts, "cid");
    auto eva = test::telnet_login(ts, "eva");
    ts.turn();
    for (auto* c : {ana.get(), bia.get(), cid.get(), eva.get()}) c->take(20);

    // Quiet: the line is read and delivered in the turn it arrives, unpaused.
    ana->send("bom dia\r\n");
    wait_for_input(ts.srv(), {"ana"});
    ts.turn();
    EXPECT_EQ(ts.clock().last_pause_us(), 0);
    EXPECT_EQ(arrived(*eva), wire("ana", "bom dia"));
    for (auto* c : {ana.get(), bia.get(), cid.get()}) c->take(20);

    // Three lines in one turn, typed in the reverse of the list's order: read
    // in the list's order, all in that one turn.
    ts.advance(5);
    cid->send("primeira\r\n");
    bia->send("segunda\r\n");
    ana->send("terceira\r\n");
    wait_for_input(ts.srv(), {"ana", "bia", "cid"});
    ts.turn();
    EXPECT_EQ(arrived(*eva), wire("ana", "terceira") + wire("bia", "segunda") + wire("cid", "primeira"));
    // Input came faster than one line a turn: the next turn gathers a little.
    ts.turn();
    EXPECT_GT(ts.clock().last_pause_us(), 0);
    EXPECT_LE(ts.clock().last_pause_us(), kGatherMaxUs);
    // Quiet again: no pause.
    ts.turn();
    EXPECT_EQ(ts.clock().last_pause_us(), 0);

    // Lines of one turn in different rooms reach no reader together: no
    // gathering follows them.
    for (User& u : ts.srv().users)
        if (u.nick == "cid") user_set_room(ts.srv(), u, 1);
    ts.advance(5);
    ana->send("quarta\r\n");
    cid->send("quinta\r\n");
    wait_for_input(ts.srv(), {"ana", "cid"});
    ts.turn();
    EXPECT_EQ(arrived(*eva), wire("ana", "quarta"));
    ts.turn();
    EXPECT_EQ(ts.clock().last_pause_us(), 0);
}

TEST(AdaptivePause, AFixedPauseStaysWhatTheSettingSays) {
    for (const char* conf : {"", "*pausa 30\n", "*pausa 5\n"}) {
        TestServer ts(conf);
        auto ana = test::telnet_login(ts, "ana");
        ts.turn();
        const long expected = std::string(conf) == "*pausa 30\n" ? 30000 : 100000;
        EXPECT_EQ(ts.clock().last_pause_us(), expected) << conf;
    }
}

// The anti-flood rules count seconds, not turns: a typist is held at the same
// line whatever the pause.
TEST(AdaptivePause, FloodHoldComesAtTheSameLineWithEveryPause) {
    auto held_at = [](const char* conf) {
        TestServer ts(conf);
        auto ana = test::telnet_login(ts, "ana");
        ts.turn();
        ana->take(20);
        for (int line = 1; line <= 20; ++line) {
            ana->send("linha " + std::to_string(line) + "\r\n");
            const std::string got = ana->take_until(ts, "\r\n");
            if (got.find("Anti-flooder: aguarde") != std::string::npos) return line;
            if (line % 4 == 0) ts.advance(1);
        }
        return 0;
    };
    const int adaptive = held_at("*pausa 0\n");
    EXPECT_GT(adaptive, 0);
    EXPECT_EQ(adaptive, held_at("*pausa 100\n"));
    EXPECT_EQ(adaptive, held_at("*pausa 10\n"));
}

// A user nobody writes to is touched by no pass; its keep-alive still comes
// 181 seconds after the last line either way, counted again after each one.
TEST(Keepalive, AnIdleUserHearsAnEmptyLineThreeMinutesAfterItsLastLine) {
    TestServer ts("*maxconec 3\n");
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_login(ts, "bia");
    ts.turn();
    ana->take(20);
    bia->take(20);
    ts.advance_turns(100);
    ana->take(20);
    bia->take(20);
    bia->send("ainda aqui\r\n");
    EXPECT_EQ(ana->take_until(ts, "\r\n"), wire("bia", "ainda aqui"));
    bia->take(20);
    // Both were last written to now: 181 quiet seconds for each.
    ts.advance_turns(180);
    EXPECT_EQ(ana->take(20), "");
    EXPECT_EQ(bia->take(20), "");
    ts.advance_turns(1);
    EXPECT_EQ(ana->take(), "\r\n");
    EXPECT_EQ(bia->take(), "\r\n");
    // And again 181 seconds later, with a long jump of the clock.
    ts.advance(181);
    ts.turn();
    EXPECT_EQ(ana->take(), "\r\n");
}

using Crowd = std::vector<std::unique_ptr<AddressedClient>>;

// Runs turns until every client of [from, to) has `needle` (a real-time bound:
// loopback bytes may lag on a loaded machine).
bool turns_until_all(TestServer& ts, Crowd& crowd, std::size_t from, std::size_t to, std::string_view needle) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::size_t first_missing = from;
    for (;;) {
        while (first_missing < to && crowd[first_missing]->has(needle)) ++first_missing;
        bool all = first_missing == to;
        for (std::size_t i = first_missing; all && i < to; ++i) all = crowd[i]->has(needle);
        if (all) return true;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "client " << first_missing << " never got " << needle;
            return false;
        }
        ts.turn();
    }
}

// Nicknames of which no two sound alike (else one is refused as too similar).
std::vector<std::string> distinct_nicknames(std::size_t count) {
    std::vector<std::string> nicks;
    std::set<std::string> sounds;
    const std::string letters = "bcdfgjklmnprstvz";
    const std::string vowels = "aeiou";
    for (char a : letters)
        for (char v : vowels)
            for (char b : letters)
                for (char w : vowels)
                    for (char c : letters) {
                        if (nicks.size() == count) return nicks;
                        const std::string n = std::string("u") + a + v + b + w + c;
                        if (sounds.insert(skeleton(n)).second) nicks.push_back(n);
                    }
    return nicks;
}

TEST(Crowd, AThousandUsersEnterAndTalk) {
    constexpr std::size_t kUsers = 1000;
    // Each user is two descriptors in this process: the client's and the server's.
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const rlim_t wanted = 2 * kUsers + 200;
    if (lim.rlim_cur < wanted) {
        rlimit more{std::min(wanted, lim.rlim_max), lim.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &more);
        ::getrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < wanted) GTEST_SKIP() << "the open-file limit holds " << lim.rlim_cur << " descriptors";

    const std::vector<std::string> nicks = distinct_nicknames(kUsers);
    ASSERT_EQ(nicks.size(), kUsers);
    TestServer ts("*maxusr 1010\n");
    Crowd crowd;
    for (std::size_t i = 0; i < kUsers; ++i) {
        const std::uint32_t address = htonl(0x7F010000u + static_cast<std::uint32_t>(i + 2));  // 127.1.x.y
        ts.resolver().names[address] = "maquina" + std::to_string(i);
        crowd.push_back(std::make_unique<AddressedClient>(ts.line_port(), address));
        if (i % 10 == 9) ts.turn();  // the listener's backlog holds 15
    }
    ts.turn();
    ASSERT_EQ(ts.srv().user_count(), kUsers);
    ASSERT_TRUE(turns_until_all(ts, crowd, 0, kUsers, "ENTER\r\n"));
    for (auto& c : crowd) c->send("\r\n");
    ASSERT_TRUE(turns_until_all(ts, crowd, 0, kUsers, "escrever\r\n"));
    ts.advance(2);
    ASSERT_TRUE(turns_until_all(ts, crowd, 0, kUsers, "?n\r\n"));

    // Fifty nicknames a turn, so that the entries announced to the room fit
    // each reader's output between turns.
    for (std::size_t i = 0; i < kUsers; i += 50) {
        for (std::size_t j = i; j < i + 50; ++j) crowd[j]->send(nicks[j] + "\r\n");
        ASSERT_TRUE(turns_until_all(ts, crowd, i, i + 50, latin1("Entra na conversação\r\n")));
    }
    int in_chat = 0;
    for (const User& u : ts.srv().users) in_chat += u.state == kStateChat ? 1 : 0;
    EXPECT_EQ(in_chat, static_cast<int>(kUsers));
    for (auto& c : crowd) {
        c->has("");
        c->forget();
    }

    // Twenty speakers; every line reaches everyone.
    ts.advance(30);
    ts.turn();
    for (std::size_t s = 0; s < 20; ++s) crowd[s]->send("fala " + nicks[s] + "\r\n");
    ASSERT_TRUE(turns_until_all(ts, crowd, 0, kUsers, wire(nicks[19], "fala " + nicks[19])));
    for (std::size_t i = 0; i < kUsers; ++i)
        for (std::size_t s = 0; s < 20; ++s)
            EXPECT_TRUE(crowd[i]->has(wire(nicks[s], "fala " + nicks[s]))) << nicks[i] << " misses " << nicks[s];
    EXPECT_EQ(ts.srv().user_count(), kUsers);
}

}  // namespace
}  // namespace tarvo
