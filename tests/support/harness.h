// Test support: temporary directories, an in-process server on loopback
// ports driven turn by turn with a manual clock, raw-byte test clients, and a
// runner for the real binary.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/server.h"
#include "net/resolver.h"

namespace tarvo::test {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }
    void write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;  // empty when missing
    bool exists(std::string_view name) const;

private:
    std::string path_;
};

// An in-process server whose tarvo.conf holds `conf` (the listener keys are
// not needed: it listens on OS-chosen loopback ports). Time starts at
// `start` (a fixed local date) and moves only through advance().
class TestServer {
public:
    explicit TestServer(std::string_view conf, std::time_t start = kDefaultStart);
    ~TestServer();

    static constexpr std::time_t kDefaultStart = 1700000000;  // 2023-11-14 22:13:20 UTC

    Server& srv() { return *srv_; }
    ManualClock& clock() { return clock_; }
    TableResolver& resolver() { return *resolver_; }
    const TempDir& dir() const { return dir_; }
    int line_port() const { return line_port_; }
    int http_port() const { return http_port_; }

    // Runs `n` loop turns.
    void turn(int n = 1);
    void advance(std::time_t seconds) { clock_.advance(seconds); }
    // Advances time one second at a time, running a turn after each step.
    void advance_turns(std::time_t seconds);

private:
    TempDir dir_;
    ManualClock clock_;
    TableResolver* resolver_ = nullptr;
    std::unique_ptr<Server> srv_;
    int line_port_ = 0;
    int http_port_ = 0;
};

// A raw loopback client. Reads never block for long: the server runs in the
// same thread, so tests alternate server turns and reads.
class TestClient {
public:
    explicit TestClient(int port);
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    void send(std::string_view bytes);
    // Every byte available now (waits up to `first_ms` for the first one).
    std::string take(int first_ms = 200);
    // Runs server turns until `needle` has arrived (or max_turns and at least
    // a second have passed); answers
    // everything received, needle included, and keeps nothing back.
    std::string take_until(TestServer& ts, std::string_view needle, int max_turns = 20);
    // True when the server has closed the connection (after draining).
    bool closed(int wait_ms = 50);
    // True once a read has seen the server close (reads nothing itself).
    bool saw_close() const { return eof_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool eof_ = false;
};

// A line-mode user brought into the chat: connects, answers the Telnet
// prompt, waits out the greeting and enters with `nick`, then lets 30 seconds
// pass (flood score and replay window back to rest). Transcript bytes so far
// are discarded.
std::unique_ptr<TestClient> telnet_login(TestServer& ts, std::string_view nick);

// A Telnet client left at the nickname prompt. `quiet` seconds pass first so
// that the address's quick-entry rule and flood score do not interfere.
std::unique_ptr<TestClient> telnet_at_prompt(TestServer& ts, std::time_t quiet = 11);
// Sends one line after `pause` seconds and answers what arrived up to `needle`.
std::string type_line(TestServer& ts, TestClient& c, std::string_view line, std::string_view needle,
                      std::time_t pause = 3);

// The real binary, run with argv[0] = dir/tarvo so that it finds
// dir/tarvo.conf, and its working directory = dir.
struct RunResult {
    int exit_status = -1;  // -1 when killed by a signal or timed out
    std::string out;       // standard output
    std::string log;       // tarvo-Win-debug.log in dir
};
RunResult run_binary(const TempDir& dir, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A running binary for tests that talk to it (signals, ports).
class BinaryProcess {
public:
    BinaryProcess(const TempDir& dir, const std::vector<std::string>& args);
    ~BinaryProcess();
    int pid() const { return pid_; }
    // Waits for the exit; -1 on time-out or signal.
    int wait(std::chrono::milliseconds timeout);
    void signal(int sig);

private:
    int pid_ = -1;
};

// A free loopback TCP port (bound and released).
int free_port();
// ISO-8859-1 byte text of a UTF-8 literal written in a test.
std::string latin1(std::string_view utf8);

}  // namespace tarvo::test
