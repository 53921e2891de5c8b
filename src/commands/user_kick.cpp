// Kicks and bans by nickname: /NICK+chutar, /NICK+banir[minutes] and
// /NICK+banirnome (a 24-hour ban of the name, also of an absent registered
// name).
#include <climits>
#include <string>
#include <string_view>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/unlimited.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "commands/user_target.h"
#include "core/activity.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {


constexpr std::string_view kMinutesGame = "> Tempo de banimento deve ser 1 ou 2 minutos";
constexpr std::string_view kMinutesTen = "> Tempo de banimento deve ser de 1 a 10 minutos";
constexpr std::string_view kMinutesDay = "> Tempo de banimento deve ser de 1 a 1440 minutos";
constexpr std::string_view kKickDenied = "> Permissão negada para chutar usuário";
constexpr std::string_view kNameBanned = "> Apelido já está banido";
constexpr std::string_view kBanListFull = "> Não consegui banir, muitos usuários banidos";
constexpr std::string_view kBanMinutesNotice = "Usuário banido por %d minutos: %s (por %s)";
constexpr std::string_view kKickNotice = "%s: %s (por %s)";

enum class Kick { kick, ban, name_ban };

// Nothing when the minutes are allowed for the caller, else the refusal.
std::string_view minutes_refusal(const ChatState& srv, const User& caller, long minutes) {
    // A 0 would turn the timed ban into a 24-hour name ban: never accepted.
    if (srv.settings.unlimited_mode) return (minutes < 1 || minutes > 2) ? kMinutesGame : "";
    // E.g. a level-4 caller asking for 15 minutes is refused with the 1-to-10 text; levels below 4
    // may go up to 1440.
    if (caller.op_level >= 4) return (minutes < 1 || minutes > 10) ? kMinutesTen : "";
    return (minutes < 1 || minutes > 1440) ? kMinutesDay : "";
}

// True when the caller's level number is equal to or above the target's, i.e. not strictly higher
// in rank. A connected target also cannot be kicked in a room it administers, or in a no-kick room
// it is permitted in.
bool kick_denied(const ChatState& srv, const User& caller, const Target& t) {
    if (caller.op_level >= t.level) return true;
    if (!t.user) return false;
    const User& u = *t.user;
    if (u.room >= kRooms) return false;
    return u.rooms_admin.has(u.room) ||
           ((srv.settings.room_props[u.room] & kRoomNoKick) && u.rooms_allowed.has(u.room));
}

bool carry_out(ChatState& srv, User& caller, Target& t, Kick kind, long minutes) {
    // Only the name ban works on an absent, registered-only target.
    if (kind != Kick::name_ban && !t.user) {
        say_not_connected(srv, caller, t);
        return true;
    }
    if (kick_denied(srv, caller, t)) {
        deliver(srv, caller, kKickDenied);
        return true;
    }
    if (kind == Kick::name_ban && nick_banned(srv, t.name)) {
        deliver(srv, caller, kNameBanned);
        return true;
    }
    if (kind != Kick::kick) {
        // An absent target is banned with kNoAddress, and the caller's host is recorded in place
        // of the target's.
        const Address ip = t.user ? t.user->ip : kNoAddress;
        // At most 1440 minutes, so 60 * minutes stays within int; a name ban passes 0.
        const int seconds = kind == Kick::ban ? static_cast<int>(60 * minutes) : 0;
        if (!ban_add(srv, ip, t.name, seconds, t.user ? t.user->host : caller.host)) {
            deliver(srv, caller, kBanListFull);
            return true;
        }
    }

    std::string notice;
    // Exactly one minute uses the singular wording.
    if (kind == Kick::ban && minutes != 1) {
        notice = bounded_format(kLineSize, kBanMinutesNotice, minutes, t.name, caller.nick);
    } else {
        const std::string_view what = kind == Kick::kick  ? "Usuário expulso"
                                      : kind == Kick::ban ? "Usuário banido por 1 minuto"
                                                          : "Apelido banido";
        notice = bounded_format(kLineSize, kKickNotice, what, t.name, caller.nick);
    }
    broadcast_notice(srv, notice, -1);
    const std::string by = activity_who(caller);
    if (kind == Kick::kick) activity(srv, "kick %s by %s", t.name, by);
    else if (kind == Kick::ban)
        activity(srv, "ban %s at %s for %d min by %s", t.name, address_text(t.user->ip), minutes, by);
    else activity(srv, "nickname %s banned for 24 hours by %s", t.name, by);

    // The rank that allowed the order decides who else goes, whatever the
    // game's demotion does to it now.
    const int spared_below = caller.op_level + 1;
    demote_step(srv, caller);
    if (t.user) {
        mark_leaving(srv, *t.user);
        // After a ban, other users at the same address are expelled too, except those at or above
        // the caller's pre-demotion rank.
        if (kind != Kick::kick) expel_address(srv, spared_below, t.user->ip);
    }
    return true;
}

}  // namespace

bool kick_order(ChatState& srv, User& caller, Target& t, std::string_view) {
    return carry_out(srv, caller, t, Kick::kick, 0);
}

bool name_ban_order(ChatState& srv, User& caller, Target& t, std::string_view) {
    return carry_out(srv, caller, t, Kick::name_ban, 0);
}

bool ban_order(ChatState& srv, User& caller, Target& t, std::string_view tail) {
    while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    // An empty tail means 10 minutes, or 1 in unlimited mode. Otherwise the leading number is
    // used, e.g. "+banir 30" gives 30.
    const long minutes = tail.empty() ? (srv.settings.unlimited_mode ? 1 : 10) : leading_number(tail);
    if (auto refusal = minutes_refusal(srv, caller, minutes); !refusal.empty()) {
        deliver(srv, caller, refusal);
        return true;
    }
    return carry_out(srv, caller, t, Kick::ban, minutes);
}

}  // namespace tarvo
