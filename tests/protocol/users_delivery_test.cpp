// Delivery on the wire: room lines between two Telnet users, and a full
// output ring that one flush empties into the socket.
#include <gtest/gtest.h>

#include <string>

#include "chat/delivery.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

User* find_user(Server& srv, std::string_view nick) {
    for (User& u : srv.users)
        if (u.nick == nick) return &u;
    return nullptr;
}

// Lets the address's flood score decay (every login counts as typing) and
// the replay window of the last typed line pass, then drops what arrived.
void settle(test::TestServer& ts, std::initializer_list<test::TestClient*> clients) {
    for (int i = 0; i < 30; ++i) {
        ts.advance(1);
        ts.turn();
    }
    for (auto* c : clients) c->take(50);
}

TEST(UsersDelivery, RoomLineReachesBothTelnetUsers) {
    test::TestServer ts("");
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_login(ts, "bia");
    settle(ts, {ana.get(), bia.get()});
    ana->send("oi, tudo bem?\r\n");
    EXPECT_EQ(bia->take_until(ts, "\r\n"), " ana. oi, tudo bem?\r\n");
    EXPECT_EQ(ana->take_until(ts, "\r\n"), " ana. oi, tudo bem?\r\n");
}

TEST(UsersDelivery, FullRingIsFlushedOnceAndTheMessageKept) {
    test::TestServer ts("");
    auto ana = test::telnet_login(ts, "ana");
    settle(ts, {ana.get()});
    User* u = find_user(ts.srv(), "ana");
    ASSERT_NE(u, nullptr);
    u->held = 0;
    // 60 lines of 100 bytes: far more than the ring holds, but each overflow
    // is sent to the socket first, so nothing is lost.
    std::string expected;
    for (int i = 0; i < 60; ++i) {
        const std::string line = std::to_string(100 + i) + std::string(95, 'x');
        ASSERT_TRUE(deliver(ts.srv(), *u, line)) << i;
        expected += line + "\r\n";
    }
    std::string got;
    for (int i = 0; i < 20 && got.size() < expected.size(); ++i) {
        ts.turn();
        got += ana->take(20);
    }
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace tarvo
