// The garbage filter and the per-address flood rules, as tables of cases.
#include <gtest/gtest.h>

#include <string>

#include "commands/interpreter.h"
#include "chat/flood.h"
#include "chat/hosts.h"
#include "core/clock.h"
#include "net/resolver.h"
#include "server/server.h"

namespace tarvo {
namespace {

// One input for filter_text and the text it must return.
struct FilterCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(InterpreterFilter, Table) {
    // All cases run at capacity 320, which is larger than any input here, so only the filter's
    // rules shorten the text. In the repeat cases, twelve 'k' keep six, and "abcabc…" keeps two
    // copies of its block. A six-byte block keeps three copies.
    const FilterCase cases[] = {
        {"plain text passes", "oi, tudo bem?", "oi, tudo bem?"},
        {"control bytes and 255 dropped", std::string("o\x01i t\x1bud\xffo", 10), "oi tudo"},
        {"seventh identical character dropped", "kkkkkkkkkkkk", "kkkkkk"},
        {"run compares letters without case", "AaAaAaAaA", "AaAaAa"},
        {"six identical characters kept", "aaaaaa", "aaaaaa"},
        {"runs of blanks are not cut", "a          b", "a          b"},
        {"two-character repetition cut at its fourth continuation", "abababababab", "ababa"},
        {"three-character repetition cut", "abcabcabcabc", "abcabc"},
        {"21 consonants from the start, then cut", "bcdfghjklmnpqrstvwxzbcdfg", "bcdfghjklmnpqrstvwxzb"},
        {"after a vowel only 20 consonants", "abcdfghjklmnpqrstvwxzb", "abcdfghjklmnpqrstvwxz"},
        {"digits and blanks do not count as consonants", "bcdfghjklmnpqrstvwxz 1 b", "bcdfghjklmnpqrstvwxz 1 b"},
        {"an accented vowel resets the distance", "bcdfghjklmnpqrstvwxz\xe9" "bcd",
         "bcdfghjklmnpqrstvwxz\xe9" "bcd"},
        {"a block may appear three times", "abcdefabcdefabcdefabcdefabcdef", "abcdefabcdefabcdef"},
        {"empty stays empty", "", ""},
    };
    // The case name is attached to each failure so a broken rule can be found in the table.
    for (const auto& c : cases) EXPECT_EQ(filter_text(c.in, 320), c.out) << c.name;
}

TEST(InterpreterFilter, CapacityCutsTheOutput) {
    // Capacity 5 yields four characters: the capacity counts one place beyond the text kept.
    EXPECT_EQ(filter_text("abcdefghij", 5), "abcd");
}

// Each test gets a server built from a table resolver and a config path that does not exist, plus
// one address entry stamped at the manual clock's start.
class FloodRules : public ::testing::Test {
protected:
    FloodRules() : srv(clock, std::make_unique<TableResolver>(), "/nonexistent/tarvo.conf") {
        // A fresh entry carries its creation time in both stamps.
        entry.last_connect_at = clock.now();
        entry.last_entry_at = clock.now();
    }
    // The clock only moves when a test advances it, so the time windows below depend on exact
    // gaps.
    ManualClock clock{1700000000};
    Server srv;
    HostEntry entry;
};

// Each "oi" costs 2. The sixth line is dropped and the score jumps from 10 to 18, more than the
// line's cost. The next drop in the same hold adds only 1, and no ban follows.
TEST_F(FloodRules, BurstOfShortLinesPassesFiveAndDropsTheSixth) {
    for (int expected : {2, 4, 6, 8, 10}) {
        EXPECT_TRUE(flood_score_line(srv, entry, "oi"));
        EXPECT_EQ(entry.flood_score, expected);
    }
    EXPECT_FALSE(flood_score_line(srv, entry, "oi"));
    EXPECT_EQ(entry.flood_score, 18);
    EXPECT_EQ(entry.hold_count, 1);
    // Further drops of the same hold add no penalty.
    EXPECT_FALSE(flood_score_line(srv, entry, "oi"));
    EXPECT_EQ(entry.flood_score, 19);
    EXPECT_EQ(entry.hold_count, 2);
    EXPECT_EQ(entry.flood_ban, 0);
}

TEST_F(FloodRules, LongerLinesCostMore) {
    const struct {
        std::size_t length;
        int cost;
    } cases[] = {{0, 2}, {16, 2}, {17, 3}, {33, 3}, {34, 3}, {50, 3}, {51, 4}, {67, 4}, {68, 5}};
    for (const auto& c : cases) {
        HostEntry e;
        // A fresh entry for each length keeps the scores from adding up across cases.
        EXPECT_TRUE(flood_score_line(srv, e, std::string(c.length, 'x'))) << c.length;
        EXPECT_EQ(e.flood_score, c.cost) << c.length;
    }
}

// A negative score comes out as 0 after an accepted line. An entry with any ban value, 1 or 2,
// drops the line and leaves its score untouched.
TEST_F(FloodRules, NegativeScoreIsRaisedToZeroAndBannedAddressDropsEverything) {
    HostEntry e;
    e.flood_score = -15;
    EXPECT_TRUE(flood_score_line(srv, e, "oi"));
    EXPECT_EQ(e.flood_score, 0);
    for (std::uint8_t ban : {1, 2}) {
        HostEntry b;
        b.flood_ban = ban;
        EXPECT_FALSE(flood_score_line(srv, b, "oi"));
        EXPECT_EQ(b.flood_score, 0);
    }
}

// With a score of 50 every line is dropped. hold_count climbs to 13 with no ban, and the
// fourteenth drop sets the ban while the count stays at 13.
TEST_F(FloodRules, ThirteenHoldsThenTheBanIsDue) {
    entry.flood_score = 50;
    for (int i = 1; i <= 13; ++i) {
        EXPECT_FALSE(flood_score_line(srv, entry, "x"));
        EXPECT_EQ(entry.hold_count, i);
        EXPECT_EQ(entry.flood_ban, 0);
    }
    EXPECT_FALSE(flood_score_line(srv, entry, "x"));
    EXPECT_EQ(entry.hold_count, 13);
    EXPECT_EQ(entry.flood_ban, 1);
}

// Connections 7 seconds apart count as quick. Six are tolerated, and the seventh bans and still
// stamps last_connect_at.
TEST_F(FloodRules, SeventhQuickConnectionBans) {
    for (int i = 1; i <= 6; ++i) {
        clock.advance(7);
        flood_connect(srv, entry);
        EXPECT_EQ(entry.flood_ban, 0) << i;
        EXPECT_EQ(entry.connect_count, i);
    }
    clock.advance(7);
    flood_connect(srv, entry);
    EXPECT_EQ(entry.flood_ban, 1);
    EXPECT_EQ(entry.last_connect_at, clock.now());
}

// A gap of 8 seconds resets the count to 0, so the quick window ends between 7 and 8 seconds.
// flood_connect also lifts a negative score to 0.
TEST_F(FloodRules, SlowConnectionsResetTheCount) {
    flood_connect(srv, entry);
    flood_connect(srv, entry);
    EXPECT_EQ(entry.connect_count, 2);
    clock.advance(8);
    flood_connect(srv, entry);
    EXPECT_EQ(entry.connect_count, 0);
    entry.flood_score = -4;
    flood_connect(srv, entry);
    EXPECT_EQ(entry.flood_score, 0);
}

// Entries 10 seconds apart count as quick, and each one adds 2 to the score.
TEST_F(FloodRules, ThirdQuickEntryBansAndEveryEntryScores) {
    clock.advance(10);
    flood_enter(srv, entry);
    EXPECT_EQ(entry.entry_count, 1);
    EXPECT_EQ(entry.flood_score, 2);
    clock.advance(10);
    flood_enter(srv, entry);
    EXPECT_EQ(entry.entry_count, 2);
    EXPECT_EQ(entry.flood_ban, 0);
    clock.advance(10);
    flood_enter(srv, entry);
    EXPECT_EQ(entry.flood_ban, 1);
    EXPECT_EQ(entry.flood_score, 4);  // the ban is due before "-" is scored
}

// Who enters decides what counts: another nickname on another connection
// (people behind one router) starts the count again; the same nickname, or
// the same connection under a new one, adds to it, and the entry after its
// third quick one bans the address.
TEST_F(FloodRules, QuickEntriesCountOnePersonsReEntries) {
    // The connection's serial and the nickname key, which are what flood_enter compares with the
    // previous entrant.
    struct Entry {
        std::uint64_t serial;
        const char* nick_key;
    };
    const struct {
        const char* name;
        std::vector<Entry> entries;  // 5 seconds apart
        bool banned;
    } cases[] = {
        {"three people", {{1, "ana"}, {2, "bia"}, {3, "caio"}}, false},
        {"six people", {{1, "ana"}, {2, "bia"}, {3, "caio"}, {4, "dani"}, {5, "edu"}, {6, "fabi"}}, false},
        {"one nickname, new connections", {{1, "ana"}, {2, "ana"}, {3, "ana"}, {4, "ana"}}, true},
        {"one connection, new nicknames", {{1, "ana"}, {1, "bia"}, {1, "caio"}, {1, "dani"}}, true},
        {"someone between", {{1, "ana"}, {2, "bia"}, {3, "ana"}, {4, "ana"}}, false},
        {"someone after two", {{1, "ana"}, {2, "ana"}, {3, "bia"}, {4, "ana"}}, false},
    };
    // Each case uses a new entry for the same address, and the 60-second jump puts the earlier
    // cases' entries out of reach.
    for (const auto& c : cases) {
        HostEntry fresh;
        fresh.address = entry.address;
        clock.advance(60);
        for (const Entry& e : c.entries) {
            User u;
            u.serial = e.serial;
            u.nick_key = e.nick_key;
            clock.advance(5);
            // Passing the user is what lets flood_enter tell one person's re-entries from several
            // people behind one address.
            flood_enter(srv, fresh, &u);
        }
        // Only ban value 1 counts as banned here.
        EXPECT_EQ(fresh.flood_ban == 1, c.banned) << c.name;
        if (c.banned) {
            EXPECT_STREQ(fresh.flood_reason, "quick re-entries of one nickname") << c.name;
        }
    }
}

// At 11 seconds apart the count never starts. Together with the 10-second case, this puts the
// entry window's edge between 10 and 11 seconds.
TEST_F(FloodRules, SlowEntriesDoNotBan) {
    for (int i = 0; i < 5; ++i) {
        clock.advance(11);
        flood_enter(srv, entry);
        EXPECT_EQ(entry.entry_count, 0);
    }
    EXPECT_EQ(entry.flood_ban, 0);
}

}  // namespace
}  // namespace tarvo
