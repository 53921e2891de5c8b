/*
 * Lets a WebSocket user's seat outlive a dropped connection and be taken back by a new one.
 * offer_resume gives the page a random token and records the user under it in srv.resumable. When
 * the socket goes, hold_session empties the output ring, marks the seat detached and lists it in
 * srv.held_sessions; expire_held_sessions later makes each seat whose seconds ran out leave.
 * resume_line reads the page's request, moves the new connection and its address into the seat,
 * marks the fresh record leaving and replays the kept frames newer than the page's last id.
 */
#include "chat/resume.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <sodium.h>

#include "chat/chat_state.h"
#include "chat/delivery.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "core/text.h"
#include "net/websocket.h"

namespace tarvo {

namespace {

constexpr std::string_view kResumePrefix = "{\"retomar\":\"";
// 16 random bytes spelt as 32 lowercase hex digits, the exact length and alphabet parse_resume
// accepts.
constexpr std::size_t kTokenBytes = 16;
constexpr std::size_t kTokenHex = 2 * kTokenBytes;

// Each byte gives two digits, high half first: the byte 0xA7 becomes "a7".
std::string new_token() {
    unsigned char raw[kTokenBytes];
    randombytes_buf(raw, sizeof raw);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
    return out;
}

// Control answers go out as WebSocket text frames through the same output queue as chat lines.
void send_control(ChatState& srv, User& user, const std::string& json) {
    const std::string frame = ws_frame(kWsText, json);
    queue_output(srv, user, frame.data(), frame.size());
}

// The token a returning page names and the id of the last message it showed.
struct ResumeAsk {
    std::string token;
    std::uint64_t last = 0;
};

// {"retomar":"<32 hex>","i":<digits>}, nothing around it.
std::optional<ResumeAsk> parse_resume(std::string_view line) {
    if (!line.starts_with(kResumePrefix)) return std::nullopt;
    line.remove_prefix(kResumePrefix.size());
    // Only lowercase hex passes, so a token retyped in capitals is refused.
    if (line.size() < kTokenHex || !std::all_of(line.begin(), line.begin() + kTokenHex, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
        return std::nullopt;
    ResumeAsk ask{std::string(line.substr(0, kTokenHex)), 0};
    line.remove_prefix(kTokenHex);
    constexpr std::string_view kIdField = "\",\"i\":";
    if (!line.starts_with(kIdField)) return std::nullopt;
    line.remove_prefix(kIdField.size());
    // After the digits the rest must be exactly "}": ...,"i":42} gives last 42, while a sign, an
    // empty number, an overflowing one or a trailing space yields nothing.
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), ask.last);
    if (ec != std::errc() || std::string_view(end, static_cast<std::size_t>(line.data() + line.size() - end)) != "}")
        return std::nullopt;
    return ask;
}


}  // namespace

void offer_resume(ChatState& srv, User& user) {
    // A user that already has a resume state gets no second token.
    if (user.transport != kWebSocket || srv.settings.resume_secs <= 0 || user.resume) return;
    auto state = std::make_unique<ResumeState>();
    state->token = new_token();
    srv.resumable[state->token] = &user;
    send_control(srv, user,
                 bounded_format(100, "{\"retomar\":\"%s\",\"segundos\":%d}", state->token, srv.settings.resume_secs));
    user.resume = std::move(state);
}

// False leaves the departure to the caller. A seat already detached answers true without being
// listed twice.
bool hold_session(ChatState& srv, User& user) {
    if (!user.resume || is_leaving(user) || user.state != kStateChat || srv.settings.resume_secs <= 0) return false;
    if (user.resume->detached) return true;
    srv.links.close(user);
    // Whatever waited for the lost socket is owed from what was kept.
    user.out_read = user.out_write = user.out_mark = 0;
    user.out_busy = 0;
    user.resume->detached = true;
    user.resume->detached_at = srv.now();
    srv.held_sessions.push_back(&user);
    activity(srv, "hold %s", activity_who(user));
    return true;
}

// The due seats are gathered first because forget_held erases from held_sessions. With resume_secs
// 60, a seat detached at second 1000 is due from second 1060.
void expire_held_sessions(ChatState& srv) {
    if (srv.held_sessions.empty()) return;
    const std::time_t now = srv.now();
    std::vector<User*> due;
    for (User* u : srv.held_sessions)
        if (now - u->resume->detached_at >= srv.settings.resume_secs) due.push_back(u);
    for (User* u : due) {
        forget_held(srv, *u);
        u->resume->detached = false;  // nothing more is kept; it leaves as it would have
        announce_presence(srv, *u, kLeavesChat);
    }
}



bool is_resume_line(std::string_view line) { return line.starts_with(kResumePrefix); }

// Any refusal gets {"retomada":0}: a bad line, an unknown token, a seat leaving or out of the
// chat, a guess lock on its nickname, or the fresh record naming itself.
void resume_line(ChatState& srv, User& fresh, std::string_view line) {
    const auto ask = parse_resume(line);
    const auto found = ask ? srv.resumable.find(ask->token) : srv.resumable.end();
    User* seat = found == srv.resumable.end() ? nullptr : found->second;
    // The seat's nickname may be under a guess lock from the new address,
    // as a password entry would be.
    if (seat && (is_leaving(*seat) || seat->state != kStateChat ||
                 srv.guess_locks.locked_for(srv.now(), seat->nick_key, guess_address_key(fresh.ip)) > 0))
        seat = nullptr;
    if (!seat || seat == &fresh) {
        send_control(srv, fresh, "{\"retomada\":0}");
        return;
    }
    User& u = *seat;
    ResumeState& r = *u.resume;
    // A seat still connected holds a ghost socket; after the swap that socket leaves with the
    // fresh record.
    if (r.detached) forget_held(srv, u);
    else activity(srv, "ghost %s replaced", activity_who(u));
    // The seat takes the new connection and its address; the old connection
    // (a ghost, or nothing) goes with the fresh record.
    std::swap(u.conn, fresh.conn);
    std::swap(u.ip, fresh.ip);
    std::swap(u.host, fresh.host);
    std::swap(u.host_entry, fresh.host_entry);
    std::swap(u.encrypted, fresh.encrypted);
    // The fresh record, now holding the old connection or none, leaves the chat state and is
    // marked for housekeeping to remove.
    user_set_state(srv, fresh, kStateNickname);
    mark_leaving(srv, fresh);
    r.detached = false;
    // The ring is emptied so the replay below starts on a clean output.
    u.out_read = u.out_write = u.out_mark = 0;
    u.out_busy = 0;
    u.held = 0;
    u.last_input_at = srv.now();
    activity(srv, "resume %s", activity_who(u));

    // `ask` is set here, since a seat was found only through its token.
    const Missed m = missed_since(r, ask->last);
    // The lost count is capped at one million so it fits the int printed.
    send_control(srv, u, bounded_format(100, "{\"retomada\":1,\"perdidas\":%d}", static_cast<int>(std::min<std::uint64_t>(m.lost, 1000000))));
    for (std::size_t i = m.from; i < r.kept.size(); ++i) queue_output(srv, u, r.kept[i].bytes.data(), r.kept[i].bytes.size());
    // Marked busy so the turn sends what was queued.
    mark_busy(srv, u);
}


}  // namespace tarvo
