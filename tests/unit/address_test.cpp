// Address texts of both families: parsing, the one printed form, the
// per-address key, the private ranges and the blocked-list entries.
#include <gtest/gtest.h>

#include "net/address.h"

namespace tarvo {
namespace {

Address addr(const char* text) {
    auto a = parse_address(text);
    EXPECT_TRUE(a.has_value()) << text;
    return a.value_or(Address());
}

TEST(Address, ParsedTextsPrintInTheirOneForm) {
    struct Case {
        const char* typed;
        const char* printed;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"::1", "::1"},
        {"::", "::"},
        {"2001:DB8::1", "2001:db8::1"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        // The longest run of zeros is compressed; the first one on a tie.
        {"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        // A single zero group is never "::".
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"1:0:0:0:0:0:0:0", "1::"},
        {"fe80::a:b", "fe80::a:b"},
        // IPv4-mapped addresses are shown as plain IPv4 everywhere.
        {"::ffff:192.0.2.1", "192.0.2.1"},
        {"::FFFF:c000:0201", "192.0.2.1"},
        {"0:0:0:0:0:ffff:10.1.2.3", "10.1.2.3"},
        // Other embedded IPv4 tails print as hex.
        {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},
    };
    for (const auto& c : cases) {
        auto a = parse_address(c.typed);
        ASSERT_TRUE(a.has_value()) << c.typed;
        EXPECT_EQ(address_text(*a), c.printed) << c.typed;
        EXPECT_EQ(parse_address(address_text(*a)), a) << c.typed;
    }
}

TEST(Address, MalformedTextsAreNotAddresses) {
    const char* cases[] = {
        "", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", " 1.2.3.4", "1..2.3", "1.2.3.",
        "a.b.c.d", ":", ":::", "1:::2", "1::2::3", ":1::2", "1::2:", "12345::", "g::1", "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7::8:9", "1:2:3:4::5:6:7:8", "::1.2.3", "::1.2.3.4:5",
        "1.2.3.4::", "[::1]", "fe80::1%eth0", "2001:db8::/64", "::ffff:256.1.1.1",
    };
    for (const char* c : cases) EXPECT_FALSE(parse_address(c).has_value()) << c;
}

TEST(Address, IPv4FromTheSocketLayerIsTheMappedForm) {
    const Address a = Address(0x0100007fu);  // 127.0.0.1 in network order
    EXPECT_TRUE(a.is_ipv4());
    EXPECT_EQ(a, addr("127.0.0.1"));
    EXPECT_EQ(a, addr("::ffff:127.0.0.1"));
    EXPECT_EQ(a.ipv4(), 0x0100007fu);
    EXPECT_FALSE(addr("::1").is_ipv4());
    EXPECT_EQ(url_host_text(a), "127.0.0.1");
    EXPECT_EQ(url_host_text(addr("2001:db8::1")), "[2001:db8::1]");
}

TEST(Address, OneIPv6Slash64IsOneAddressAndIPv4IsWhole) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"10.0.0.1", "10.0.0.2", false},
        {"10.0.0.1", "10.0.0.1", true},
        {"::ffff:10.0.0.1", "::ffff:10.0.0.2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_key(addr(c.a)) == host_key(addr(c.b)), c.same) << c.a << " " << c.b;
    EXPECT_EQ(address_text(host_key(addr("2001:db8:1:2:3:4:5:6"))), "2001:db8:1:2::");
}

TEST(Address, PrivateAndLinkLocalRangesOnly) {
    struct Case {
        const char* a;
        bool refused;
    } cases[] = {
        {"192.168.1.1", true},   {"192.168.0.0", true},  {"192.168.255.255", true}, {"169.254.1.1", true},
        {"192.0.2.1", false},    {"192.169.0.1", false}, {"169.1.2.3", false},      {"169.255.0.1", false},
        {"19.2.3.4", false},     {"10.0.0.1", false},    {"127.0.0.1", false},      {"fe80::1", true},
        {"febf::1", true},       {"fec0::1", false},     {"fc00::1", true},         {"fdff::1", true},
        {"fe00::1", false},      {"2001:db8::1", false}, {"::1", false},            {"::ffff:192.168.1.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_private_network(addr(c.a)), c.refused) << c.a;
}

TEST(Address, LocalMachineIsExactlyTheTwoLoopbacks) {
    EXPECT_TRUE(is_local_machine(addr("127.0.0.1")));
    EXPECT_TRUE(is_local_machine(addr("::1")));
    EXPECT_TRUE(is_local_machine(addr("::ffff:127.0.0.1")));
    EXPECT_FALSE(is_local_machine(addr("127.0.0.2")));
    EXPECT_FALSE(is_local_machine(addr("::2")));
}

TEST(Address, IPv6EntriesAreStoredInOneForm) {
    struct Case {
        const char* typed;
        const char* stored;  // nullptr: refused
    } cases[] = {
        {"2001:DB8::0001", "2001:db8::1"},
        {"2001:db8:12:", "2001:db8:12:"},
        {"2001:0DB8:0012:", "2001:db8:12:"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},  // that one IPv4 client, not a text prefix
        {"::FFFF:0A01:0203", "::ffff:10.1.2.3"},
        // Prefixes that would hold every IPv4 client.
        {"0:", nullptr},
        {"0:0:0:", nullptr},
        {"0:0:0:0:0:ffff:", nullptr},
        {"0:0:0:0:0:0:", "0:0:0:0:0:0:"},
        {"1:2:3:4:5:6:7:", "1:2:3:4:5:6:7:"},
        {"1:2:3:4:5:6:7:8:", nullptr},
        {"2001:db8::", "2001:db8::"},  // a full address (the zero one of that network)
        {"2001::db8:", nullptr},
        {":", nullptr},
        {"2001:db8", nullptr},
        {"12345:", nullptr},
        {"10.1.1.1", nullptr},
    };
    for (const auto& c : cases) {
        auto e = ipv6_entry(c.typed);
        if (!c.stored) EXPECT_FALSE(e.has_value()) << c.typed;
        else EXPECT_EQ(e.value_or("<none>"), c.stored) << c.typed;
    }
}

TEST(Address, EntriesMatchTheirAddresses) {
    struct Case {
        const char* entry;
        const char* address;
        bool matches;
    } cases[] = {
        {"2001:db8:12:", "2001:db8:12::5", true},
        {"2001:db8:12:", "2001:db8:12:ffff::1", true},
        {"2001:db8:12:", "2001:db8:120::1", false},
        {"2001:db8:12:", "2001:db8:1:2::", false},
        // Groups, not text: the address prints as 2001:db8::1:0:0:1.
        {"2001:db8:0:", "2001:db8:0:0:1:0:0:1", true},
        {"2001:db8::1", "2001:db8::1", true},
        {"2001:db8::1", "2001:db8::15", true},  // a full IPv6 entry holds its /64
        {"2001:db8::1", "2001:db8:0:1::1", false},
        {"::1", "::2", false},  // ::/64 is no client's network
        {"::ffff:127.6.3.1", "127.6.3.1", true},
        {"::ffff:127.6.3.1", "127.6.3.10", false},
        {"0:0:0:0:0:0:0:", "10.0.0.1", false},  // no IPv6 entry holds an IPv4 client
        {"::", "10.0.0.1", false},
        {"200.1.", "200.1.7.9", true},
        {"10.0.0.1", "10.0.0.15", true},  // IPv4 entries are plain text prefixes
        {"10.0.0.1", "::ffff:10.0.0.1", true},
        {"200.1.", "2001:db8::1", false},
        {"2001:", "200.1.7.9", false},
        {"", "10.0.0.1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(entry_matches(c.entry, addr(c.address)), c.matches) << c.entry << " " << c.address;
}

}  // namespace
}  // namespace tarvo
