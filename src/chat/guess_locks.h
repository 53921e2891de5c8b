// Counting wrong passwords, per nickname and per address: after five
// failures within fifteen minutes, further attempts are refused without a
// check for a delay that doubles from 30 seconds up to 15 minutes. Kept in
// memory only, in two tables of bounded size (the oldest entry goes first).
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
    static constexpr int kFailuresToLock = 5;
    static constexpr std::time_t kWindow = 15 * 60;
    static constexpr std::time_t kFirstDelay = 30;
    static constexpr std::time_t kLongestDelay = 15 * 60;
    static constexpr std::size_t kDefaultCapacity = 10000;

    explicit GuessLocks(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    // Seconds the nickname or the address is still locked for (the longer
    // of the two), 0 when an attempt may be checked.
    std::time_t locked_for(std::time_t now, std::string_view nick_key, std::string_view address_key) const;

    struct Failure {
        bool nick_locked = false;     // this failure began a lock of the nickname
        bool address_locked = false;  // ... or of the address
        std::time_t nick_delay = 0;
        std::time_t address_delay = 0;
    };
    Failure failure(std::time_t now, std::string_view nick_key, std::string_view address_key);
    // The right password: the nickname's count starts again.
    void success(std::string_view nick_key);

    std::size_t nick_entries() const { return nicks_.size(); }
    std::size_t address_entries() const { return addresses_.size(); }

private:
    struct Counter {
        int failures = 0;
        int locks = 0;  // locks begun in this run of failures: the delay doubles with each
        std::time_t last_failure = 0;
        std::time_t locked_until = 0;
    };
    // A table that forgets its least recently failed key when full.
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
    static bool count_failure(Counter& c, std::time_t now, std::time_t& delay);

    std::size_t capacity_;
    Table nicks_{capacity_};
    Table addresses_{capacity_};
};

}  // namespace tarvo
