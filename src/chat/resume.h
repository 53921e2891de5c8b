// A WebSocket session that comes back to its seat ("*retomar"). At entry the
// page is given a token over its socket; when the connection drops, the user
// stays in the chat, silent, for the setting's seconds, keeping what it is
// sent; a new connection that gives the token at the nickname prompt takes the
// seat back and gets exactly the messages after the last one it showed.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

struct ChatState;
struct User;

// The frames a session keeps for a return, and what of them may be bytes.
inline constexpr std::size_t kKeptFrames = 256;
inline constexpr std::size_t kKeptBytes = 64 * 1024;
// Ids remembered of frames that fell out, to count what a return lost.
inline constexpr std::size_t kDroppedIds = 4096;

// At entry: a WebSocket user is given its token (when "*retomar" is on).
void offer_resume(ChatState& srv, User& user);
// The user's connection is gone: true when its seat is now held (the caller
// then does not make it leave).
bool hold_session(ChatState& srv, User& user);
// Held seats whose time ran out: their users leave as they would have.
void expire_held_sessions(ChatState& srv);
// A frame the session was sent (or is owed), with its message id.
void keep_frame(User& user, std::uint64_t id, std::string_view bytes);
// The page's line that asks for a seat back: {"retomar":"<token>","i":<last id>}.
bool is_resume_line(std::string_view line);
// `fresh`, a new connection at the nickname prompt, asks for a seat back:
// the seat gets the connection and what it missed and `fresh` goes quietly;
// a token that holds nothing is answered so the page enters as usual.
void resume_line(ChatState& srv, User& fresh, std::string_view line);
// The record goes: its token no longer names it.
void forget_session(ChatState& srv, User& user);

// The lines of the frames that a page whose last shown id is `last` missed,
// and how many fell out of what was kept (pure, for the tests too).
struct Missed {
    std::size_t from = 0;  // index into kept
    std::uint64_t lost = 0;
};
Missed missed_since(const struct ResumeState& state, std::uint64_t last);

}  // namespace tarvo
