#include "chat/guess_locks.h"

#include "net/address.h"

namespace tarvo {

std::string guess_address_key(const Address& ip) {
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
        order_.splice(order_.end(), order_, it->second.age);
        return it->second.counter;
    }
    if (capacity_ > 0 && map_.size() >= capacity_) {
        map_.erase(order_.front());
        order_.pop_front();
    }
    order_.push_back(k);
    Slot& slot = map_[std::move(k)];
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
    return c && c->locked_until > now ? c->locked_until - now : 0;
}

std::time_t GuessLocks::locked_for(std::time_t now, std::string_view nick_key, std::string_view address_key) const {
    return std::max(remaining(nicks_.find(nick_key), now), remaining(addresses_.find(address_key), now));
}

// One more failure on a counter; true when it begins a lock of `delay` seconds.
bool GuessLocks::count_failure(Counter& c, std::time_t now, std::time_t& delay) {
    // Fifteen quiet minutes forget the failures and the doubling.
    if (c.failures > 0 && now - c.last_failure > kWindow) c.failures = c.locks = 0;
    ++c.failures;
    c.last_failure = now;
    if (c.failures < kFailuresToLock || c.locked_until > now) return false;
    delay = kFirstDelay;
    for (int i = 0; i < c.locks && delay < kLongestDelay; ++i) delay *= 2;
    if (delay > kLongestDelay) delay = kLongestDelay;
    ++c.locks;
    c.locked_until = now + delay;
    return true;
}

GuessLocks::Failure GuessLocks::failure(std::time_t now, std::string_view nick_key, std::string_view address_key) {
    Failure f;
    f.nick_locked = count_failure(nicks_.touch(nick_key), now, f.nick_delay);
    f.address_locked = count_failure(addresses_.touch(address_key), now, f.address_delay);
    return f;
}

void GuessLocks::success(std::string_view nick_key) { nicks_.erase(nick_key); }

}  // namespace tarvo
