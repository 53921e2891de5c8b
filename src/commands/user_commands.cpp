// Lines addressed to a nickname (/NICK ...): finding the addressed user,
// the questions (?ip, ?pvt, ?perm, ?), the ignore settings, the clone
// command of the unlimited mode and private messages. The orders that
// change rights live in user_rooms.cpp and user_rank.cpp.
#include <string>
#include <string_view>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "commands/interpreter.h"
#include "chat/private.h"
#include "chat/registration.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "commands/command_table.h"
#include "commands/commands.h"
#include "commands/user_target.h"
#include "core/limits.h"
#include "core/room.h"
#include "core/settings.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

// Longest stretch of a registration record's nickname shown in answers, and the cut applied to an
// unknown word in the "no such user" reply.
constexpr std::size_t kShownNameMax = 14;

constexpr std::string_view kNoSuchUser = "> Usuário inexistente: %s";
constexpr std::string_view kNotConnected = "> Usuário não está no tarvo: %s";
constexpr std::string_view kNotConnectedBare = "> Usuário não está no tarvo";
constexpr std::string_view kNotConnectedIgnore = "> Usuário %s não está no tarvo";

constexpr std::string_view kAddressAnswer = "*.Usuário %s, via %s, é %s (%s)";
constexpr std::string_view kBusyAnswer = "*.Usuário %s está ocupado; %s";
constexpr std::string_view kTakesPvt = "*.Usuário %s %s PVT";
constexpr std::string_view kAllRooms = " administra todas as salas (operador nível %c)";

constexpr std::string_view kWrongLetter = "> Senha incorreta";
constexpr std::string_view kClonePlus = "> Não é permitido mensagens clonadas que tenham +";
constexpr std::string_view kCloneForbidden = "> Opção proibida: /%s";

constexpr std::string_view kPvtBound = "> Você não pode escrever em pvt para essa pessoa";
constexpr std::string_view kPvtIgnoring = "> Usuário está sendo ignorado por você";
constexpr std::string_view kPvtBusy = "*.%s está ocupado; %s";
constexpr std::string_view kObserved = "%s(%s) %s";

void say(ChatState& srv, User& user, std::string_view text) { deliver(srv, user, text); }

// Turns a level into one character, e.g. 3 gives '3'; answers call it only for levels 0 to 9,
// because 10 would give the character after '9'.
char level_digit(int level) { return static_cast<char>('0' + level); }

char room_letter(int room) { return static_cast<char>(room_char(room)); }

// The level written in a registration record: a digit, anything else 10.
int record_level(char c) {
    // A missing or non-digit level counts as registered-only, and a digit above kLevelRegistered
    // is held down to it.
    if (!is_digit(c)) return kLevelRegistered;
    const int level = c - '0';
    return level > kLevelRegistered ? kLevelRegistered : level;
}

// Fills the Target from a connected user when one in the chat has this skeleton, else from the
// registration record. In the record case t.user stays null, and every handler reads that null as
// "not connected". Returns false only when neither exists.
bool find_target(ChatState& srv, std::string_view skel, Target& t) {
    for (User& u : srv.users) {
        // A user marked to leave is gone for everybody already.
        if (is_leaving(u) || !user_in_chat(u) || u.nick_skeleton != skel) continue;
        t.user = &u;
        t.key = std::string(skel);
        t.name = u.nick;
        t.level = u.op_level;
        t.registered = u.registered != 0;
        t.rooms_admin = u.rooms_admin;
        return true;
    }
    // Reached only when no connected user matched, so an absent registered name can still be
    // answered or name-banned.
    auto rec = registration_find(srv, skel);
    if (!rec) return false;
    t.key = rec->key;
    t.name = cut(rec->nick, kShownNameMax);
    t.level = record_level(rec->level);
    t.registered = true;
    t.rooms_admin = rooms_from_text(rec->rooms);
    return true;
}

// Answers with the target's transport, address and host, or with "not connected" when the target
// is only a registration record.
void address_question(ChatState& srv, User& caller, const Target& t) {
    if (!t.user) {
        say_not_connected(srv, caller, t);
        return;
    }
    // In the unlimited mode's game the address asked for is not given away.
    const User& shown = srv.settings.unlimited_mode ? caller : *t.user;
    say(srv, caller,
        bounded_format(kLineSize, kAddressAnswer, t.name, transport_name(shown.transport, TransportNaming::shown), address_text(shown.ip),
                       shown.host));
}

// Reports the busy note when the target's busy_mode is nonzero; otherwise says the target takes
// private messages.
void pvt_question(ChatState& srv, User& caller, const Target& t) {
    if (!t.user) {
        say(srv, caller, kNotConnectedBare);
        return;
    }
    if (t.user->busy_mode != 0) say(srv, caller, bounded_format(kLineSize, kBusyAnswer, t.name, t.user->busy_note));
    else say(srv, caller, bounded_format(kLineSize, kTakesPvt, t.name, "recebe"));
}

// Start of an answer: "Você" when callers ask about themselves, else "Usuário" plus the name, with
// a trailing blank when `blank` is set.
std::string answer_head(const User& caller, const Target& t, bool blank) {
    if (t.user == &caller) return blank ? "*.Você " : "*.Você";
    return bounded_format(kLineSize, blank ? "*.Usuário %s " : "*.Usuário %s", t.name);
}

void permission_question(ChatState& srv, User& caller, const Target& t) {
    if (!t.user) {
        say(srv, caller, kNotConnectedBare);
        return;
    }
    std::string text = answer_head(caller, t, false);
    // Levels 0 and 1 administer all rooms, so no list is built for them.
    if (t.level <= 1) {
        text += bounded_format(kLineSize, kAllRooms, level_digit(t.level));
    } else {
        // The list joins administered rooms with rooms the user may enter, so a room in either set
        // appears once.
        RoomSet rooms = t.rooms_admin;
        for (int r = 0; r < kRooms; ++r)
            if (t.user->rooms_allowed.has(r)) rooms.set(r);
        const std::string list = room_list_text(rooms);
        text += list.empty() ? std::string(", não tem permissão para sala") : ", permissão " + list;
    }
    // Cut to one under kLineSize, the bound used for every formatted line here.
    say(srv, caller, cut(text, kLineSize - 1));
}

void information_answer(ChatState& srv, User& caller, const Target& t) {
    std::string text = answer_head(caller, t, true);
    if (t.user) {
        // The room is named only when any room is open. The caller's own room is called "nesta
        // sala" unless the question is about the caller.
        if (any_room_open(srv.settings)) {
            if (t.user->room != caller.room || t.user == &caller)
                text += bounded_format(kLineSize, "na sala %c, ", room_letter(t.user->room));
            else
                text += "nesta sala, ";
        }
        // Levels below ordinary, or any level when registration is open, get their registration
        // state; an ordinary user in closed registration is told they cannot register.
        if (t.level < kLevelOrdinary || srv.settings.open_registration)
            text += t.registered ? "registrado" : "não registrado";
        else
            text += "não pode registrar nome";
    } else {
        text += "está ausente";
    }
    // Levels 0 to 9 are operators and show their digit; room administration is listed only above
    // level 1, since levels 0 and 1 hold every room.
    if (t.level <= 9) text += bounded_format(kLineSize, ", operador nível %c", level_digit(t.level));
    if (t.level > 1) {
        const std::string list = room_list_text(t.rooms_admin);
        if (!list.empty()) text += ", administra " + list;
    }
    // Only operators (caller level 9 or less) see whether the name is exempt ("desbloqueado").
    if (caller.op_level <= 9) text += nick_exempt(srv, t.name, false) ? ", desbloqueado" : ", bloqueado";
    say(srv, caller, cut(text, kLineSize - 1));
}

// Sets or queries an ignore of the target for the caller, keyed by nickname, level and address. An
// absent target gets a refusal, and the line is taken either way.
template <IgnoreOp Op>
bool ignore_order(ChatState& srv, User& caller, Target& t, std::string_view) {
    if (!t.user) say(srv, caller, bounded_format(kLineSize, kNotConnectedIgnore, t.name));
    else ignore_op(srv, caller, t.user->nick, t.level, t.user->ip, Op);
    return true;
}

// After the '+': a letter and a blank.
bool is_clone_form(std::string_view tail) {
    // E.g. after "/NICK+a oi" the tail is "a oi": letter 'a', then a blank. "perm" fails because
    // its second character is not a blank, so the handler declines and other rows can take the
    // line.
    if (tail.size() < 2 || tail[1] != ' ') return false;
    const char c = ascii_lower(tail[0]);
    return c >= 'a' && c <= 'z';
}

// Unlimited mode: whoever knows a user's one-letter password may type a line
// as that user.
bool clone_order(ChatState& srv, User& caller, Target& t, std::string_view tail) {
    if (!is_clone_form(tail)) return false;
    if (!t.user) {
        say_not_connected(srv, caller, t);
        return true;
    }
    // The letter is compared without regard to case.
    if (ascii_lower(tail[0]) != ascii_lower(t.user->session_letter)) {
        say(srv, caller, kWrongLetter);
        return true;
    }
    std::string_view text = tail.substr(2);
    // `examined` skips leading blanks, '+' and '/' only for the checks below. The line actually
    // run keeps any leading '/' or '+'.
    std::string_view examined = text;
    while (!examined.empty() && (examined[0] == ' ' || examined[0] == '+' || examined[0] == '/'))
        examined.remove_prefix(1);
    // Any '+' left in the line is refused, so a cloned line cannot itself address a user command.
    if (examined.find('+') != std::string_view::npos) {
        say(srv, caller, kClonePlus);
        return true;
    }
    // Only the first four letters are checked, so "/sair", "quit" and "quitx" are all refused.
    std::string head(examined.substr(0, 4));
    for (char& c : head) c = ascii_lower(c);
    if (head == "quit" || head == "sair") {
        say(srv, caller, bounded_format(kLineSize, kCloneForbidden, head));
        return true;
    }
    while (!text.empty() && text[0] == ' ') text.remove_prefix(1);
    // The line runs through the interpreter as if the target had typed it, so all of the target's
    // rights apply.
    interpret_line(srv, *t.user, text);
    return true;
}

// Bound to its room: in a debate or super-private room with permission there.
bool bound_to_room(const ChatState& srv, const User& u) {
    // A room index at or past kRooms is never bound.
    if (u.room >= kRooms) return false;
    return (srv.settings.room_props[u.room] & (kRoomDebate | kRoomSuper)) && u.rooms_allowed.has(u.room);
}

void private_message(ChatState& srv, User& caller, const Target& t, std::string_view text) {
    if (!t.user) {
        say_not_connected(srv, caller, t);
        return;
    }
    User& to = *t.user;
    // The room-binding check applies only when both sides are above level 1 and neither
    // administers the other's room.
    if (caller.op_level > 1 && to.op_level > 1 && !caller.rooms_admin.has(to.room) &&
        !to.rooms_admin.has(caller.room)) {
        const bool mine = bound_to_room(srv, caller);
        const bool theirs = bound_to_room(srv, to);
        // Same room: refused when exactly one side is bound. Different rooms: refused when either
        // side is bound.
        if (caller.room == to.room ? mine != theirs : (mine || theirs)) {
            say(srv, caller, kPvtBound);
            return;
        }
    }
    // A caller ignoring the target cannot write to them; the query compares the target's address.
    if (ignore_op(srv, caller, {}, 0, to.ip, IgnoreOp::query) != Ignoring::none) {
        say(srv, caller, kPvtIgnoring);
        return;
    }
    // Busy notices come before the send. A busy caller sends nothing, and a target with busy_mode
    // 2 receives nothing; other nonzero target modes still get the message after the notice.
    if (to.busy_mode != 0) say(srv, caller, bounded_format(kLineSize, kPvtBusy, "Usuário", to.busy_note));
    else if (caller.busy_mode != 0) say(srv, caller, bounded_format(kLineSize, kPvtBusy, "Você", caller.busy_note));
    // An empty text only brings the notices, so "/NICK" alone is a check for busy state.
    if (text.empty() || caller.busy_mode != 0 || to.busy_mode == 2) return;

    const PrivateLines lines = private_message_lines(caller, to, text);
    // If the recipient ignores the caller, nothing is delivered and no history is recorded; the
    // caller is not told.
    if (ignore_op(srv, to, {}, 0, caller.ip, IgnoreOp::query) == Ignoring::none) {
        record_history(srv, caller, kHistSentPvt);
        deliver(srv, to, lines.to_recipient, kColourPrivate);
    }
    // The echo is the same whether or not the recipient ignores the sender.
    if (lines.echo) deliver(srv, caller, *lines.echo, lines.echo_colour);

    // In unlimited mode a copy goes to everyone in special_rooms[2], unless either side is already
    // in that room or the entry is negative.
    const int observed = srv.special_rooms[2];
    if (srv.settings.unlimited_mode && observed >= 0 && caller.room != observed && to.room != observed) {
        // The copy is bounded at 320 rather than kLineSize.
        const std::string copy = bounded_format(320, kObserved, caller.nick, to.nick, text);
        for (User& u : srv.users) {
            if (user_in_chat(u) && u.room == observed) deliver(srv, u, copy);
        }
    }
}

// --- The table of what follows the nickname ------------------------------

using UserHandler = bool (*)(ChatState&, User& caller, Target& t, std::string_view tail);

// A question answers the caller and always takes the line.
template <void (*Answer)(ChatState&, User&, const Target&)>
bool question(ChatState& srv, User& caller, Target& t, std::string_view) {
    Answer(srv, caller, t);
    return true;
}

// Wraps the room-permission order; Taking true is the row that withdraws ("+deperm").
template <bool Taking>
bool permission_row(ChatState& srv, User& caller, Target& t, std::string_view tail) {
    return room_permission_order(srv, caller, t, tail, Taking);
}
template <bool Taking>
bool admin_row(ChatState& srv, User& caller, Target& t, std::string_view tail) {
    return room_admin_order(srv, caller, t, tail, Taking);
}
// Fixes one Rights value per row, so a single function serves the four rank rows.
template <Rights Which>
bool rights_row(ChatState& srv, User& caller, Target& t, std::string_view) {
    return rank_rights_order(srv, caller, t, Which);
}

// Condition for "+banirnome": level 3 or better, or any level in unlimited mode.
bool level3_limited(const ChatState& s, const User& u) { return u.op_level <= 3 && !s.settings.unlimited_mode; }

// The rest after "/NICK" when it begins with '?' or '+'; anything else is a
// private message.
constexpr CommandRow<UserHandler> kUserCommands[] = {
    {"?ip", level_up_to<1>, question<address_question>, '4'},
    {"?pvt", anyone, question<pvt_question>, 'm'},
    {"?perm", anyone, question<permission_question>, 'i'},
    {"?", anyone, question<information_answer>, 'l', Match::prefix},
    {"+", unlimited_mode, clone_order, '\0', Match::prefix},
    {"+0", anyone, ignore_order<IgnoreOp::all>, 'b', Match::prefix},
    {"+1", anyone, ignore_order<IgnoreOp::pvt>, 'b', Match::prefix},
    {"+2", anyone, ignore_order<IgnoreOp::stop>, 'b', Match::prefix},
    {"+perm", anyone, permission_row<false>, 'i', Match::prefix},
    {"+deperm", anyone, permission_row<true>, 'i', Match::prefix},
    {"+chutar", level_up_to<9>, kick_order, '3'},
    {"+banirnome", level3_limited, name_ban_order, '6'},
    {"+banir", level_up_to<5>, ban_order, '3', Match::prefix},
    {"+adm", anyone, admin_row<false>, 'g', Match::prefix},
    {"+deadm", anyone, admin_row<true>, 'g', Match::prefix},
    {"+op", level_up_to<5>, op_order, '2', Match::prefix},
    {"+deop", level_up_to<6>, rights_row<Rights::deop>, '2'},
    {"+reg", level_up_to<6>, rights_row<Rights::reg>, '1'},
    {"+dereg", level_up_to<6>, rights_row<Rights::dereg>, '1'},
    {"+dedereg", level_up_to<1>, rights_row<Rights::dedereg>, '1'},
};

}  // namespace

// Shared with the kick and room files.
void say_not_connected(ChatState& srv, User& caller, const Target& t) {
    deliver(srv, caller, bounded_format(kLineSize, kNotConnected, t.name));
}

// Lists rooms in index order, e.g. two rooms give "salas" followed by a blank and a room character
// for each. No rooms give an empty string, which callers test for.
std::string room_list_text(const RoomSet& rooms) {
    std::string list;
    int count = 0;
    for (int r = 0; r < kRooms; ++r) {
        if (!rooms.has(r)) continue;
        list.push_back(' ');
        list.push_back(room_letter(r));
        ++count;
    }
    if (count == 0) return {};
    return (count == 1 ? "sala" : "salas") + list;
}

// Always answers an unknown nickname here with the typed word cut to 14 characters, and takes the
// line.
bool user_command(ChatState& srv, User& caller, std::string_view word, std::string_view skel, std::string_view rest) {
    Target t;
    if (!find_target(srv, skel, t)) {
        deliver(srv, caller, bounded_format(kLineSize, kNoSuchUser, cut(word, kShownNameMax)));
        return true;
    }
    // Anything not starting with '?' or '+' is a private message, including an empty rest.
    if (!rest.starts_with('?') && !rest.starts_with('+')) {
        private_message(srv, caller, t, rest);
        return true;
    }
    return run_first_row(kUserCommands, rest, srv, caller, [&](const CommandRow<UserHandler>& c) {
        // The handler gets the rest after the row's own word, e.g. "+banir 30" gives " 30".
        return c.handler(srv, caller, t, rest.substr(c.word.size()));
    });
}

}  // namespace tarvo
