#include "chat/flood.h"

#include <algorithm>

#include "chat/user.h"
#include "chat/hosts.h"
#include "chat/transport.h"
#include "chat/chat_state.h"
#include "net/unicode.h"

namespace tarvo {

namespace {

constexpr int kFloodLimit = 10;
constexpr int kFloodHoldPenalty = 7;
constexpr int kHoldMax = 12;
constexpr int kQuickConnectSecs = 7;
constexpr int kQuickConnectBan = 6;
constexpr int kQuickEntrySecs = 10;
constexpr int kQuickEntryBan = 2;
constexpr int kScoreFloor = -15;
constexpr int kHoldRelease = 6;  // a score this low ends the hold

bool flood_ban_due(const HostEntry& e) { return e.flood_ban == 1; }

// One more connection or entry of the address, `since` seconds after the
// last: one within `window` seconds counts, and the count reaching `ban_at`
// bans the address; a slower one starts the count again.
void count_quick_repeat(ChatState& srv, HostEntry& entry, std::uint8_t& count, std::time_t since, int window,
                        int ban_at, const char* reason) {
    if (since > window) {
        count = 0;
        return;
    }
    if (count == ban_at) {
        entry.flood_ban = 1;
        entry.flood_reason = reason;
        srv.book.notices_due = true;
    }
    if (count < 255) ++count;
}

}  // namespace

// The address's score counts every line of all its users, as it always has;
// each user's own score counts its lines alone. A line is dropped only when
// both are over the limit: two people typing normally behind one address stay
// within their own budgets, while a user alone at its address meets the old
// rule unchanged. A dropped line is a strike of the address (holds, notices,
// the flood ban) and gives both scores the hold penalty.
bool flood_score_line(ChatState& srv, HostEntry& entry, std::string_view text, User* typist) {
    if (entry.flood_ban != 0) return false;
    // The cost counts characters, so an emoji weighs what a letter does.
    int k = static_cast<int>(char_count(text) / 17);
    if (k >= 2) --k;
    auto score = [k](int& s) {
        ++s;
        if (s <= kFloodLimit) s += 1 + k;
        if (s < 0) s = 0;
    };
    score(entry.flood_score);
    if (typist) {
        flood_catch_up_user(*typist, srv.now());
        score(typist->flood_score);
    }
    // A user alone at its address is judged by the address's score alone.
    const bool own_budget = typist && entry.user_refs > 1;
    if (entry.flood_score <= kFloodLimit || (own_budget && typist->flood_score <= kFloodLimit)) return true;
    if (entry.hold_count == 0) entry.flood_score += kFloodHoldPenalty;
    if (typist) {
        if (typist->hold_count == 0) typist->flood_score += kFloodHoldPenalty;
        if (typist->hold_count <= kHoldMax) ++typist->hold_count;
    }
    if (entry.hold_count == 0)
        activity(srv, "anti-flood hold of %s (typed by %s)", address_text(entry.address),
                 typist ? activity_who(*typist) : std::string("a user"));
    if (entry.hold_count <= kHoldMax) ++entry.hold_count;
    else {
        entry.flood_ban = 1;
        entry.flood_reason = "typing through the hold";
    }
    srv.book.notices_due = true;  // its users hear of the hold, or go
    return false;
}

void flood_connect(ChatState& srv, HostEntry& entry) {
    if (flood_ban_due(entry)) return;
    const std::time_t now = srv.now();
    count_quick_repeat(srv, entry, entry.connect_count, now - entry.last_connect_at, kQuickConnectSecs,
                       kQuickConnectBan, "quick connections");
    if (entry.flood_score < 0) entry.flood_score = 0;
    entry.last_connect_at = now;
}

void flood_enter(ChatState& srv, HostEntry& entry, User* user) {
    if (flood_ban_due(entry)) return;
    const std::time_t now = srv.now();
    // Another person of the address (another nickname on another
    // connection) starts the count again instead of adding to it; an entry
    // of nobody known counts as the same person.
    const bool same_person = !user || entry.last_entry_serial == 0 || user->serial == entry.last_entry_serial ||
                             user->nick_key == entry.last_entry_key;
    if (!same_person) entry.entry_count = 0;
    count_quick_repeat(srv, entry, entry.entry_count, now - entry.last_entry_at, kQuickEntrySecs, kQuickEntryBan,
                       "quick re-entries of one nickname");
    if (user) {
        entry.last_entry_key = user->nick_key;
        entry.last_entry_serial = user->serial;
    }
    flood_score_line(srv, entry, "-", user);
    entry.last_entry_at = now;
}

bool flood_decay(HostEntry& e, int seconds) {
    e.flood_score -= seconds;
    if (e.flood_score < kScoreFloor) {
        e.flood_score = kScoreFloor;
        if (e.user_refs == 0) return false;
    }
    if (e.flood_score <= kHoldRelease) e.hold_count = 0;
    return true;
}

void flood_catch_up_user(User& u, std::time_t now) {
    if (now > u.flood_at) {
        const std::time_t seconds = now - u.flood_at;
        u.flood_score = seconds >= u.flood_score ? 0 : u.flood_score - static_cast<int>(seconds);
    }
    u.flood_at = now;
    if (u.flood_score <= kHoldRelease) u.hold_count = 0;
}

}  // namespace tarvo
