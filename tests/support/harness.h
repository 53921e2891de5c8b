// Test support: temporary directories, an in-process server on loopback
// ports driven turn by turn with a manual clock, raw-byte test clients, and a
// runner for the real binary.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "net/resolver.h"
#include "server/server.h"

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

// Which loopback a test server listens on and a test client connects to.
enum class Loopback { ipv4, ipv6 };  // 127.0.0.1 or ::1

// An in-process server whose tarvo.conf holds `conf` (the listener keys are
// not needed: it listens on OS-chosen loopback ports, on ::1 with
// Loopback::ipv6). Time starts at `start` (a fixed local date) and moves only
// through advance(). Both loopback addresses are named "localhost".
class TestServer {
public:
    explicit TestServer(std::string_view conf, std::time_t start = kDefaultStart, Loopback on = Loopback::ipv4);
    ~TestServer();

    static constexpr std::time_t kDefaultStart = 1700000000;  // 2023-11-14 22:13:20 UTC

    Server& srv() { return *srv_; }
    ManualClock& clock() { return clock_; }
    TableResolver& resolver() { return *resolver_; }
    const TempDir& dir() const { return dir_; }
    int line_port() const { return line_port_; }
    int http_port() const { return http_port_; }
    Loopback loopback() const { return on_; }

    // Runs `n` loop turns. Password jobs given to the worker finish just
    // before each turn (its descriptor then wakes the turn), unless held.
    void turn(int n = 1);
    // While held, password jobs wait: a test can keep many of them running.
    void hold_passwords(bool hold) { hold_passwords_ = hold; }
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
    Loopback on_ = Loopback::ipv4;
    bool hold_passwords_ = false;
};

// A raw loopback client. Reads never block for long: the server runs in the
// same thread, so tests alternate server turns and reads.
class TestClient {
public:
    explicit TestClient(int port, Loopback to = Loopback::ipv4);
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
    // Everything sent and received so far, in order, for failure reports.
    const std::string& transcript() const { return transcript_; }

private:
    int fd_ = -1;
    bool eof_ = false;
    bool last_was_sent_ = false;
    std::string transcript_;
};

// A raw IPv4 client bound to its own loopback address (127.x.y.z, in
// network byte order), so that the per-address rules (users per address,
// quick entries, flood scores) leave it alone.
class AddressedClient {
public:
    AddressedClient(int port, std::uint32_t address);
    ~AddressedClient();
    AddressedClient(const AddressedClient&) = delete;
    AddressedClient& operator=(const AddressedClient&) = delete;

    void send(std::string_view bytes);
    // Reads what has arrived; true once everything since the last forget()
    // holds `needle`.
    bool has(std::string_view needle);
    void forget() { seen_.clear(); }

private:
    int fd_ = -1;
    std::string seen_;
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
    std::string err;       // standard error (run_binary_with_input only)
};
RunResult run_binary(const TempDir& dir, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
// The same with `input` on standard input (a pipe, not a terminal) and
// standard error captured.
RunResult run_binary_with_input(const TempDir& dir, const std::vector<std::string>& args, std::string_view input);

// Ports for the real binary. A port picked free can be taken by another
// program before the binary binds it, so the two runners below pick new ports
// and start again whenever the log shows a bind error.
using PortsConf = std::function<std::string(const std::vector<int>& ports)>;
// Runs the binary to its end with tarvo.conf = conf(ports), `count` fresh
// loopback ports per try. For configurations that are refused after some port
// was bound: the answer is the first one whose log shows no bind error.
RunResult run_binary_on_ports(const TempDir& dir, int count, const PortsConf& conf,
                              const std::vector<std::string>& args = {"-papo"});

// A running binary for tests that talk to it (signals, ports).
class BinaryProcess {
public:
    BinaryProcess(const TempDir& dir, const std::vector<std::string>& args);
    ~BinaryProcess();  // kills and reaps it if it still runs
    BinaryProcess(const BinaryProcess&) = delete;
    BinaryProcess& operator=(const BinaryProcess&) = delete;
    int pid() const { return pid_; }
    // Waits for the exit; -1 on time-out (it is then killed) or signal.
    int wait(std::chrono::milliseconds timeout);
    // The exit status once it has ended (reaped), nothing while it runs.
    std::optional<int> ended();
    void signal(int sig);

private:
    int pid_ = -1;
};

// The real binary serving on a line port and an HTTP port of its own:
// tarvo.conf = "*porta L\n*hporta H\n" + conf_rest. The constructor returns
// once the log reports a successful start (it throws, with the log, when the
// start fails for another reason than a taken port). The destructor kills and
// reaps it; when the test has failed it first prints the server's log and
// every client's transcript.
class ServingBinary {
public:
    explicit ServingBinary(const TempDir& dir, std::string_view conf_rest = "",
                           const std::vector<std::string>& args = {"-papo"});
    ~ServingBinary();
    ServingBinary(const ServingBinary&) = delete;
    ServingBinary& operator=(const ServingBinary&) = delete;

    int line_port() const { return line_port_; }
    int http_port() const { return http_port_; }
    int pid() const { return process_->pid(); }
    // The two port keys, for tests that rewrite tarvo.conf.
    std::string conf_head() const;
    std::string log() const { return dir_.read("tarvo-Win-debug.log"); }
    // A client of one of its ports, kept for the failure report.
    TestClient& connect(int port, Loopback to = Loopback::ipv4);
    int wait(std::chrono::milliseconds timeout) { return process_->wait(timeout); }
    void signal(int sig) { process_->signal(sig); }

private:
    const TempDir& dir_;
    int line_port_ = 0;
    int http_port_ = 0;
    std::unique_ptr<BinaryProcess> process_;
    std::vector<std::unique_ptr<TestClient>> clients_;
};

// Reads from `c` until `needle` has arrived, the server closed, or `limit`
// passed (a generous limit: the binary may run under sanitizers on a loaded
// machine). Answers everything read.
std::string read_until(TestClient& c, std::string_view needle,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

// The open-file limit (soft and hard) of the binaries started from now on;
// 0 leaves them the test's own. Such a binary may not raise it again, even
// when the tests run as root.
void limit_child_files(int limit);

// A free loopback TCP port (bound and released: nothing keeps it free).
int free_port();
// Bytes as a reader of a test log wants them: ISO-8859-1 letters as UTF-8,
// other control bytes than line ends escaped.
std::string printable(std::string_view bytes);
// ISO-8859-1 byte text of a UTF-8 literal written in a test.
std::string latin1(std::string_view utf8);

}  // namespace tarvo::test
