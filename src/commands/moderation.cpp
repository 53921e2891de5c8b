// Moderation by number: /N+chutar, /N+banir, /N?ip and /N+0..2 act on entry
// N of the caller's last numbered list; /NN+banir and /NN?ip on the ban
// whose code is NN - 10.
#include <optional>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/unlimited.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "core/activity.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

constexpr int kDefaultBanMinutes = 10;
// kick_or_ban refuses when the address already has this many seconds of ban left or more, that is
// more than 300 seconds, which matches the five-minute wording of kAlreadyBanned.
constexpr int kAlreadyBannedSecs = 301;
// A caller above level 3 may lift a ban only while at most this many seconds remain; a longer ban
// gets the same reply as a code that does not exist.
constexpr int kLiftableSecs = 599;

constexpr std::string_view kBanTimeGame = "> Tempo de banimento deve ser 1 ou 2 minutos";
constexpr std::string_view kBanTime10 = "> Tempo de banimento deve ser de 1 a 10 minutos";
constexpr std::string_view kBanTime1440 = "> Tempo de banimento deve ser de 1 a 1440 minutos";
constexpr std::string_view kNotInList = "> Usuário não está na lista";
constexpr std::string_view kAddressOf = "*.Usuário %s, via %s, é %s (%s)";
constexpr std::string_view kAlreadyBanned = "> Usuário já está banido por mais de 5 minutos";
constexpr std::string_view kNotHere = "> Usuário não está no tarvo";
constexpr std::string_view kKickDenied = "> Permissão negada para chutar usuário";
constexpr std::string_view kBanListFull = "> Não conseguir banir, muitos usuários banidos";
// The first %s is "" or " que saiu", so the notice tells whether the user was gone when banned.
constexpr std::string_view kBannedMinutes = "Usuário%s banido por %d minutos: %s (por %s)";
constexpr std::string_view kKickedOrOneMinute = "Usuário%s %s: %s (por %s)";

constexpr std::string_view kUnknownBan = "> Usuário desconhecido";
constexpr std::string_view kBanAddress = "*.Usuário %s é %s (%s)";
constexpr std::string_view kBanNoAddress = "> Endereço desconhecido";
constexpr std::string_view kBanLifted = "Não mais banido: %s (por %s)";

// The four things a numbered line can do to a list entry; kick and ban share kick_or_ban.
enum class Action { kick, ban, address, ignore };

// One parsed rest of a "/N..." line; a lower op_level means more power, so level_needed is a
// ceiling.
struct ListOrder {
    Action action;
    int level_needed;  // the caller's op_level must be this or lower
    IgnoreOp ignore_op = IgnoreOp::all;
    std::string_view minutes = {};  // what follows "+banir"
};

// The form of a list-number rest; nothing when it is none of them.
std::optional<ListOrder> list_order(std::string_view rest) {
    // Ceilings: kick up to level 9, ban up to 5, address up to 1, ignore up to 255; a caller above
    // the ceiling gets false from list_number_command.
    if (rest == "+chutar") return ListOrder{Action::kick, 9};
    // substr(6) drops "+banir", so "+banir 30" keeps " 30" for typed_minutes; "+banirx" also
    // matches and, reading as 0 minutes, is refused.
    if (rest.starts_with("+banir")) return ListOrder{Action::ban, 5, IgnoreOp::all, rest.substr(6)};
    if (rest == "?ip") return ListOrder{Action::address, 1};
    // "+0", "+1" and "+2" become IgnoreOp values 0, 1 and 2 by subtracting '0'.
    if (rest.size() == 2 && rest[0] == '+' && rest[1] >= '0' && rest[1] <= '2')
        return ListOrder{Action::ignore, 255, static_cast<IgnoreOp>(rest[1] - '0')};
    return std::nullopt;
}

// Decimal minutes after "+banir", blanks first; absent is nothing, and text
// that is not a number reads as 0.
std::optional<long> typed_minutes(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    // Only blanks, as in "+banir   ", counts as absent, so the default applies.
    if (i == text.size()) return std::nullopt;
    return leading_number(text.substr(i));
}

// Minutes of a ban by list number, or the refusal.
std::optional<std::string> ban_minutes(const ChatState& srv, const User& caller, std::string_view text, int& minutes) {
    const std::optional<long> typed = typed_minutes(text);
    // In unlimited mode only 1 or 2 minutes pass and the default is 1; "+banir 5" gets
    // kBanTimeGame.
    if (srv.settings.unlimited_mode) {
        const long m = typed.value_or(1);
        // 0 minutes would make a 24-hour name ban: refused like the others.
        if (m < 1 || m > 2) return std::string(kBanTimeGame);
        minutes = static_cast<int>(m);
        return std::nullopt;
    }
    const long m = typed.value_or(kDefaultBanMinutes);
    // Level 3 or lower may ban up to 1440 minutes; everyone else up to 10, so a level 4 caller
    // typing 30 gets kBanTime10.
    const long most = caller.op_level <= 3 ? 1440 : 10;
    if (m < 1 || m > most) return std::string(most == 10 ? kBanTime10 : kBanTime1440);
    minutes = static_cast<int>(m);
    return std::nullopt;
}

// The user in the chat at `ip` with the lowest level; the later on a tie.
User* strongest_at(ChatState& srv, const Address& ip) {
    User* best = nullptr;
    for (User& u : srv.users) {
        if (!user_in_chat(u) || is_leaving(u) || u.ip != ip) continue;
        // The <= lets a later user of equal level replace an earlier one, so the later wins a tie.
        if (!best || u.op_level <= best->op_level) best = &u;
    }
    return best;
}

bool protected_in_room(const ChatState& srv, const User& target) {
    // A room number outside the settings table never protects.
    if (target.room >= kRooms) return false;
    const std::uint8_t props = srv.settings.room_props[target.room];
    return target.rooms_admin.has(target.room) ||
           ((props & kRoomNoKick) && target.rooms_allowed.has(target.room));
}

void kick_or_ban(ChatState& srv, User& caller, const UserSnapshot& entry, bool ban, int minutes) {
    // The existing-ban check comes first, so a long ban is reported even when nobody is at the
    // address.
    if (ban_time_left_for_address(srv, entry.ip) >= kAlreadyBannedSecs) return (void)deliver(srv, caller, kAlreadyBanned);
    User* target = strongest_at(srv, entry.ip);
    // A ban needs no one present and uses the snapshot's name and host; a kick needs a present
    // target.
    if (!ban && !target) return (void)deliver(srv, caller, kNotHere);
    // The caller must be strictly below both the snapshot's level and the present target's; at
    // equal levels, such as 3 against 3, the answer is a denial.
    if (caller.op_level >= entry.op_level ||
        (target && (caller.op_level >= target->op_level || protected_in_room(srv, *target))))
        return (void)deliver(srv, caller, kKickDenied);

    // Runs once the permission checks pass, before ban_add, so it also runs when the ban list is
    // full.
    demote_step(srv, caller);
    const std::string name = target ? target->nick : entry.nick;
    // Minutes become seconds for ban_add: 10 minutes give 600.
    if (ban && !ban_add(srv, entry.ip, name, 60 * minutes, target ? target->host : entry.host))
        return (void)deliver(srv, caller, kBanListFull);

    const std::string_view who = target ? "" : " que saiu";
    // A one-minute ban uses the kick wording, so it reads "banido por 1 minuto" instead of "1
    // minutos".
    const std::string notice =
        ban && minutes != 1
            ? bounded_format(kLineSize, kBannedMinutes, who, minutes, name, caller.nick)
            : bounded_format(kLineSize, kKickedOrOneMinute, who, ban ? "banido por 1 minuto" : "expulso", name,
                             caller.nick);
    broadcast_notice(srv, notice, -1);
    if (ban) activity(srv, "ban %s at %s for %d min by %s", name, address_text(entry.ip), minutes, activity_who(caller));
    else activity(srv, "kick %s by %s", name, activity_who(caller));
    // The notice and the log line go out before the target is marked leaving and the address is
    // expelled.
    if (target) mark_leaving(srv, *target);
    expel_address(srv, caller.op_level + 1, entry.ip);
}

}  // namespace

bool list_number_command(ChatState& srv, User& user, int n, std::string_view rest) {
    // Returns false for an index outside list_scratch or for a rest that is unknown or above the
    // caller's level; every other path answers and returns true, refusals included.
    if (n < 0 || n >= static_cast<int>(user.list_scratch.size())) return false;
    const std::optional<ListOrder> order = list_order(rest);
    if (!order || user.op_level > order->level_needed) return false;

    // Minutes are checked before the slot is read, so a bad count is refused even for an empty
    // slot.
    int minutes = 0;
    if (order->action == Action::ban) {
        if (auto refusal = ban_minutes(srv, user, order->minutes, minutes)) {
            deliver(srv, user, *refusal);
            return true;
        }
    }
    // A copy: the kick or ban below may change the caller's lists.
    const UserSnapshot entry = user.list_scratch[static_cast<std::size_t>(n)];
    // Kind 0 is an empty slot; history_query copies empty ring entries into list_scratch too.
    if (entry.kind == 0) {
        deliver(srv, user, kNotInList);
        return true;
    }
    switch (order->action) {
        case Action::address:
            deliver(srv, user, bounded_format(kLineSize, kAddressOf, entry.nick, transport_name(entry.transport, TransportNaming::shown),
                                              address_text(entry.ip), entry.host));
            break;
        case Action::ignore:
            ignore_op(srv, user, entry.nick, entry.op_level, entry.ip, order->ignore_op);
            break;
        case Action::kick:
        case Action::ban:
            kick_or_ban(srv, user, entry, order->action == Action::ban, minutes);
            break;
    }
    return true;
}

bool ban_code_command(ChatState& srv, User& user, int code, std::string_view rest) {
    // Codes 10..99 stand for ban codes 0..89, so "/15+banir" looks up the ban with code 5; only
    // level 5 or lower, and only these two exact rests.
    if (code < 10 || code > 99 || user.op_level > 5 || (rest != "+banir" && rest != "?ip")) return false;
    auto it = srv.ban_list.begin();
    while (it != srv.ban_list.end() && it->code != code - 10) ++it;
    if (it == srv.ban_list.end()) {
        deliver(srv, user, kUnknownBan);
        return true;
    }
    if (rest == "?ip") {
        // Only address bans carry an address; a name ban gets kBanNoAddress.
        if (it->kind == BAN_ADDRESS)
            deliver(srv, user, bounded_format(kLineSize, kBanAddress, it->nick, address_text(it->ip), it->host));
        else
            deliver(srv, user, kBanNoAddress);
        return true;
    }
    if (user.op_level > 3 && ban_time_left(srv, *it) > kLiftableSecs) {
        deliver(srv, user, kUnknownBan);
        return true;
    }
    // The nick is copied before erase, since erase invalidates the iterator it came from.
    const std::string name = it->nick;
    srv.ban_list.erase(it);
    broadcast_notice(srv, bounded_format(kLineSize, kBanLifted, name, user.nick), -1);
    activity(srv, "ban of %s lifted by %s", name, activity_who(user));
    return true;
}

}  // namespace tarvo
