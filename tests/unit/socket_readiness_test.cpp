// The loop's readiness set over connected socket pairs: what it reports,
// what it leaves to be tried, and a closed number given to a new socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "net/socket.h"

namespace tarvo {
namespace {

using sock::Readiness;

struct Pair {
    int mine = -1;
    int peer = -1;
    Pair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            mine = fds[0];
            peer = fds[1];
        }
    }
    ~Pair() {
        if (mine >= 0) ::close(mine);
        if (peer >= 0) ::close(peer);
    }
    void poke() const { ASSERT_EQ(::send(peer, "x", 1, MSG_NOSIGNAL), 1); }
};

TEST(Readiness, ReportsInputOnlyOnceItHasArrived) {
    Readiness r;
    Pair p;
    r.watch(p.mine, Readiness::kRead);
    EXPECT_TRUE(r.may_read(p.mine));  // watched since the last wait: not known yet
    r.refresh();
    EXPECT_FALSE(r.may_read(p.mine));
    EXPECT_TRUE(r.may_write(p.mine));  // not watched for output: always tried
    p.poke();
    EXPECT_FALSE(r.may_read(p.mine));  // until asked again
    r.refresh();
    EXPECT_TRUE(r.may_read(p.mine));
    r.refresh();
    EXPECT_TRUE(r.may_read(p.mine));  // level-triggered: still unread, still reported
    char c;
    ASSERT_EQ(::recv(p.mine, &c, 1, 0), 1);
    r.refresh();
    EXPECT_FALSE(r.may_read(p.mine));
}

TEST(Readiness, HangUpAndWritabilityAreReported) {
    Readiness r;
    Pair p;
    r.watch(p.mine, Readiness::kRead | Readiness::kWrite);
    r.refresh();
    EXPECT_TRUE(r.may_write(p.mine));
    EXPECT_FALSE(r.may_read(p.mine));
    ::close(p.peer);
    p.peer = -1;
    r.refresh();
    EXPECT_TRUE(r.may_read(p.mine));  // the read finds the close
    r.watch(p.mine, 0);
    EXPECT_EQ(r.watched(), 0u);
    r.refresh();
    EXPECT_TRUE(r.may_read(p.mine));  // left the set: tried like any unwatched socket
}

TEST(Readiness, AClosedNumberGivenToANewSocketIsWatchedAfresh) {
    Readiness r;
    auto first = std::make_unique<Pair>();
    const int number = first->mine;
    r.watch(number, Readiness::kRead);
    r.refresh();
    EXPECT_FALSE(r.may_read(number));
    r.close(number);
    first->mine = -1;
    first.reset();
    Pair second;
    ASSERT_EQ(second.mine, number);
    EXPECT_TRUE(r.may_read(number));
    r.watch(number, Readiness::kRead);
    EXPECT_EQ(r.watched(), 1u);
    r.refresh();
    EXPECT_FALSE(r.may_read(number));
    second.poke();
    r.refresh();
    EXPECT_TRUE(r.may_read(number));  // really registered in the kernel again
}

TEST(Readiness, WaitWithOtherSocketsRecordsTheWatchedOnes) {
    Readiness r;
    Pair watched;
    Pair other;
    r.watch(watched.mine, Readiness::kRead);
    watched.poke();
    sock::WaitSet others;
    others.add_read(other.mine);
    r.wait(others, 0);
    EXPECT_TRUE(r.may_read(watched.mine));
    EXPECT_FALSE(others.readable(other.mine));
    other.poke();
    sock::WaitSet again;
    again.add_read(other.mine);
    r.wait(again, 0);
    EXPECT_TRUE(again.readable(other.mine));
}

}  // namespace
}  // namespace tarvo
