// Room commands (/ROOM, /ROOM?, /ROOM+letters, /titulo) and the
// unlimited-mode operator game: promotion and demotion steps and the three
// special rooms drawn at random.
#include <vector>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/room.h"
#include "chat/users.h"
#include "commands/commands.h"
#include "core/activity.h"
#include "server/server.h"
#include "core/settings.h"
#include "core/text.h"

namespace tarvo {

namespace {

constexpr std::size_t kLineSize = 300;
constexpr std::size_t kTitleTyped = 29;
constexpr int kAdminCrowd = 6;      // unlimited mode: the sixth to enter administers the room
constexpr int kObserveQuiet = 3;    // the observation room shows "*.PVT" below this many users
constexpr int kSpecialBanSecs = 60;

// Joining.
constexpr std::string_view kAlreadyIn = "> Você já está na sala %c";
constexpr std::string_view kRoom9Hint = "Para conversar tecle o apelido do parceiro";

// Information.
constexpr std::string_view kInfo = "*.Sala %c, %s%s";

// Properties.
constexpr std::string_view kRoom0Fixed = "> Propriedades da sala 0 não podem ser mudadas";
constexpr std::string_view kRoom9Fixed = "> Propriedades da sala 9 não podem ser mudadas";
constexpr std::string_view kNotAdmin = "> Você não administra a sala %c";
constexpr std::string_view kNoSuchProp = "> Propriedade inexistente: %c";
constexpr std::string_view kNoState = ">  Use uma das opções: a d p s f";
constexpr std::string_view kManyStates = "> Use somente uma das opções: a d p s f";
constexpr std::string_view kStateNotice = "Sala %c %s%s (por %s)";
constexpr std::string_view kPropsChanged = "*.Propriedades da sala %c alteradas";
constexpr std::string_view kWillEnterRoom0 = "*.Você entrará na sala 0";

// Title.
constexpr std::string_view kTitleDenied = "> Você não pode mudar o título desta sala";
constexpr std::string_view kTitleSign = "> O título não pode começar com + ou ?";
constexpr std::string_view kTitleChars = "> O Título não pode conter \"# ou *\", escolha outro";
constexpr std::string_view kTitleSame = "*.A sala já tem esse título";
constexpr std::string_view kTitleNotice = "Sala %c é conhecida como %s (por %s)";
constexpr std::string_view kTitleCleared = "Sala %c não tem título (por %s)";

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

bool valid_room(int room) { return room >= 0 && room < kRooms; }

std::uint8_t props_of(const Server& srv, int room) {
    return valid_room(room) ? srv.settings.room_props[static_cast<std::size_t>(room)] : 0;
}

char room_ch(int room) { return static_cast<char>(room_char(room)); }

// The lowest state bit names the room's state.
int state_index(std::uint8_t props) {
    if (props & kRoomOpen) return 0;
    if (props & kRoomDebate) return 1;
    if (props & kRoomPrivate) return 2;
    if (props & kRoomSuper) return 3;
    return 4;
}
constexpr char kStateLetter[5] = {'a', 'd', 'p', 's', 'f'};
constexpr std::string_view kStateWord[5] = {"aberta", "para debates", "privativa", "super privativa", "fechada"};
constexpr std::string_view kStateChange[5] = {"aberta", "aberta para debates", "privativa", "super privativa",
                                              "fechada"};

int users_in_room(const Server& srv, int room) {
    int n = 0;
    for (const User& u : srv.users)
        if (user_in_chat(u) && u.room == room) ++n;
    return n;
}

bool is_special(const Server& srv, int room) {
    for (int s : srv.special_rooms)
        if (s == room) return true;
    return false;
}

// Unlimited mode: what entering room `r` does (step 6 of a join).
void special_room_rules(Server& srv, User& user, int r) {
    if (r != 0 && r != 9) {
        if (users_in_room(srv, r) == kAdminCrowd) {
            user.rooms_admin.set(r);
            user.rooms_allowed.clear(r);
            if (user.op_level > 1) broadcast_notice(srv, bounded_format(kLineSize, kAdministers, user.nick, room_ch(r)), -1);
        }
        if (r == srv.special_rooms[0]) {
            srv.special_rooms[0] = pick_special_room(srv);
            if (user.op_level <= 5) {
                ++user.op_level;
                deliver(srv, user, bounded_format(kLineSize, kLevelNow, user.op_level));
            } else if (user.op_level <= 9) {
                broadcast_notice(srv, bounded_format(kLineSize, kNotOperator, user.nick), -1);
                user.op_level = kLevelOrdinary;
            } else {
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
            if (users_in_room(srv, r) < kObserveQuiet) deliver(srv, user, kObserved);
            else srv.special_rooms[2] = pick_special_room(srv);
        }
    }
    // The game keeps its rooms usable; these openings are not saved.
    for (int s : srv.special_rooms) {
        if (!valid_room(s) || (srv.settings.room_props[static_cast<std::size_t>(s)] & kRoomOpen)) continue;
        srv.settings.room_props[static_cast<std::size_t>(s)] = kRoomOpen;
        const int extra = pick_special_room(srv);
        if (valid_room(extra) && !(srv.settings.room_props[static_cast<std::size_t>(extra)] & kRoomOpen))
            srv.settings.room_props[static_cast<std::size_t>(extra)] = kRoomOpen;
    }
}

// After a room stopped being open or a debate room: everybody the entry
// check now refuses goes to room 0.
void move_out_refused(Server& srv, int room) {
    const bool is_public = props_of(srv, room) & kRoomPublic;
    std::vector<User*> moved;
    for (User& u : srv.users) {
        if (u.room != room || !room_entry_check(srv, u, room, false)) continue;
        if (is_public) u.rooms_admin.clear(room);
        u.room = 0;
        if (user_in_chat(u)) {
            announce_presence(srv, u, kEntersRoom);
            moved.push_back(&u);
        } else {
            deliver(srv, u, kWillEnterRoom0);
        }
    }
    for (User* u : moved) {
        u->room = static_cast<std::uint8_t>(room);
        announce_presence(srv, *u, kLeavesRoom);
        u->room = 0;
        list_room(srv, *u, kListRoomZeroAndBetween);
        end_private_conversation(srv, *u, false);
    }
}

}  // namespace

void room_join(Server& srv, User& user, int room) {
    if (!valid_room(room)) return;
    const int old_room = user.room;
    const bool changing = room != old_room;
    if (auto refusal = room_entry_check(srv, user, room, changing)) {
        deliver(srv, user, *refusal);
        return;
    }
    auto& props = srv.settings.room_props[static_cast<std::size_t>(room)];
    if ((props & kRoomPublic) && users_in_room(srv, room) == 0) {
        props = kRoomPublic | kRoomOpen;
        user.rooms_admin.set(room);
        for (User& u : srv.users) u.rooms_allowed.clear(room);
    }
    if (changing) {
        user.room_changed_at = srv.now();
        if (props_of(srv, old_room) & kRoomPublic) user.rooms_admin.clear(old_room);
    }
    if (!changing) {
        if (room != 9) deliver(srv, user, bounded_format(kLineSize, kAlreadyIn, room_ch(room)));
    } else {
        announce_presence(srv, user, kLeavesRoom);
        user.room = static_cast<std::uint8_t>(room);
        announce_presence(srv, user, kEntersRoom);
        list_room(srv, user, kListOwnRoom);
        if (srv.settings.unlimited_mode) special_room_rules(srv, user, room);
    }
    end_private_conversation(srv, user, false);
    if (user.room == 9) deliver(srv, user, kRoom9Hint);
}

void room_info(Server& srv, User& user, int room) {
    if (!valid_room(room)) return;
    const std::uint8_t props = props_of(srv, room);
    const int state = state_index(props);
    std::string line = bounded_format(kLineSize, kInfo, room_ch(room), (props & kRoomPublic) ? "pública, " : "",
                                      kStateWord[state]);
    if (props & (kRoomNoKick | kRoomNoNick | 0x80)) {
        line += " (propriedades: ";
        line += kStateLetter[state];
        if (props & kRoomNoKick) line += " c";
        if (props & kRoomNoNick) line += " n";
        line += ")";
    }
    deliver(srv, user, line);
}

void room_set_props(Server& srv, User& user, int room, std::string_view letters) {
    if (!valid_room(room)) return;
    if (room == 0) {
        deliver(srv, user, kRoom0Fixed);
        return;
    }
    if (room == 9 && srv.settings.unlimited_mode) {
        deliver(srv, user, kRoom9Fixed);
        return;
    }
    if (user.op_level > 1 && !user.rooms_admin.has(room)) {
        deliver(srv, user, bounded_format(kLineSize, kNotAdmin, room_ch(room)));
        return;
    }

    std::uint8_t next = 0;
    int states = 0;
    bool closed = false;
    for (char typed : letters) {
        const char c = ascii_lower(typed);
        switch (c) {
            case ' ': continue;
            case 'a': next |= kRoomOpen; break;
            case 'd': next |= kRoomDebate; break;
            case 'p': next |= kRoomPrivate; break;
            case 's': next |= kRoomSuper; break;
            case 'f': closed = true; break;
            case 'c': next |= kRoomNoKick; continue;
            case 'n': next |= kRoomNoNick; continue;
            case 'm': next |= kRoomPublic; continue;
            default:
                deliver(srv, user, bounded_format(kLineSize, kNoSuchProp, typed));
                return;
        }
        ++states;
    }
    if (states == 0) {
        deliver(srv, user, kNoState);
        return;
    }
    if (states > 1) {
        deliver(srv, user, kManyStates);
        return;
    }

    auto& props = srv.settings.room_props[static_cast<std::size_t>(room)];
    const std::uint8_t old = props;
    if (closed) next = 0;
    if (user.op_level != 0) next = static_cast<std::uint8_t>((next & ~kRoomPublic) | (old & kRoomPublic));
    if (room == 9) next = closed ? 0 : kRoomOpen;

    if ((next & kRoomKindMask) != (old & kRoomKindMask)) {
        const bool shown_public = user.op_level <= 1 && (next & kRoomPublic);
        const std::string notice = bounded_format(kLineSize, kStateNotice, room_ch(room),
                                                  kStateChange[state_index(next)], shown_public ? ", pública" : "",
                                                  user.nick);
        const bool room_only = user.op_level > 1 && (next & kRoomPublic);
        broadcast_notice(srv, notice, room_only ? user.room : -1);
    } else if (next != old) {
        deliver(srv, user, bounded_format(kLineSize, kPropsChanged, room_ch(room)));
    }
    props = next;
    save_room(srv, room);
    if (next != old) activity(srv, "room %c set to +%s by %s", room_ch(room), letters, activity_who(user));

    if (!(next & (kRoomOpen | kRoomDebate))) move_out_refused(srv, room);
    if ((next & kRoomKindMask) == 0) demote_step(srv, user);
    if (srv.settings.unlimited_mode) {
        for (int& s : srv.special_rooms)
            if (valid_room(s) && !(srv.settings.room_props[static_cast<std::size_t>(s)] & kRoomOpen))
                s = pick_special_room(srv);
    }
}

void room_set_title(Server& srv, User& user, std::string_view text) {
    const int room = user.room;
    if (!valid_room(room)) return;
    const std::string title = cut(text, kTitleTyped);
    if (user.op_level > 1 && !user.rooms_admin.has(room)) {
        deliver(srv, user, kTitleDenied);
        return;
    }
    if (!title.empty() && (title[0] == '+' || title[0] == '?')) {
        deliver(srv, user, kTitleSign);
        return;
    }
    if (title.find_first_of("#*") != std::string::npos) {
        deliver(srv, user, kTitleChars);
        return;
    }
    if (title == srv.settings.room_title[static_cast<std::size_t>(room)]) {
        deliver(srv, user, kTitleSame);
        return;
    }
    store_room_title(srv, room, title);
    activity(srv, "title of room %c changed by %s", room_ch(room), activity_who(user));
    const std::string notice = title.empty()
                                   ? bounded_format(kLineSize, kTitleCleared, room_ch(room), user.nick)
                                   : bounded_format(kLineSize, kTitleNotice, room_ch(room), title, user.nick);
    const bool to_all = srv.settings.announce_titles && !(props_of(srv, room) & kRoomPublic);
    broadcast_notice(srv, notice, to_all ? -1 : room);
}

int pick_special_room(Server& srv) {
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
    return within[static_cast<std::size_t>(r - 1) % within.size()];
}

void draw_special_rooms(Server& srv) {
    srv.special_rooms = {-1, -1, -1};
    for (int& s : srv.special_rooms) s = pick_special_room(srv);
}

void promote_step(Server& srv, User& user) {
    if (!srv.settings.unlimited_mode) return;
    if (user.op_level >= kLevelRegistered) {
        broadcast_notice(srv, bounded_format(kLineSize, kPromoted, user.nick), -1);
        user.op_level = 6;
    } else if (user.op_level >= 1) {
        --user.op_level;
        deliver(srv, user, bounded_format(kLineSize, kLevelNow, user.op_level));
    } else if (user.invisible == 0) {
        user.invisible = 1;
        user.op_level = 2;
        deliver(srv, user, kInvisibleOn);
    } else if (user.invisible == 1) {
        user.invisible = 2;
        user.op_level = 5;
        deliver(srv, user, kTurboOn);
    }
    user.demote_count = 0;
}

void demote_step(Server& srv, User& user) {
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

void demote_all(Server& srv) {
    if (!srv.settings.unlimited_mode) return;
    for (User& u : srv.users) {
        if (u.op_level > 6) continue;
        u.demote_count = 3;
        demote_step(srv, u);
    }
}

}  // namespace tarvo
