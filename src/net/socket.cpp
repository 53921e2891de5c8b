/*
 * Wraps the POSIX socket calls the loop uses: listening, accepting, non-blocking reads and writes
 * mapped to Io statuses, address conversions, outgoing connects with a time limit, and an eventfd
 * wake-up. WaitSet is a poll() set built afresh for each wait. Readiness keeps long-lived sockets
 * registered in one epoll instance, or walks its own table with poll() when epoll_create1 failed.
 * Each record bumps a serial and stamps per-descriptor events, and may_read/may_write compare
 * those stamps with the serial to tell whether a call can be skipped. Sockets watched by Readiness
 * are closed through Readiness::close so that a reused descriptor number starts unregistered.
 */
#include "net/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvo::sock {

namespace {

bool set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// EINTR counts as would-block, so an interrupted call is tried again on a later turn instead of
// ending the connection.
bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Families other than IPv4 and IPv6 give nothing. IPv6 bytes are copied as the kernel gave them,
// so IPv4 clients of a dual-stack listener keep their IPv4-mapped form.
std::optional<Address> to_address(const sockaddr_storage& s) {
    if (s.ss_family == AF_INET) return Address(reinterpret_cast<const sockaddr_in&>(s).sin_addr.s_addr);
    if (s.ss_family != AF_INET6) return std::nullopt;
    Address a;
    std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6&>(s).sin6_addr, 16);
    return a;
}

}  // namespace

std::string error_text(int err) { return std::strerror(err); }

ListenResult listen_tcp(int port, bool loopback_only, Stack stack, int backlog) {
    ListenResult r;
    int fd = -1;
    bool v6 = stack == Stack::ipv6;
    if (v6) {
        fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        // A system without IPv6 still serves IPv4 on every address.
        if (fd < 0 && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT) && !loopback_only) v6 = false;
    }
    if (!v6) fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        r.failed_step = "socket";
        r.error_text = error_text(errno);
        return r;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (v6) {
        // Loopback is ::1 alone; every address takes IPv4 clients too.
        int only = loopback_only ? 1 : 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_addr = loopback_only ? in6addr_loopback : in6addr_any;
        len = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        a->sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
        len = sizeof *a;
    }
    const char* step = nullptr;
    // The steps short-circuit, so errno still belongs to the first one that failed; the
    // "ioctlsocket" label names the fcntl non-blocking step.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0) step = "bind";
    else if (::listen(fd, backlog) != 0) step = "listen";
    else if (!set_nonblocking(fd)) step = "ioctlsocket";
    if (step) {
        r.failed_step = step;
        r.error_text = error_text(errno);
        ::close(fd);
        return r;
    }
    r.fd = fd;
    return r;
}

std::optional<Accepted> accept_conn(int listener) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    // accept4 sets non-blocking and close-on-exec in the same call. Any error, would-block
    // included, answers nothing, and an unknown address family yields a default Address.
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&a), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Accepted{fd, to_address(a).value_or(Address())};
}

IoResult recv_some(int fd, char* buf, std::size_t n) {
    // A zero-length request never reaches recv, whose 0 would otherwise read as a closed peer.
    if (n == 0) return {Io::ok, 0};
    ssize_t got = ::recv(fd, buf, n, 0);
    if (got > 0) return {Io::ok, static_cast<std::size_t>(got)};
    if (got == 0) return {Io::closed, 0};
    return {would_block(errno) ? Io::would_block : Io::error, 0};
}

IoResult send_some(int fd, const char* buf, std::size_t n) {
    if (n == 0) return {Io::ok, 0};
    // MSG_NOSIGNAL turns a write to a reset peer into EPIPE, reported as error, instead of a
    // SIGPIPE.
    ssize_t sent = ::send(fd, buf, n, MSG_NOSIGNAL);
    if (sent >= 0) return {Io::ok, static_cast<std::size_t>(sent)};
    return {would_block(errno) ? Io::would_block : Io::error, 0};
}

void close_socket(int fd) {
    if (fd >= 0) ::close(fd);
}

int open_wakeup() { return ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void signal_wakeup(int fd) {
    const std::uint64_t one = 1;
    // A full counter already wakes the reader; nothing else can fail here.
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

bool drain_wakeup(int fd) {
    std::uint64_t count = 0;
    // Reading an eventfd returns its whole counter and resets it to zero; with nothing signalled
    // the read would block and this answers false.
    return ::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

void set_keepalive(int fd) {
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
}

int local_port(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(a).sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in&>(a).sin_port);
}

std::optional<Address> local_address(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::nullopt;
    return to_address(a);
}

std::optional<Address> peer_address(int fd) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::nullopt;
    return to_address(a);
}

std::string dotted(std::uint32_t ip) {
    in_addr a{};
    a.s_addr = ip;
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return a.s_addr;
}

// inet_aton also accepts shortened forms such as "127.1", which gives 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4_loose(const std::string& text) {
    in_addr a{};
    if (::inet_aton(text.c_str(), &a) == 0) return std::nullopt;
    return a.s_addr;
}


// A dotted literal skips getaddrinfo; otherwise only the first IPv4 answer is used.
std::optional<std::uint32_t> resolve_host(const std::string& name) {
    if (auto ip = parse_ipv4(name)) return ip;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res) return std::nullopt;
    std::uint32_t ip = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return ip;
}

ConnectResult connect_tcp(std::uint32_t ip, int port, int timeout_ms) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {Connect::no_socket, -1, error_text(errno)};
    // Non-blocking before connect so wait_one can enforce timeout_ms; the returned fd stays
    // non-blocking.
    set_nonblocking(fd);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = ip;
    // An immediate success, which loopback connects can give, skips the wait.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) {
            int err = errno;
            ::close(fd);
            return {Connect::failed, -1, error_text(err)};
        }
        // Writability only means the attempt finished; SO_ERROR then tells success from failure.
        if (!wait_one(fd, true, timeout_ms)) {
            ::close(fd);
            return {Connect::timed_out, -1, error_text(ETIMEDOUT)};
        }
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            ::close(fd);
            return {Connect::failed, -1, error_text(err)};
        }
    }
    return {Connect::ok, fd, {}};
}

bool wait_one(int fd, bool for_write, int timeout_ms) {
    pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    for (;;) {
        int n = ::poll(&p, 1, timeout_ms);
        // Each retry after EINTR waits the full timeout_ms again.
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

std::string host_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// Adding the same fd twice merges the event bits into one entry, so poll sees each descriptor
// once; negative descriptors are dropped.
void WaitSet::add(int fd, short events) {
    if (fd < 0) return;
    for (auto& e : fds_) {
        if (e.fd == fd) {
            e.events |= events;
            return;
        }
    }
    fds_.push_back({fd, events, 0});
}

void WaitSet::add_read(int fd) { add(fd, POLLIN); }
void WaitSet::add_write(int fd) { add(fd, POLLOUT); }

// revents are copied back by index, which holds because p is built in fds_ order; on a failed poll
// they stay zero.
int WaitSet::wait(int timeout_ms) {
    std::vector<pollfd> p;
    p.reserve(fds_.size());
    for (auto& e : fds_) p.push_back({e.fd, e.events, 0});
    int n = ::poll(p.data(), p.size(), timeout_ms);
    for (std::size_t i = 0; i < p.size(); ++i) fds_[i].revents = p[i].revents;
    return n;
}

// Hang-ups and errors count as readable so the next recv sees the close or the error.
bool WaitSet::readable(int fd) const {
    for (auto& e : fds_)
        if (e.fd == fd) return (e.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return false;
}

bool WaitSet::writable(int fd) const {
    for (auto& e : fds_)
        if (e.fd == fd) return (e.revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
    return false;
}

namespace {

// EPOLLRDHUP makes a half-closed peer wake its reader.
constexpr std::uint32_t kReadReady = EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR;
constexpr std::uint32_t kWriteReady = EPOLLOUT | EPOLLHUP | EPOLLERR;

// Only interest bits are requested; epoll reports hang-ups and errors without asking.
std::uint32_t epoll_mask(unsigned interest) {
    return ((interest & Readiness::kRead) ? EPOLLIN : 0u) | ((interest & Readiness::kWrite) ? EPOLLOUT : 0u);
}

short poll_mask(unsigned interest) {
    return static_cast<short>(((interest & Readiness::kRead) ? POLLIN : 0) |
                              ((interest & Readiness::kWrite) ? POLLOUT : 0));
}

}  // namespace

struct Readiness::EventBuffer {
    std::vector<epoll_event> events;
};

// A failed epoll_create1 leaves epfd_ at -1, and every record then uses poll().
Readiness::Readiness() : epfd_(::epoll_create1(EPOLL_CLOEXEC)), events_(std::make_unique<EventBuffer>()) {}

Readiness::~Readiness() {
    if (epfd_ >= 0) ::close(epfd_);
}

void Readiness::watch(int fd, unsigned interest, const void* owner) {
    if (fd < 0) return;
    // entries_ grows to fd + 1, so its size follows the highest descriptor number watched.
    const auto index = static_cast<std::size_t>(fd);
    if (index >= entries_.size()) entries_.resize(index + 1);
    entries_[index].owner = owner;
    watch(fd, interest);
}

const void* Readiness::owner(int fd) const {
    if (fd < 0 || static_cast<std::size_t>(fd) >= entries_.size()) return nullptr;
    return entries_[static_cast<std::size_t>(fd)].owner;
}

void Readiness::watch(int fd, unsigned interest) {
    if (fd < 0) return;
    const auto index = static_cast<std::size_t>(fd);
    if (index >= entries_.size()) entries_.resize(index + 1);
    Entry& e = entries_[index];
    // An unchanged interest returns early: watching again each turn costs no system call and does
    // not restamp changed_after.
    if (e.interest == interest) return;
    if (epfd_ >= 0) {
        epoll_event ev{};
        ev.events = epoll_mask(interest);
        ev.data.fd = fd;
        if (interest == 0) {
            ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, &ev);
        } else if (::epoll_ctl(epfd_, e.interest == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev) != 0) {
            // Follow the kernel when it disagrees; a socket it refuses stays
            // unwatched, and so is simply tried on every turn.
            const bool added = errno == ENOENT ? ::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev) == 0
                               : errno == EEXIST ? ::epoll_ctl(epfd_, EPOLL_CTL_MOD, fd, &ev) == 0
                                                 : false;
            // A socket the kernel refused is counted as unwatched, so may() answers true for it.
            if (!added) interest = 0;
        }
    }
    // registered_ counts entries with a nonzero interest and sizes the epoll answer buffer.
    if (e.interest == 0 && interest != 0) ++registered_;
    if (e.interest != 0 && interest == 0) --registered_;
    e.interest = interest;
    // Stamps the change after the latest record; may() lets the socket be tried until the next
    // record. Example: watched at serial 5, changed_after = 5 = serial_, so may() is true until
    // record moves serial_ to 6.
    e.changed_after = serial_;
}

void Readiness::close(int fd) {
    if (fd < 0) return;
    const auto index = static_cast<std::size_t>(fd);
    if (index < entries_.size()) {
        if (entries_[index].interest != 0) {
            // Deregistered before ::close, while the number still names this socket.
            if (epfd_ >= 0) ::epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
            --registered_;
        }
        // Resetting the entry clears interest and owner, so a later socket given this number
        // starts unregistered.
        entries_[index] = Entry{};
        entries_[index].changed_after = serial_;
    }
    ::close(fd);
}

void Readiness::record(int timeout_ms) {
    // The serial moves first, so stamps from earlier records no longer match.
    ++serial_;
    known_ = false;
    ready_.clear();
    if (epfd_ >= 0) {
        std::vector<epoll_event>& ready = events_->events;
        // At least registered_ slots so one call can report every watched socket; at least one
        // because epoll_wait rejects a maxevents of zero.
        if (ready.size() < registered_ || ready.empty()) ready.resize(registered_ > 0 ? registered_ : 1);
        const int n = ::epoll_wait(epfd_, ready.data(), static_cast<int>(ready.size()), timeout_ms);
        // On failure, EINTR included, known_ stays false and ready_ empty, so every socket may be
        // tried.
        if (n < 0) return;
        for (int i = 0; i < n; ++i) {
            const int fd = ready[static_cast<std::size_t>(i)].data.fd;
            Entry& e = entries_[static_cast<std::size_t>(fd)];
            e.events = ready[static_cast<std::size_t>(i)].events;
            e.seen_at = serial_;
            ready_.push_back(fd);
        }
    } else {
        // The fallback rebuilds a poll set from every entry with a nonzero interest on each
        // record.
        WaitSet set;
        for (std::size_t fd = 0; fd < entries_.size(); ++fd)
            if (entries_[fd].interest != 0) set.add(static_cast<int>(fd), poll_mask(entries_[fd].interest));
        if (set.wait(timeout_ms) < 0) return;
        for (std::size_t fd = 0; fd < entries_.size(); ++fd) {
            Entry& e = entries_[fd];
            if (e.interest == 0) continue;
            // Mapped back to EPOLLIN/EPOLLOUT so may() applies the same masks; WaitSet already
            // folds hang-ups and errors into both.
            e.events = (set.readable(static_cast<int>(fd)) ? EPOLLIN : 0u) |
                       (set.writable(static_cast<int>(fd)) ? EPOLLOUT : 0u);
            e.seen_at = serial_;
            if (e.events != 0) ready_.push_back(static_cast<int>(fd));
        }
    }
    known_ = true;
}

void Readiness::wait(WaitSet& others, int timeout_ms) {
    // With no short-lived sockets the epoll wait itself carries the time-out.
    if (others.size() == 0) {
        record(timeout_ms);
        return;
    }
    if (epfd_ >= 0) {
        others.add_read(epfd_);  // readable while any watched socket is ready
    } else {
        // Without epoll the watched sockets join the per-turn set so any of them ends the wait.
        for (std::size_t fd = 0; fd < entries_.size(); ++fd)
            if (entries_[fd].interest != 0) others.add(static_cast<int>(fd), poll_mask(entries_[fd].interest));
    }
    // The outcome is not used; record(0) then collects the watched sockets' state without
    // blocking.
    others.wait(timeout_ms);
    record(0);
}

void Readiness::refresh() { record(0); }

bool Readiness::may(int fd, unsigned what, std::uint32_t ready_events) const {
    // Before any successful record, or for a descriptor never seen, the call is allowed.
    if (!known_ || fd < 0 || static_cast<std::size_t>(fd) >= entries_.size()) return true;
    const Entry& e = entries_[static_cast<std::size_t>(fd)];
    if (!(e.interest & what) || e.changed_after == serial_) return true;
    // Example: serial_ 7, changed_after 5, seen_at 4 means the socket was watched but not reported
    // at record 7, so this answers false.
    return e.seen_at == serial_ && (e.events & ready_events) != 0;
}

bool Readiness::may_read(int fd) const { return may(fd, kRead, kReadReady); }
bool Readiness::may_write(int fd) const { return may(fd, kWrite, kWriteReady); }

}  // namespace tarvo::sock
