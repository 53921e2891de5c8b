// The only code that calls the operating system's socket API. Every call
// answers bytes moved, would-block, or failure; "would block means nothing to
// do now, any other error ends the connection" is decided here alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/address.h"

namespace tarvo::sock {

enum class Io { ok, would_block, closed, error };

struct IoResult {
    Io status;
    std::size_t bytes;  // bytes moved when status is ok
};

// A listening socket, backlog 15 unless asked, non-blocking, SO_REUSEADDR, bound to all
// local addresses (or loopback only). Stack::ipv6 on all addresses is one
// dual-stack socket (IPv4 clients arrive as IPv4-mapped addresses); where the
// system has no IPv6 it falls back to IPv4. Stack::ipv6 on loopback is ::1.
// On failure answers -1 with the failed step ("socket", "bind", "listen",
// "ioctlsocket") and the error text.
enum class Stack { ipv4, ipv6 };
struct ListenResult {
    int fd = -1;
    std::string failed_step;
    std::string error_text;
};
// `backlog`: connections the system holds until the loop accepts them.
ListenResult listen_tcp(int port, bool loopback_only = false, Stack stack = Stack::ipv4, int backlog = 15);

struct Accepted {
    int fd;
    Address ip;
};
// One waiting connection, already non-blocking; nothing when none waits.
std::optional<Accepted> accept_conn(int listener);

IoResult recv_some(int fd, char* buf, std::size_t n);
IoResult send_some(int fd, const char* buf, std::size_t n);
void close_socket(int fd);
void set_keepalive(int fd);

int local_port(int fd);
// Nothing when the socket has no address (closed, or not a socket).
std::optional<Address> local_address(int fd);
std::optional<Address> peer_address(int fd);

// Dotted text of an address in network byte order ("127.0.0.1").
std::string dotted(std::uint32_t ip);
// Parses a dotted IPv4 address; nothing when it is not one.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);
// Parses an address the way the classic C library does (also 1 to 3 parts,
// octal and hexadecimal numbers).
std::optional<std::uint32_t> parse_ipv4_loose(const std::string& text);

// Outgoing connections (name-server client): resolve, then connect with a limit.
std::optional<std::uint32_t> resolve_host(const std::string& name);
enum class Connect { ok, timed_out, failed, no_socket };  // no_socket: socket() itself failed
struct ConnectResult {
    Connect status;
    int fd;
    std::string error_text;
};
ConnectResult connect_tcp(std::uint32_t ip, int port, int timeout_ms);
// Waits until fd is readable (or writable); false on time-out.
bool wait_one(int fd, bool for_write, int timeout_ms);
std::string host_name();

// A one-off poll() set: the loop's short-lived sockets (HTTP connections,
// the resolver's) for one wait, and the resolver's own check.
class WaitSet {
public:
    void add_read(int fd);
    void add_write(int fd);
    void add(int fd, short events);
    // Waits at most timeout_ms; the outcome is not used by the loop.
    int wait(int timeout_ms);
    bool readable(int fd) const;
    bool writable(int fd) const;
    std::size_t size() const { return fds_.size(); }
    void clear() { fds_.clear(); }

private:
    struct Entry {
        int fd;
        short events;
        short revents;
    };
    std::vector<Entry> fds_;
};

// Readiness of the loop's long-lived sockets (listeners and users) through
// one epoll instance, level-triggered. A socket stays registered from turn to
// turn and is asked again at every wait, so an idle one costs no system call;
// the registration changes only when what the loop wants from it changes.
// Owned by the server record; a registered socket is closed through close() so that
// a later socket given the same number starts unregistered.
class Readiness {
public:
    static constexpr unsigned kRead = 1;
    static constexpr unsigned kWrite = 2;

    Readiness();
    ~Readiness();
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;

    // What the next waits report for fd (kRead, kWrite, both, or 0 for
    // nothing: the socket leaves the set, and neither hang-ups nor errors
    // wake the wait for it).
    void watch(int fd, unsigned interest);
    // The same, naming who owns fd: the loop finds the owners of the ready
    // sockets without walking everything it watches.
    void watch(int fd, unsigned interest, const void* owner);
    // The owner given with the last watch of fd (nullptr when none).
    const void* owner(int fd) const;
    // Takes fd out of the set and closes it.
    void close(int fd);
    // Waits at most timeout_ms until a watched socket or one of `others` (a
    // per-turn set of short-lived sockets) is ready, then records which
    // watched sockets are.
    void wait(WaitSet& others, int timeout_ms);
    // Records again which watched sockets are ready, without waiting.
    void refresh();
    // False only when fd was watched for reading (writing) at the last wait
    // or refresh and was not reported: the call would find nothing to do.
    // A socket not watched, or watched since, may always be tried.
    bool may_read(int fd) const;
    bool may_write(int fd) const;
    std::size_t watched() const { return registered_; }
    // The sockets reported ready by the last wait or refresh; meaningful only
    // while ready_known(): after a failed wait everything may be tried.
    const std::vector<int>& ready_fds() const { return ready_; }
    bool ready_known() const { return known_; }

private:
    struct Entry {
        unsigned interest = 0;
        std::uint64_t changed_after = 0;  // serial of the last record before the change
        std::uint32_t events = 0;         // reported at record `seen_at`
        std::uint64_t seen_at = 0;
        const void* owner = nullptr;
    };
    void record(int timeout_ms);
    bool may(int fd, unsigned what, std::uint32_t ready_events) const;

    int epfd_ = -1;  // -1: epoll is unavailable and every wait is a poll()
    std::vector<Entry> entries_;  // indexed by fd
    std::vector<int> ready_;
    struct EventBuffer;
    std::unique_ptr<EventBuffer> events_;  // the wait's answers, reused from wait to wait
    std::size_t registered_ = 0;
    std::uint64_t serial_ = 1;
    bool known_ = false;  // false after a failed record: everything may be tried
};

std::string error_text(int err);

// A wake-up descriptor (an eventfd) that another thread signals and the
// loop's readiness set watches for reading like a socket.
int open_wakeup();
void signal_wakeup(int fd);
// Clears the signals so far; true when there was one.
bool drain_wakeup(int fd);

}  // namespace tarvo::sock
