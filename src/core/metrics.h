// What the metrics page counts since start: entries, exits, refusals, lines,
// deliveries and the loop's turns. Levels (users, queues, open files) are
// read from the record itself at each scrape.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvo {

// Counts of observations at or below each bound, as the text format's
// cumulative buckets; the last bucket is everything (+Inf).
template <std::size_t N>
struct Histogram {
    std::array<double, N> bounds;
    std::array<std::uint64_t, N> at_or_below{};
    double sum = 0;
    std::uint64_t count = 0;
    void observe(double v) {
        for (std::size_t i = 0; i < N; ++i)
            if (v <= bounds[i]) ++at_or_below[i];
        sum += v;
        ++count;
    }
};

struct Metrics {
    static constexpr std::size_t kTransports = 8;
    static constexpr std::size_t kReasons = 16;
    std::array<std::uint64_t, kTransports> entries{};  // by the user's transport
    std::array<std::uint64_t, kTransports> exits{};
    std::array<std::uint64_t, kReasons> refusals{};  // by the admission's reason
    std::uint64_t lines = 0;           // typed lines taken by the interpreter
    std::uint64_t deliveries = 0;      // messages queued to a user's ring
    std::uint64_t ring_overflows = 0;  // a ring too full for a message: flushed first
    std::uint64_t dropped = 0;         // messages lost to a ring still full
    std::uint64_t work_this_turn = 0;  // lines and deliveries of the turn under way
    Histogram<11> turn_seconds{{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0}};
    Histogram<11> turn_work{{0, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}};
};

}  // namespace tarvo
