// The name-server client against a scripted name server on loopback. Time is
// a test clock: announced waits move it at once, and the reply wait blocks
// for real only up to a cap below one second (the rest of it passes on the
// clock), so a silent server costs at most two real seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "nameserver/nameserver.h"
#include "net/socket.h"

namespace tarvo {
namespace {

// The clock reads this value until a full second of pauses has built up; every run's expected end
// time is this plus whole seconds.
constexpr std::time_t kStart = 1700000000;

// Virtual time moves only through pause_ms, which never sleeps, so announced waits of minutes cost
// no real time and each wait is recorded for the tests to compare.
class TestClock final : public Clock {
public:
    // Milliseconds are truncated to whole seconds: after pauses totalling 900 ms now() is still
    // kStart, and after 1000 ms it is kStart + 1.
    std::time_t now() const override { return kStart + static_cast<std::time_t>(ms_ / 1000); }
    // Only this method moves ms_, and every call is also appended to pauses in call order.
    void pause_ms(int ms) override {
        ms_ += ms;
        pauses.push_back(ms);
    }
    // The client asks this before a real blocking wait: a request of 15000 ms with the default cap
    // comes back as 900, and with a cap of 0 nothing blocks for real.
    int wait_limit_ms(int requested) const override { return std::min(requested, real_cap_ms); }

    // Below one second, so that each real wait that times out moves the clock.
    int real_cap_ms = 900;
    // Each pause_ms argument in milliseconds, in call order; pause_seconds and the tests truncate
    // them to seconds.
    std::vector<int> pauses;

private:
    // Total virtual milliseconds passed, kept as long long so that long runs of pauses cannot
    // overflow an int.
    long long ms_ = 0;
};

// A FILE* whose bytes the test can read back.
class Capture {
public:
    // buf_ and size_ are declared before f_, so they are already initialized when open_memstream
    // takes their addresses; the stream updates both at each flush and at close.
    Capture() : f_(open_memstream(&buf_, &size_)) {}
    // The stream must be closed before its buffer is freed, since until fclose it may still write
    // into or reallocate buf_.
    ~Capture() {
        std::fclose(f_);
        std::free(buf_);
    }
    std::FILE* file() { return f_; }
    // Flushing first makes buf_ and size_ cover everything written so far; size_ excludes the
    // terminating null.
    std::string text() {
        std::fflush(f_);
        return std::string(buf_, size_);
    }

private:
    char* buf_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* f_;
};

// A sentinel answer rather than bytes: respond compares the whole answer against it, so a reply
// whose text equals it can never be sent.
const std::string kHangUp = "<hang up>";

// A name server on a loopback port, served by its own thread, one connection
// at a time. `answer` is asked for each connection's greeting (no line) and
// for each line that the real server answers: commands, the site name and
// ".". Info lines get no answer. It answers the bytes to send (nothing: stay
// silent; kHangUp: close the connection). Every byte received is recorded.
class FakeNameServer {
public:
    using Answer = std::function<std::optional<std::string>(int conn, const std::optional<std::string>& line)>;

    // Listening on port 0 lets the system pick a free port, which local_port reads back for the
    // client; the thread starts last, once listener_ and port_ are set.
    FakeNameServer(std::string site_name, Answer answer)
        : site_name_(std::move(site_name)), answer_(std::move(answer)) {
        auto l = sock::listen_tcp(0, true);
        listener_ = l.fd;
        port_ = sock::local_port(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the listener is closed, so serve never waits on a descriptor
    // that is already gone.
    ~FakeNameServer() {
        stop();
        sock::close_socket(listener_);
    }

    int port() const { return port_; }
    // Bytes received on each connection, in order; call after the client ended.
    std::vector<std::string> sessions() {
        // Joining the server thread orders all of its writes to sessions_ before this read;
        // afterwards no new connection is accepted.
        stop();
        return sessions_;
    }

private:
    // serve checks the flag only when no connection is queued, so the join can take as long as a
    // conversation in progress, up to its 10-second limit.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

    bool wants_answer(const std::string& line) const {
        std::string word = line.substr(0, line.find(' '));
        return word == "register" || word == "remove" || word == "logon" || word == "logoff" ||
               word == "ip" || line == "." || line == site_name_;
    }

    // False when the connection is to be closed.
    bool respond(int fd, const std::optional<std::string>& bytes) {
        // No answer means send nothing and keep the connection open, which is how a silent server
        // is scripted.
        if (!bytes) return true;
        if (*bytes == kHangUp) return false;
        sock::send_some(fd, bytes->data(), bytes->size());
        return true;
    }

    void serve() {
        // Connections still queued when asked to stop are served first: a fast
        // client may have come and gone before this thread looked.
        for (;;) {
            // Polls for a queued connection for at most 20 ms, so the stop flag is seen within one
            // poll once nothing is waiting.
            if (!sock::wait_one(listener_, false, 20)) {
                if (stop_) return;
                continue;
            }
            auto a = sock::accept_conn(listener_);
            if (!a) continue;
            // Connections are numbered from 0 in the order accepted; answers that act differently
            // per connection, such as the back-off reset test, rely on this.
            int conn = static_cast<int>(sessions_.size());
            // The entry exists before the greeting is sent, so a connection on which the client
            // sends nothing is still recorded as an empty string.
            sessions_.emplace_back();
            // The greeting is asked for with no line; if it is a hang-up the conversation is
            // skipped and the socket is closed right away.
            if (respond(a->fd, answer_(conn, std::nullopt))) converse(a->fd, conn);
            sock::close_socket(a->fd);
        }
    }

    // Until the client closes (or a real-time safety limit, should it never).
    void converse(int fd, int conn) {
        // A real-time limit so that a client that never closes cannot keep the server thread, and
        // thus stop, waiting forever.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string pending;
        while (std::chrono::steady_clock::now() < give_up) {
            if (!sock::wait_one(fd, false, 20)) continue;
            char buf[512];
            auto r = sock::recv_some(fd, buf, sizeof buf);
            if (r.status == sock::Io::would_block) continue;
            // Any status other than data or would-block, such as the client closing, ends the
            // conversation.
            if (r.status != sock::Io::ok) return;
            // Every received byte is recorded, including those of info lines that get no answer.
            sessions_[conn].append(buf, r.bytes);
            pending.append(buf, r.bytes);
            // Only CR LF ends a line; a partial line stays in pending until the rest arrives, so
            // replies do not depend on how the client's bytes were split.
            for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                // A hang-up answer closes at once and drops any lines still pending.
                if (wants_answer(line) && !respond(fd, answer_(conn, line))) return;
            }
        }
    }

    std::string site_name_;
    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    // Atomic because the test thread sets it while the server thread reads it.
    std::atomic<bool> stop_{false};
    // Written only by the server thread; read by the test only after stop has joined it.
    std::vector<std::string> sessions_;
    std::thread thread_;
};

// Answers in order from a list, each with CR LF; hangs up when it runs out.
FakeNameServer::Answer scripted(std::vector<std::string> replies) {
    // Shared so that every copy of the returned function consumes one queue: replies run on across
    // connections, so the next connection's greeting takes the next entry.
    auto queue = std::make_shared<std::deque<std::string>>(replies.begin(), replies.end());
    return [queue](int, const std::optional<std::string>&) -> std::optional<std::string> {
        if (queue->empty()) return kHangUp;
        std::string r = queue->front() + "\r\n";
        queue->pop_front();
        return r;
    };
}

// The fixture's clock and captures are shared by every run within one test, so a loop of runs
// keeps advancing the same clock.
class NameServerRun : public ::testing::Test {
protected:
    // run_minutes defaults to -1, the value the wait test marks as not repeating;
    // process_started_at is taken from the fixture clock so a limited run starts with its full
    // minutes left.
    NameServerClient client(int port, int run_minutes = -1, int retry_unit = 5) {
        NameServerClient c;
        // The arguments are host, site id, site name and three info lines; the second info line,
        // "ab", has only two characters and so is never sent.
        ns_copy_keys(c, "127.0.0.1", "site@exemplo.com.br", "Meu Site", "Papo animado", "ab", "Sala 24h");
        c.port = port;
        c.run_minutes = run_minutes;
        c.retry_unit = retry_unit;
        c.process_started_at = clock.now();
        c.out = out.file();
        c.err = err.file();
        return c;
    }
    int run(FakeNameServer& fake, NsMode mode, int run_minutes = -1, int retry_unit = 5) {
        NameServerClient c = client(fake.port(), run_minutes, retry_unit);
        return ns_run(c, mode, clock, log.file());
    }
    // Truncates each pause to whole seconds, e.g. 60000 ms gives 60.
    std::vector<int> pause_seconds() const {
        std::vector<int> s;
        for (int ms : clock.pauses) s.push_back(ms / 1000);
        return s;
    }

    TestClock clock;
    Capture log, out, err;
};

TEST_F(NameServerRun, RegisterOnceSendsNameInfoLinesAndDot) {
    // Four replies: the greeting, the register command, the site name and the final "."; the info
    // lines get none.
    FakeNameServer fake("Meu Site", scripted({"+OK ola", "+OK", "+OK nome", "+OK fim"}));
    EXPECT_EQ(run(fake, NsMode::reg), 0);
    auto s = fake.sessions();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0],
              "register site@exemplo.com.br\r\n"
              "Meu Site\r\n"
              "Papo animado\r\n"
              "Sala 24h\r\n"
              ".\r\n");
    EXPECT_EQ(log.text(), "Conectando em 127.0.0.1\nRegistrar");
    // A single register run never waits, so the clock has not moved.
    EXPECT_EQ(clock.now(), kStart);
}

TEST_F(NameServerRun, InfoLinesOfOneOrTwoCharactersAreNotSent) {
    struct Case {
        std::array<std::string, 3> info;
        std::string after_name;
    };
    // Length counts blanks: two spaces are dropped like an empty line, while three spaces are
    // sent.
    const Case cases[] = {
        {{"", "a", "ab"}, ".\r\n"},
        {{"abc", "", "xy"}, "abc\r\n.\r\n"},
        {{"  ", "uma linha", "   "}, "uma linha\r\n   \r\n.\r\n"},
    };
    for (const auto& tc : cases) {
        FakeNameServer fake("Meu Site", scripted({"+", "+", "+", "+"}));
        NameServerClient c = client(fake.port());
        c.info_lines = tc.info;
        EXPECT_EQ(ns_run(c, NsMode::reg, clock, log.file()), 0);
        EXPECT_EQ(fake.sessions().at(0), "register site@exemplo.com.br\r\nMeu Site\r\n" + tc.after_name);
    }
}

TEST_F(NameServerRun, NegativeAnswersInTheRegisterFlowTryLogon) {
    struct Case {
        const char* what;
        std::vector<std::string> replies;
        std::string sent;
        std::string log;
        int status;
    };
    const std::string reg = "register site@exemplo.com.br\r\n";
    const std::string logon = "logon site@exemplo.com.br\r\n";
    const std::string rest = "Meu Site\r\nPapo animado\r\nSala 24h\r\n.\r\n";
    const std::string head = "Conectando em 127.0.0.1\nRegistrar";
    // The status is 1 only when logon is refused too; an earlier refusal is logged under its own
    // numbered error and the flow falls back to logon on the same connection.
    const Case cases[] = {
        {"register refused, logon accepted", {"+", "-ERR ja existe", "+OK"}, reg + logon,
         head + "Tentando logon", 0},
        {"register and logon refused", {"+", "-ERR ja existe", "-ERR nao"}, reg + logon,
         head + "Tentando logonErro3:  -ERR nao\n", 1},
        {"name refused", {"+", "+", "-nome ruim", "+OK"}, reg + "Meu Site\r\n" + logon,
         head + "Erro1:  -nome ruim\nTentando logon", 0},
        {"info refused, logon refused", {"+", "+", "+", "-info", "-logon"}, reg + rest + logon,
         head + "Erro2:  -info\nTentando logonErro3:  -logon\n", 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Capture case_log;
        FakeNameServer fake("Meu Site", scripted(tc.replies));
        NameServerClient c = client(fake.port());
        EXPECT_EQ(ns_run(c, NsMode::reg, clock, case_log.file()), tc.status);
        auto s = fake.sessions();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0], tc.sent);
        EXPECT_EQ(case_log.text(), tc.log);
    }
}

// Outside a repeating run a refused greeting ends at once: no command is sent and no wait is
// taken.
TEST_F(NameServerRun, NegativeGreetingEndsARunOnceWithStatusOne) {
    FakeNameServer fake("Meu Site", scripted({"-ocupado"}));
    EXPECT_EQ(run(fake, NsMode::reg), 1);
    EXPECT_EQ(fake.sessions(), std::vector<std::string>{""});
    EXPECT_EQ(log.text(), "Conectando em 127.0.0.1\n");
    EXPECT_TRUE(clock.pauses.empty());
}

TEST_F(NameServerRun, NegativeGreetingWhileRepeatingBacksOffDoublingUpToTheRetryUnit) {
    struct Case {
        int run_minutes, retry_unit;
        std::vector<int> waits;
        std::string log;
    };
    const std::string c = "Conectando em 127.0.0.1\n";
    // Back-off starts at 10 seconds and doubles per refused greeting; a run ends when the next
    // wait would reach its limit: with 2 minutes, 10+20+40 = 70 s, and 70+80 = 150 reaches 120.
    const Case cases[] = {
        {2, 5, {10, 20, 40},
         c + "Aguardando 0:10 segundos, 2 minutos restantes" + c + "Aguardando 0:20 segundos, 2 minutos restantes" +
             c + "Aguardando 0:40 segundos, 2 minutos restantes" + c + "Concluido com sucesso\n"},
        // The back-off doubles only up to retry_unit x 60 seconds.
        {5, 1, {10, 20, 40, 60, 60, 60},
         c + "Aguardando 0:10 segundos, 5 minutos restantes" + c + "Aguardando 0:20 segundos, 5 minutos restantes" +
             c + "Aguardando 0:40 segundos, 5 minutos restantes" + c + "Aguardando 1:00 segundos, 4 minutos restantes" +
             c + "Aguardando 1:00 segundos, 3 minutos restantes" + c + "Aguardando 1:00 segundos, 2 minutos restantes" +
             c + "Concluido com sucesso\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.retry_unit);
        TestClock case_clock;
        Capture case_log;
        // Every greeting is refused, so each attempt is a new connection that sends nothing.
        FakeNameServer fake("Meu Site", [](int, const std::optional<std::string>&) { return "-ocupado\r\n"; });
        NameServerClient cl = client(fake.port(), tc.run_minutes, tc.retry_unit);
        EXPECT_EQ(ns_run(cl, NsMode::reg, case_clock, case_log.file()), 0);
        std::vector<int> waits;
        for (int ms : case_clock.pauses) waits.push_back(ms / 1000);
        EXPECT_EQ(waits, tc.waits);
        EXPECT_EQ(case_log.text(), tc.log);
        auto s = fake.sessions();
        // One connection per wait plus the last one, after which the next wait would pass the
        // limit.
        EXPECT_EQ(s.size(), tc.waits.size() + 1);
        for (const auto& bytes : s) EXPECT_EQ(bytes, "");
    }
}

TEST_F(NameServerRun, LimitedRunChecksTheAddressAndEndsWithConcluido) {
    // Register, then check the address on a new connection every 60 seconds;
    // from 300 seconds on the check waits retry_unit minutes, and the wait that
    // would pass the 10-minute mark ends the run.
    FakeNameServer fake("Meu Site", [](int conn, const std::optional<std::string>& line) {
        // rfind at position 0 is a prefix test; the address in the reply matches the client's
        // host, so the check is taken as good.
        if (line && line->rfind("ip ", 0) == 0) return std::string("+OK 127.0.0.1 visto\r\n");
        return std::string("+OK\r\n");
    });
    EXPECT_EQ(run(fake, NsMode::reg, 10), 0);
    auto s = fake.sessions();
    // One registering connection and six checks: after five 60-second waits the elapsed time is
    // 300 s, and the next wait of 5 minutes would reach 600, the limit.
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[0], "register site@exemplo.com.br\r\nMeu Site\r\nPapo animado\r\nSala 24h\r\n.\r\n");
    for (std::size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i], "ip site@exemplo.com.br\r\n");
    EXPECT_EQ(pause_seconds(), (std::vector<int>{60, 60, 60, 60, 60}));
    const std::string c = "Conectando em 127.0.0.1\n";
    // The minutes left read as remaining seconds rounded up: at 60 s elapsed, 540 s left reads 9.
    EXPECT_EQ(log.text(), c + "Registrar" + c + "Aguardando 1:00 segundos, 10 minutos restantes" + c +
                              "Aguardando 1:00 segundos, 9 minutos restantes" + c +
                              "Aguardando 1:00 segundos, 8 minutos restantes" + c +
                              "Aguardando 1:00 segundos, 7 minutos restantes" + c +
                              "Aguardando 1:00 segundos, 6 minutos restantes" + c + "Concluido com sucesso\n");
    // The line ends of the wait announcements go to the console.
    EXPECT_EQ(out.text(), "\n\n\n\n\n");
}

TEST_F(NameServerRun, AddressSeenElsewhereRegistersAgainOnTheSameConnection) {
    int ip_checks = 0;
    // Only the first check reports a different address, which makes the client log the reply as an
    // error and register again; later checks see its own host.
    FakeNameServer fake("Meu Site", [&ip_checks](int, const std::optional<std::string>& line) {
        if (line && line->rfind("ip ", 0) == 0)
            return std::string(++ip_checks == 1 ? "+OK 10.1.2.3\r\n" : "+OK 127.0.0.1\r\n");
        return std::string("+OK\r\n");
    });
    EXPECT_EQ(run(fake, NsMode::reg, 2), 0);
    auto s = fake.sessions();
    ASSERT_EQ(s.size(), 4u);
    const std::string full = "register site@exemplo.com.br\r\nMeu Site\r\nPapo animado\r\nSala 24h\r\n.\r\n";
    const std::string ip = "ip site@exemplo.com.br\r\n";
    EXPECT_EQ(s[0], full);
    EXPECT_EQ(s[1], ip + full);
    // The age fell to 120, so checks come every age/10 seconds on one
    // connection until the wait passes 19 seconds.
    std::string seven;
    for (int i = 0; i < 7; ++i) seven += ip;
    EXPECT_EQ(s[2], seven);
    EXPECT_EQ(s[3], ip);
    // Each interval is a tenth of the growing age: 120 gives 12, 132 gives 13, 145 gives 14, and
    // so on up to 210 giving 21; the sum is 111 s, and the next interval, 23, would pass 120.
    EXPECT_EQ(pause_seconds(), (std::vector<int>{12, 13, 14, 15, 17, 19, 21}));
    std::string text = log.text();
    EXPECT_NE(text.find("Conectando em 127.0.0.1\nErro0:  +OK 10.1.2.3\nRegistrarConectando em 127.0.0.1\n"
                        "Aguardando 0:12 segundos, 2 minutos restantesAguardando 0:13 segundos"),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("Aguardando 0:21 segundos, 1 minutos restantesConectando em 127.0.0.1\n"
                               "Concluido com sucesso\n"))
        << text;
}

TEST_F(NameServerRun, AfterAFailedRegisterFlowTheNextGreetingOnlyReconnects) {
    // Ten replies consumed in order over four connections.
    FakeNameServer fake("Meu Site", scripted({"+", "-ERR", "-ERR",  // register and logon refused
                                              "+",                 // next connection: greeting only
                                              "+", "+", "+", "+",  // registered
                                              "+", "+OK 127.0.0.1"}));
    EXPECT_EQ(run(fake, NsMode::reg, 1), 0);
    auto s = fake.sessions();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], "register site@exemplo.com.br\r\nlogon site@exemplo.com.br\r\n");
    EXPECT_EQ(s[1], "");
    EXPECT_EQ(s[2], "register site@exemplo.com.br\r\nMeu Site\r\nPapo animado\r\nSala 24h\r\n.\r\n");
    EXPECT_EQ(s[3], "ip site@exemplo.com.br\r\n");
    // Only the refused flow causes a wait; the greeting-only connection is followed by the
    // registering one without a pause.
    EXPECT_EQ(pause_seconds(), std::vector<int>{10});
}

TEST_F(NameServerRun, AGoodAddressCheckResetsTheBackOff) {
    FakeNameServer fake("Meu Site", [](int conn, const std::optional<std::string>& line) {
        // Connection 0 is refused (wait 10), connections 1 and 2 register and check (wait 60), and
        // from connection 3 on every greeting is refused, so the back-off starts again at 10.
        if (conn == 0 || conn >= 3) return std::string("-ocupado\r\n");
        if (line && line->rfind("ip ", 0) == 0) return std::string("+OK 127.0.0.1\r\n");
        return std::string("+OK\r\n");
    });
    EXPECT_EQ(run(fake, NsMode::reg, 3), 0);
    EXPECT_EQ(fake.sessions().size(), 7u);
    // 10+60+10+20+40 = 140 s; the next wait, 80, would pass the 180-second limit.
    EXPECT_EQ(pause_seconds(), (std::vector<int>{10, 60, 10, 20, 40}));
}

TEST_F(NameServerRun, SilentServerTimesOutAfterFifteenSecondsAndTheWaitCountsAgainstTheBackOff) {
    // With a cap of 0 no wait blocks for real; the whole 15-second reply wait passes on the clock.
    clock.real_cap_ms = 0;
    FakeNameServer fake("Meu Site", [](int, const std::optional<std::string>&) { return std::nullopt; });
    EXPECT_EQ(run(fake, NsMode::reg, 1), 0);
    EXPECT_EQ(fake.sessions().size(), 3u);
    const std::string c = "Conectando em 127.0.0.1\nErro ao receber mensagem";
    // Back-off 10 is used up by the 15-second wait; 20 leaves 5; 40 leaves 25,
    // which passes the one-minute mark.
    EXPECT_EQ(log.text(), c + c + "Aguardando 0:05 segundos, 1 minutos restantes" + c + "Concluido com sucesso\n");
    // Three 15-second timeouts plus the one 5-second pause: 45 + 5 = 50.
    EXPECT_EQ(clock.now(), kStart + 50);
}

TEST_F(NameServerRun, ReplyReaderLimits) {
    struct Case {
        const char* what;
        std::string answer;  // bytes sent after "logon"
        int real_cap_ms;
        int status;
        std::string log_tail;
        std::time_t elapsed;
    };
    const std::string x195(195, 'x');
    // "+" plus 195 characters plus CR LF is 198 bytes and is accepted; one more character makes
    // 199 and fails; without CR LF the reply wait runs out its 15 seconds on the clock.
    const Case cases[] = {
        {"198 bytes with CR LF fit", "+" + x195 + "\r\n", 900, 0, "Logon", 0},
        {"199 bytes fill the buffer", "+" + x195 + "x\r\n", 900, 1, "LogonErro ao receber mensagem", 0},
        {"no CR LF", "+OK", 500, 1, "LogonErro ao receber mensagem", 15},
        {"hang-up", kHangUp, 900, 1, "LogonErro ao receber mensagem", 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        TestClock case_clock;
        case_clock.real_cap_ms = tc.real_cap_ms;
        Capture case_log;
        // The greeting gets "+OK" and the logon command gets the case's bytes; tc outlives the
        // fake, which is destroyed at the end of each pass.
        FakeNameServer fake("Meu Site", [&tc](int, const std::optional<std::string>& line) {
            return line ? tc.answer : std::string("+OK\r\n");
        });
        NameServerClient c = client(fake.port());
        EXPECT_EQ(ns_run(c, NsMode::logon, case_clock, case_log.file()), tc.status);
        EXPECT_EQ(case_log.text(), "Conectando em 127.0.0.1\n" + tc.log_tail);
        EXPECT_EQ(case_clock.now(), kStart + tc.elapsed);
        EXPECT_EQ(fake.sessions().at(0), "logon site@exemplo.com.br\r\n");
    }
}

TEST_F(NameServerRun, RemoveLogonLogoffAnswerZeroOnlyWhenAccepted) {
    struct Case {
        NsMode mode;
        std::string reply;
        std::string sent;
        std::string log_tail;
        int status;
    };
    // Only replies starting with "+" give 0; an empty reply still arrives as a bare CR LF and is
    // logged as an error with empty text.
    const Case cases[] = {
        {NsMode::unreg, "+OK removido", "remove site@exemplo.com.br\r\n", "Remover", 0},
        {NsMode::unreg, "-ERR desconhecido", "remove site@exemplo.com.br\r\n", "RemoverErro0:  -ERR desconhecido\n", 1},
        {NsMode::logon, "+OK", "logon site@exemplo.com.br\r\n", "Logon", 0},
        {NsMode::logon, "-", "logon site@exemplo.com.br\r\n", "LogonErro0:  -\n", 1},
        {NsMode::logoff, "+OK tchau", "logoff site@exemplo.com.br\r\n", "Logoff", 0},
        {NsMode::logoff, "", "logoff site@exemplo.com.br\r\n", "LogoffErro0:  \n", 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.sent + tc.reply);
        Capture case_log;
        FakeNameServer fake("Meu Site", scripted({"+OK ola", tc.reply}));
        NameServerClient c = client(fake.port());
        EXPECT_EQ(ns_run(c, tc.mode, clock, case_log.file()), tc.status);
        EXPECT_EQ(fake.sessions(), std::vector<std::string>{tc.sent});
        EXPECT_EQ(case_log.text(), "Conectando em 127.0.0.1\n" + tc.log_tail);
    }
}

TEST_F(NameServerRun, UnknownHostAndRefusedConnectionEndEvenARepeatingRun) {
    NameServerClient c = client(1956, 0);
    // An empty host makes the address lookup fail before any connection, and the run ends with
    // status 1.
    c.server_host = "";
    EXPECT_EQ(ns_run(c, NsMode::reg, clock, log.file()), 1);
    EXPECT_EQ(log.text(), "Erro ao obter o endereco\n");

    // A port picked by the system and closed again, so connecting to it is refused; the system's
    // error text goes to err.
    auto l = sock::listen_tcp(0, true);
    int closed_port = sock::local_port(l.fd);
    sock::close_socket(l.fd);
    Capture refused_log;
    NameServerClient r = client(closed_port, 0);
    EXPECT_EQ(ns_run(r, NsMode::reg, clock, refused_log.file()), 1);
    EXPECT_EQ(refused_log.text(), "Conectando em 127.0.0.1\n");
    EXPECT_EQ(err.text(), "Erro ao conectar: Connection refused\n");
}

TEST(NameServerClient, KeysAreCutToTheirSizes) {
    NameServerClient c;
    // Host is cut to 39 characters, site id to 49, site name to 31 and each info line to 79; the
    // short line is kept as given.
    ns_copy_keys(c, std::string(60, 'h'), std::string(70, 'e'), std::string(40, 'n'), std::string(90, '1'),
                 "curta", std::string(80, '3'));
    EXPECT_EQ(c.server_host, std::string(39, 'h'));
    EXPECT_EQ(c.site_id, std::string(49, 'e'));
    EXPECT_EQ(c.site_name, std::string(31, 'n'));
    EXPECT_EQ(c.info_lines[0], std::string(79, '1'));
    EXPECT_EQ(c.info_lines[1], "curta");
    EXPECT_EQ(c.info_lines[2], std::string(79, '3'));
}

TEST(NameServerClient, AgeIsBiasPlusSecondsLimitedToTwentyMinutes) {
    struct Case {
        int bias, seconds, age;
    };
    // The age is bias plus elapsed seconds, held within 0 and 1200: 900 + 400 gives 1200, and 0
    // with -5 seconds gives 0.
    const Case cases[] = {{900, 0, 900}, {900, 299, 1199}, {900, 400, 1200}, {0, 0, 0}, {120, 35, 155}, {0, -5, 0}};
    for (const auto& tc : cases) {
        ManualClock clock;
        NameServerClient c;
        ns_set_age(c, clock, tc.bias);
        clock.advance(tc.seconds);
        EXPECT_EQ(ns_age(c, clock), tc.age) << tc.bias << " " << tc.seconds;
    }
}

TEST(NameServerClient, CheckIntervalAndLoweredAgeFollowTheAge) {
    struct Case {
        int age, interval, lowered;
    };
    // The interval is a tenth of the age below 300 (59 gives 5), 60 seconds from 300 to 1199, and
    // the second argument in minutes from 1200 (7 gives 420); the lowered age is age minus 60 but
    // not below 0 under 300, 120 up to 1199, and 600 at 1200.
    const Case cases[] = {
        {0, 0, 0},        {9, 0, 0},        {59, 5, 0},       {60, 6, 0},       {299, 29, 239},
        {300, 60, 120},   {900, 60, 120},   {1199, 60, 120},  {1200, 420, 600},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(ns_check_interval(tc.age, 7), tc.interval) << tc.age;
        EXPECT_EQ(ns_lowered_age(tc.age), tc.lowered) << tc.age;
    }
}

TEST(NameServerClient, WaitAnnouncesMinutesAndSecondsAndEndsALimitedRun) {
    struct Case {
        int seconds;
        int run_minutes;  // -1: not repeating
        int elapsed;
        std::string log;
        std::optional<int> status;
        int paused_ms;
    };
    // A wait ends a limited run, with status 0 and no pause, when elapsed plus the wait reaches
    // the limit: 589+10 continues, 590+10 ends; a zero wait outside a run announces nothing.
    const Case cases[] = {
        {75, -1, 0, "Aguardando 1:15 segundos", std::nullopt, 75000},
        {5, -1, 0, "Aguardando 0:05 segundos", std::nullopt, 5000},
        {600, 0, 0, "Aguardando 10:00 segundos", std::nullopt, 600000},
        {0, -1, 0, "", std::nullopt, 0},
        {75, 10, 130, "Aguardando 1:15 segundos, 8 minutos restantes", std::nullopt, 75000},
        {10, 10, 589, "Aguardando 0:10 segundos, 1 minutos restantes", std::nullopt, 10000},
        {10, 10, 590, "Concluido com sucesso\n", 0, 0},
        {0, 10, 600, "Concluido com sucesso\n", 0, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.log);
        TestClock clock;
        Capture log, out;
        NameServerClient c;
        c.out = out.file();
        c.run_minutes = tc.run_minutes;
        c.repeat = tc.run_minutes >= 0;
        // Backdating the start makes the client see that many seconds already gone.
        c.process_started_at = clock.now() - tc.elapsed;
        EXPECT_EQ(ns_wait(c, clock, log.file(), tc.seconds), tc.status);
        EXPECT_EQ(log.text(), tc.log);
        // Only an announced wait writes its line end to the console.
        EXPECT_EQ(out.text(), tc.log.starts_with("Aguardando") ? "\n" : "");
        int paused = 0;
        for (int ms : clock.pauses) paused += ms;
        EXPECT_EQ(paused, tc.paused_ms);
    }
}

}  // namespace
}  // namespace tarvo
