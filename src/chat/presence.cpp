/*
 * Handles users leaving, moving between rooms and being seen. It removes a user's record, decides
 * whether a room may be entered, announces entries and departures, expels users or whole
 * addresses, and answers room listings, head counts and ignore-list changes. Expulsions and
 * departures mark users as leaving through mark_leaving, while user_remove does the removal
 * itself. Notices go out through deliver or Message::deliver_to, filtered by room properties, the
 * announce-all setting and each listener's ignore list.
 */
#include "chat/presence.h"

#include <algorithm>

#include "bans/bans.h"
#include "chat/chat_state.h"
#include "chat/delivery.h"
#include "chat/flood.h"
#include "chat/private.h"
#include "chat/resume_keep.h"
#include "chat/transport.h"
#include "core/activity.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/text.h"

namespace tarvo {

namespace {

// Room entry refusals.
constexpr std::string_view kRoomInactive = "> Sala %c não está ativa";
constexpr std::string_view kRoomDenied = "> Permissão negada, contate administrador da sala";
constexpr std::string_view kRoomWaitOne = "> Mude de sala após 1 segundo";
constexpr std::string_view kRoomWaitMany = "> Mude de sala após %d segundos";

// Expulsion.
constexpr std::string_view kExpelFlooder = "Usuário banido devido à flooder: %s";
constexpr std::string_view kExpelServer = "Usuário expulso pelo tarvo: %s";
constexpr std::string_view kExpelAddress = "Expulso pelo tarvo: %s";
constexpr std::string_view kBannedNotice = "*.Você foi banido do tarvo";

// Room listing.
constexpr std::string_view kListNobody = "Ninguém na sala";
constexpr std::string_view kListNobodyHttp =
    "Para saber quem está nesta sala clique em salas/quem está; "
    "Para mais informações, consulte a ajuda.";

// With with_between, room 0 is listed together with every room number above 127, and which_room is
// ignored; otherwise only the exact room is listed.
bool room_listed(const User& u, int which_room, bool with_between) {
    if (with_between) return u.room == 0 || u.room > 127;
    return u.room == which_room;
}

// Whether `listener` ignores everything from address `ip`.
bool ignores_all(const User& listener, const Address& ip) { return ignore_state(listener, ip) == Ignoring::all; }

}  // namespace

void user_remove(ChatState& srv, User& user) {
    // Only a user in chat state gets a leave line and an exit count, and that count is kept only
    // for transports below kTransports.
    if (user.state == kStateChat) {
        activity(srv, "leave %s", activity_who(user));
        if (user.transport < Metrics::kTransports) ++srv.metrics.exits[user.transport];
    }
    forget_session(srv, user);
    srv.links.close(user);
    // The user's reference on its host entry is given back before erasing, so the entry's count
    // stays matched to its users.
    if (user.host_entry) {
        user.host_entry->user_refs--;
        user.host_entry = nullptr;
    }
    end_private_conversation(srv, user, true);
    // user_erase comes last, after every step that still reads the user.
    user_erase(srv, user);
}


std::optional<std::string> room_entry_check(ChatState& srv, User& user, int room, bool check_delay) {
    const std::uint8_t props = room_props(srv.settings, room);
    // For a public room the rules below hold only while someone in the chat is already there; an
    // empty public room leaves holder null and is open to anyone. For other rooms the entrant
    // itself is the holder.
    const User* holder = &user;
    if (props & kRoomPublic) {
        holder = nullptr;
        for (const User* u : users_of_room(srv, room)) {
            if (user_in_chat(*u)) {
                holder = u;
                break;
            }
        }
    }
    // Room property bits with no kind set mean the room is not active.
    if (holder && (props & kRoomKindMask) == 0) return bounded_format(kLineSize, kRoomInactive, static_cast<char>(room_char(room)));

    // Entry is allowed when there is no holder, when the room is neither private nor super, or
    // when the user is in the chat and has op_level 0, administers the room or is allowed in it.
    const bool permitted = !holder || !(props & (kRoomPrivate | kRoomSuper)) ||
                           (user_in_chat(user) && (user.op_level == 0 || user.rooms_admin.has(room) ||
                                                   user.rooms_allowed.has(room)));
    if (!permitted) return std::string(kRoomDenied);

    // The delay is skipped only in unlimited mode for users whose invisible value is above 1.
    if (check_delay && !(srv.settings.unlimited_mode && user.invisible > 1)) {
        // For example, with a 10-second delay and a change 4 seconds ago, remaining is 6 and the
        // refusal says 6 seconds. Remaining values of 0 or 1 take the singular wording, and only a
        // negative value lets the user through.
        const long long remaining =
            static_cast<long long>(srv.settings.room_change_delay) - (srv.now() - user.room_changed_at);
        if (remaining >= 0) {
            if (remaining <= 1) return std::string(kRoomWaitOne);
            return bounded_format(kLineSize, kRoomWaitMany, remaining);
        }
    }
    return std::nullopt;
}

void announce_presence(ChatState& srv, User& user, PresenceKind kind) {
    // kind indexes the four-entry tables below, so any other value is ignored, and a user already
    // leaving is not announced twice.
    if (kind < 0 || kind > 3 || is_leaving(user)) return;
    // A departure marks the user as leaving even when the user is not yet in the chat.
    if (kind == kLeavesChat) mark_leaving(srv, user);
    if (!user_in_chat(user)) return;
    // Unlimited mode hides room moves of invisible users.
    if (srv.settings.unlimited_mode && kind >= kEntersRoom && user.invisible) return;

    // Every notice counts as typing for the user's and the address's flood score.
    if (user.host_entry) flood_score_line(srv, *user.host_entry, "entra na conversação", &user);

    // Indexed by kind, so the entries must stay in the order of the PresenceKind values.
    static constexpr HistoryKind kHistoryOf[4] = {kHistEntered, kHistLeft, kHistEnteredRoom, kHistLeftRoom};
    record_history(srv, user, kHistoryOf[kind]);

    static constexpr std::string_view kPhrase[4] = {"Entra na conversação", "Sai da conversação",
                                                    "Entra na sala", "Sai da sala"};
    // Users with op_level above 6 are shown without the "(op%d)" suffix.
    const std::string local =
        user.op_level > 6 ? bounded_format(kLineSize, ".%s  %s", user.nick, kPhrase[kind])
                          : bounded_format(kLineSize, ".%s  %s (op%d)", user.nick, kPhrase[kind], user.op_level);
    // Listeners in other rooms see a chat entry together with the room letter.
    const std::string remote = kind == kEntersChat
                                   ? bounded_format(kLineSize, "%s sala %c", local, static_cast<char>(room_char(user.room)))
                                   : local;

    // Both texts share one message id.
    const std::uint64_t id = new_message_id(srv);
    Message to_room(local, id, kColourPresence);
    Message to_others(remote, id, kColourPresence);
    auto announce_to = [&](User& l) {
        const bool same_room = l.room == user.room;
        const bool concerned =
            same_room || (kind <= kLeavesChat && srv.settings.announce_all && has_mode(l, Mode::all_entries));
        // The user itself hears only its own entry into the chat.
        if (!concerned || !user_in_chat(l) || (&l == &user && kind != kEntersChat)) return;
        const std::uint8_t lp = room_props(srv.settings, l.room);
        // A chat entry or departure is hidden from the same room when it is a debate room, and
        // from other rooms that are debate or super rooms; room moves are hidden only in debate
        // rooms.
        if (kind <= kLeavesChat) {
            if (same_room && (lp & kRoomDebate)) return;
            if (!same_room && (lp & (kRoomDebate | kRoomSuper))) return;
        } else if (lp & kRoomDebate) {
            return;
        }
        if (ignores_all(l, user.ip)) return;
        (same_room ? to_room : to_others).deliver_to(srv, l);
    };
    // Only entries and departures of the chat reach other rooms, and only
    // where every entry is announced.
    if (kind <= kLeavesChat && srv.settings.announce_all) {
        // With announce_all every user is walked; otherwise only the user's own room is.
        for (User& l : srv.users) announce_to(l);
    } else {
        for (User* l : users_of_room(srv, user.room)) announce_to(*l);
    }
}

void user_expel(ChatState& srv, User& user, bool ban) {
    mark_leaving(srv, user);
    const bool in_chat = user_in_chat(user);
    // A user not yet in the chat is named "?" for the ban record.
    if (!in_chat) user.nick = "?";
    bool banned = false;
    // flood_ban_minutes are turned into seconds, and banned is true only when ban_add reports the
    // ban.
    if (ban) banned = ban_add(srv, user.ip, user.nick, srv.settings.flood_ban_minutes * 60, user.host);
    if (in_chat) {
        broadcast_notice(srv, bounded_format(kLineSize, banned ? kExpelFlooder : kExpelServer, user.nick), -1);
        record_history(srv, user, kHistLeft);
    }
    // A ban also expels every other user of the address; min_level 0 here.
    if (banned) expel_address(srv, 0, user.ip);
}

void expel_address(ChatState& srv, int min_level, const Address& ip) {
    for (User& u : srv.users) {
        // Every user of the address's key: the whole IPv6 /64.
        if (is_leaving(u) || host_key(u.ip) != host_key(ip)) continue;
        if (user_in_chat(u)) {
            // In-chat users below min_level are spared, while users not in the chat are always
            // told and marked.
            if (u.op_level < min_level) continue;
            broadcast_notice(srv, bounded_format(kLineSize, kExpelAddress, u.nick), -1);
        } else {
            deliver(srv, u, kBannedNotice);
        }
        mark_leaving(srv, u);
    }
}

void list_room(ChatState& srv, User& user, int which) {
    const bool own = which == kListOwnRoom || which == kListRoomZeroAndBetween;
    const bool with_between = which == kListRoomZeroAndBetween;
    // kListOwnRoom takes the user's room, kListRoomZeroAndBetween takes room 0 plus the between
    // rooms, and any other value is a room number.
    const int room = which == kListOwnRoom ? user.room : with_between ? 0 : which;

    std::string heading = bounded_format(kLineSize, "*.%s %c", own ? "Você está na sala" : "Sala",
                                         static_cast<char>(room_char(room)));
    // A title is added only for a room number in range whose title is not empty.
    if (room >= 0 && room < kRooms && !srv.settings.room_title[static_cast<std::size_t>(room)].empty())
        heading += bounded_format(kLineSize, ", %s", srv.settings.room_title[static_cast<std::size_t>(room)]);
    deliver(srv, user, heading);

    bool listed = false;
    // A frames user asking for its own room gets no names, and so gets the kListNobodyHttp line.
    if (!(own && traits_of(user).words == Words::frames)) {
        auto list = [&](const User& u) {
            if (!user_in_chat(u) || is_leaving(u) || !room_listed(u, room, with_between)) return;
            deliver(srv, user, u.nick);
            listed = true;
        };
        if (with_between) {
            for (const User& u : srv.users) list(u);
        } else {
            for (const User* u : users_of_room_in_order(srv, room)) list(*u);
        }
    }
    if (!listed) deliver(srv, user, traits_of(user).words == Words::frames ? kListNobodyHttp : kListNobody);
}

void count_users(ChatState& srv, User& user, CountWhich which) {
    if (which == CountWhich::total_line) {
        // Every greeting says it: the kept count, not a walk of the crowd.
        const int total = users_in_chat(srv, srv.settings.unlimited_mode);
        // Counts from 0 to 2 are written in words; larger ones as a number.
        std::string line = total == 0   ? std::string("Ao todo: ninguém")
                           : total == 1 ? std::string("Ao todo: uma pessoa")
                           : total == 2 ? std::string("Ao todo: duas pessoas")
                                        : bounded_format(kLineSize, "Ao todo: %d pessoas", total);
        line += bounded_format(kLineSize, " de %d", max_users(srv));
        if (!user_in_chat(user))
            line += words_for(user, ", para detalhes tecle ?quantos", ", para detalhes envie ?quantos");
        deliver(srv, user, line);
        return;
    }

    // Invisible users are skipped in unlimited mode. Rooms at or beyond kRooms are not counted per
    // room. A leaving user in the chat counts both in its room and as departing.
    std::array<int, kRooms> per_room{};
    int arriving = 0, departing = 0;
    for (const User& u : srv.users) {
        if (srv.settings.unlimited_mode && u.invisible) continue;
        if (user_in_chat(u)) {
            if (u.room < kRooms) ++per_room[u.room];
        } else if (!is_leaving(u)) {
            ++arriving;
        }
        if (is_leaving(u)) ++departing;
    }

    const bool own = user_in_chat(user) && user.room < kRooms;
    // The user's own room comes first, then every other room that is not empty.
    if (own) deliver(srv, user, bounded_format(kLineSize, "Nesta sala:  %d", per_room[user.room]));
    for (int r = 0; r < kRooms; ++r) {
        if ((own && r == user.room) || per_room[static_cast<std::size_t>(r)] == 0) continue;
        deliver(srv, user, bounded_format(kLineSize, "Na sala %c:  %d", static_cast<char>(room_char(r)),
                                          per_room[static_cast<std::size_t>(r)]));
    }
    if (arriving > 0) deliver(srv, user, bounded_format(kLineSize, "Entrando no tarvo: %d", arriving));
    if (departing > 0) deliver(srv, user, bounded_format(kLineSize, "Saindo do tarvo: %d", departing));
}

Ignoring ignore_op(ChatState& srv, User& target, std::string_view nick, int op_level, const Address& ip, IgnoreOp op) {
    auto& list = target.ignore_list;
    int found = ignored_slot(target, ip);
    // A query returns before anything is delivered or changed.
    if (op == IgnoreOp::query) return ignore_state(target, ip);

    if (op == IgnoreOp::stop) {
        const std::string& shown = found >= 0 ? list[static_cast<std::size_t>(found)].nick : std::string(nick);
        deliver(srv, target, bounded_format(kLineSize, "*.Você recebe mensagens de %s", shown));
        if (found >= 0) {
            // Entries before the found slot move up one and slot 0 is cleared, so the order from
            // oldest to newest is kept.
            for (int k = found; k > 0; --k) list[static_cast<std::size_t>(k)] = list[static_cast<std::size_t>(k - 1)];
            list[0] = UserSnapshot{};
        }
    } else {
        deliver(srv, target,
                bounded_format(kLineSize, "*.Você %s de %s",
                               op == IgnoreOp::all ? "não recebe mensagens" : "não recebe pvt", nick));
        if (found < 0) {
            // The oldest entry gives way; the newest sits in the last slot.
            std::move(list.begin() + 1, list.end(), list.begin());
            list[4] = UserSnapshot{};
            list[4].op_level = static_cast<std::uint8_t>(op_level);
            list[4].ip = ip;
            found = 4;
        }
        // An entry already there keeps its op_level and ip; only its nick and kind are replaced.
        list[static_cast<std::size_t>(found)].nick = cut(nick, kNickMax);
        list[static_cast<std::size_t>(found)].kind = static_cast<std::uint8_t>(static_cast<int>(op) + kHistIgnored);
    }

    // In unlimited mode each user of the address is told; kTold is indexed by op, so the ops must
    // stay 0 to 2 in this order.
    if (srv.settings.unlimited_mode) {
        static constexpr std::string_view kTold[3] = {"ignorando você", "ignorando seus pvts", "recebe mensagens suas"};
        const std::string_view told = kTold[static_cast<std::size_t>(op)];
        for (User& u : srv.users) {
            if (u.ip == ip) deliver(srv, u, bounded_format(kLineSize, "*.Usuário %s %s", target.nick, told));
        }
    }
    return static_cast<Ignoring>(op);
}

}  // namespace tarvo
