// The "*metricas" port: its one page, read by the Prometheus project's own
// parser (python3-prometheus-client), with the counts a few users make.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "conn/listeners.h"
#include "http_client.h"
#include "net/socket.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::TestClient;
using test::TestServer;

// Every sample as "name{label="value",...} value", labels sorted, as the
// parser reads them; a parse error is the parser's message.
constexpr const char* kParser = R"(import sys
from prometheus_client.parser import text_string_to_metric_families
for family in text_string_to_metric_families(open(sys.argv[1]).read()):
    for s in family.samples:
        labels = ",".join('%s="%s"' % (k, v) for k, v in sorted(s.labels.items()))
        print("%s%s %g" % (s.name, "{" + labels + "}" if labels else "", s.value))
    print("# %s %s" % (family.name, family.type))
)";

// The body and the script are written into dir and run with stderr joined to stdout. A non-zero
// exit returns one line holding the parser's message; otherwise each output line is returned, with
// no empty line after the final newline.
std::vector<std::string> parsed(const test::TempDir& dir, const std::string& body) {
    dir.write("metrics.txt", body);
    dir.write("parse.py", kParser);
    // Debian's interpreter, where Debian's parser is installed (not one a user put first on PATH).
    const std::string command = "/usr/bin/python3 " + dir.file("parse.py") + " " + dir.file("metrics.txt") + " 2>&1";
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {"popen failed"};
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = ::pclose(p);
    std::vector<std::string> lines;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"parser failed: " + out};
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t nl = out.find('\n', at);
        lines.push_back(out.substr(at, nl - at));
        at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return lines;
}

struct MetricsServer {
    TestServer ts{"*maxconec 10\n*sala3 a0 Esportes\n"};
    int port = 0;
    MetricsServer() {
        // Port 0 lets the system pick a free port, read back from the new listener. The listener
        // is plain and reachable on loopback only.
        EXPECT_EQ(open_listener(ts.srv(), 0, Serves::metrics, tls::Wrap::plain, Reach::loopback), "");
        port = sock::local_port(ts.srv().listeners.back().fd);
    }
    // The client connects from the harness's loopback address. One turn accepts it before the
    // request is sent, and the answer is read until the server closes.
    std::string ask(int to, std::string_view request) {
        TestClient c(to, ts.loopback());
        ts.turn();
        c.send(request);
        return test::until_closed(ts, c);
    }
    std::string body() {
        const std::string answer = ask(port, test::get_request("/metrics"));
        // The version 0.0.4 content type is Prometheus's text exposition format. An answer without
        // a blank line after the headers yields an empty body.
        const std::size_t end = answer.find("\r\n\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n", 0), 0u)
            << answer;
        return end == std::string::npos ? std::string() : answer.substr(end + 4);
    }
};

bool holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(Metrics, ParsedByThePrometheusParserWithTheCountsUsersMade) {
    MetricsServer m;
    test::TempDir dir;
    auto ana = test::telnet_login(m.ts, "ana");
    auto bia = test::telnet_login(m.ts, "bia");
    const auto before = parsed(dir, m.body());
    test::type_line(m.ts, *ana, "oi, bia", "oi, bia\r\n");
    // "/3" moves the second user to room 3, which gives each room one telnet user.
    test::type_line(m.ts, *bia, "/3", "\r\n");
    const auto lines = parsed(dir, m.body());
    for (const char* want : {
             "# tarvo_users gauge",
             "tarvo_users{room=\"0\",transport=\"telnet\"} 1",
             "tarvo_users{room=\"3\",transport=\"telnet\"} 1",
             "tarvo_users{room=\"0\",transport=\"websocket\"} 0",
             "# tarvo_entries counter",
             "tarvo_entries_total{transport=\"telnet\"} 2",
             "tarvo_exits_total{transport=\"telnet\"} 0",
             "tarvo_refusals_total{reason=\"banned\"} 0",
             "tarvo_dropped_deliveries_total 0",
             "# tarvo_turn_seconds histogram",
             "# tarvo_turn_work histogram",
             "# tarvo_password_queue gauge",
             "tarvo_guess_locks{table=\"pair\"} 0",
             "# tarvo_open_files gauge",
         })
        EXPECT_TRUE(holds(lines, want)) << want << "\n" << ::testing::PrintToString(lines);
    // The two lines typed since the first scrape, and no more.
    const auto value_of = [](const std::vector<std::string>& in, const std::string& name) {
        for (const std::string& l : in)
            if (l.rfind(name + " ", 0) == 0) return std::stod(l.substr(name.size() + 1));
        return -1.0;
    };
    // "oi, bia" and "/3" are the two lines typed since the first scrape.
    EXPECT_EQ(value_of(lines, "tarvo_lines_total") - value_of(before, "tarvo_lines_total"), 2.0);
    EXPECT_GT(value_of(lines, "tarvo_deliveries_total"), value_of(before, "tarvo_deliveries_total"));
    // Every turn so far was observed, and counted in the +Inf bucket.
    const auto count = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("tarvo_turn_seconds_count ", 0) == 0; });
    ASSERT_NE(count, lines.end());
    // 25 is the length of "tarvo_turn_seconds_count " including its trailing space, so the rest is
    // the count.
    EXPECT_GT(std::stod(count->substr(25)), 0.0);
    EXPECT_TRUE(holds(lines, "tarvo_turn_seconds_bucket{le=\"+Inf\"} " + count->substr(25)));

    // A departure and a refusal are counted by their kind.
    ana.reset();
    m.ts.turn(5);
    // The remaining user already fills a limit of 1, so the late connection is refused with the
    // user_limit reason.
    m.ts.srv().settings.max_users = 1;
    TestClient late(m.ts.line_port(), m.ts.loopback());
    m.ts.turn(5);
    const auto after = parsed(dir, m.body());
    EXPECT_TRUE(holds(after, "tarvo_exits_total{transport=\"telnet\"} 1")) << ::testing::PrintToString(after);
    EXPECT_TRUE(holds(after, "tarvo_refusals_total{reason=\"user_limit\"} 1")) << ::testing::PrintToString(after);
}

// The metrics port serves its page alone; the chat's ports never serve it.
TEST(Metrics, OnlyItsOwnPortServesIt) {
    MetricsServer m;
    struct Case {
        bool metrics_port;
        std::string request;
        bool served;  // the metrics page; else the page of a path not found
    } cases[] = {
        {true, test::get_request("/metrics"), true},
        {true, test::get_request("/"), false},
        {true, test::get_request("/web"), false},
        {true, test::post_request("/metrics", "a=1"), false},
        {false, test::get_request("/metrics"), false},
    };
    for (const auto& c : cases) {
        // A false metrics_port sends the request to the chat's HTTP port instead.
        const std::string answer = m.ask(c.metrics_port ? m.port : m.ts.http_port(), c.request);
        EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\nContent-Type: text/plain", 0) == 0, c.served) << c.request << answer;
        EXPECT_EQ(answer.find("tarvo_users") != std::string::npos, c.served) << c.request << answer;
        // The not-found text is compared in Latin-1, the encoding the server sends it in.
        EXPECT_EQ(answer.find(test::latin1("Página não encontrada")) != std::string::npos, !c.served)
            << c.request << answer;
    }
}

}  // namespace
}  // namespace tarvo
