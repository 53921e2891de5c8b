// What a WebSocket session that may come back keeps (chat/resume.h): the
// frames it was sent, what fell out of them, and its place in the tables of
// tokens and held seats. Below delivery, which keeps each frame here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvo {

struct ChatState;
struct User;
struct ResumeState;

// The frames a session keeps for a return, and what of them may be bytes.
inline constexpr std::size_t kKeptFrames = 256;
inline constexpr std::size_t kKeptBytes = 64 * 1024;
// Ids remembered of frames that fell out, to count what a return lost.
inline constexpr std::size_t kDroppedIds = 4096;

// A frame the session was sent (or is owed), with its message id.
void keep_frame(User& user, std::uint64_t id, std::string_view bytes);
// The lines of the frames that a page whose last shown id is `last` missed,
// and how many fell out of what was kept (pure, for the tests too).
struct Missed {
    std::size_t from = 0;  // index into kept
    std::uint64_t lost = 0;
};
Missed missed_since(const struct ResumeState& state, std::uint64_t last);
// The record goes: its token no longer names it.
void forget_session(ChatState& srv, User& user);
// The seat is no longer held (it was taken back, or it expired).
void forget_held(ChatState& srv, User& user);

}  // namespace tarvo
