// Operator rank and registration rights by nickname: /NICK+op[n],
// /NICK+deop, /NICK+reg, /NICK+dereg and /NICK+dedereg.
#include <string>
#include <string_view>

#include "chat/delivery.h"
#include "chat/registration.h"
#include "chat/unlimited.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "commands/user_target.h"
#include "core/activity.h"
#include "core/config.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

// Highest level number that still counts as operator; anything above is not an operator.
constexpr int kLastOperatorLevel = 9;

constexpr std::string_view kOpDenied = "> Permissão negada para tornar operador";
constexpr std::string_view kOpSameLevel = "> Usuário já é operador de nível %c";
constexpr std::string_view kOwnRegistered = "> Seu apelido está registrado";
constexpr std::string_view kOpSelf = "*.Você é operador nível %d";
constexpr std::string_view kOutranked = "> Usuário tem hierarquia maior ou igual";
constexpr std::string_view kOpNewLevel = "Operador %s é nível %c (por %s)";
constexpr std::string_view kOpNew = "Usuário %s é operador nível %c (por %s)";

constexpr std::string_view kAllMayRegister = "> Neste tarvo todos tem permissão para registrar apelido";
constexpr std::string_view kDeopSelf = "*.Você não é operador";
constexpr std::string_view kDeopNotice = "Usuário %s não operador (por %s)";
constexpr std::string_view kNotOperator = "> Usuário não é operador";
constexpr std::string_view kIsOperator = "> Usuário é operador";
constexpr std::string_view kAlreadyRegistered = "> Usuário já está registrado";
constexpr std::string_view kAlreadyMayRegister = "> Usuário já pode registrar-se";
constexpr std::string_view kMayRegisterTarget = "*.Você pode registrar apelido (por %s)";
constexpr std::string_view kMayRegisterCaller = "*.Usuário pode registrar apelido";
constexpr std::string_view kMayNotRegisterTarget = "*.Você não pode registrar apelido (por %s)";
constexpr std::string_view kMayNotRegisterCaller = "*.Usuário não pode registrar apelido";
constexpr std::string_view kMayNotRegister = "> Usuário não pode registrar apelido";
constexpr std::string_view kNobodyUnregistered = "> Ninguém pode ser descadastrado";
constexpr std::string_view kUnregistered = "*.Nome excluído do registro: %s";
constexpr std::string_view kNotRegistered = "> Usuário não está registrado";
constexpr std::string_view kUnregisteredOperator = "> Usuário é operador não registrado";

void say(ChatState& srv, User& user, std::string_view text) { deliver(srv, user, text); }

char digit(int level) { return static_cast<char>('0' + level); }

// Checks first, so a missing key is left untouched.
void delete_if_present(ChatState& srv, const std::string& key) {
    if (config_get(srv, key)) config_delete(srv, key);
}

// Level 11 again for a connected user allowed to register, both told.
void withdraw_registration_right(ChatState& srv, User& caller, User& target) {
    target.op_level = kLevelOrdinary;
    activity(srv, "%s no longer allowed to register, by %s", target.nick, activity_who(caller));
    say(srv, target, bounded_format(kLineSize, kMayNotRegisterTarget, caller.nick));
    say(srv, caller, kMayNotRegisterCaller);
}

void deop(ChatState& srv, User& caller, Target& t) {
    // A target already above operator levels is refused.
    if (t.level > kLastOperatorLevel) {
        say(srv, caller, kNotOperator);
        return;
    }
    if (t.user) {
        // Back to registered-only; the demote count is reset as well.
        t.user->op_level = kLevelRegistered;
        t.user->demote_count = 0;
    }
    // The saved level changes only for registered names, and never in unlimited mode.
    if (t.registered && !srv.settings.unlimited_mode) save_level_rooms(srv, t.key, kLevelRegistered, t.rooms_admin);
    activity(srv, "deop %s by %s", t.name, activity_who(caller));
    // A self-deop only tells the caller: no broadcast and no demote step.
    if (t.user == &caller) {
        say(srv, caller, kDeopSelf);
        return;
    }
    broadcast_notice(srv, bounded_format(kLineSize, kDeopNotice, t.name, caller.nick), -1);
    demote_step(srv, caller);
}

// Grants registration to a connected user at ordinary level. An absent target below registered
// level gets no answer.
void reg(ChatState& srv, User& caller, Target& t) {
    if (t.level <= kLastOperatorLevel) {
        say(srv, caller, kIsOperator);
    } else if (t.level == kLevelRegistered) {
        say(srv, caller, t.registered ? kAlreadyRegistered : kAlreadyMayRegister);
    } else if (t.user) {
        t.user->op_level = kLevelRegistered;
        activity(srv, "%s allowed to register by %s", t.name, activity_who(caller));
        say(srv, *t.user, bounded_format(kLineSize, kMayRegisterTarget, caller.nick));
        say(srv, caller, kMayRegisterCaller);
    }
}

// Withdraws registration only from a connected, unregistered user at registered level; a
// registered name is refused.
void dereg(ChatState& srv, User& caller, Target& t) {
    if (t.level <= kLastOperatorLevel) {
        say(srv, caller, kIsOperator);
    } else if (t.level == kLevelRegistered) {
        if (t.registered) say(srv, caller, kAlreadyRegistered);
        else if (t.user) withdraw_registration_right(srv, caller, *t.user);
    } else {
        say(srv, caller, kMayNotRegister);
    }
}

void dedereg(ChatState& srv, User& caller, Target& t) {
    if (srv.settings.unlimited_mode) {
        say(srv, caller, kNobodyUnregistered);
        return;
    }
    const bool open = srv.settings.open_registration;
    // Under closed registration, a target neither registered nor at registered level is refused;
    // the message depends on whether its level is ordinary.
    if (!open && !t.registered && t.level != kLevelRegistered) {
        say(srv, caller, t.level != kLevelOrdinary ? kUnregisteredOperator : kMayNotRegister);
        return;
    }
    // Removing a registration deletes the name's record, plus its mail and "*debloq" entries when
    // present.
    if (t.registered) {
        delete_if_present(srv, regmail_key(t.key));
        delete_if_present(srv, "*debloq" + t.key);
        config_delete(srv, t.key);
        activity(srv, "registration of %s removed by %s", t.name, activity_who(caller));
        say(srv, caller, bounded_format(kLineSize, kUnregistered, t.name));
    } else if (open) {
        say(srv, caller, kNotRegistered);
        return;
    }
    if (!t.user) return;
    // Operators keep their rank for the connection.
    t.user->registered = 0;
    // The right to register is withdrawn only under closed registration, and only at registered
    // level.
    if (!open && t.user->op_level == kLevelRegistered) withdraw_registration_right(srv, caller, *t.user);
}

}  // namespace

bool op_order(ChatState& srv, User& caller, Target& t, std::string_view tail) {
    while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
    // With no digit the new level is one below the caller's rank, e.g. a level-2 caller makes the
    // target level 3.
    int level = caller.op_level + 1;
    if (!tail.empty()) {
        // Only a single digit 0 to 6 is accepted; anything else declines the line.
        if (tail.size() != 1 || tail[0] < '0' || tail[0] > '6') return false;
        level = tail[0] - '0';
    }

    // No one can grant their own level or a higher rank.
    if (level <= caller.op_level) {
        say(srv, caller, kOpDenied);
    } else if (level == t.level) {
        say(srv, caller, bounded_format(kLineSize, kOpSameLevel, digit(level)));
    } else if (t.user == &caller) {
        // An unregistered caller may raise their own level number, i.e. lower their own rank; a
        // registered caller is refused.
        if (caller.registered) {
            say(srv, caller, kOwnRegistered);
        } else {
            caller.op_level = static_cast<std::uint8_t>(level);
            caller.demote_count = 0;
            activity(srv, "op level %d taken by %s", level, activity_who(caller));
            say(srv, caller, bounded_format(kLineSize, kOpSelf, level));
        }
    } else if (caller.op_level >= t.level) {
        say(srv, caller, kOutranked);
    } else {
        const int old = t.level;
        if (t.user) {
            t.user->op_level = static_cast<std::uint8_t>(level);
            t.user->demote_count = 0;
        }
        if (t.registered && !srv.settings.unlimited_mode) save_level_rooms(srv, t.key, level, t.rooms_admin);
        activity(srv, "op %s level %d by %s", t.name, level, activity_who(caller));
        broadcast_notice(srv,
                         bounded_format(kLineSize, old <= kLastOperatorLevel ? kOpNewLevel : kOpNew, t.name,
                                        digit(level), caller.nick),
                         -1);
        demote_step(srv, caller);
    }
    return true;
}

bool rank_rights_order(ChatState& srv, User& caller, Target& t, Rights which) {
    // Under open registration everyone may register, so "+reg" and "+dereg" only report that.
    if (srv.settings.open_registration && (which == Rights::reg || which == Rights::dereg)) {
        say(srv, caller, kAllMayRegister);
        return true;
    }
    const bool self = t.user == &caller;
    // Orders on oneself skip the rank check; a registered caller still cannot use them on
    // themselves.
    if (!self && caller.op_level >= t.level) {
        say(srv, caller, kOutranked);
        return true;
    }
    if (self && caller.registered) {
        say(srv, caller, kOwnRegistered);
        return true;
    }
    switch (which) {
        case Rights::deop: deop(srv, caller, t); break;
        case Rights::reg: reg(srv, caller, t); break;
        case Rights::dereg: dereg(srv, caller, t); break;
        case Rights::dedereg: dedereg(srv, caller, t); break;
    }
    return true;
}

}  // namespace tarvo
