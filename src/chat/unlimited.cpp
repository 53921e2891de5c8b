// The unlimited-mode game: the sixth user of a room administers it, three
// special rooms drawn at random promote, demote or observe whoever enters,
// and every 900 seconds each operator below level 7 steps down.
#include "chat/unlimited.h"

#include <array>
#include <vector>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "core/limits.h"
#include "core/room.h"
#include "core/settings.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

constexpr int kAdminCrowd = 6;      // the sixth to enter administers the room
constexpr int kObserveQuiet = 3;    // the observation room shows "*.PVT" below this many users
constexpr int kSpecialBanSecs = 60;

// Operator game.
constexpr std::string_view kAdministers = "Usuário %s administra sala %c";
constexpr std::string_view kLevelNow = "*.Você é operador nível %d";
constexpr std::string_view kNotOperator = "Usuário %s não é operador";
constexpr std::string_view kBannedByServer = "Usuário banido por 1 minuto pelo tarvo: %s";
constexpr std::string_view kObserved = "*.PVT";
constexpr std::string_view kPromoted = "Usuário %s é operador";
constexpr std::string_view kInvisibleOn = "*.Você é operador nível 2, modo invisível ativado";
constexpr std::string_view kTurboOn = "*.Você é operador nível 5, módulo turbo ativado";
constexpr std::string_view kNoLongerOperator = "Usuário %s não é mais operador";

// The room's character as written in notices.
char room_ch(int room) { return static_cast<char>(room_char(room)); }

// A linear look through the three current special rooms.
bool is_special(const ChatState& srv, int room) {
    for (int s : srv.special_rooms)
        if (s == room) return true;
    return false;
}

}  // namespace

// Rooms 0 and 9 play no part, but the opening of the special rooms below still runs for them.
void unlimited_room_entered(ChatState& srv, User& user, int r) {
    if (r != 0 && r != 9) {
        // Equality, not a threshold: the seventh to enter does not administer the room.
        if (users_in_room(srv, r) == kAdminCrowd) {
            user.rooms_admin.set(r);
            user.rooms_allowed.clear(r);
            // Levels 0 and 1 become administrators without a notice.
            if (user.op_level > 1) broadcast_notice(srv, bounded_format(kLineSize, kAdministers, user.nick, room_ch(r)), -1);
        }
        // In the first special room, redrawn at once, levels 0 to 5 rise by one number (5 becomes
        // 6), levels 6 to 9 become ordinary with a notice, and registered and ordinary users are
        // banned for 60 seconds.
        if (r == srv.special_rooms[0]) {
            srv.special_rooms[0] = pick_special_room(srv);
            if (user.op_level <= 5) {
                ++user.op_level;
                deliver(srv, user, bounded_format(kLineSize, kLevelNow, user.op_level));
            } else if (user.op_level <= 9) {
                broadcast_notice(srv, bounded_format(kLineSize, kNotOperator, user.nick), -1);
                user.op_level = kLevelOrdinary;
            } else {
                // The notice needs a nickname even for a user not in the chat.
                if (!user_in_chat(user)) user.nick = "?";
                // A ban that could not be made (full list) announces nothing
                // and removes nobody.
                if (ban_add(srv, user.ip, user.nick, kSpecialBanSecs, user.host)) {
                    expel_address(srv, 0, user.ip);
                    broadcast_notice(srv, bounded_format(kLineSize, kBannedByServer, user.nick), -1);
                    record_history(srv, user, kHistLeft);
                }
            }
            user.demote_count = 0;
        } else if (r == srv.special_rooms[1]) {
            srv.special_rooms[1] = pick_special_room(srv);
            promote_step(srv, user);
        } else if (r == srv.special_rooms[2]) {
            // Below three users, the entrant included, the room stays and only sends "*.PVT"; from
            // three on it is redrawn.
            if (users_in_room(srv, r) < kObserveQuiet) deliver(srv, user, kObserved);
            else srv.special_rooms[2] = pick_special_room(srv);
        }
    }
    // The game keeps its rooms usable; these openings are not saved.
    for (int s : srv.special_rooms) {
        if (!valid_room(s) || (srv.settings.room_props[static_cast<std::size_t>(s)] & kRoomOpen)) continue;
        srv.settings.room_props[static_cast<std::size_t>(s)] = kRoomOpen;
        // One more drawn room is opened beside each special room that was closed. valid_room
        // guards the -1 returned when nothing qualifies.
        const int extra = pick_special_room(srv);
        if (valid_room(extra) && !(srv.settings.room_props[static_cast<std::size_t>(extra)] & kRoomOpen))
            srv.settings.room_props[static_cast<std::size_t>(extra)] = kRoomOpen;
    }
}

// Counts users per room and picks a tier. More than 15 eligible rooms with at most one user: draw
// among those. Otherwise more than 15 with at most two, then more than 12 with at most three.
// Otherwise every eligible room, with n 31.
int pick_special_room(ChatState& srv) {
    std::array<int, kRooms> count{};
    for (const User& u : srv.users)
        if (u.room < kRooms) ++count[u.room];

    auto eligible = [&](int r) { return r != 0 && r != 9 && !is_special(srv, r); };
    int c1 = 0, c2 = 0, c3 = 0;
    for (int r = 0; r < kRooms; ++r) {
        if (!eligible(r)) continue;
        const int n = count[static_cast<std::size_t>(r)];
        c1 += n <= 1;
        c2 += n <= 2;
        c3 += n <= 3;
    }
    int limit = -1;
    int n = 31;
    if (c1 > 15) limit = 1, n = c1;
    else if (c2 > 15) limit = 2, n = c2;
    else if (c3 > 12) limit = 3, n = c3;

    // Walking from room 0 and wrapping, the r-th qualifying room is the
    // qualifying room at index (r - 1) modulo their number.
    std::vector<int> within;
    for (int r = 0; r < kRooms; ++r)
        if (eligible(r) && (limit < 0 || count[static_cast<std::size_t>(r)] <= limit)) within.push_back(r);
    if (within.empty()) return -1;
    const int r = srv.random(n) + 1;
    // With 10 qualifying rooms and r 26, index 25 modulo 10 gives the sixth room.
    return within[static_cast<std::size_t>(r - 1) % within.size()];
}

void draw_special_rooms(ChatState& srv) {
    // Reset first so each draw excludes only the rooms drawn before it, not stale ones.
    srv.special_rooms = {-1, -1, -1};
    for (int& s : srv.special_rooms) s = pick_special_room(srv);
}

// Registered and ordinary users become level 6 with a notice. Levels 1 to 9 drop one number. Level
// 0 climbs through invisible modes: 0 gives level 2, 1 gives level 5, and beyond that only the
// count resets.
void promote_step(ChatState& srv, User& user) {
    if (!srv.settings.unlimited_mode) return;
    if (user.op_level >= kLevelRegistered) {
        broadcast_notice(srv, bounded_format(kLineSize, kPromoted, user.nick), -1);
        user.op_level = 6;
    } else if (user.op_level >= 1) {
        --user.op_level;
        deliver(srv, user, bounded_format(kLineSize, kLevelNow, user.op_level));
    } else if (user.invisible == 0) {
        user_set_invisible(srv, user, 1);
        user.op_level = 2;
        deliver(srv, user, kInvisibleOn);
    } else if (user.invisible == 1) {
        user_set_invisible(srv, user, 2);
        user.op_level = 5;
        deliver(srv, user, kTurboOn);
    }
    user.demote_count = 0;
}

// Acts on every third call only. Above 5 a user becomes ordinary with a notice; otherwise its
// level number rises by one.
void demote_step(ChatState& srv, User& user) {
    if (!srv.settings.unlimited_mode || user.op_level > 9) return;
    if (++user.demote_count < 3) return;
    user.demote_count = 0;
    if (user.op_level > 5) {
        broadcast_notice(srv, bounded_format(kLineSize, kNoLongerOperator, user.nick), -1);
        user.op_level = kLevelOrdinary;
    } else {
        ++user.op_level;
        deliver(srv, user, bounded_format(kLineSize, kLevelNow, user.op_level));
    }
}

void demote_all(ChatState& srv) {
    if (!srv.settings.unlimited_mode) return;
    for (User& u : srv.users) {
        if (u.op_level > 6) continue;
        // Setting the count to 3 makes the step act at once: level 4 becomes 5, level 6 becomes
        // ordinary.
        u.demote_count = 3;
        demote_step(srv, u);
    }
}

}  // namespace tarvo
