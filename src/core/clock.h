// The only source of time. Rules compare whole seconds; the loop's wait and
// pause use milliseconds. Tests use ManualClock and never sleep for a rule.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tarvo {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::time_t now() const = 0;
    // The pause of a loop turn (100 ms unless the setting "*pausa" shortens it).
    virtual void pause_ms(int ms) = 0;
    // A pause shorter than a millisecond may matter: the loop's own gathering.
    virtual void pause_us(long us) { pause_ms(static_cast<int>(us / 1000)); }
    // How long the loop's wait may really block for a requested wait.
    virtual int wait_limit_ms(int requested_ms) const = 0;
};

class RealClock final : public Clock {
public:
    std::time_t now() const override;
    void pause_ms(int ms) override;
    void pause_us(long us) override;
    int wait_limit_ms(int requested_ms) const override { return requested_ms; }
};

// Time moves only when the test says so; the loop never blocks.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::time_t start = 1700000000) : t_(start) {}
    std::time_t now() const override { return t_; }
    void pause_ms(int ms) override { last_pause_us_ = ms * 1000L; }
    void pause_us(long us) override { last_pause_us_ = us; }
    // The last pause the loop asked for (-1 before any).
    long last_pause_us() const { return last_pause_us_; }
    // Never blocks; remembers what the loop asked for, for tests of the wait.
    int wait_limit_ms(int requested_ms) const override {
        last_wait_request_ = requested_ms;
        return 0;
    }
    int last_wait_request() const { return last_wait_request_; }
    void set(std::time_t t) { t_ = t; }
    void advance(std::time_t seconds) { t_ += seconds; }

private:
    std::time_t t_;
    mutable int last_wait_request_ = -1;
    long last_pause_us_ = -1;
};

// Local dates: "%d/%m/%Y" and "%d/%m/%Y - %H:%M:%S".
std::string today_text(std::time_t t);
std::string now_text(std::time_t t);
// Day count of a dd/mm/yyyy text, 0 when invalid.
long day_number(std::string_view date);

}  // namespace tarvo
