// The per-address table: order, growth and shrink, probe, decay.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <vector>

#include "chat/hosts.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

// Converts a host-order number to network order, the form that host_get and host_find take, so
// 0x7F000001 becomes 127.0.0.1.
std::uint32_t ip_of(std::uint32_t host_order) { return htonl(host_order); }

// Ten entries fill the starting capacity of 10 exactly. The eleventh grows it by the size over 100
// plus ten: 10 + 10/100 + 10 = 20.
TEST(ConnHostTable, KeptSortedByAddressAndGrownByOnePercentPlusTen) {
    test::TestServer ts("");
    Server& srv = ts.srv();
    // Byte order matters: 1.0.0.2 sorts after 0.0.1.1 although its first
    // memory byte is larger.
    std::vector<std::uint32_t> addrs = {0x01000002, 0x00000101, 0xC0A80001, 0x7F000001, 0x0A000001,
                                        0xFFFFFFFF, 0x00000001, 0x80000000, 0x7F000002, 0x01000001};
    // host_get adds an entry for each new address, keeping the table sorted as it goes.
    for (auto a : addrs) ASSERT_NE(host_get(srv, ip_of(a)), nullptr);
    ASSERT_EQ(srv.hosts.entries.size(), 10u);
    EXPECT_EQ(srv.hosts.capacity, 10u);
    // Both sides pass through ntohl, so the check is on numeric address order, not on the order of
    // raw memory bytes.
    for (std::size_t i = 1; i < srv.hosts.entries.size(); ++i)
        EXPECT_LT(ntohl(srv.hosts.entries[i - 1]->address.ipv4()), ntohl(srv.hosts.entries[i]->address.ipv4()));
    // host_find must report found and an index that points back at the same address, for every
    // address inserted.
    for (auto a : addrs) {
        HostFind f = host_find(srv, ip_of(a));
        ASSERT_TRUE(f.found);
        EXPECT_EQ(srv.hosts.entries[f.index]->address, ip_of(a));
    }
    // Absent: the index that keeps the order.
    HostFind f = host_find(srv, ip_of(0x7F000003));
    EXPECT_FALSE(f.found);
    EXPECT_EQ(ntohl(srv.hosts.entries[f.index - 1]->address.ipv4()), 0x7F000002u);
    EXPECT_EQ(ntohl(srv.hosts.entries[f.index]->address.ipv4()), 0x80000000u);

    // The same address answers the same entry; a new one grows the table.
    EXPECT_EQ(host_get(srv, ip_of(0x7F000001)), srv.hosts.entries[host_find(srv, ip_of(0x7F000001)).index].get());
    host_get(srv, ip_of(0x7F000003));
    EXPECT_EQ(srv.hosts.capacity, 20u);
    EXPECT_EQ(srv.hosts.entries.size(), 11u);
}

// A fresh entry has every counter at zero. Both of its times are the clock value at creation.
TEST(ConnHostTable, NewEntryStartsAtZeroWithTimesOfCreation) {
    test::TestServer ts("");
    HostEntry* e = host_get(ts.srv(), ip_of(0x0A000001));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->user_refs, 0);
    EXPECT_EQ(e->flood_score, 0);
    EXPECT_EQ(e->hold_count, 0);
    EXPECT_EQ(e->flood_ban, 0);
    EXPECT_EQ(e->last_connect_at, ts.clock().now());
    EXPECT_EQ(e->last_entry_at, ts.clock().now());
}

// host_probe returns 0 for an address with no entry and the user count for one that is free. It
// returns -1 whenever hold_count is nonzero, whatever the user count.
TEST(ConnHostTable, ProbeAnswersMissingHeldOrItsUsers) {
    test::TestServer ts("");
    Server& srv = ts.srv();
    EXPECT_EQ(host_probe(srv, ip_of(0x0A000001)), 0);
    HostEntry* e = host_get(srv, ip_of(0x0A000001));
    e->user_refs = 3;
    EXPECT_EQ(host_probe(srv, ip_of(0x0A000001)), 3);
    e->hold_count = 1;
    EXPECT_EQ(host_probe(srv, ip_of(0x0A000001)), -1);
}

// Scores fall one point per second of elapsed time. The held entry goes 20, then 7 after 13
// seconds, then 4 after 3 more. The entry with users stops at -15. The entry with no users is gone
// after 16 seconds.
TEST(ConnHostTable, DecayLowersScoresReleasesHoldsAndDropsUnusedEntries) {
    test::TestServer ts("");
    Server& srv = ts.srv();
    HostEntry* held = host_get(srv, ip_of(0x0A000001));
    held->flood_score = 20;
    held->hold_count = 2;
    held->user_refs = 1;
    HostEntry* used = host_get(srv, ip_of(0x0A000002));
    used->user_refs = 1;
    host_get(srv, ip_of(0x0A000003));  // no users
    // Decay measures elapsed time from decay_at, so setting it to now makes the steps below
    // exactly the advanced seconds.
    srv.hosts.decay_at = ts.clock().now();

    ts.advance(13);
    host_decay(srv);
    EXPECT_EQ(held->flood_score, 7);
    // At score 7 the hold is kept. The entry without users, at -13, is also still present.
    EXPECT_EQ(held->hold_count, 2);
    EXPECT_EQ(used->flood_score, -13);
    EXPECT_EQ(srv.hosts.entries.size(), 3u);

    ts.advance(3);
    host_decay(srv);
    EXPECT_EQ(held->flood_score, 4);
    // By score 4 the hold has been released.
    EXPECT_EQ(held->hold_count, 0);
    EXPECT_EQ(used->flood_score, -15);  // floor, kept while it has users
    ASSERT_EQ(srv.hosts.entries.size(), 2u);
    EXPECT_EQ(srv.hosts.entries[0].get(), held);
    EXPECT_EQ(srv.hosts.entries[1].get(), used);
}

// The step is the elapsed seconds clamped to 0..200. 1000 seconds lowers 500 only to 300, and a
// clock moved back 50 seconds gives a step of 0, not a rise.
TEST(ConnHostTable, DecayStepIsClampedBetweenZeroAnd200) {
    test::TestServer ts("");
    Server& srv = ts.srv();
    HostEntry* e = host_get(srv, ip_of(0x0A000001));
    e->user_refs = 1;
    e->flood_score = 500;
    srv.hosts.decay_at = ts.clock().now();
    ts.advance(1000);
    host_decay(srv);
    EXPECT_EQ(e->flood_score, 300);
    ts.clock().set(ts.clock().now() - 50);  // the clock went back
    host_decay(srv);
    EXPECT_EQ(e->flood_score, 300);
}

TEST(ConnHostTable, ShrinksWhenFarBelowCapacity) {
    test::TestServer ts("");
    Server& srv = ts.srv();
    // Growth passes 10 to 20 at the eleventh entry (10 + 0 + 10), then 20 to 30 at the
    // twenty-first.
    for (std::uint32_t i = 1; i <= 30; ++i) host_get(srv, ip_of(0x0A000000 + i));
    EXPECT_EQ(srv.hosts.capacity, 30u);  // 10, 20, 30
    for (std::uint32_t i = 1; i <= 30; ++i) {
        HostEntry* e = host_get(srv, ip_of(0x0A000000 + i));
        if (i <= 2) e->user_refs = 1;
        else e->flood_score = -100;
    }
    ts.advance(1);  // scores move once a second
    // One second of decay drops the 28 entries at -100 that have no users, then recomputes
    // capacity from the 2 that remain.
    host_decay(srv);
    ASSERT_EQ(srv.hosts.entries.size(), 2u);
    EXPECT_EQ(srv.hosts.capacity, 12u);  // 2 + 2 / 100 + 10
    // 2 + 2 x 10 = 22 is not below 12: no further shrink.
    host_decay(srv);
    EXPECT_EQ(srv.hosts.capacity, 12u);
}

}  // namespace
}  // namespace tarvo
