#include "support/harness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/loop.h"
#include "core/settings.h"
#include "net/socket.h"

namespace tarvo::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    char tmpl[] = "/tmp/tarvo-test-XXXXXX";
    const char* p = ::mkdtemp(tmpl);
    if (!p) throw std::runtime_error("mkdtemp failed");
    path_ = p;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream f(file(name), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::read(std::string_view name) const {
    std::ifstream f(file(name), std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool TempDir::exists(std::string_view name) const { return fs::exists(file(name)); }

TestServer::TestServer(std::string_view conf, std::time_t start) : clock_(start) {
    // Fixed local time zone so dates in tests are predictable.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    dir_.write("tarvo.conf", conf);
    auto resolver = std::make_unique<TableResolver>();
    resolver_ = resolver.get();
    resolver_->names[htonl(INADDR_LOOPBACK)] = "localhost";
    srv_ = std::make_unique<Server>(clock_, std::move(resolver), dir_.file("tarvo.conf"));
    settings_load(*srv_);
    auto line = sock::listen_tcp(0, true);
    auto http = sock::listen_tcp(0, true);
    if (line.fd < 0 || http.fd < 0) throw std::runtime_error("cannot listen on loopback");
    line_port_ = sock::local_port(line.fd);
    http_port_ = sock::local_port(http.fd);
    srv_->line_listeners.push_back(line.fd);
    srv_->line_ports.push_back(line_port_);
    srv_->http_listener = http.fd;
    srv_->http_port = http_port_;
}

TestServer::~TestServer() = default;

void TestServer::turn(int n) {
    for (int i = 0; i < n && !srv_->exit_status; ++i) run_turn(*srv_);
}

void TestServer::advance_turns(std::time_t seconds) {
    for (std::time_t i = 0; i < seconds; ++i) {
        clock_.advance(1);
        turn();
    }
}

TestClient::TestClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
}

TestClient::~TestClient() {
    if (fd_ >= 0) ::close(fd_);
}

void TestClient::send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;  // the server closed: later reads will tell
        }
        done += static_cast<std::size_t>(n);
    }
}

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
        wait = 20;
    }
    return out;
}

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

bool TestClient::closed(int wait_ms) {
    if (eof_) return true;
    take(wait_ms);
    return eof_;
}

std::unique_ptr<TestClient> telnet_login(TestServer& ts, std::string_view nick) {
    auto c = std::make_unique<TestClient>(ts.line_port());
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

std::unique_ptr<TestClient> telnet_at_prompt(TestServer& ts, std::time_t quiet) {
    ts.advance(quiet);
    auto c = std::make_unique<TestClient>(ts.line_port());
    c->take_until(ts, "ENTER\r\n");
    c->send("\r\n");
    c->take_until(ts, "escrever\r\n");
    ts.advance(2);
    c->take_until(ts, "?n\r\n");
    return c;
}

std::string type_line(TestServer& ts, TestClient& c, std::string_view line, std::string_view needle,
                      std::time_t pause) {
    ts.advance(pause);
    c.send(std::string(line) + "\r\n");
    return c.take_until(ts, needle);
}

namespace {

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

int spawn(const TempDir& dir, const std::vector<std::string>& args, int out_fd) {
    int pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0) _exit(127);
        if (out_fd >= 0) {
            ::dup2(out_fd, 1);
            ::close(out_fd);
        }
        int devnull = ::open("/dev/null", O_RDONLY);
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

int wait_pid(int pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        int r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

RunResult run_binary(const TempDir& dir, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) throw std::runtime_error("pipe");
    int pid = spawn(dir, args, pipefd[1]);
    ::close(pipefd[1]);
    RunResult r;
    std::thread reader([&] { r.out = read_all_fd(pipefd[0]); });
    r.exit_status = wait_pid(pid, timeout);
    reader.join();
    ::close(pipefd[0]);
    r.log = dir.read("tarvo-Win-debug.log");
    return r;
}

BinaryProcess::BinaryProcess(const TempDir& dir, const std::vector<std::string>& args) {
    int devnull = ::open("/dev/null", O_WRONLY);
    pid_ = spawn(dir, args, devnull);
    if (devnull >= 0) ::close(devnull);
}

BinaryProcess::~BinaryProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

int BinaryProcess::wait(std::chrono::milliseconds timeout) {
    int r = wait_pid(pid_, timeout);
    pid_ = -1;
    return r;
}

void BinaryProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

int free_port() {
    auto l = sock::listen_tcp(0, true);
    int port = sock::local_port(l.fd);
    sock::close_socket(l.fd);
    return port;
}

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
