// Slash commands: the dispatcher every "/" and "+" line reaches first, and
// the server-wide and per-user commands. Room commands live in rooms.cpp,
// moderation by list number and ban code in moderation.cpp.
#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/history.h"
#include "chat/nickname.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "commands/command_table.h"
#include "commands/commands.h"
#include "core/activity.h"
#include "core/config.h"
#include "core/limits.h"
#include "core/nick_keys.h"
#include "core/room.h"
#include "core/settings.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

// Passed to bounded_format instead of kLineSize, so the alert line may be longer than an ordinary
// line.
constexpr std::size_t kAlertSize = 320;  // the alert is cut to 319 characters
// Compared with rest.size(), a count of bytes.
constexpr std::size_t kAdminMessageMax = 200;

constexpr std::string_view kReloaded = "*.Banco de dados atualizado";

constexpr std::string_view kEntryDenied = "> Você não pode mudar a mensagem de entrada";
constexpr std::string_view kEntrySign = "> A mensagem não pode começar com + ou ?";
constexpr std::string_view kEntryLong = "> A mensagem de entrada deve ter até 120 caracteres";
constexpr std::string_view kEntryNotice = "Mensagem de entrada é: %s (por %s)";

constexpr std::string_view kAdmEmpty = "> Por favor especifique a mensagem";
constexpr std::string_view kAdmLong = "> Mensagem pode conter somente 200 caractéres";
constexpr std::string_view kAdmSign = "> Mensagem não pode começar com + ou ?";

// Each pair is chosen per user by words_for. The Web text says "envie" where the other says
// "tecle".
constexpr std::string_view kRestartRunning = "> Chat sendo reiniciado; aguarde ou tecle /reiniciar novamente para abortar";
constexpr std::string_view kShutdownRunning = "> Chat sendo finalizado; aguarde ou tecle /terminar novamente para abortar";
constexpr std::string_view kRestartRunningWeb = "> Chat sendo reiniciado; aguarde ou envie /reiniciar novamente para abortar";
constexpr std::string_view kShutdownRunningWeb = "> Chat sendo finalizado; aguarde ou envie /terminar novamente para abortar";
constexpr std::string_view kShutdownAborted = "Finalização abortada";
constexpr std::string_view kShutdownScheduled = "Chat será finalizado daqui a 1 minuto";
constexpr std::string_view kRestartAborted = "Reinicialização abortada";
constexpr std::string_view kRestartScheduled = "Chat sendo reiniciado daqui a 3 minutos";

constexpr std::string_view kAlertWait = "> Você só pode enviar um alerta a cada %d segundos";
constexpr std::string_view kAlertOnlyOne = "> Você é o único moderador online";
constexpr std::string_view kAlertCall = "*.Aviso: chamada do %s %s %s %c";
constexpr std::string_view kAlertSent = "*.Alerta enviado; aguarde contato de um operador";
constexpr std::string_view kAlertNobody = "> Nenhum moderador disponível no momento";

constexpr std::string_view kModeEmpty = "> Digite algo após /modo+";
constexpr std::string_view kModeBad = "> Opção inválida: %c";
// By bit, then by transport (Telnet, Quendil, HTTP).
constexpr std::string_view kModeText[4][3] = {
    {"*.Modo 0: volta últimas mensagens ao pressionar ENTER", "*.Modo 0: cortando mensagens em 80 caracteres",
     "*.Modo 0: não disponível via HTTP"},
    {"*.Modo 1: não volta últimas mensagens ao pressionar ENTER", "*.Modo 1: cortando mensagens em 240 caracteres",
     "*.Modo 1: não disponível via HTTP"},
    {"*.Modo 2: não avisando sobre quem entra no bate-papo", "*.Modo 2: não avisando sobre quem entra no bate-papo",
     "*.Modo 2: não avisando sobre quem entra no bate-papo"},
    {"*.Modo 3: avisando sobre quem entra no bate-papo", "*.Modo 3: avisando sobre quem entra no bate-papo",
     "*.Modo 3: avisando sobre quem entra no bate-papo"},
};

// The charset letters, by letter (u, l), then by transport.
constexpr std::string_view kCharsetText[2][3] = {
    {"*.Modo u: acentos em UTF-8", "*.Modo u: não disponível via Quendil", "*.Modo u: não disponível via HTTP"},
    {"*.Modo l: acentos em Latin-1 (ISO-8859-1)", "*.Modo l: não disponível via Quendil",
     "*.Modo l: não disponível via HTTP"},
};

constexpr std::string_view kBloqPrompt = "*.Digite o IP do provedor de serviços a ser banido";
constexpr std::string_view kDebloqWaitOne = "> Só será permitido bloquear/desbloquear apelido após 1 segundo";
constexpr std::string_view kDebloqWaitMany = "> Só será permitido bloquear/desbloquear apelido após %d segundos";
constexpr std::string_view kDebloqPrompt =
    "*.Atenção! Usando este comando, você estará aceitando que o apelido\n"
    "a ser especificado, terá permissão para entrar com qualquer provedor mesmo\n"
    "que esteje bloqueado. Além disso, o nome deve estar registrado; digite-o, ou\n"
    "/ para cancelar";

constexpr std::string_view kRegWaitOne = "> Registre o apelido após 1 segundo";
constexpr std::string_view kRegWaitMany = "> Registre o apelido após %d segundos";
constexpr std::string_view kRegPromptHttp =
    "*.Este processo é composto por 3 (três) etapas. Defina uma senha para\n"
    "seu apelido, depois clique no botão enviar; para as perguntas seguintes, basta\n"
    "responder clicando no botão enviar. Caso deseje cancelar ou terminar o\n"
    "processo de cadastro, basta digitar / (barra) e clicar no botão enviar";
constexpr std::string_view kRegPrompt = "*.Digite uma senha para o apelido ou / para cancelar";
constexpr std::string_view kRegDenied = "> Permissão negada para registrar apelido";
constexpr std::string_view kLetterChanged = "*.Senha mudada";
constexpr std::string_view kLetterBad = "> A senha deve ser uma única letra";
constexpr std::string_view kUnregistered = "*.Apelido descadastrado";
constexpr std::string_view kNotRegistered = "> Apelido não está registrado";

constexpr std::string_view kNickRoomDenied = "> Não é permitido mudar de apelido nesta sala";
constexpr std::string_view kNickProviderBlocked =
    "> Seu provedor de acesso está bloqueado e o apelido escolhido\n"
    "não está desbloqueado; mude para um apelido que esteja autorizado (caso você\n"
    "possua outro)";
constexpr std::string_view kNickPrivateSite = "> Bate-papo em modo privativo; use um apelido desbloqueado";
constexpr std::string_view kNickNotice = "Usuário %s é conhecido como %s";
constexpr std::string_view kNickInvisible = "Você é conhecido como %s";

// Value stored in dlg_step by both /bloq and /debloq, so the next line typed is read as a dialogue
// answer and not as chat.
constexpr int kDialogueExemption = 12;
// The dlg_step value /senha sets to start registering the user's own nickname.
constexpr int kDialogueOwnRegistration = 9;

bool from_loopback(const User& u) { return is_local_machine(u.ip); }

bool starts_with_sign(std::string_view text) { return !text.empty() && (text[0] == '+' || text[0] == '?'); }

// Seconds left of a delay: negative once strictly more than `limit` passed.
long long delay_left(const ChatState& srv, std::time_t since, int limit) {
    // For example, with limit 10 and since 4 seconds ago, the result is 6. At exactly 10 seconds
    // it is 0, and only after 11 seconds is it negative.
    return static_cast<long long>(limit) - static_cast<long long>(srv.now() - since);
}

// The refusal of a delay still running, or nothing when the command may run.
std::optional<std::string> delay_refusal(const ChatState& srv, std::time_t since, int limit, std::string_view one,
                                         std::string_view many) {
    const long long left = delay_left(srv, since, limit);
    if (left < 0) return std::nullopt;
    // A remaining time of 0 or 1 both give the one-second wording. For example, limit 5 and 5
    // seconds elapsed still refuse with "após 1 segundo". A remaining time of 3 gives "após 3
    // segundos".
    if (left <= 1) return std::string(one);
    return bounded_format(kLineSize, many, left);
}

// --- Server-wide commands ------------------------------------------------

void cmd_update(ChatState& srv, User& user, std::string_view, bool) {
    // Only raises the flag and confirms at once. Nothing here waits for the reload.
    srv.settings.reload_requested = true;
    activity(srv, "reload asked by %s", activity_who(user));
    deliver(srv, user, kReloaded);
}

void cmd_entrada(ChatState& srv, User& user, std::string_view rest, bool) {
    // Levels above 1 and unlimited mode are both refused. The `return (void)deliver` form sends
    // the reply and leaves in one statement.
    if (user.op_level > 1 || srv.settings.unlimited_mode) return (void)deliver(srv, user, kEntryDenied);
    if (starts_with_sign(rest)) return (void)deliver(srv, user, kEntrySign);
    // The limit is checked against bytes, not characters.
    if (rest.size() > kEntryMessageMax) return (void)deliver(srv, user, kEntryLong);
    set_entry_message(srv, rest);
    activity(srv, "entrance message changed by %s", activity_who(user));
    // -1 as the room sends the notice to all users, as in room_set_title.
    broadcast_notice(srv, bounded_format(kLineSize, kEntryNotice, rest, user.nick), -1);
}

void cmd_terminar(ChatState& srv, User& user, std::string_view, bool) {
    // /terminar toggles: the first call schedules a shutdown and stamps its time, and a second
    // call aborts it. While a restart is pending it only tells the user to wait.
    switch (srv.shutdown_state) {
        case ShutdownState::restart:
            deliver(srv, user, words_for(user, kRestartRunning, kRestartRunningWeb));
            break;
        case ShutdownState::shutdown:
            srv.shutdown_state = ShutdownState::none;
            admin_broadcast(srv, kShutdownAborted);
            activity(srv, "shutdown cancelled by %s", activity_who(user));
            break;
        case ShutdownState::none:
            srv.shutdown_state = ShutdownState::shutdown;
            srv.shutdown_requested_at = srv.now();
            admin_broadcast(srv, kShutdownScheduled);
            activity(srv, "shutdown in 1 minute scheduled by %s", activity_who(user));
            break;
    }
}

// Mirrors cmd_terminar with the roles of restart and shutdown swapped.
void cmd_reiniciar(ChatState& srv, User& user, std::string_view, bool) {
    switch (srv.shutdown_state) {
        case ShutdownState::shutdown:
            deliver(srv, user, words_for(user, kShutdownRunning, kShutdownRunningWeb));
            break;
        case ShutdownState::restart:
            srv.shutdown_state = ShutdownState::none;
            admin_broadcast(srv, kRestartAborted);
            activity(srv, "restart cancelled by %s", activity_who(user));
            break;
        case ShutdownState::none:
            srv.shutdown_state = ShutdownState::restart;
            srv.shutdown_requested_at = srv.now();
            admin_broadcast(srv, kRestartScheduled);
            activity(srv, "restart in 3 minutes scheduled by %s", activity_who(user));
            break;
    }
}

void cmd_adm(ChatState& srv, User& user, std::string_view rest, bool) {
    // Checked in this order: empty, too long, leading sign.
    if (rest.empty()) return (void)deliver(srv, user, kAdmEmpty);
    if (rest.size() > kAdminMessageMax) return (void)deliver(srv, user, kAdmLong);
    if (starts_with_sign(rest)) return (void)deliver(srv, user, kAdmSign);
    // The text goes out unchanged and is not logged.
    admin_broadcast(srv, rest);
}

// --- Per-user commands ---------------------------------------------------

void cmd_alerta(ChatState& srv, User& user, std::string_view, bool) {
    // The interval is configured in hours. For example, with 2 hours and the last alert 7000
    // seconds ago, 200 seconds are left. Unlike delay_refusal, a remaining time of 0 lets the
    // alert through.
    const long long left = delay_left(srv, user.alert_at, 3600 * srv.settings.alert_interval_hours);
    if (left >= 1) return (void)deliver(srv, user, bounded_format(kLineSize, kAlertWait, left));
    // Stamped before the lone-operator check, so that refusal also starts the wait.
    user.alert_at = srv.now();
    int operators = 0;
    // Counts operators taking part in the chat, including the caller when it is one.
    for (const User& u : srv.users)
        if (user_in_chat(u) && u.op_level < kLevelRegistered) ++operators;
    const bool caller_operator = user.op_level < kLevelRegistered;
    // A lone operator would only be calling itself.
    if (caller_operator && operators == 1) return (void)deliver(srv, user, kAlertOnlyOne);
    for (User& u : srv.users) {
        // Every user up to level 9 receives the call, whether or not it is in the chat, the caller
        // included.
        if (u.op_level > 9) continue;
        deliver(srv, u,
                bounded_format(kAlertSize, kAlertCall, caller_operator ? "operador" : "usuário", user.nick,
                               u.room == user.room ? "nesta sala, sala" : "na sala",
                               static_cast<char>(room_char(user.room))),
                kColourAdmin);
    }
    // The count holds only operators in the chat. Operators outside it still received the call
    // above, but the reply may say that nobody is available.
    deliver(srv, user, operators > 0 ? kAlertSent : kAlertNobody);
}

void cmd_modo(ChatState& srv, User& user, std::string_view rest, bool) {
    // "/modo+" alone, or anything not starting with '+', gets the usage line.
    if (rest.size() < 2 || rest[0] != '+') return (void)deliver(srv, user, kModeEmpty);
    std::uint8_t modes = 0;
    bool digits = false;
    int charset = -1;  // 0 UTF-8, 1 Latin-1: the last letter typed
    // For example, "+1u3" sets bits 1 and 3 and selects UTF-8. When both u and l are typed, the
    // last one wins. Any character other than u, l or 0-3 rejects the whole line before anything
    // changes.
    for (char c : rest.substr(1)) {
        const char lower = ascii_lower(c);
        if (lower == 'u' || lower == 'l') {
            charset = lower == 'u' ? 0 : 1;
            continue;
        }
        if (c < '0' || c > '3') return (void)deliver(srv, user, bounded_format(kLineSize, kModeBad, c));
        modes |= static_cast<std::uint8_t>(1 << (c - '0'));  // digit d is bit d
        digits = true;
    }
    // Transports below kHttp index the tables directly. Every other transport uses the HTTP
    // column.
    const int column = user.transport < kHttp ? user.transport : 2;
    // A charset letter alone leaves the digit modes as they are.
    if (digits) {
        // 0 and 1 exclude each other, and so do 2 and 3: the lower one wins.
        if (modes & mode_bit(Mode::replay)) modes &= static_cast<std::uint8_t>(~mode_bit(Mode::wide));
        if (modes & mode_bit(Mode::quiet_entries)) modes &= static_cast<std::uint8_t>(~mode_bit(Mode::all_entries));
        // The typed digits replace all four mode bits. A mode not typed again is switched off.
        user.modes = modes;
        for (int bit = 0; bit < 4; ++bit)
            if (modes & (1 << bit)) deliver(srv, user, kModeText[bit][column]);
    }
    if (charset < 0) return;
    // Only users whose encoding can be either charset have it changed. Every user still gets the
    // reply for its column.
    if (traits_of(user).encoding == Encoding::latin1_or_utf8) {
        // Chosen by the user: detection no longer overrides it. The reply
        // already goes out in the new charset.
        user.charset.utf8 = charset == 0;
        user.charset.chosen = true;
    }
    deliver(srv, user, kCharsetText[charset][column]);
}

void cmd_bloq(ChatState& srv, User& user, std::string_view, bool) {
    // Unlike /debloq, no delay applies before the prompt.
    user.dlg_step = kDialogueExemption;
    deliver(srv, user, kBloqPrompt);
}

void cmd_debloq(ChatState& srv, User& user, std::string_view, bool) {
    if (auto wait = delay_refusal(srv, user.debloq_at, srv.settings.debloq_delay, kDebloqWaitOne, kDebloqWaitMany))
        return (void)deliver(srv, user, *wait);
    // Stamped only once the delay has passed, so a refused attempt does not restart it.
    user.debloq_at = srv.now();
    user.dlg_step = kDialogueExemption;
    send_lines(srv, user, kDebloqPrompt);
}

void cmd_senha(ChatState& srv, User& user, std::string_view rest, bool) {
    // In unlimited mode, /senha only sets the one-letter session password, stored lowercase.
    if (srv.settings.unlimited_mode) {
        if (rest.size() != 1 || !ascii_letter(rest[0])) return (void)deliver(srv, user, kLetterBad);
        user.session_letter = ascii_lower(rest[0]);
        deliver(srv, user, kLetterChanged);
        return;
    }
    if (auto wait = delay_refusal(srv, user.reg_cmd_at, srv.settings.register_delay, kRegWaitOne, kRegWaitMany))
        return (void)deliver(srv, user, *wait);
    // With registration closed, users at kLevelOrdinary and above may not register.
    if (!srv.settings.open_registration && user.op_level >= kLevelOrdinary)
        return (void)deliver(srv, user, kRegDenied);
    // Stamped only after both checks pass.
    user.reg_cmd_at = srv.now();
    user.dlg_step = kDialogueOwnRegistration;
    // Users on frames get the three-step explanation; all others get the short prompt.
    send_lines(srv, user, traits_of(user).words == Words::frames ? kRegPromptHttp : kRegPrompt);
}

void cmd_desenha(ChatState& srv, User& user, std::string_view, bool) {
    // Only the holder who entered with the registration (its password, or
    // its own "/senha") may remove it; a record written for this name by an
    // operator after the user took it is not the user's.
    if (user.nick_skeleton.empty() || !user.registered || !config_get(srv, user.nick_skeleton))
        return (void)deliver(srv, user, kNotRegistered);
    // Stamping reg_cmd_at here makes /senha wait its delay again after a removal.
    user.reg_cmd_at = srv.now();
    config_delete(srv, user.nick_skeleton);
    user.registered = 0;
    // The record kept under "*regmail" plus the skeleton is deleted together with the
    // registration.
    config_delete(srv, "*regmail" + user.nick_skeleton);
    activity(srv, "registration of %s removed by %s", user.nick, activity_who(user));
    deliver(srv, user, kUnregistered);
}

// The nickname part of a "/nome" rest: its first word, at most 12 characters.
std::string_view typed_nick(std::string_view text) {
    // For example, "Maria oi" gives "Maria". A longer first word is cut to kNickMax.
    const std::string_view word = first_word(text);
    return word.substr(0, std::min(word.size(), kNickMax));
}

void cmd_nome(ChatState& srv, User& user, std::string_view rest, bool special) {
    // A room index outside the table is read as no properties, so it places no limit.
    const std::uint8_t props = user.room < kRooms ? srv.settings.room_props[user.room] : 0;
    // In a room with kRoomNoNick, only levels 0 and 1 and the room's admins may change nickname.
    if ((props & kRoomNoNick) && user.op_level > 1 && !user.rooms_admin.has(user.room))
        return (void)deliver(srv, user, kNickRoomDenied);
    const bool unlimited = srv.settings.unlimited_mode;
    if (!unlimited) {
        // Exemption is checked for the nickname typed, not the current one. Unlimited mode skips
        // the provider and private-site checks.
        const bool exempt = nick_exempt(srv, typed_nick(rest), false);
        if (!exempt && provider_check(srv, user.host, user.ip, false))
            return send_lines(srv, user, kNickProviderBlocked);
        if (srv.settings.private_site && !exempt) return (void)deliver(srv, user, kNickPrivateSite);
    }
    // Copied before set_nickname can change user.nick, so the notice can name both.
    const std::string old_nick = user.nick;
    if (auto refusal = set_nickname(srv, user, rest, special)) return (void)deliver(srv, user, *refusal);
    if (user.password_ticket == 0) nickname_changed(srv, user, old_nick);  // else once the password is checked
}

}  // namespace

// Called right after the change, or later when a password check was pending.
void nickname_changed(ChatState& srv, User& user, const std::string& old_nick) {
    const bool unlimited = srv.settings.unlimited_mode;
    // Logged only when the name really differs.
    if (user.nick != old_nick) activity(srv, "nickname %s -> %s", old_nick, activity_who(user));
    // An invisible user in unlimited mode only gets a private confirmation. The function returns
    // before recording history.
    if (unlimited && user.invisible) {
        deliver(srv, user, bounded_format(kLineSize, kNickInvisible, user.nick));
        return;
    }
    const std::string notice = bounded_format(kLineSize, kNickNotice, old_nick, user.nick);
    // A user who ignores its own address sees its change alone.
    if (ignore_op(srv, user, {}, 0, user.ip, IgnoreOp::query) == Ignoring::all) deliver(srv, user, "*." + notice);
    else broadcast_notice(srv, notice, user.room);
    // Runs whether the notice was broadcast or shown only to the user.
    record_history(srv, user, kHistNewName);
}

namespace {

void cmd_titulo(ChatState& srv, User& user, std::string_view rest, bool) { room_set_title(srv, user, rest); }

// "/apagar 3": everything room 3 said is forgotten, in memory and on disk.
void cmd_apagar(ChatState& srv, User& user, std::string_view rest, bool) {
    // Anything but a single character that names a room, such as "/apagar" or "/apagar 12", gets
    // the usage line.
    const int room = rest.size() == 1 ? room_index(static_cast<unsigned char>(rest[0])) : -1;
    if (room < 0) return (void)deliver(srv, user, "> Digite /apagar seguido do caractere da sala, exemplo: /apagar 3");
    history_erase_room(srv, room);
    activity(srv, "history of room %c erased by %s", static_cast<char>(room_char(room)), activity_who(user));
    deliver(srv, user, bounded_format(kLineSize, "*.Mensagens guardadas da sala %c apagadas", static_cast<char>(room_char(room))));
}

// --- The command table ---------------------------------------------------

using SlashHandler = void (*)(ChatState&, User&, std::string_view rest, bool special);

// Row predicates: each receives the server state and the user.
bool loopback(const ChatState&, const User& u) { return from_loopback(u); }
bool level0_loopback(const ChatState&, const User& u) { return u.op_level == 0 && from_loopback(u); }
bool alerts_on(const ChatState& s, const User&) { return s.settings.alerts_enabled; }
bool level1_limited(const ChatState& s, const User& u) { return u.op_level <= 1 && !s.settings.unlimited_mode; }
bool level0_limited(const ChatState& s, const User& u) { return u.op_level == 0 && !s.settings.unlimited_mode; }

// "nick" and "nome" share cmd_nome, and "modo" and "mode" share cmd_modo.
constexpr CommandRow<SlashHandler> kCommands[] = {
    {"update", loopback, cmd_update, '='},
    {"entrada", anyone, cmd_entrada, '\0'},
    {"titulo", anyone, cmd_titulo, 'h'},
    {"nome", anyone, cmd_nome, 'a'},
    {"nick", anyone, cmd_nome, 'a'},
    {"terminar", level0_loopback, cmd_terminar, '-'},
    {"adm", level_up_to<1>, cmd_adm, '+'},
    {"alerta", alerts_on, cmd_alerta, '\0'},
    {"modo", anyone, cmd_modo, 'x'},
    {"mode", anyone, cmd_modo, 'x'},
    {"bloq", level_up_to<1>, cmd_bloq, '\\'},
    {"debloq", level1_limited, cmd_debloq, '$'},
    {"senha", anyone, cmd_senha, 'r'},
    {"desenha", limited_mode, cmd_desenha, 'r'},
    {"reiniciar", level0_limited, cmd_reiniciar, '0'},
    {"apagar", level_up_to<1>, cmd_apagar, '\0'},
};

// No nickname may be a command word, or "/word ..." could not reach it. The
// words the interpreter takes before this table (leaving, the busy note, the
// room-9 registration menu) are reserved with them. "bloq" stays free, as
// it always was: only operators 0 and 1 have that command.
constexpr std::string_view kAlsoReserved[] = {"sair", "quit", "pvt", "registro"};
// Command words kept out of the reserved nickname list.
constexpr std::string_view kNotReserved[] = {"bloq"};

}  // namespace

bool slash_command(ChatState& srv, User& user, std::string_view key, std::string_view rest, bool special) {
    // -1 when the key is not a single room character.
    const int room = key.size() == 1 ? room_index(static_cast<unsigned char>(key[0])) : -1;
    // "/3" with nothing after it joins the room before any other reading of the key is tried.
    if (room >= 0 && rest.empty()) {
        room_join(srv, user, room);
        return true;
    }
    // A single digit 0-4 with text after it goes to list_number_command first, which reports
    // whether it took the line. Because of this order, "/3+..." or "/3?" may be consumed there
    // before the room property check.
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '4' && list_number_command(srv, user, key[0] - '0', rest))
        return true;
    // Two digits form a code from 10 to 99; for example, "/25 x" passes 25.
    if (key.size() == 2 && key[0] >= '1' && key[0] <= '9' && is_digit(key[1]) &&
        ban_code_command(srv, user, (key[0] - '0') * 10 + (key[1] - '0'), rest))
        return true;
    // Only reached when neither the list nor the ban-code handler took the line.
    if (room >= 0 && (rest == "?" || rest.starts_with("+"))) {
        if (rest == "?") room_info(srv, user, room);
        else room_set_props(srv, user, room, rest.substr(1));
        return true;
    }
    // Any other key is looked up in kCommands, and the result comes from run_first_row.
    return run_first_row(kCommands, key, srv, user, [&](const CommandRow<SlashHandler>& c) {
        c.handler(srv, user, rest, special);
        return true;
    });
}

// Words from kAlsoReserved plus every table word not listed in kNotReserved. Alias rows such as
// "nick" and "nome" are each reserved.
void reserve_command_words() {
    std::vector<std::string> words(std::begin(kAlsoReserved), std::end(kAlsoReserved));
    for (const auto& c : kCommands)
        if (std::find(std::begin(kNotReserved), std::end(kNotReserved), c.word) == std::end(kNotReserved))
            words.emplace_back(c.word);
    reserve_nick_words(std::move(words));
}

}  // namespace tarvo
