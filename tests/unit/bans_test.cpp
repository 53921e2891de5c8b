/*
 * Checks the ban code against a real Server whose configuration lives in a temporary file and
 * whose time comes from a manual clock, so saves can be read back from disk and expiries forced by
 * advancing the clock. Address lists are driven through add, match, remove, save and load,
 * including IPv6 canonical forms and the ten-key storage limit. Timed bans are checked for /64
 * grouping, rotating codes, capacity, the 24-hour cap and name-only bans. Provider blocks and
 * nickname exemptions are checked for what they write to the file.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "bans/bans.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

struct BansTest : ::testing::Test {
    test::TempDir dir;
    // The clock starts at a fixed second count and moves only when a test calls advance, so ban
    // durations run out exactly when the test says.
    ManualClock clock{1700000000};
    std::unique_ptr<Server> srv;
    void SetUp() override {
        // The file starts with nothing but a port key, so any list, provider or exemption key
        // found in it later was written by the code under test.
        dir.write("tarvo.conf", "*porta 23\n");
        // SetUp runs before every TEST_F, so each test owns its own directory and Server, and the
        // saves checked below land in this same file.
        srv = std::make_unique<Server>(clock, std::make_unique<TableResolver>(), dir.file("tarvo.conf"));
    }
    // inet_addr gives the address in network byte order, the form that ban_add and
    // ban_time_left_for_address take here.
    std::uint32_t ip(const char* text) { return inet_addr(text); }
};

TEST_F(BansTest, AddressListAddMatchAndRefusals) {
    AddressList& l = srv->bloq_list;
    struct Case {
        const char* text;
        const char* answer;  // "" = accepted
    } cases[] = {
        {"200.1.", ""},
        {"200.1.7.9", "> Endereço já está bloqueado"},
        {"10.1.1.1", ""},
        {"10.1.1.1", "> Endereço já está bloqueado"},
        {"1", "> Endereço inválido"},
        {"", "> Endereço inválido"},
        {"abc.def", "> Endereço inválido"},
        {"123.123.123.1234.", "> Endereço inválido"},
        {"100.200.300.400.5.", "> Endereço inválido"},  // 18 characters but not an address
        {"0x0a.2.3.4", ""},                            // canonical form stored
    };
    for (const auto& c : cases) {
        auto r = address_list_add(*srv, l, c.text, false);
        EXPECT_EQ(r.value_or(""), c.answer) << c.text;
    }
    EXPECT_TRUE(address_list_matches(l, "200.1.7.9"));
    EXPECT_TRUE(address_list_matches(l, "10.1.1.15"));  // plain prefix test
    EXPECT_TRUE(address_list_matches(l, "10.2.3.4"));
    EXPECT_FALSE(address_list_matches(l, "200.10.1.1"));
    EXPECT_FALSE(address_list_matches(l, ""));
    // Removal compares the stored text: another spelling is not removed.
    EXPECT_FALSE(address_list_remove(*srv, l, "0x0a.2.3.4"));
    EXPECT_TRUE(address_list_remove(*srv, l, "10.2.3.4"));
    EXPECT_FALSE(address_list_matches(l, "10.2.3.4"));
}

TEST_F(BansTest, IPv6EntriesBesideIPv4Ones) {
    AddressList& l = srv->bloq_list;
    struct Case {
        const char* text;
        const char* answer;  // "" = accepted
    } cases[] = {
        {"2001:db8:12:", ""},
        {"2001:DB8:12:0:0:0:0:7", "> Endereço já está bloqueado"},
        {"2001:db8:12:ab:", "> Endereço já está bloqueado"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", ""},
        {"2001:db8::1", "> Endereço já está bloqueado"},
        {"2001:db8::1::", "> Endereço inválido"},
        {"2001::db8:", "> Endereço inválido"},
        {"12345::1", "> Endereço inválido"},
        {"1:2:3:4:5:6:7:8:", "> Endereço inválido"},
        {"::ffff:200.9.9.9", ""},  // an IPv4 client of a dual-stack port: that address exactly
        {"200.9.9.9", "> Endereço já está bloqueado"},
        {"1111:2222:3333:4444:5555:6666:255.255.255.255", ""},  // 45 characters typed, 39 stored
    };
    for (const auto& c : cases) {
        auto r = address_list_add(*srv, l, c.text, false);
        EXPECT_EQ(r.value_or(""), c.answer) << c.text;
    }
    struct Match {
        const char* address;
        bool matches;
    } matches[] = {
        {"2001:db8:12::1", true},      {"2001:db8:12:ffff:1:2:3:4", true}, {"2001:db8:120::1", false},
        {"2001:db8::1", true},         {"2001:db8::2", true},             {"200.9.9.9", true},
        {"::ffff:200.9.9.9", true},    {"200.9.9.10", false},              {"1111:2222:3333:4444:5555:6666:ffff:ffff", true},
    };
    // "2001:db8:120::1" misses because its text has "120" where the stored prefix ends at "12:".
    for (const auto& m : matches) EXPECT_EQ(address_list_matches(l, m.address), m.matches) << m.address;
    // Entries are saved in the order they were added, in lowercase canonical form, separated by
    // spaces after the list's first key.
    address_list_save(*srv, l);
    EXPECT_NE(dir.read("tarvo.conf").find(
                  "*proibido0 2001:db8:12: 2001:db8::1 ::ffff:200.9.9.9 1111:2222:3333:4444:5555:6666:ffff:ffff\n"),
              std::string::npos)
        << dir.read("tarvo.conf");
    // A list with only its key prefix set picks up the keys saved above, so the prefix alone
    // selects what is loaded.
    AddressList fresh;
    fresh.key_prefix = "*proibido";
    address_list_load(*srv, fresh);
    EXPECT_TRUE(address_list_matches(fresh, "2001:db8:12::99"));
    EXPECT_TRUE(address_list_remove(*srv, fresh, "2001:db8:12:"));
    EXPECT_FALSE(address_list_matches(fresh, "2001:db8:12::99"));
}

// The first four groups, 2001:db8:1:2, decide the match. An address sharing them gets the same 600
// seconds, and one that differs in the fourth group gets none. IPv4 bans cover only the exact
// address.
TEST_F(BansTest, AnAddressBanHoldsTheWholeSlash64) {
    ASSERT_TRUE(ban_add(*srv, *parse_address("2001:db8:1:2::5"), "ana", 600, "casa.example"));
    EXPECT_EQ(ban_time_left_for_address(*srv, *parse_address("2001:db8:1:2:abcd::1")), 600);
    EXPECT_EQ(ban_time_left_for_address(*srv, *parse_address("2001:db8:1:3::5")), 0);
    ASSERT_TRUE(ban_add(*srv, ip("10.0.0.5"), "bia", 300, "b.example"));
    EXPECT_EQ(ban_time_left_for_address(*srv, ip("10.0.0.5")), 300);
    EXPECT_EQ(ban_time_left_for_address(*srv, ip("10.0.0.6")), 0);
}

// Five dotted groups of three digits plus a trailing dot make 20 characters, and this is refused.
TEST_F(BansTest, TwentyCharacterPrefixIsInvalid) {
    EXPECT_EQ(address_list_add(*srv, srv->bloq_list, "100.100.100.100.100.", false).value_or(""),
              "> Endereço inválido");
}

// Fifty entries at five per key fill keys 0 through 9, and the next add is refused as a full list.
TEST_F(BansTest, FiftyAddressesFillTenKeysAndReloadBack) {
    AddressList& l = srv->sbloq_list;
    for (int i = 0; i < 50; ++i) {
        std::string a = "10.0.0." + std::to_string(100 + i);
        ASSERT_FALSE(address_list_add(*srv, l, a, false)) << a;
    }
    EXPECT_EQ(address_list_add(*srv, l, "11.0.0.1", true).value_or(""),
              "> Não consegui bloquear, muitos endereços bloqueados?");
    address_list_save(*srv, l);
    std::string conf = dir.read("tarvo.conf");
    EXPECT_NE(conf.find("*sproibido0 10.0.0.100 10.0.0.101 10.0.0.102 10.0.0.103 10.0.0.104\n"), std::string::npos);
    EXPECT_NE(conf.find("*sproibido9 10.0.0.145 10.0.0.146 10.0.0.147 10.0.0.148 10.0.0.149\n"), std::string::npos);

    // Removal writes the file itself: the read below comes with no further call to
    // address_list_save.
    for (int i = 100; i < 105; ++i) address_list_remove(*srv, l, "10.0.0." + std::to_string(i));
    conf = dir.read("tarvo.conf");
    // After five removals the 45 remaining entries fit in keys 0 to 8. Key 9 is written with no
    // addresses, so its old contents cannot reload.
    EXPECT_NE(conf.find("*sproibido9 \n"), std::string::npos) << "left-over keys are written empty";

    AddressList fresh;
    fresh.key_prefix = "*sproibido";
    address_list_load(*srv, fresh);
    EXPECT_FALSE(address_list_matches(fresh, "10.0.0.100"));
    EXPECT_TRUE(address_list_matches(fresh, "10.0.0.149"));
}

// The cases drop the first label and keep at most the last three, so "example.com" gives "com". A
// numeric address gives an empty domain, while an empty host gives no value.
TEST(ProviderDomain, Examples) {
    struct Case {
        const char* host;
        const char* domain;
    } cases[] = {
        {"10-0-0-1.dsl.isp.example.net", "isp.example.net"},
        {"host.example.com", "example.com"},
        {"a.b.c.isp.example.net", "isp.example.net"},
        {"host.sub.isp.example.net", "isp.example.net"},
        {"example.com", "com"},
        {"200.1.2.3", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(provider_domain(c.host).value_or("<none>"), c.domain) << c.host;
    EXPECT_FALSE(provider_domain(""));
}

// With the flag false, the call only reports an existing block. With it true, the host's domain is
// blocked, so another host in isp.example.net is refused next. The saved key joins "*pbloq" to the
// domain and keeps the address that caused the block.
TEST_F(BansTest, ProviderBlocksAndExemptions) {
    EXPECT_FALSE(provider_check(*srv, "x.isp.example.net", ip("1.2.3.4"), false));
    EXPECT_TRUE(provider_check(*srv, "x.isp.example.net", ip("1.2.3.4"), true));
    EXPECT_TRUE(provider_check(*srv, "y.isp.example.net", ip("5.6.7.8"), false));
    EXPECT_NE(dir.read("tarvo.conf").find("*pbloqisp.example.net 1.2.3.4\n"), std::string::npos);
    EXPECT_TRUE(provider_unblock(*srv, "y.isp.example.net"));
    EXPECT_FALSE(provider_unblock(*srv, "y.isp.example.net"));

    srv->settings.accept_local = true;
    EXPECT_FALSE(provider_check(*srv, "localhost.localdomain", ip("127.0.0.1"), true));

    // Exemptions are keyed by skeleton: "Luiz" folds to the same key as "Luis" and is refused as a
    // duplicate. The file keeps the spelling first given.
    EXPECT_FALSE(nick_exempt(*srv, "a", true));
    EXPECT_TRUE(nick_exempt(*srv, "Luis", true));
    EXPECT_FALSE(nick_exempt(*srv, "Luiz", true)) << "same skeleton: already exempt";
    EXPECT_TRUE(nick_exempt(*srv, "luiz", false));
    EXPECT_NE(dir.read("tarvo.conf").find("*debloqluis Luis\n"), std::string::npos);
    EXPECT_TRUE(nick_unexempt(*srv, "Luis"));
    EXPECT_FALSE(nick_unexempt(*srv, "Luis"));
}

// New bans go to the front, so the newest holds code 89 and the oldest holds code 0.
TEST_F(BansTest, BanCodesRotateAndTheListHoldsNinety) {
    for (int i = 0; i < 90; ++i) ASSERT_TRUE(ban_add(*srv, ip("9.9.9.9"), "x", 60, "h"));
    EXPECT_FALSE(ban_add(*srv, ip("9.9.9.9"), "x", 60, "h"));
    EXPECT_EQ(srv->ban_list.front().code, 89);
    EXPECT_EQ(srv->ban_list.back().code, 0);

    // After expiry, codes go on from the cursor instead of reusing 0.
    clock.advance(61);
    // The query itself drops expired bans, which is why the list is empty right after it.
    EXPECT_EQ(ban_time_left_for_address(*srv, ip("9.9.9.9")), 0);
    EXPECT_TRUE(srv->ban_list.empty());
    ASSERT_TRUE(ban_add(*srv, ip("9.9.9.9"), "x", 60, "h"));
    EXPECT_EQ(srv->ban_list.front().code, 0);  // 89 + 1 wraps to 0
    ASSERT_TRUE(ban_add(*srv, ip("9.9.9.9"), "x", 60, "h"));
    EXPECT_EQ(srv->ban_list.front().code, 1);
}

// Two bans on one address report the longer one, cut to 86400 seconds. A duration of 0 makes a
// 24-hour ban on the name alone, which no address query sees.
TEST_F(BansTest, TimeLeftLongestAddressBanCappedAndNameBansIgnored) {
    ban_add(*srv, ip("1.1.1.1"), "ana", 125, "h");
    ban_add(*srv, ip("1.1.1.1"), "ana", 100000, "h");
    ban_add(*srv, ip("2.2.2.2"), "bia", 0, "h");  // 24-hour name ban
    EXPECT_EQ(ban_time_left_for_address(*srv, ip("1.1.1.1")), 86400);
    EXPECT_EQ(ban_time_left_for_address(*srv, ip("2.2.2.2")), 0);
    EXPECT_TRUE(nick_banned(*srv, "Bia"));
    EXPECT_FALSE(nick_banned(*srv, "ana")) << "address bans do not ban the name";
    EXPECT_EQ(srv->ban_list.front().duration, 86400);
    EXPECT_EQ(srv->ban_list.front().kind, BAN_NAME);
    clock.advance(86400);
    // Exactly 86400 seconds later the name ban no longer holds; "Bia" and "bia" show the lookup
    // ignores case.
    EXPECT_FALSE(nick_banned(*srv, "bia"));
}

}  // namespace
}  // namespace tarvo
