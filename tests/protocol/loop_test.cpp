// The main loop's time rules, driven by the manual clock.
#include <gtest/gtest.h>

#include "core/settings.h"
#include "server/loop.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

TEST(Loop, RunLimitWarnsAtFiftyFiveMinutesAndEndsAtSixty) {
    test::TestServer ts("*sala1 a0\n");
    ts.srv().run_limit = 3600;
    ts.srv().started_at = ts.clock().now();
    // The 5-minute warning falls at 3600 - 300 = 3300 seconds after started_at.
    auto ana = test::telnet_login(ts, "ana");

    // Long jumps also bring the keep-alive empty line of an idle user: drain it.
    ts.advance(3600 - 300 - 1 - ts.clock().now() + ts.srv().started_at);
    ts.turn();
    EXPECT_EQ(ana->take(20).find("Administra"), std::string::npos);
    ts.advance(1);
    ts.turn();
    EXPECT_EQ(ana->take(), "*.Administração: Bate-papo encerrando em 5 minutos\r\n");
    // 3300 + 150 + 149 = 3599, one second short of the limit.
    ts.advance(150);
    ts.turn();
    ts.advance(149);
    ts.turn();
    EXPECT_FALSE(ts.srv().exit_status);
    EXPECT_EQ(ana->take(20).find("Administra"), std::string::npos);
    ts.advance(1);
    ts.turn();
    // At 3600 the end notice is sent, exit_status becomes 0 and the user's socket is closed.
    EXPECT_EQ(ana->take(), "*.Administração: Bate-papo encerrado\r\n");
    ASSERT_TRUE(ts.srv().exit_status);
    EXPECT_EQ(*ts.srv().exit_status, 0);
    EXPECT_TRUE(ana->closed());
}

TEST(Loop, EndIsNotTestedInTheTurnThatWarns) {
    test::TestServer ts("");
    ts.srv().run_limit = 3600;
    // 4000 seconds is past both the warning and the end. The first turn only warns, and the end
    // comes one turn later.
    ts.srv().started_at = ts.clock().now() - 4000;  // both due at once
    ts.turn();
    EXPECT_FALSE(ts.srv().exit_status);
    ts.turn();
    ASSERT_TRUE(ts.srv().exit_status);
}

TEST(Loop, ScheduledShutdownAfterSixtySeconds) {
    test::TestServer ts("");
    auto ana = test::telnet_login(ts, "ana");
    ts.srv().shutdown_state = ShutdownState::shutdown;
    // The shutdown is counted from shutdown_requested_at; at 59 seconds it has not run.
    ts.srv().shutdown_requested_at = ts.clock().now();
    ts.advance(59);
    ts.turn();
    EXPECT_FALSE(ts.srv().exit_status);
    ts.advance(1);
    ts.turn();
    EXPECT_EQ(ana->take(), "*.Administração: Chat sendo finalizado\r\n");
    ASSERT_TRUE(ts.srv().exit_status);
    EXPECT_EQ(*ts.srv().exit_status, 0);
}

TEST(Loop, ScheduledRestartDisconnectsEveryoneAndKeepsServing) {
    test::TestServer ts("");
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_login(ts, "bia");
    ana->take(20);
    ts.srv().shutdown_state = ShutdownState::restart;
    ts.srv().shutdown_requested_at = ts.clock().now();
    // 170 + 9 + 1 = 180 seconds; at 179 nothing is said yet.
    ts.advance(170);
    ts.turn();
    ana->take(20);  // the keep-alive empty line of an idle user
    ts.advance(9);
    ts.turn();
    EXPECT_EQ(ana->take(20), "");
    ts.advance(1);
    ts.turn();
    EXPECT_EQ(ana->take(), "*.Administração: Chat sendo reiniciado\r\n");
    EXPECT_TRUE(ana->closed());
    EXPECT_TRUE(bia->closed());
    // After the restart the state returns to none with no exit status, and the telnet port greets
    // a new client.
    EXPECT_EQ(ts.srv().shutdown_state, ShutdownState::none);
    EXPECT_FALSE(ts.srv().exit_status);
    test::TestClient again(ts.line_port());
    EXPECT_EQ(again.take_until(ts, "\r\n"), "+OK Para telnet pressione ENTER\r\n");
}

TEST(Loop, StopSignalEndsLikeAShutdown) {
    test::TestServer ts("");
    auto ana = test::telnet_login(ts, "ana");
    // A stop signal ends the server in the next turn, with no 60-second delay.
    request_stop_from_signal();
    ts.turn();
    EXPECT_EQ(ana->take(), "*.Administração: Chat sendo finalizado\r\n");
    ASSERT_TRUE(ts.srv().exit_status);
    EXPECT_EQ(*ts.srv().exit_status, 0);
}

TEST(Loop, PurgeRunsFirstTurnOnDateChangeAndAfterReload) {
    // A record last used long ago, purged after 30 days.
    const std::string old_record = "ana ana - segredo1 01/01/2020\n";
    test::TestServer ts("*regdias 30\n" + old_record);
    auto conf = [&] { return ts.dir().read("tarvo.conf"); };
    // The first turn purges the 30-day-old record and rewrites the file.
    ts.turn();
    EXPECT_EQ(conf(), "*regdias 30\n");

    ts.dir().write("tarvo.conf", "*regdias 30\n" + old_record);
    ts.turn();
    // A second purge is not run within the same day, so the rewritten record stays.
    EXPECT_EQ(conf(), "*regdias 30\n" + old_record) << "same day: no second purge";

    ts.srv().settings.reload_requested = true;
    ts.turn();  // reloads after the purge step
    // The reload is done after the purge step of its turn, so the purge it enables runs one turn
    // later.
    ts.turn();
    EXPECT_EQ(conf(), "*regdias 30\n");

    ts.dir().write("tarvo.conf", "*regdias 30\n" + old_record);
    // A day later the date has changed, and the purge runs again.
    ts.advance(24 * 3600);
    ts.turn();
    EXPECT_EQ(conf(), "*regdias 30\n");
}

TEST(Loop, HangupReloadsSettings) {
    test::TestServer ts("*titulo Antes\n");
    ts.turn();
    EXPECT_EQ(ts.srv().settings.entry_message, "Antes");
    ts.dir().write("tarvo.conf", "*titulo Depois\n");
    request_reload_from_signal();
    ts.turn();
    EXPECT_EQ(ts.srv().settings.entry_message, "Depois");
}

// A reload asked by "/update" (which sets the flag) or by SIGHUP is done in
// the next turn, whose wait does not block: waiting first held it back for
// up to the whole 4-second wait.
TEST(Loop, ReloadIsDoneInTheNextTurnWithoutWaiting) {
    test::TestServer ts("*titulo Antes\n");
    ts.turn();
    // 4000 ms is the wait requested by an idle turn.
    EXPECT_EQ(ts.clock().last_wait_request(), 4000) << "idle: the long wait";
    for (bool by_signal : {false, true}) {
        const std::string title = by_signal ? "Sinal" : "Comando";
        ts.dir().write("tarvo.conf", "*titulo " + title + "\n");
        if (by_signal) request_reload_from_signal();
        else ts.srv().settings.reload_requested = true;
        ts.turn();
        // A pending reload makes the turn's wait 0 ms; the turn after it waits 4000 ms again.
        EXPECT_EQ(ts.clock().last_wait_request(), 0) << title;
        EXPECT_EQ(ts.srv().settings.entry_message, title);
        ts.turn();
        EXPECT_EQ(ts.clock().last_wait_request(), 4000) << title;
    }
}

TEST(Loop, DemotionPeriodRestartsEvery900Seconds) {
    test::TestServer ts("");
    std::time_t start = ts.srv().demotion_period_start;
    ts.advance(899);
    ts.turn();
    // The period start moves only when 900 seconds have passed, and then by 900.
    EXPECT_EQ(ts.srv().demotion_period_start, start);
    ts.advance(1);
    ts.turn();
    EXPECT_EQ(ts.srv().demotion_period_start, start + 900);
}

// A clock that stands still and remembers the pauses it was asked for.
class PauseRecorder final : public Clock {
public:
    // A fixed time, so no deadline based on the clock is ever reached.
    std::time_t now() const override { return 1700000000; }
    void pause_ms(int ms) override { pauses.push_back(ms); }
    int wait_limit_ms(int) const override { return 0; }
    std::vector<int> pauses;
};

TEST(Loop, PauseOfTheTurnComesFromTheSettingAndFollowsAReload) {
    test::TempDir dir;
    dir.write("tarvo.conf", "*pausa 30\n");
    PauseRecorder clock;
    Server srv(clock, std::make_unique<TableResolver>(), dir.file("tarvo.conf"));
    run_turn(srv);  // settings not loaded yet: the default
    settings_load(srv);
    run_turn(srv);
    dir.write("tarvo.conf", "*pausa 5\n");
    srv.settings.reload_requested = true;
    run_turn(srv);  // the reload comes before the pause
    // Before settings_load the pause is the 100 ms default, and "*pausa 30" gives 30. After the
    // reload to "*pausa 5" the recorded pause is 100, so a setting of 5 is not used as given.
    EXPECT_EQ(clock.pauses, (std::vector<int>{100, 30, 100}));
}

}  // namespace
}  // namespace tarvo
