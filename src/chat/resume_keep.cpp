/*
 * Keeps the frames a resumable session was sent, bounded in count and bytes, and the ids of those
 * trimmed away. missed_since turns that into where a returning page's replay starts and how many
 * frames it lost. The other two functions take the user out of the token table and the held list.
 */
#include "chat/resume_keep.h"

#include <algorithm>

#include "chat/chat_state.h"
#include "chat/user.h"

namespace tarvo {

void forget_held(ChatState& srv, User& user) { std::erase(srv.held_sessions, &user); }

void keep_frame(User& user, std::uint64_t id, std::string_view bytes) {
    ResumeState& r = *user.resume;
    r.kept.push_back(HeldFrame{id, std::string(bytes)});
    r.kept_bytes += bytes.size();
    // Trims the oldest frame while there are over 256, or over 64 KiB with more than one left, so
    // one oversized frame is still kept. Past 4096 remembered ids, the oldest id is only counted.
    while (r.kept.size() > kKeptFrames || (r.kept_bytes > kKeptBytes && r.kept.size() > 1)) {
        r.kept_bytes -= r.kept.front().bytes.size();
        r.dropped.push_back(r.kept.front().id);
        r.kept.pop_front();
        if (r.dropped.size() > kDroppedIds) {
            r.dropped.pop_front();
            ++r.dropped_before;
        }
    }
}

// Kept ids 5,6,7 with last 6 give from 2 and nothing lost. With last 3 and dropped ids 2,3,4, from
// is 0 and lost 1.
Missed missed_since(const ResumeState& state, std::uint64_t last) {
    Missed m;
    m.from = state.kept.size();
    while (m.from > 0 && state.kept[m.from - 1].id > last) --m.from;
    if (m.from > 0) return m;  // the last id shown is still kept: nothing fell out since
    std::size_t i = state.dropped.size();
    while (i > 0 && state.dropped[i - 1] > last) --i;
    m.lost = state.dropped.size() - i;
    if (i == 0) m.lost += state.dropped_before;  // older than every id remembered
    return m;
}

void forget_session(ChatState& srv, User& user) {
    if (!user.resume) return;
    const auto it = srv.resumable.find(user.resume->token);
    // The entry goes only if the token still names this user.
    if (it != srv.resumable.end() && it->second == &user) srv.resumable.erase(it);
    forget_held(srv, user);
}

}  // namespace tarvo
