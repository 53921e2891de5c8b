// Private messages and orders by nickname between real Telnet clients on
// loopback. Every client comes from 127.0.0.1, so the clock is advanced
// between typed lines to keep the address's shared flood score low.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace tarvo {
namespace {

using test::telnet_login;
using test::TestClient;
using test::TestServer;

class UserCommandSession : public ::testing::Test {
protected:
    UserCommandSession() : ts("*maxconec 10\nbia Bia 5 senha1 14/11/2023\n") {}

    // Types one line after a pause and answers what arrived up to `needle`.
    std::string type(TestClient& c, std::string_view line, std::string_view needle) {
        ts.advance(3);
        c.send(std::string(line) + "\r\n");
        return c.take_until(ts, needle);
    }
    // What arrives within a few more turns.
    std::string later(TestClient& c) {
        ts.turn(2);
        return c.take();
    }

    TestServer ts;
};

TEST_F(UserCommandSession, PrivateMessagesBusyNotesAndIgnoring) {
    auto ana = telnet_login(ts, "ana");
    auto bia = telnet_login(ts, "Bia senha1");
    later(*ana);

    // Only the recipient sees the message; a Telnet sender gets no echo.
    EXPECT_EQ(type(*ana, "/bia oi, tudo bem?", "\r\n"), "");
    EXPECT_EQ(bia->take_until(ts, "bem?\r\n"), " ana(pvt). oi, tudo bem?\r\n");
    // An operator's messages carry ':'.
    type(*bia, "+ana tudo, e você?", "");
    EXPECT_EQ(ana->take_until(ts, "?\r\n"), " Bia(pvt): tudo, e você?\r\n");

    // A busy note that refuses messages: the sender sees it, nothing is sent.
    EXPECT_EQ(type(*bia, "/pvt volto já", "\r\n"), "*.Ocupado; não Recebendo PVT; volto já\r\n");
    EXPECT_EQ(type(*ana, "/bia oi", "\r\n"), "*.Usuário está ocupado; volto já\r\n");
    EXPECT_EQ(later(*bia), "");
    EXPECT_EQ(type(*ana, "/bia?pvt", "\r\n"), "*.Usuário Bia está ocupado; volto já\r\n");
    EXPECT_EQ(type(*bia, "/pvt+", "\r\n"), "*.Recebendo PVT\r\n");

    // Ignoring private messages (by address: both come from 127.0.0.1).
    EXPECT_EQ(type(*bia, "/ana+1", "\r\n"), "*.Você não recebe pvt de ana\r\n");
    EXPECT_EQ(type(*ana, "/bia oi", "\r\n"), "");
    EXPECT_EQ(later(*bia), "");
    EXPECT_EQ(type(*bia, "/ana+2", "\r\n"), "*.Você recebe mensagens de ana\r\n");
    type(*ana, "/bia de novo", "");
    EXPECT_EQ(bia->take_until(ts, "novo\r\n"), " ana(pvt). de novo\r\n");
}

TEST_F(UserCommandSession, KickClosesTheTargetOnly) {
    auto ana = telnet_login(ts, "ana");
    auto caio = telnet_login(ts, "caio");
    auto bia = telnet_login(ts, "Bia senha1");
    later(*ana);
    later(*caio);
    EXPECT_EQ(type(*ana, "/bia+chutar", "\r\n"), "> Comando inexistente: /bia+chutar\r\n");
    EXPECT_EQ(type(*bia, "/ana+chutar", "\r\n"), "*.Usuário expulso: ana (por Bia)\r\n");
    EXPECT_EQ(ana->take_until(ts, "Bia)\r\n"), "*.Usuário expulso: ana (por Bia)\r\n");
    EXPECT_EQ(caio->take_until(ts, "Bia)\r\n"), "*.Usuário expulso: ana (por Bia)\r\n");
    ts.turn(2);
    EXPECT_TRUE(ana->closed());
    EXPECT_FALSE(caio->closed());
    EXPECT_EQ(type(*bia, "/ana oi", "\r\n"), "> Usuário inexistente: ana\r\n");
}

}  // namespace
}  // namespace tarvo
