/*
 * Implements the real clock with the system time and nanosleep, and turns times and dd/mm/yyyy
 * texts into local date strings and day counts. Day counts share one origin, so two dates can be
 * subtracted.
 */
#include "core/clock.h"

#include <ctime>

#include "core/text.h"

namespace tarvo {

std::time_t RealClock::now() const { return std::time(nullptr); }

void RealClock::pause_ms(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep writes the time still left into ts, so the loop sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void RealClock::pause_us(long us) {
    if (us <= 0) return;
    timespec ts{us / 1000000, (us % 1000000) * 1000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

namespace {
std::string local_time_text(std::time_t t, const char* format) {
    std::tm tm{};
    // A time that cannot be converted gives an empty text.
    if (!localtime_r(&t, &tm)) return {};
    char buf[40];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// A decimal number at the start of the text; answers where it stopped.
std::size_t read_number(std::string_view text, std::size_t i, long& value) {
    value = 0;
    while (i < text.size() && is_digit(text[i])) {
        // Digits after the value passes 100000 are skipped but not added, so a long run cannot
        // overflow.
        if (value < 100000) value = value * 10 + (text[i] - '0');
        ++i;
    }
    return i;
}
}  // namespace

std::string today_text(std::time_t t) { return local_time_text(t, "%d/%m/%Y"); }
std::string now_text(std::time_t t) { return local_time_text(t, "%d/%m/%Y - %H:%M:%S"); }

long day_number(std::string_view date) {
    static constexpr int kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    long day = 0, month = 0, year = 0;
    std::size_t i = read_number(date, 0, day);
    // Exactly one separator byte is skipped, whatever it is.
    if (i < date.size()) ++i;
    i = read_number(date, i, month);
    if (i < date.size()) ++i;
    read_number(date, i, year);
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1900 || year > 9999) return 0;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const long y = year - 1;
    // For example, 01/03/2024 gives 1 + 59 + 1 + 365*2023 + 505 - 20 + 5.
    return day + kMonthStart[month - 1] + ((leap && month > 2) ? 1 : 0) + 365 * y + y / 4 - y / 100 + y / 400;
}

}  // namespace tarvo
