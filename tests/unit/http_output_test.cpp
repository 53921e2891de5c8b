// The output queue of an HTTP connection over a socket pair: what the socket
// does not take stays pending, whole, until later passes send it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/clock.h"
#include "http/http.h"
#include "http/pages.h"
#include "server/server.h"

namespace tarvo {
namespace {

// A nonblocking Unix stream pair: the first descriptor is given to the connection as its socket,
// and the test reads the second one as the peer.
class SocketPair {
public:
    // Without SOCK_NONBLOCK, fill and drain would block the test instead of stopping at a full or
    // an empty buffer.
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd_), 0); }
    ~SocketPair() {
        ::close(fd_[0]);
        ::close(fd_[1]);
    }
    int server() const { return fd_[0]; }
    // Fills the server side until it would block; answers the bytes written.
    std::size_t fill() {
        // The chunk size only sets how much each send tries; fill counts what is actually
        // accepted.
        std::string chunk(4096, 'x');
        std::size_t total = 0;
        for (;;) {
            ssize_t n = ::send(fd_[0], chunk.data(), chunk.size(), MSG_NOSIGNAL);
            // send fails with EAGAIN once the buffer is full, which ends the loop; short sends are
            // added and retried, so total is the exact byte count in flight.
            if (n <= 0) return total;
            total += static_cast<std::size_t>(n);
        }
    }
    // Reads until recv would block, returning everything the peer side has buffered so far.
    std::string drain() {
        std::string out;
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd_[1], buf, sizeof buf, 0);
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_[2] = {-1, -1};
};

TEST(HttpQueue, FullSocketKeepsTheWholeTextPending) {
    SocketPair p;
    HttpConn c;
    c.link = Link(p.server());
    // The socket is filled before any text is queued, and filler records how many 'x' bytes come
    // before the queued text in the peer's stream.
    const std::size_t filler = p.fill();
    http_queue(c, "abc");
    EXPECT_EQ(c.out_data, "abc");
    http_queue(c, "");
    http_queue(c, "def");
    EXPECT_EQ(c.out_data, "abcdef");
    http_flush(c);  // still full: nothing changes
    EXPECT_EQ(c.out_data, "abcdef");
    // Draining makes room; only filler bytes come out, because nothing queued has been sent yet.
    std::string got = p.drain();
    http_flush(c);
    EXPECT_TRUE(c.out_data.empty());
    got += p.drain();
    // The peer sees every filler byte followed by the six queued bytes once each, in queue order,
    // with nothing lost or doubled.
    EXPECT_EQ(got.size(), filler + 6);
    EXPECT_EQ(got.substr(filler), "abcdef");
    c.link.forget();
}

TEST(HttpQueue, CloseModesSetTheStateAndRestartTheLimit) {
    ManualClock clock(5000);
    Server srv(clock, nullptr, "/nonexistent/tarvo.conf");
    struct Case {
        HttpClose mode;
        bool pending;
        int state;
    };
    // With output pending, kCloseNow gives state -1 and kCloseAfterOutput gives -2. With nothing
    // pending, kCloseAfterOutput gives -1. kCloseLinger gives -3.
    for (const Case& k : {Case{kCloseNow, true, -1}, Case{kCloseAfterOutput, true, -2},
                          Case{kCloseAfterOutput, false, -1}, Case{kCloseLinger, false, -3}}) {
        HttpConn c;
        // Starting from 100 shows that http_finish resets the timer to the clock's 5000 in every
        // mode.
        c.timer_start = 100;
        if (k.pending) c.out_data = "x";
        http_finish(srv, c, k.mode);
        EXPECT_EQ(static_cast<int>(c.state), k.state) << "mode " << k.mode;
        EXPECT_EQ(c.timer_start, 5000);
    }
}

TEST(HttpPageKey, KeysOfLiveHttpUsersAreDrawnAgain) {
    ManualClock clock(5000);
    Server srv(clock, nullptr, "/nonexistent/tarvo.conf");
    auto add = [&](std::uint8_t transport, std::uint32_t key, Leaving leaving) {
        User& u = srv.users.emplace_back();
        u.transport = transport;
        u.http_key = key;
        u.leaving = leaving;
    };
    // Only key 0x5 belongs to a live HTTP user. 0x6 is on another transport and 0x7 is leaving, so
    // neither of them blocks a draw.
    add(kHttp, 0x5, Leaving::no);
    add(kTelnet, 0x6, Leaving::no);  // not an HTTP user
    add(kHttp, 0x7, Leaving::marked);  // leaving
    // Draws are cut to 28 bits. 0xF0000005 becomes 0x5 and clashes, 0x5 clashes again, and
    // 0x10000006 becomes 0x6, which is taken, so three draws are used.
    std::vector<std::uint32_t> draws = {0xF0000005, 0x5, 0x10000006};
    std::size_t next = 0;
    EXPECT_EQ(new_page_key(srv, [&] { return draws[next++]; }), 0x6u);
    EXPECT_EQ(next, 3u);
    draws = {0x7};
    next = 0;
    EXPECT_EQ(new_page_key(srv, [&] { return draws[next++]; }), 0x7u);
    // With the default draw source, the key still fits in 28 bits.
    EXPECT_LE(new_page_key(srv), 0xFFFFFFFu);
}

}  // namespace
}  // namespace tarvo
