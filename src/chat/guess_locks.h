// Counting wrong passwords so that guessing stays slow without handing a
// stranger the power to lock an owner out. Three counts, each locking after
// a run of failures for a delay that doubles up to its longest:
// - a nickname from one address (5 failures in 15 minutes; 30 s doubling to
//   15 min): what one guesser meets;
// - one address, whatever the nickname (the same rule): one guesser trying
//   many nicknames;
// - a nickname from every address together, as a rate: more than 20
//   failures an hour (each failure adds 3 minutes to a debt that drains
//   with time; a debt of an hour locks, 5 min doubling to an hour, the
//   doubling forgotten once the debt is paid). One address at the rate
//   above never reaches it; many addresses still cannot guess fast. It
//   does not hold an address where the right password for that nickname
//   was typed in the last 30 days, so its owner keeps entering.
// Kept in memory only, in tables of bounded size (the oldest entry goes first).
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "net/address.h"

namespace tarvo {

// The key an address is counted under, as the activity log names it: an
// IPv4 address is its own key ("10.0.0.1"); an IPv6 user owns a whole /64,
// so that is what its key names ("2001:db8:1:2::/64").
std::string guess_address_key(const Address& ip);

class GuessLocks {
public:
    struct Rule {
        int failures;         // in a run, to begin a lock
        std::time_t window;   // quiet seconds that end a run
        std::time_t first;    // the first lock's seconds
        std::time_t longest;  // the doubling stops here
    };
    static constexpr Rule kPairRule{5, 15 * 60, 30, 15 * 60};
    static constexpr Rule kAddressRule = kPairRule;
    static constexpr Rule kNickRule{20, 60 * 60, 5 * 60, 60 * 60};  // failures per window, as a rate
    static constexpr std::time_t kTrustedFor = 30 * 24 * 60 * 60;
    static constexpr std::size_t kDefaultCapacity = 10000;

    explicit GuessLocks(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // Seconds an attempt at the nickname from the address is still refused
    // for (the longest of the locks that hold it), 0 when it may be checked.
    std::time_t locked_for(std::time_t now, std::string_view nick_key, std::string_view address_key) const;

    struct Failure {
        std::time_t pair_delay = 0;     // this failure began a lock of the nickname from this address
        std::time_t address_delay = 0;  // ... of the address
        std::time_t nick_delay = 0;     // ... of the nickname from every address not trusted
    };
    Failure failure(std::time_t now, std::string_view nick_key, std::string_view address_key);
    // The right password: the nickname's count from this address starts
    // again, and the address is trusted for the nickname.
    void success(std::time_t now, std::string_view nick_key, std::string_view address_key);

    std::size_t nick_entries() const { return nicks_.size(); }
    std::size_t address_entries() const { return addresses_.size(); }
    std::size_t pair_entries() const { return pairs_.size(); }

private:
    struct Counter {
        int failures = 0;
        int locks = 0;  // locks begun in this run of failures: the delay doubles with each
        std::time_t last_failure = 0;
        std::time_t locked_until = 0;
    };
    // A table that forgets its least recently touched key when full.
    class Table {
    public:
        explicit Table(std::size_t capacity) : capacity_(capacity) {}
        const Counter* find(std::string_view key) const;
        Counter& touch(std::string_view key);
        void erase(std::string_view key);
        std::size_t size() const { return map_.size(); }

    private:
        struct Slot {
            Counter counter;
            std::list<std::string>::iterator age;
        };
        std::size_t capacity_;
        std::list<std::string> order_;  // oldest first
        std::unordered_map<std::string, Slot> map_;
    };
    static std::time_t remaining(const Counter* c, std::time_t now);
    // A new lock by `rule`: its seconds.
    static std::time_t begin_lock(Counter& c, std::time_t now, const Rule& rule);
    // One more failure; the seconds of the lock it begins, 0 when none.
    static std::time_t count_failure(Counter& c, std::time_t now, const Rule& rule);
    // The same for the rate rule: `failures` holds the debt in seconds.
    static std::time_t count_rate_failure(Counter& c, std::time_t now, const Rule& rule);
    static std::string pair_key(std::string_view nick_key, std::string_view address_key);

    std::size_t capacity_;
    Table pairs_{capacity_};
    Table nicks_{capacity_};
    Table addresses_{capacity_};
    Table trusted_{capacity_};  // last_failure holds the time of the last right password
};

}  // namespace tarvo
