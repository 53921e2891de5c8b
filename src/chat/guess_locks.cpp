/*
 * Counts wrong passwords in four tables that each forget their least recently touched key when
 * full: one keyed by nickname and address together, one by address, one by nickname, and one
 * holding trusted pairs. failure() counts one miss on the first three and reports any lock it
 * begins; success() clears the pair's count and stamps the pair as trusted. locked_for() takes the
 * longest lock still running, but skips the nickname's lock for a pair trusted within kTrustedFor.
 */
#include "chat/guess_locks.h"

#include <algorithm>

#include "net/address.h"

namespace tarvo {

std::string guess_address_key(const Address& ip) {
    // An IPv4 address is keyed whole; an IPv6 address is keyed by host_key's prefix with "/64"
    // appended.
    if (ip.is_ipv4()) return address_text(ip);
    return address_text(host_key(ip)) + "/64";
}

const GuessLocks::Counter* GuessLocks::Table::find(std::string_view key) const {
    const auto it = map_.find(std::string(key));
    return it == map_.end() ? nullptr : &it->second.counter;
}

GuessLocks::Counter& GuessLocks::Table::touch(std::string_view key) {
    std::string k(key);
    auto it = map_.find(k);
    if (it != map_.end()) {
        // The splice moves the key to the back of order_ without invalidating the iterator kept in
        // its slot, so order_ stays oldest first.
        order_.splice(order_.end(), order_, it->second.age);
        return it->second.counter;
    }
    // A capacity of 0 means no bound; otherwise the oldest key is evicted before the insert, so
    // the size never exceeds the capacity.
    if (capacity_ > 0 && map_.size() >= capacity_) {
        map_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(k);
    Slot& slot = map_[std::move(k)];
    // The slot remembers its place in order_, so touch and erase never search the list.
    slot.age = std::prev(order_.end());
    return slot.counter;
}

void GuessLocks::Table::erase(std::string_view key) {
    const auto it = map_.find(std::string(key));
    if (it == map_.end()) return;
    order_.erase(it->second.age);
    map_.erase(it);
}

std::time_t GuessLocks::remaining(const Counter* c, std::time_t now) {
    // A key never seen, or a lock already past, gives 0.
    return c && c->locked_until > now ? c->locked_until - now : 0;
}

// A nickname key never holds a blank: the pair's key cannot be mistaken.
std::string GuessLocks::pair_key(std::string_view nick_key, std::string_view address_key) {
    return std::string(nick_key) + " " + std::string(address_key);
}

std::time_t GuessLocks::locked_for(std::time_t now, std::string_view nick_key, std::string_view address_key) const {
    const std::string pair = pair_key(nick_key, address_key);
    std::time_t left = std::max(remaining(pairs_.find(pair), now), remaining(addresses_.find(address_key), now));
    const Counter* trust = trusted_.find(pair);
    if (!trust || now - trust->last_failure > kTrustedFor) left = std::max(left, remaining(nicks_.find(nick_key), now));
    return left;
}

// A new lock: the rule's first delay, doubled for each lock since the counter
// was last forgotten, up to its longest.
std::time_t GuessLocks::begin_lock(Counter& c, std::time_t now, const Rule& rule) {
    std::time_t delay = rule.first;
    // With the pair rule (30 s, longest 900 s), earlier locks 0 to 4 give 30, 60, 120, 240 and 480
    // s; 5 gives 960, which is capped to 900.
    for (int i = 0; i < c.locks && delay < rule.longest; ++i) delay *= 2;
    delay = std::min(delay, rule.longest);
    ++c.locks;
    c.locked_until = now + delay;
    return delay;
}

std::time_t GuessLocks::count_failure(Counter& c, std::time_t now, const Rule& rule) {
    // A quiet window forgets the failures and the doubling.
    if (c.failures > 0 && now - c.last_failure > rule.window) c.failures = c.locks = 0;
    ++c.failures;
    c.last_failure = now;
    // Failures during a lock are counted but do not extend it; once a run has reached the rule's
    // count, each failure after a lock ends begins a new, doubled lock.
    if (c.failures < rule.failures || c.locked_until > now) return 0;
    return begin_lock(c, now, rule);
}

std::time_t GuessLocks::count_rate_failure(Counter& c, std::time_t now, const Rule& rule) {
    // For the nickname rule the cost is 3600 / 20 = 180 s of debt per failure, and each second
    // since the last failure pays one back. Twenty failures in quick succession reach 3600 and
    // lock; a debt paid in full also forgets the doubling.
    const std::time_t cost = rule.window / rule.failures;
    const std::time_t paid = now - c.last_failure;
    if (paid >= c.failures) c.failures = c.locks = 0;
    else c.failures -= static_cast<int>(paid);
    c.failures += static_cast<int>(cost);
    c.last_failure = now;
    if (c.failures < rule.window || c.locked_until > now) return 0;
    return begin_lock(c, now, rule);
}

GuessLocks::Failure GuessLocks::failure(std::time_t now, std::string_view nick_key, std::string_view address_key) {
    Failure f;
    f.pair_delay = count_failure(pairs_.touch(pair_key(nick_key, address_key)), now, kPairRule);
    f.address_delay = count_failure(addresses_.touch(address_key), now, kAddressRule);
    f.nick_delay = count_rate_failure(nicks_.touch(nick_key), now, kNickRule);
    return f;
}

void GuessLocks::success(std::time_t now, std::string_view nick_key, std::string_view address_key) {
    const std::string pair = pair_key(nick_key, address_key);
    pairs_.erase(pair);
    // In trusted_, last_failure holds the time of this success.
    trusted_.touch(pair).last_failure = now;
}

}  // namespace tarvo
