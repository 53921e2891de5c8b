// Server-wide slash commands over loopback, carried out by the main loop:
// scheduled shutdown and restart, and the configuration reload.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace tarvo {
namespace {

using test::TestClient;
using test::TestServer;

// bia is a registered level-0 operator; every client is at 127.0.0.1.
constexpr const char* kConf =
    "*maxconec 10\n"
    "bia Bia 0 senha1 14/11/2023\n";

// Fixture with bia, an operator, and ana logged in; type moves the clock 10 seconds and sends the
// line without reading, so each test reads the answers itself.
class Schedule : public ::testing::Test {
protected:
    Schedule() : ts(kConf) {
        bia = test::telnet_login(ts, "bia senha1");
        ana = test::telnet_login(ts, "ana");
        bia->take_until(ts, "\r\n");  // ana's arrival
    }

    void type(TestClient& c, std::string_view line) {
        ts.advance(10);
        c.send(std::string(line) + "\r\n");
    }

    TestServer ts;
    std::unique_ptr<TestClient> bia;
    std::unique_ptr<TestClient> ana;
};

TEST_F(Schedule, ShutdownComesAMinuteLater) {
    type(*bia, "/terminar");
    EXPECT_EQ(bia->take_until(ts, "minuto\r\n"), "*.Administração: Chat será finalizado daqui a 1 minuto\r\n");
    EXPECT_EQ(ana->take_until(ts, "minuto\r\n"), "*.Administração: Chat será finalizado daqui a 1 minuto\r\n");
    // After the announcement, 59 more turns leave the server running with nothing sent to ana; the
    // 60th turn ends it.
    ts.advance_turns(59);
    EXPECT_FALSE(ts.srv().exit_status.has_value());
    EXPECT_EQ(ana->take(20), "");
    ts.advance_turns(1);
    ASSERT_TRUE(ts.srv().exit_status.has_value());
    // A finished shutdown gives exit status 0.
    EXPECT_EQ(*ts.srv().exit_status, 0);
    EXPECT_EQ(ana->take(), "*.Administração: Chat sendo finalizado\r\n");
    // ana gets the final notice, then her connection is closed.
    EXPECT_TRUE(ana->closed());
}

// A second "/terminar" while one is pending cancels it; 70 turns later the server still runs.
TEST_F(Schedule, TypingItAgainAborts) {
    type(*bia, "/terminar");
    bia->take_until(ts, "minuto\r\n");
    ana->take_until(ts, "minuto\r\n");
    type(*bia, "/terminar");
    EXPECT_EQ(ana->take_until(ts, "abortada\r\n"), "*.Administração: Finalização abortada\r\n");
    ts.advance_turns(70);
    EXPECT_FALSE(ts.srv().exit_status.has_value());
    EXPECT_EQ(ana->take(20), "");
}

TEST_F(Schedule, RestartDropsEverybodyAfterThreeMinutesAndKeepsRunning) {
    type(*bia, "/reiniciar");
    EXPECT_EQ(ana->take_until(ts, "minutos\r\n"), "*.Administração: Chat sendo reiniciado daqui a 3 minutos\r\n");
    // "/terminar" during a pending restart is refused, with a hint to wait or abort the restart.
    type(*bia, "/terminar");
    EXPECT_EQ(bia->take_until(ts, "abortar\r\n"),
              "*.Administração: Chat sendo reiniciado daqui a 3 minutos\r\n"
              "> Chat sendo reiniciado; aguarde ou tecle /reiniciar novamente para abortar\r\n");
    // Due 180 seconds after the request.
    ts.advance_turns(ts.srv().shutdown_requested_at + 179 - ts.srv().now());
    // One turn before the due time nothing has reached ana yet.
    EXPECT_EQ(ana->take(20), "");
    ts.advance_turns(1);
    EXPECT_EQ(ana->take_until(ts, "reiniciado\r\n"), "*.Administração: Chat sendo reiniciado\r\n");
    // Two more turns let the server drop every connection; the process keeps running, now with no
    // users.
    ts.turn(2);
    EXPECT_TRUE(ana->closed());
    EXPECT_TRUE(bia->closed());
    EXPECT_FALSE(ts.srv().exit_status.has_value());
    EXPECT_TRUE(ts.srv().users.empty());
}

// "/update" rereads the file, so room 4, absent at start, opens once the file gains its line.
TEST_F(Schedule, UpdateReloadsTheConfiguration) {
    type(*ana, "/4");
    EXPECT_EQ(ana->take_until(ts, "ativa\r\n"), "> Sala 4 não está ativa\r\n");
    // The file is rewritten with its original contents plus an active room 4 named Nova.
    ts.dir().write("tarvo.conf", std::string(kConf) + "*sala4 a0 Nova\n");
    type(*ana, "/update");
    EXPECT_EQ(ana->take_until(ts, "atualizado\r\n"), "*.Banco de dados atualizado\r\n");
    type(*ana, "/4");
    EXPECT_EQ(ana->take_until(ts, "ana\r\n"), "*.Você está na sala 4, Nova\r\nana\r\n");
}

}  // namespace
}  // namespace tarvo
