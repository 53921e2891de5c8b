// The activity log: the lines an operator reads in the journal for a join,
// a kick, a reload and a departure; "*log 0" silences them; a start-up error
// of the real binary names its port on standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "core/activity.h"
#include "server/loop.h"
#include "http_client.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::latin1;
using test::TestClient;
using test::TestServer;

constexpr const char* kConf = "*maxconec 10\nbia Bia 5 senha1 14/11/2023\n";

// Captures the server's activity lines.
struct Captured {
    explicit Captured(TestServer& ts) {
        ts.srv().activity_sink = [this](std::string_view line) { lines.emplace_back(line); };
    }
    // The lines without their time stamps, which are checked once below.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& l : lines) out.push_back(l.size() > 26 ? l.substr(26) : l);
        return out;
    }
    std::vector<std::string> lines;
};

std::string stamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::string out(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm));
    return out.insert(out.size() - 2, ":") + " ";
}

TEST(ActivityLog, JoinKickReloadAndDeparture) {
    TestServer ts(kConf);
    Captured log(ts);
    auto ana = test::telnet_login(ts, "ana");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.events()[0], "enter ana from 127.0.0.1 (telnet, room 0)\n");
    EXPECT_TRUE(std::regex_match(log.lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d enter .*\n)")));

    // A nickname with accents is written as UTF-8; the password never.
    auto bia = test::telnet_at_prompt(ts);
    test::type_line(ts, *bia, "bia senha1", "(op5)\r\n");
    EXPECT_EQ(log.events().back(), "enter bia (op5) from 127.0.0.1 (telnet, room 0)\n");
    ana->take_until(ts, "(op5)\r\n");
    test::type_line(ts, *ana, latin1("/nome Anã"), "\r\n");
    EXPECT_EQ(log.events().back(), "nickname ana -> An\xC3\xA3 from 127.0.0.1\n");

    log.lines.clear();
    test::type_line(ts, *bia, latin1("/anã+chutar"), "\r\n");
    const std::time_t kicked_at = ts.clock().now();
    ts.turn(2);  // housekeeping removes the kicked user
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], stamp(kicked_at) + "kick An\xC3\xA3 by bia (op5) from 127.0.0.1\n");
    EXPECT_EQ(log.events()[1], "leave An\xC3\xA3 from 127.0.0.1\n");

    log.lines.clear();
    test::type_line(ts, *bia, "/update", "atualizado\r\n");
    ts.turn();
    EXPECT_EQ(log.events(), (std::vector<std::string>{"reload asked by bia (op5) from 127.0.0.1\n",
                                                      "reload of " + ts.srv().config_path + " done\n"}));

    // A reload that cannot read the file says so.
    log.lines.clear();
    const std::string conf = ts.dir().read("tarvo.conf");
    std::remove(ts.srv().config_path.c_str());
    test::type_line(ts, *bia, "/update", "atualizado\r\n");
    ts.turn();
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.events()[1], "reload failed: " + ts.srv().config_path +
                                   " could not be read; settings fell back to their defaults\n");
    ts.dir().write("tarvo.conf", conf);
}

TEST(ActivityLog, OperatorActionsNameWhoDidThem) {
    TestServer ts(std::string(kConf) + "rui Rui 0 senha2 14/11/2023\n");
    Captured log(ts);
    auto bia = test::telnet_at_prompt(ts);
    test::type_line(ts, *bia, "bia senha1", "(op5)\r\n");
    auto rui = test::telnet_at_prompt(ts);
    test::type_line(ts, *rui, "rui senha2", "(op0)\r\n");
    auto caio = test::telnet_login(ts, "caio");
    log.lines.clear();
    test::type_line(ts, *bia, "/caio+banir 5", "\r\n");
    ts.turn(2);
    rui->take(50);
    test::type_line(ts, *rui, "/terminar", "1 minuto\r\n");
    test::type_line(ts, *rui, "/terminar", "abortada\r\n");
    const std::vector<std::string> want = {
        "ban caio at 127.0.0.1 for 5 min by bia (op5) from 127.0.0.1\n",
        "leave caio from 127.0.0.1\n",
        "shutdown in 1 minute scheduled by rui (op0) from 127.0.0.1\n",
        "shutdown cancelled by rui (op0) from 127.0.0.1\n",
    };
    EXPECT_EQ(log.events(), want);
}

// A registered nickname refused for its password on "/mens.html" is logged
// with the address (never the password); the users still connected at a
// shutdown get their leave lines.
TEST(ActivityLog, WrongPasswordsAndLeavesAtShutdown) {
    TestServer ts(kConf);
    Captured log(ts);
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_at_prompt(ts);
    test::type_line(ts, *bia, "bia senha1", "(op5)\r\n");
    log.lines.clear();
    test::ask(ts, test::post_request("/mens.html", "nome=bia&senha=errada3&msg=oi"));
    test::ask(ts, test::post_request("/mens.html", "nome=bia&senha=senha1&msg=oi"));
    test::ask(ts, test::post_request("/mens.html", "nome=ana&senha=qualquer&msg=oi"));  // not registered
    ana->take_until(ts, "oi\r\n");
    server_exit(ts.srv(), 0);
    EXPECT_EQ(log.events(), (std::vector<std::string>{
                                "wrong password for bia from 127.0.0.1 (/mens.html)\n",
                                "leave ana from 127.0.0.1\n",
                                "leave bia (op5) from 127.0.0.1\n",
                            }));
    EXPECT_TRUE(ts.srv().users.empty());
}

// The same at login and at a nickname change; a name typed without a
// password is only the usual question, not a wrong password.
TEST(ActivityLog, WrongPasswordAtLoginAndNicknameChange) {
    TestServer ts(kConf);
    Captured log(ts);
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_at_prompt(ts);
    log.lines.clear();
    test::type_line(ts, *bia, "bia errada1", "\r\n");
    test::type_line(ts, *bia, "bia", "\r\n");  // no password typed: nothing to log
    test::type_line(ts, *ana, "/nome bia outra2", "\r\n");
    EXPECT_EQ(log.events(), (std::vector<std::string>{"wrong password for bia from 127.0.0.1 (login)\n",
                                                      "wrong password for bia from 127.0.0.1 (/nome)\n"}));
}

TEST(ActivityLog, SettingZeroSilencesIt) {
    TestServer ts(std::string(kConf) + "*log 0\n");
    Captured log(ts);
    auto ana = test::telnet_login(ts, "ana");
    auto bia = test::telnet_at_prompt(ts);
    test::type_line(ts, *bia, "bia senha1", "(op5)\r\n");
    test::type_line(ts, *bia, "/ana+chutar", "\r\n");
    test::type_line(ts, *bia, "/update", "atualizado\r\n");
    ts.turn(2);
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST(ActivityLog, LinesAreUtf8WithoutControls) {
    struct Case {
        std::string event;
        std::string written;
    } cases[] = {
        {"enter Jo\xE3o", "enter Jo\xC3\xA3o\n"},
        {"a\x01" "b\x1B[2Jc\x7F\x9B" "d\r\ne", "ab[2Jcde\n"},
        {"\xFF\xA0", "\xC3\xBF\xC2\xA0\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(activity_text(c.event), c.written) << c.event;
}

// The real binary: a port it cannot open is named on standard error, while
// the start-up log keeps its own text.
TEST(ActivityLog, StartUpErrorNamesThePortOnStandardError) {
    test::TempDir dir;
    // Both ports are the same one: the line port opens and the HTTP port
    // meets it taken. Another program may take the free port first; then
    // the line port fails instead, and the run is tried on a new port.
    int port = 0;
    std::string err;
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = test::free_port();
        dir.write("tarvo.conf", "*porta " + std::to_string(port) + "\n*hporta " + std::to_string(port) + "\n");
        const std::string command = "cd '" + dir.path() + "' && exec -a '" + dir.file("tarvo") + "' '" TARVO_BINARY
                                    "' -papo >/dev/null 2>'" + dir.file("stderr") + "'";
        const int status = std::system(("bash -c \"" + command + "\"").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        err = dir.read("stderr");
        if (err.find(" listening on port " + std::to_string(port) + " ") != std::string::npos) break;
    }
    EXPECT_NE(err.find("tarvo: port " + std::to_string(port) + ": Erro em bind(): Address already in use\n"),
              std::string::npos) << err;
    EXPECT_EQ(dir.read("tarvo-Win-debug.log"), "Erro em bind(): Address already in use");
    // The line port was opened first.
    EXPECT_NE(err.find(" listening on port " + std::to_string(port) + " (telnet and quendil)\n"), std::string::npos)
        << err;
}

// Ports open only at start: a reload that asks for others says which key
// waits for a restart (the server here listens on ports of its own choosing).
TEST(ActivityLog, ReloadSaysWhichPortsWaitForARestart) {
    struct Case {
        std::string conf;
        std::vector<std::string> notices;
    } cases[] = {
        {"", {}},
        {"*porta 1 2\n*hporta 3\n",
         {"reload: *porta 1 2 not applied: rein\xC3\xAD" "cio necess\xC3\xA1rio\n",
          "reload: *hporta 3 not applied: rein\xC3\xAD" "cio necess\xC3\xA1rio\n"}},
        {"*htlsporta 8443\n*metricas 9464\n",
         {"reload: *htlsporta 8443 not applied: rein\xC3\xAD" "cio necess\xC3\xA1rio\n",
          "reload: *metricas 9464 not applied: rein\xC3\xAD" "cio necess\xC3\xA1rio\n"}},
    };
    for (const auto& c : cases) {
        TestServer ts(kConf);
        Captured log(ts);
        ts.dir().write("tarvo.conf", std::string(kConf) + c.conf);
        ts.srv().settings.reload_requested = true;
        ts.turn();
        std::vector<std::string> notices;
        for (const std::string& e : log.events())
            if (e.rfind("reload: ", 0) == 0) notices.push_back(e);
        EXPECT_EQ(notices, c.notices) << c.conf;
    }
}

}  // namespace
}  // namespace tarvo
