// The password word of a record (new argon2id form, the old digest, a plain
// password), the worker that checks and hashes them, and the counters of
// wrong guesses.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "chat/guess_locks.h"
#include "chat/nickname.h"
#include "chat/password_hash.h"
#include "chat/password_worker.h"
#include "chat/registration.h"
#include "net/socket.h"

namespace tarvo {
namespace {

// What each form of stored word accepts: the typed text as it is, its
// digest, its folded form's digest; the new form the text or its folded form.
TEST(PasswordWord, AcceptedAndRefusedFormsOfEveryRecord) {
    const std::string modern = password_hash_new("abc123", kCheapCost);
    const std::string modern_folded = password_hash_new("yihb87", kCheapCost);
    const std::string digest_typed = password_digest("segredo1");  // outlives the table
    ASSERT_TRUE(is_modern_password(modern));
    ASSERT_EQ(modern.find(' '), std::string::npos);
    struct Case {
        std::string stored;
        const char* typed;
        bool accepted;
        bool upgrade;
    } cases[] = {
        {modern, "abc123", true, false},
        {modern, "ABC123", true, false},  // folded, as the login always allowed
        {modern, "abc124", false, false},
        {modern, "", false, false},
        {modern_folded, "Yihb87", true, false},
        {modern_folded, "yihb87", true, false},
        {password_digest("segredo1"), "segredo1", true, true},
        {password_digest("segredo1"), "Segredo1", true, true},  // its folded form's digest
        {password_digest("yihb87"), "Yihb87", true, true},         // ... or of its folded form
        {password_digest("segredo1"), "segredo2", false, false},
        {password_digest("segredo1"), digest_typed.c_str(), false, false},  // 25 > 12 typed
        {"Plano1", "Plano1", true, true},  // written by hand
        {"Plano1", "plano1", false, false},
        {"Plano1", "Plano2", false, false},
        {"", "", false, false},
        {"", "x", false, false},
        {"$argon2id$v=19$m=8,t=1,p=1$broken", "abc123", false, false},
    };
    for (const Case& c : cases) {
        const PasswordVerdictDetail v = password_check(c.stored, c.typed, kCheapCost);
        EXPECT_EQ(v.accepted, c.accepted) << c.stored << " / " << c.typed;
        EXPECT_EQ(v.needs_upgrade, c.upgrade) << c.stored << " / " << c.typed;
    }
    // Equal passwords give different words (a salt of their own).
    EXPECT_NE(password_hash_new("abc123", kCheapCost), modern);
    // A word of weaker work factors than today's is upgraded too.
    EXPECT_TRUE(password_check(modern, "abc123", HashCost{2, 16384}).needs_upgrade);
}

// A new-form word holds a passphrase of up to 64 characters, blanks
// included, all of them compared; the older forms compare 12, as they were
// written.
TEST(PasswordWord, PassphrasesForTheNewFormTwelveCharactersForTheOld) {
    const std::string longest = "uma frase " + std::string(52, 'x') + "12";
    ASSERT_EQ(longest.size(), 64u);
    const std::string last_differs = longest.substr(0, 63) + "3";
    const std::string modern_long = password_hash_new(longest, kCheapCost);
    const std::string modern_phrase = password_hash_new("minha frase de senha", kCheapCost);
    const std::string digest12 = password_digest("segredo1abcd");
    struct Case {
        const std::string& stored;
        std::string typed;
        bool accepted;
    } cases[] = {
        {modern_long, longest, true},
        {modern_long, longest + "ZZ", true},  // the 65th character on is not read
        {modern_long, last_differs, false},
        {modern_long, longest.substr(0, 12), false},
        {modern_phrase, "minha frase de senha", true},
        {modern_phrase, "Minha Frase De Senha", true},  // folded word by word
        {modern_phrase, "minha  frase de senha", false},
        {modern_phrase, "minha", false},
        {digest12, "segredo1abcd", true},
        {digest12, "segredo1abcdXYZ", true},  // the old form only ever held 12
        {digest12, "segredo1abc", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(password_check(c.stored, c.typed, kCheapCost).accepted, c.accepted) << c.stored << " / " << c.typed;
}

TEST(PasswordWord, TypedAndFoldedPasswords) {
    struct Case {
        std::string typed, kept, folded;
    } cases[] = {
        {"  abc 123  ", "abc 123", "abc 123"},
        {"Árvore  JÁ", "Árvore  JÁ", "arvore  ja"},
        {std::string(70, 'A'), std::string(64, 'A'), std::string(64, 'a')},
        {std::string(63, 'a') + "  b", std::string(63, 'a'), std::string(63, 'a')},
        {"   ", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(typed_password(c.typed), c.kept) << c.typed;
        EXPECT_EQ(fold_password(typed_password(c.typed)), c.folded) << c.typed;
    }
}

TEST(PasswordWord, RecordWordForCommandLineToolsIsTheNewForm) {
    const std::string word = record_password_word("troque123");
    EXPECT_TRUE(word.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << word;
    EXPECT_TRUE(password_check(word, "troque123", kPasswordCost).accepted);
}

// Before start() the jobs wait for step(): the answers then come through the
// descriptor, as the thread's do.
TEST(PasswordWorker, SteppedJobsAnswerThroughTheWakeDescriptor) {
    PasswordWorker w;
    w.set_cost(kCheapCost);
    const std::string stored = password_hash_new("abc123", kCheapCost);
    const auto good = w.submit(PasswordJobKind::check, "abc123", stored);
    const auto bad = w.submit(PasswordJobKind::check, "abc124", stored);
    const auto old = w.submit(PasswordJobKind::check, "abc123", password_digest("abc123"));
    const auto made = w.submit(PasswordJobKind::hash, "nova12");
    EXPECT_EQ(w.waiting(), 4u);
    EXPECT_TRUE(w.take_answers().empty());
    EXPECT_EQ(w.step(), 4u);
    auto answers = w.take_answers();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0].ticket, good);
    EXPECT_TRUE(answers[0].accepted);
    EXPECT_EQ(answers[0].new_word, "");
    EXPECT_EQ(answers[1].ticket, bad);
    EXPECT_FALSE(answers[1].accepted);
    EXPECT_EQ(answers[2].ticket, old);
    EXPECT_TRUE(answers[2].accepted);
    EXPECT_TRUE(password_check(answers[2].new_word, "abc123", kCheapCost).accepted);
    EXPECT_EQ(answers[3].ticket, made);
    EXPECT_TRUE(password_check(answers[3].new_word, "nova12", kCheapCost).accepted);
}

TEST(PasswordWorker, ThreadAnswersAndWakesTheLoop) {
    PasswordWorker w;
    w.set_cost(kCheapCost);
    w.start();
    const auto ticket = w.submit(PasswordJobKind::hash, "abc123");
    // The loop's wait: the descriptor becomes readable (an event, not a timer).
    sock::WaitSet set;
    std::vector<PasswordAnswer> answers;
    for (int i = 0; i < 100 && answers.empty(); ++i) {
        set.clear();
        set.add_read(w.wake_fd());
        set.wait(10000);
        answers = w.take_answers();
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].ticket, ticket);
    EXPECT_TRUE(answers[0].accepted);
}

// --- Guess counters --------------------------------------------------------

// Five failures lock the nickname from that address, and the address for
// every nickname; each further lock doubles, up to 15 minutes. The same
// nickname from another address is not held.
TEST(GuessLocks, FiveFailuresLockThePairAndTheAddressAndTheDelayDoubles) {
    GuessLocks locks;
    std::time_t now = 1000;
    for (int i = 0; i < 4; ++i) {
        const auto f = locks.failure(now, "fulanu", "10.0.0.1");
        EXPECT_EQ(f.pair_delay + f.address_delay + f.nick_delay, 0) << i;
        EXPECT_EQ(locks.locked_for(now, "fulanu", "10.0.0.1"), 0) << i;
    }
    auto f = locks.failure(now, "fulanu", "10.0.0.1");
    EXPECT_EQ(f.pair_delay, 30);
    EXPECT_EQ(f.address_delay, 30);
    EXPECT_EQ(f.nick_delay, 0);
    struct Case {
        std::time_t at;
        const char* nick;
        const char* address;
        std::time_t left;
    } cases[] = {
        {now, "fulanu", "10.0.0.1", 30},
        {now, "bia", "10.0.0.1", 30},     // anything from that address
        {now, "fulanu", "10.0.0.2", 0},   // its owner elsewhere is not held
        {now, "bia", "10.0.0.2", 0},
        {now + 29, "fulanu", "10.0.0.1", 1},
        {now + 30, "fulanu", "10.0.0.1", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(locks.locked_for(c.at, c.nick, c.address), c.left) << c.nick << " " << c.address;

    const std::time_t expected[] = {60, 120, 240, 480, 900, 900};
    std::time_t lock = 30;
    for (std::time_t delay : expected) {
        now += lock;  // the lock has just ended; the last failure is at most 15 minutes old
        lock = delay;
        f = locks.failure(now, "fulanu", "10.0.0.1");
        EXPECT_EQ(f.pair_delay, delay);
        EXPECT_EQ(locks.locked_for(now, "fulanu", "10.0.0.1"), delay);
        EXPECT_EQ(locks.locked_for(now, "fulanu", "10.0.0.3"), 0);
    }
}

TEST(GuessLocks, SuccessClearsThePairAndQuietTimeForgets) {
    GuessLocks locks;
    for (int i = 0; i < 4; ++i) locks.failure(100, "fulanu", "10.0.0.1");
    locks.success(100, "fulanu", "10.0.0.1");
    // The pair starts again; the address keeps its four.
    auto f = locks.failure(100, "fulanu", "10.0.0.1");
    EXPECT_EQ(f.pair_delay, 0);
    EXPECT_EQ(f.address_delay, 30);
    // Fifteen quiet minutes: the count starts again, and so does the doubling.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(locks.failure(2000, "ciro", "10.0.0.5").pair_delay, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(locks.failure(2000 + 901, "ciro", "10.0.0.5").pair_delay, 0);
    EXPECT_EQ(locks.failure(2000 + 901, "ciro", "10.0.0.5").pair_delay, 30);
}

// Many addresses together: failures at one nickname faster than 20 an hour
// lock it from every address but those where its password was right in the
// last 30 days; the lock doubles from 5 minutes up to an hour.
TEST(GuessLocks, ManyAddressesMeetTheNicknamesSlowerRateButNotItsOwner) {
    GuessLocks locks;
    locks.success(0, "fulanu", "192.0.2.1");                      // the owner's usual address
    locks.success(0, "fulanu", "192.0.2.2");                      // ... and one long unused
    const std::time_t now = GuessLocks::kTrustedFor - 100;        // 192.0.2.1 logs in again here:
    locks.success(now - 10, "fulanu", "192.0.2.1");
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(locks.failure(now, "fulanu", "198.51.100." + std::to_string(i)).nick_delay, 0) << i;
    EXPECT_EQ(locks.failure(now, "fulanu", "198.51.100.19").nick_delay, 300);
    struct Case {
        std::time_t at;
        const char* address;
        std::time_t left;
    } cases[] = {
        {now, "203.0.113.7", 300},              // a new address waits
        {now, "198.51.100.3", 300},             // so do the guessers
        {now, "192.0.2.1", 0},                  // the owner's address goes on
        {now + 200, "192.0.2.2", 100},          // trusted more than 30 days ago: no longer
        {now + 300, "203.0.113.7", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(locks.locked_for(c.at, "fulanu", c.address), c.left) << c.address;
    EXPECT_EQ(locks.locked_for(now, "bia", "203.0.113.7"), 0);
    // Five minutes paid back less than two failures: the second locks again, for twice as long.
    EXPECT_EQ(locks.failure(now + 300, "fulanu", "198.51.100.40").nick_delay, 0);
    EXPECT_EQ(locks.failure(now + 300, "fulanu", "198.51.100.41").nick_delay, 600);
    // An hour and more of quiet pays the whole debt: the doubling starts again.
    const std::time_t later = now + 300 + 3660;
    for (int i = 0; i < 19; ++i) locks.failure(later, "fulanu", "198.51.100." + std::to_string(i));
    EXPECT_EQ(locks.failure(later, "fulanu", "198.51.100.19").nick_delay, 300);
}

// The attack that locked an owner out before: one address guesses each time
// it may, all day; the owner types the right password from another address
// every ten minutes and is never refused, while the guesser gets no more
// than the five, then one each time its lock ends (about four an hour).
TEST(GuessLocks, AStrangerGuessingAllDayNeverLocksTheOwnerOut) {
    GuessLocks locks;
    int guesses = 0, refused_owner = 0, first_hour = 0;
    for (std::time_t now = 0; now < 24 * 3600; ++now) {
        while (locks.locked_for(now, "fulanu", "203.0.113.9") == 0) {
            locks.failure(now, "fulanu", "203.0.113.9");
            ++guesses;
            if (now < 3600) ++first_hour;
        }
        if (now % 600 == 300) {
            if (locks.locked_for(now, "fulanu", "192.0.2.1") > 0) ++refused_owner;
            else locks.success(now, "fulanu", "192.0.2.1");
        }
    }
    EXPECT_EQ(refused_owner, 0);
    EXPECT_EQ(first_hour, 12);  // 5 at once, then at 30, 90, 210, 450, 930, 1830, 2730 s
    EXPECT_EQ(guesses, 104);    // then one every 15 minutes
}

TEST(GuessLocks, TablesStayBoundedAndDropTheOldestFirst) {
    GuessLocks locks;
    // Locked early: must not be the first to go while others are older.
    for (int i = 0; i < 5; ++i) locks.failure(1, "alvo", "10.9.9.9");
    for (int i = 0; i < 100000; ++i) {
        const std::string nick = "n" + std::to_string(i);
        locks.failure(2, nick, "172.16." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
        if (i == 50) locks.failure(2, "alvo", "10.9.9.9");  // refreshed: among the newest for a while
    }
    EXPECT_EQ(locks.nick_entries(), GuessLocks::kDefaultCapacity);
    EXPECT_EQ(locks.pair_entries(), GuessLocks::kDefaultCapacity);
    EXPECT_LE(locks.address_entries(), GuessLocks::kDefaultCapacity);
    // The newest are kept, the oldest went.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(locks.failure(3, "n99999", "172.16.134.159").pair_delay, 0);
    EXPECT_EQ(locks.failure(3, "n99999", "172.16.134.159").pair_delay, 30);  // its first failure was remembered
    EXPECT_EQ(locks.locked_for(3, "alvo", "10.9.9.9"), 0);  // dropped long ago
    EXPECT_EQ(locks.nick_entries(), GuessLocks::kDefaultCapacity);
}

TEST(GuessLocks, AddressKeyIsTheDottedAddressOrTheSlash64) {
    EXPECT_EQ(guess_address_key(htonl(0x0a000001)), "10.0.0.1");
    // One home or phone owns a whole IPv6 /64: every address in it counts
    // under one key; an IPv4 client of a dual-stack socket keeps its own.
    struct {
        const char* address;
        const char* key;
    } cases[] = {
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::9", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::9", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"::ffff:10.0.0.1", "10.0.0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(guess_address_key(*parse_address(c.address)), c.key) << c.address;
}

}  // namespace
}  // namespace tarvo
