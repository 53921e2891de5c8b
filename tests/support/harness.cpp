/*
 * Supports the tests in two ways: it runs the server in-process, and it runs the built binary as a
 * child process. TestServer owns a Server with a test clock, a table resolver, a config file in a
 * TempDir and two loopback listeners on ports the kernel picks; tests move it forward with turn()
 * and advance_turns(). TestClient talks to those ports over real sockets and keeps a transcript of
 * everything it sent and received. take_until runs server turns between reads, so a client and the
 * in-process server take turns on one thread. For the binary, spawn forks and execs it inside a
 * TempDir, and run_binary, BinaryProcess and ServingBinary collect its output and log;
 * ServingBinary retries with new ports when the log shows a bind clash. g_child_file_limit, set by
 * limit_child_files, applies to every later spawn.
 */
#include "support/harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <linux/capability.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "commands/commands.h"
#include "core/settings.h"
#include "net/socket.h"
#include "server/loop.h"

namespace tarvo::test {

namespace fs = std::filesystem;

// A Server hands the command words to the nickname rules; the tests of those
// rules alone build none.
const bool kCommandWordsReserved = (reserve_command_words(), true);

// mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not a
// string literal.
TempDir::TempDir() {
    char tmpl[] = "/tmp/tarvo-test-XXXXXX";
    const char* p = ::mkdtemp(tmpl);
    if (!p) throw std::runtime_error("mkdtemp failed");
    path_ = p;
}

// The error_code overload keeps a failed removal from throwing out of a destructor; the directory
// is then simply left behind.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Truncates any earlier contents; a failed open or write goes unreported.
void TempDir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string, because inserting an empty or failed streambuf leaves
// ss empty; run_binary relies on this when the binary wrote no log.
std::string TempDir::read(std::string_view name) const {
    std::ifstream f(file(name), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TempDir::exists(std::string_view name) const { return fs::exists(file(name)); }

// The config is written before the Server is built, because the Server receives its path; the
// listeners are added last, with port 0 so the kernel picks free ports, which are then read back.
TestServer::TestServer(std::string_view conf, std::time_t start, Loopback on) : clock_(start), on_(on) {
    // The program ignores SIGPIPE from its start (a TLS write to a peer that
    // hung up raises it); the in-process server must too.
    ::signal(SIGPIPE, SIG_IGN);
    // Fixed local time zone so dates in tests are predictable.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    dir_.write("tarvo.conf", conf);
    auto resolver = std::make_unique<TableResolver>();
    // The raw pointer is taken before ownership moves into the Server, so tests can add names to
    // the table later.
    resolver_ = resolver.get();
    // Both loopback addresses resolve to the same name, so IPv4 and IPv6 clients see identical
    // host text.
    resolver_->names[htonl(INADDR_LOOPBACK)] = "localhost";
    resolver_->names[*parse_address("::1")] = "localhost";
    srv_ = std::make_unique<Server>(clock_, std::move(resolver), dir_.file("tarvo.conf"));
    srv_->passwords.set_cost(kCheapCost);
    settings_load(*srv_);
    const auto stack = on == Loopback::ipv6 ? sock::Stack::ipv6 : sock::Stack::ipv4;
    auto line = sock::listen_tcp(0, true, stack);
    auto http = sock::listen_tcp(0, true, stack);
    if (line.fd < 0 || http.fd < 0) throw std::runtime_error("cannot listen on loopback");
    line_port_ = sock::local_port(line.fd);
    http_port_ = sock::local_port(http.fd);
    srv_->listeners.push_back({line.fd, line_port_, Serves::lines, tls::Wrap::plain});
    srv_->listeners.push_back({http.fd, http_port_, Serves::http, tls::Wrap::plain});
}

TestServer::~TestServer() = default;

// Stops early once the server has set exit_status. Password work steps once before each loop turn
// unless hold_passwords_ keeps it pending.
void TestServer::turn(int n) {
    for (int i = 0; i < n && !srv_->exit_status; ++i) {
        if (!hold_passwords_) srv_->passwords.step();
        run_turn(*srv_);
    }
}

// One second at a time, with a turn after each, so timers fire in order: seconds = 3 gives three
// ticks and three turns.
void TestServer::advance_turns(std::time_t seconds) {
    for (std::time_t i = 0; i < seconds; ++i) {
        clock_.advance(1);
        turn();
    }
}

// A blocking connect to the loopback port of the chosen family; a failure throws instead of
// leaving a half-made client.
TestClient::TestClient(int port, Loopback to) {
    fd_ = ::socket(to == Loopback::ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (to == Loopback::ipv6) {
        auto& a = reinterpret_cast<sockaddr_in6&>(storage);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<uint16_t>(port));
        a.sin6_addr = in6addr_loopback;
        len = sizeof a;
    } else {
        auto& a = reinterpret_cast<sockaddr_in&>(storage);
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof a;
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&storage), len) != 0) {
        // errno is saved first because close can overwrite it; fd_ is set to -1 so the destructor
        // does not close it twice.
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw std::runtime_error("connect to port " + std::to_string(port) + ": " + std::strerror(error));
    }
}

TestClient::~TestClient() {
    if (fd_ >= 0) ::close(fd_);
}

// The transcript puts each send on its own line, prefixed "[sent] "; last_was_sent_ makes take add
// a "[received]" header before the next bytes that arrive.
void TestClient::send(std::string_view bytes) {
    if (!transcript_.empty() && transcript_.back() != '\n') transcript_ += '\n';
    transcript_ += "[sent] ";
    transcript_.append(bytes);
    if (transcript_.back() != '\n') transcript_ += '\n';
    last_was_sent_ = true;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a short write loops to send the
        // rest.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // the server closed: later reads will tell
        }
        done += static_cast<std::size_t>(n);
    }
}

// The first poll waits first_ms and each later one waits 20 ms, so a burst is gathered whole and
// the call returns once the socket has been quiet for 20 ms. With first_ms = 0 it returns only
// what has already arrived. A zero-byte read sets eof_; other errors just end the read.
std::string TestClient::take(int first_ms) {
    std::string out;
    int wait = first_ms;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait) <= 0) break;
        char buf[8192];
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) {
            if (n == 0) eof_ = true;
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
        if (last_was_sent_) transcript_ += "[received]\n";
        last_was_sent_ = false;
        transcript_.append(buf, static_cast<std::size_t>(n));
        wait = 20;
    }
    return out;
}

// Returns every byte it gathered, which can run past the needle. Stopping needs the needle or EOF;
// giving up needs both max_turns turns and the one-second deadline. With max_turns = 5 and the
// needle arriving after the third turn, it returns after three turns.
std::string TestClient::take_until(TestServer& ts, std::string_view needle, int max_turns) {
    // At least max_turns turns, and on a loaded machine (sanitizers, parallel
    // tests) more turns until a second has passed: loopback bytes can lag.
    std::string out = take(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int i = 0; out.find(needle) == std::string::npos && !eof_; ++i) {
        if (i >= max_turns && std::chrono::steady_clock::now() > deadline) break;
        ts.turn();
        out += take(10);
    }
    return out;
}

// Reads for wait_ms only when EOF has not been seen yet; any bytes read are dropped from the
// return value but kept in the transcript.
bool TestClient::closed(int wait_ms) {
    if (eof_) return true;
    take(wait_ms);
    return eof_;
}

// Steps through the line client's start: the ENTER prompt, a CRLF, the next line, then the
// nickname, and waits for the entry text. Each take_until is bounded to five turns.
std::unique_ptr<TestClient> telnet_login(TestServer& ts, std::string_view nick) {
    auto c = std::make_unique<TestClient>(ts.line_port(), ts.loopback());
    c->take_until(ts, "ENTER\r\n", 5);
    c->send("\r\n");
    ts.turn();
    ts.advance(2);
    c->take_until(ts, "\r\n", 5);
    ts.turn(2);
    c->take(20);
    c->send(std::string(nick) + "\r\n");
    c->take_until(ts, "Entra na conversa", 5);
    // Let the address's flood score decay and the replay window pass, so the
    // test starts from a quiet user.
    ts.advance(30);
    ts.turn();
    c->take(50);
    return c;
}

// The clock moves quiet seconds before the connection is made; the client is then taken through
// ENTER and stopped where the prompt ending in ?n has arrived.
std::unique_ptr<TestClient> telnet_at_prompt(TestServer& ts, std::time_t quiet) {
    ts.advance(quiet);
    auto c = std::make_unique<TestClient>(ts.line_port(), ts.loopback());
    c->take_until(ts, "ENTER\r\n");
    c->send("\r\n");
    c->take_until(ts, "escrever\r\n");
    ts.advance(2);
    c->take_until(ts, "?n\r\n");
    return c;
}

// pause seconds pass before the line is sent with CRLF appended; the result is everything read up
// to and including the needle.
std::string type_line(TestServer& ts, TestClient& c, std::string_view line, std::string_view needle,
                      std::time_t pause) {
    ts.advance(pause);
    c.send(std::string(line) + "\r\n");
    return c.take_until(ts, needle);
}

namespace {

// Blocks until every writer of the pipe has closed it, which is why callers close their own write
// ends before reading.
std::string read_all_fd(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Standard output to out_fd; standard input from in_fd (else /dev/null);
// standard error to err_fd (else inherited).
int g_child_file_limit = 0;

// In the child, the file limit is set first, then the working directory becomes dir, so the config
// and log paths are relative to it. Exit codes 126 and 127 report a failed setup step. argv[0]
// names dir/tarvo even though TARVO_BINARY is what runs, and args is copied because execv wants
// mutable char pointers.
int spawn(const TempDir& dir, const std::vector<std::string>& args, int out_fd, int in_fd = -1, int err_fd = -1) {
    int pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        if (g_child_file_limit > 0) {
            // Without this capability not even root may raise the hard limit.
            ::prctl(PR_CAPBSET_DROP, CAP_SYS_RESOURCE, 0, 0, 0);
            // The soft and hard limits are equal, so the child cannot raise its soft limit either.
            const rlimit lim{static_cast<rlim_t>(g_child_file_limit), static_cast<rlim_t>(g_child_file_limit)};
            if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) _exit(126);
        }
        if (::chdir(dir.path().c_str()) != 0) _exit(127);
        if (out_fd >= 0) {
            ::dup2(out_fd, 1);
            ::close(out_fd);
        }
        // err_fd is not closed here: the callers' pipe ends carry O_CLOEXEC and close at exec,
        // leaving only the copy on 2.
        if (err_fd >= 0) ::dup2(err_fd, 2);
        // With no in_fd the child reads /dev/null, so a binary that reads standard input sees EOF
        // at once and does not wait on the test's terminal.
        int devnull = in_fd >= 0 ? in_fd : ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        std::string argv0 = dir.file("tarvo");
        std::vector<char*> argv;
        argv.push_back(argv0.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(TARVO_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

// A child killed by a signal, including one killed on timeout, maps to -1, as does a waitpid
// error.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Polls every 10 ms. On timeout the child is killed and reaped, so no zombie remains, and -1 is
// returned.
int wait_pid(int pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        int r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return exit_status(status);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The log line of a bind that met a port someone else holds.
constexpr std::string_view kPortTaken = "Erro em bind(): Address already in use";
// The log line that ServingBinary waits for before a test may connect.
constexpr std::string_view kStarted = "Bate-papo inicializado com sucesso";
// New ports per start at most this many times: a taken port is rare, twenty
// in a row means something else is wrong.
constexpr int kPortTries = 20;
// A start under sanitizers on a loaded machine can take seconds.
constexpr auto kStartLimit = std::chrono::seconds(60);

// `count` distinct free loopback ports: all held until the last is picked.
std::vector<int> free_ports(int count) {
    // Every socket is kept open until all are picked, so the kernel cannot hand back the same port
    // twice. After they close, another process can take a port, which is why callers retry on
    // kPortTaken.
    std::vector<int> fds;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        auto l = sock::listen_tcp(0, true);
        if (l.fd < 0) break;
        fds.push_back(l.fd);
        ports.push_back(sock::local_port(l.fd));
    }
    for (int fd : fds) sock::close_socket(fd);
    if (static_cast<int>(ports.size()) != count) throw std::runtime_error("cannot listen on loopback");
    return ports;
}

}  // namespace

// A reader thread drains the pipe while the child runs, so a full pipe cannot stall the child
// before wait_pid returns. The parent's write end is closed first so that the reader sees EOF when
// the child exits.
RunResult run_binary(const TempDir& dir, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout) {
    int pipefd[2];
    // O_CLOEXEC keeps the read end from surviving into the exec'd binary; the child's own copy of
    // the write end is made by dup2 and stays open.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int pid = -1;
    try {
        pid = spawn(dir, args, pipefd[1]);
    } catch (...) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        throw;
    }
    ::close(pipefd[1]);
    RunResult r;
    std::thread reader([&] { r.out = read_all_fd(pipefd[0]); });
    r.exit_status = wait_pid(pid, timeout);
    reader.join();
    ::close(pipefd[0]);
    r.log = dir.read("tarvo-Win-debug.log");
    return r;
}

RunResult run_binary_with_input(const TempDir& dir, const std::vector<std::string>& args, std::string_view input) {
    // The binary may end before reading its input: a write must not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    // stdout is read on this thread and stderr on its own thread, so neither pipe fills and blocks
    // the child. The writer closes in[1] when it finishes, so the child sees the end of its input.
    int out[2], err[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const int pid = spawn(dir, args, out[1], in[0], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    RunResult r;
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(in[1]);
    });
    std::thread err_reader([&] { r.err = read_all_fd(err[0]); });
    r.out = read_all_fd(out[0]);
    // The limit here is fixed at 60 seconds; on timeout exit_status is -1.
    r.exit_status = wait_pid(pid, std::chrono::seconds(60));
    writer.join();
    err_reader.join();
    ::close(out[0]);
    ::close(err[0]);
    r.log = dir.read("tarvo-Win-debug.log");
    return r;
}

// conf turns the fresh ports into config text. After kPortTries attempts the last result is
// returned, even if its log still shows a taken port.
RunResult run_binary_on_ports(const TempDir& dir, int count, const PortsConf& conf,
                              const std::vector<std::string>& args) {
    RunResult r;
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
        dir.write("tarvo.conf", conf(free_ports(count)));
        r = run_binary(dir, args);
        if (r.log.find(kPortTaken) == std::string::npos) break;
    }
    return r;
}

// Standard output goes to /dev/null; if that cannot be opened, devnull is -1 and the child keeps
// the test's stdout. Either way the parent's copy is closed after the fork.
BinaryProcess::BinaryProcess(const TempDir& dir, const std::vector<std::string>& args) {
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    try {
        pid_ = spawn(dir, args, devnull);
    } catch (...) {
        if (devnull >= 0) ::close(devnull);
        throw;
    }
    if (devnull >= 0) ::close(devnull);
}

// Kills and reaps unconditionally, unless wait or ended has already reaped the child and set pid_
// to -1.
BinaryProcess::~BinaryProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// pid_ is cleared even on timeout, because wait_pid has by then either reaped the child or killed
// and reaped it.
int BinaryProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    int r = wait_pid(pid_, timeout);
    pid_ = -1;
    return r;
}

// nullopt means still running. Once reaped, later calls return -1 rather than the exit status seen
// the first time.
std::optional<int> BinaryProcess::ended() {
    if (pid_ <= 0) return -1;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    return exit_status(status);
}

void BinaryProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

// Each attempt takes two fresh ports, writes the config with conf_head first and removes the old
// log, so text from an earlier attempt cannot match. It then polls the log every 20 ms. An exit
// whose log shows a taken port leads to new ports; any other exit, or kStartLimit passing, throws
// with the log attached.
ServingBinary::ServingBinary(const TempDir& dir, std::string_view conf_rest, const std::vector<std::string>& args)
    : dir_(dir) {
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
        auto ports = free_ports(2);
        line_port_ = ports[0];
        http_port_ = ports[1];
        dir.write("tarvo.conf", conf_head() + std::string(conf_rest));
        std::error_code ec;
        fs::remove(dir.file("tarvo-Win-debug.log"), ec);
        process_ = std::make_unique<BinaryProcess>(dir, args);
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        for (;;) {
            if (log().find(kStarted) != std::string::npos) return;
            if (auto status = process_->ended()) {
                std::string text = log();
                if (text.find(kPortTaken) != std::string::npos) break;  // new ports
                throw std::runtime_error("the server did not start (exit status " + std::to_string(*status) +
                                         "); its log:\n" + printable(text));
            }
            if (std::chrono::steady_clock::now() > deadline) {
                // Resetting runs the BinaryProcess destructor, which kills and reaps the stuck
                // server before the throw.
                process_.reset();
                throw std::runtime_error("the server did not start in time; its log:\n" + printable(log()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    throw std::runtime_error("the server met a taken port at every try; its last log:\n" + printable(log()));
}

// When the test has failed, dumps the log and every client transcript. Clients are closed before
// the process is killed, so their sockets close while the server is still running.
ServingBinary::~ServingBinary() {
    if (::testing::Test::HasFailure()) {
        std::cerr << "--- the server's log (ports " << line_port_ << " and " << http_port_ << "):\n"
                  << printable(log()) << "\n--- end of the log\n";
        for (std::size_t i = 0; i < clients_.size(); ++i)
            std::cerr << "--- client " << i + 1 << ":\n" << printable(clients_[i]->transcript())
                      << "\n--- end of client " << i + 1 << "\n";
    }
    clients_.clear();
    process_.reset();
}

// With ports 4000 and 4001 this gives "*porta 4000\n*hporta 4001\n", and the caller's conf_rest
// follows it.
std::string ServingBinary::conf_head() const {
    return "*porta " + std::to_string(line_port_) + "\n*hporta " + std::to_string(http_port_) + "\n";
}

// Clients are held by unique_ptr, so the returned reference survives vector growth and stays valid
// until the ServingBinary is destroyed.
TestClient& ServingBinary::connect(int port, Loopback to) {
    clients_.push_back(std::make_unique<TestClient>(port, to));
    return *clients_.back();
}

// Wall-clock only, with no server turns, for a separately running binary; each take waits up to 50
// ms for the first byte.
std::string read_until(TestClient& c, std::string_view needle, std::chrono::milliseconds limit) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.find(needle) == std::string::npos && !c.saw_close() && std::chrono::steady_clock::now() < deadline)
        got += c.take(50);
    return got;
}

int free_port() { return free_ports(1)[0]; }

// Applies to every spawn from now on; zero or a negative value turns the limit off.
void limit_child_files(int limit) { g_child_file_limit = limit; }

// Binding the local side first makes the server see the chosen source address, given in network
// order as s_addr takes it. A failure is recorded as a test failure instead of thrown.
AddressedClient::AddressedClient(int port, std::uint32_t address) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        ADD_FAILURE() << "cannot connect from its own address";
}

AddressedClient::~AddressedClient() {
    if (fd_ >= 0) ::close(fd_);
}

void AddressedClient::send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Drains only what is already buffered, without waiting. seen_ accumulates across calls, so a
// needle split over two reads is still found, and a needle once seen stays found.
bool AddressedClient::has(std::string_view needle) {
    char buf[8192];
    for (;;) {
        const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        seen_.append(buf, static_cast<std::size_t>(n));
    }
    return seen_.find(needle) != std::string::npos;
}

// Bytes are taken as ISO-8859-1 and re-encoded as UTF-8 for display: 0xE7 becomes 0xC3 0xA7. A CR
// right before LF is dropped; other control bytes except LF and tab print as hex, so ESC shows as
// \x1B and a lone CR as \x0D.
std::string printable(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        if (c >= 0x80) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x20 && c != '\n' && c != '\t') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Folds each two-byte UTF-8 sequence into one byte: 0xC3 0xA7 gives (0x03 << 6) | 0x27 = 0xE7.
// Longer sequences and stray bytes are copied unchanged.
std::string latin1(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Bytes that are already ISO-8859-1 pass unchanged.
        if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            out.push_back(static_cast<char>(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F)));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace tarvo::test
