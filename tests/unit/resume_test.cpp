// What a page back at its seat is owed: the frames after the last id it
// showed, and how many fell out of what was kept.
#include <gtest/gtest.h>

#include "chat/resume.h"
#include "chat/user.h"

namespace tarvo {
namespace {

TEST(ResumeBacklog, WhatAReturnMissedAndLost) {
    // Ids a session was sent; the session's frames skip ids other rooms took.
    User u;
    u.resume = std::make_unique<ResumeState>();
    std::vector<std::uint64_t> sent;
    for (std::uint64_t id = 10; sent.size() < kKeptFrames + 5; id += 3) {
        keep_frame(u, id, "f");
        sent.push_back(id);
    }
    const ResumeState& r = *u.resume;
    ASSERT_EQ(r.kept.size(), kKeptFrames);
    ASSERT_EQ(r.dropped.size(), 5u);
    struct Case {
        std::uint64_t last;
        std::size_t from;
        std::uint64_t lost;
    } cases[] = {
        {sent.back(), kKeptFrames, 0},        // saw everything
        {sent.back() + 100, kKeptFrames, 0},  // an id from elsewhere, later than all
        {sent[4], 0, 0},                      // the oldest kept is next: nothing lost
        {sent[5], 1, 0},
        {sent[6] + 1, 2, 0},                  // between two sent ids
        {sent[2], 0, 2},                      // two fell out after it
        {0, 0, 5},                            // nothing shown
    };
    for (const Case& c : cases) {
        const Missed m = missed_since(r, c.last);
        EXPECT_EQ(m.from, c.from) << c.last;
        EXPECT_EQ(m.lost, c.lost) << c.last;
    }
}

TEST(ResumeBacklog, BytesBoundWhatIsKept) {
    User u;
    u.resume = std::make_unique<ResumeState>();
    const std::string big(kKeptBytes / 4 + 1, 'x');
    for (std::uint64_t id = 1; id <= 8; ++id) keep_frame(u, id, big);
    EXPECT_LE(u.resume->kept_bytes, kKeptBytes);
    EXPECT_EQ(u.resume->kept.back().id, 8u);
    EXPECT_EQ(u.resume->kept.size() + u.resume->dropped.size(), 8u);
}

}  // namespace
}  // namespace tarvo
