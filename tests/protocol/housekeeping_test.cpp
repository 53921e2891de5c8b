// The housekeeping pass: anti-flood notices, flood bans, the last flush and
// the removal of leaving users.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <vector>

#include "chat/hosts.h"
#include "protocol/conn_support.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using conn_test::at_eof;
using conn_test::drain;
using conn_test::silent;
using conn_test::take_bytes;

// Test clients all connect from loopback, so they share this single host entry in network order.
const std::uint32_t kLoopback = htonl(INADDR_LOOPBACK);

// A client past the Telnet greeting, waiting at the nickname prompt.
std::unique_ptr<test::TestClient> at_nickname_prompt(test::TestServer& ts) {
    // After one turn the connection is accepted. The blank line selects the Telnet path. Two
    // simulated seconds let the greeting go out, and drain discards it so later checks see only
    // new output.
    auto c = std::make_unique<test::TestClient>(ts.line_port());
    ts.turn();
    c->send("\r\n");
    ts.turn();
    ts.advance(2);
    ts.turn();
    drain(*c);
    return c;
}

std::vector<std::unique_ptr<test::TestClient>> three_at_prompt(test::TestServer& ts) {
    std::vector<std::unique_ptr<test::TestClient>> v;
    // Three clients need "*maxconec 3" in each test's configuration to all get in from one
    // address.
    for (int i = 0; i < 3; ++i) v.push_back(at_nickname_prompt(ts));
    return v;
}

// Raising hold_count at score 20 makes the next turn notify each of the three users once. At 7 the
// hold persists silently, at 6 it ends with one "pode continuar" each, and the following turn is
// silent. Notices therefore come only when the hold starts or ends.
TEST(ConnHousekeeping, EveryUserOfAnAddressIsToldOnceWhenTheHoldStartsAndEnds) {
    test::TestServer ts("*maxconec 3\n");
    auto users = three_at_prompt(ts);
    HostEntry* e = host_get(ts.srv(), kLoopback);
    ASSERT_NE(e, nullptr);
    e->hold_count = 1;
    e->flood_score = 20;
    ts.turn();
    for (auto& c : users) EXPECT_EQ(drain(*c), "> Anti-flooder: aguarde sem digitar\r\n");
    ts.advance(13);  // score 7: still on hold
    ts.turn();
    for (auto& c : users) EXPECT_TRUE(silent(*c));
    ts.advance(1);  // score 6: the hold ends
    ts.turn();
    for (auto& c : users) EXPECT_EQ(drain(*c), "> Anti-flooder: pode continuar\r\n");
    ts.turn();
    for (auto& c : users) EXPECT_TRUE(silent(*c));
}

// flood_ban 1 marks a ban as due. Only the first user in list order receives the message with the
// "*tmpFlooder" minutes and is closed. The entry then moves to flood_ban 2 with its hold cleared
// and its score at -100.
TEST(ConnHousekeeping, DueFloodBanIsAppliedByTheFirstUserInListOrder) {
    test::TestServer ts("*maxconec 3\n*tmpFlooder 15\n");
    auto users = three_at_prompt(ts);
    HostEntry* e = host_get(ts.srv(), kLoopback);
    ASSERT_NE(e, nullptr);
    e->flood_ban = 1;
    e->hold_count = 3;
    ts.advance(1);  // the decay of that second ends the hold of a score this low
    ts.turn();
    // The newest connection heads the list.
    EXPECT_EQ(take_bytes(*users[2], 10000), "> Anti-flooder: você está banido por 15 minutos\r\n");
    EXPECT_TRUE(at_eof(*users[2]));
    EXPECT_EQ(e->flood_ban, 2);
    EXPECT_EQ(e->hold_count, 0);
    EXPECT_EQ(e->flood_score, -100);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(drain(*users[i]).find("banido por"), std::string::npos);
}

// Six connections five seconds apart are greeted normally; the seventh, five seconds later, is
// greeted and then banned and closed. With no "*tmpFlooder" line the notice says 10 minutes.
TEST(ConnHousekeeping, SevenQuickConnectionsGetTheAddressBanned) {
    test::TestServer ts("*maxconec 10\n");
    std::vector<std::unique_ptr<test::TestClient>> clients;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) ts.advance(5);
        clients.push_back(std::make_unique<test::TestClient>(ts.line_port()));
        ts.turn();
        EXPECT_EQ(drain(*clients.back()), "+OK Para telnet pressione ENTER\r\n");
    }
    ts.advance(5);
    test::TestClient seventh(ts.line_port());
    ts.turn();
    EXPECT_EQ(take_bytes(seventh, 10000),
              "+OK Para telnet pressione ENTER\r\n> Anti-flooder: você está banido por 10 minutos\r\n");
    EXPECT_TRUE(at_eof(seventh));
}

TEST(ConnHousekeeping, UnusedAddressEntryIsDroppedSomeSecondsAfterItsLastUser) {
    test::TestServer ts("");
    {
        // The client is destroyed at the end of this block, closing its socket while at the
        // nickname prompt.
        auto c = at_nickname_prompt(ts);
    }
    // One turn lets the server notice the close and remove the user.
    ts.turn();
    ASSERT_EQ(ts.srv().user_count(), 0u);
    HostEntry* e = host_get(ts.srv(), kLoopback);
    ASSERT_NE(e, nullptr);
    // The score is reset to 0 so the timing is exact: at -15 the entry without users is kept, and
    // one more second drops it.
    e->flood_score = 0;
    ts.advance(15);  // score -15: kept
    ts.turn();
    EXPECT_TRUE(host_find(ts.srv(), kLoopback).found);
    ts.advance(1);
    ts.turn();
    EXPECT_FALSE(host_find(ts.srv(), kLoopback).found);
}

}  // namespace
}  // namespace tarvo
