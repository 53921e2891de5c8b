// The only code that calls the operating system's socket API. Every call
// answers bytes moved, would-block, or failure; "would block means nothing to
// do now, any other error ends the connection" is decided here alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::sock {

enum class Io { ok, would_block, closed, error };

struct IoResult {
    Io status;
    std::size_t bytes;  // bytes moved when status is ok
};

// A listening IPv4 socket bound to all local addresses (or loopback only),
// backlog 15, non-blocking, SO_REUSEADDR. On failure answers -1 with the
// failed step ("socket", "bind", "listen", "ioctlsocket") and the error text.
struct ListenResult {
    int fd = -1;
    std::string failed_step;
    std::string error_text;
};
ListenResult listen_tcp(int port, bool loopback_only = false);

struct Accepted {
    int fd;
    std::uint32_t ip;  // network byte order
};
// One waiting connection, already non-blocking; nothing when none waits.
std::optional<Accepted> accept_conn(int listener);

IoResult recv_some(int fd, char* buf, std::size_t n);
IoResult send_some(int fd, const char* buf, std::size_t n);
void close_socket(int fd);
void set_keepalive(int fd);

int local_port(int fd);
std::uint32_t local_address(int fd);  // network byte order
std::uint32_t peer_address(int fd);   // network byte order

// Dotted text of an address in network byte order ("127.0.0.1").
std::string dotted(std::uint32_t ip);
// Parses a dotted IPv4 address; nothing when it is not one.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);
// Parses an address the way the classic C library does (also 1 to 3 parts,
// octal and hexadecimal numbers).
std::optional<std::uint32_t> parse_ipv4_loose(const std::string& text);
// First byte of an address in network order (the "192" in 192.168.0.5).
int first_octet(std::uint32_t ip);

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

// The loop's wait: one poll() over every socket added.
class WaitSet {
public:
    void add_read(int fd);
    void add_write(int fd);
    void add(int fd, short events);
    // Waits at most timeout_ms; the outcome is not used by the loop.
    int wait(int timeout_ms);
    bool readable(int fd) const;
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

std::string error_text(int err);

}  // namespace tarvo::sock
