// The slash commands on users without sockets: which lines the dispatcher
// takes, the server-wide commands and the per-user commands.
#include <gtest/gtest.h>

#include "commands/interpreter.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "support/harness.h"
#include "unit/users_fixture.h"

namespace tarvo {
namespace {

// This tail ends every line sent to an HTTP user: it closes the font tag and calls the page's
// rola() script.
const std::string kScroll = "</font><br><SCRIPT LANGUAGE=\"JavaScript1.1\"><!--\r\nrola();//-->\r\n</SCRIPT>\r\n";

// One line to an HTTP user at the fixture's time.
std::string http_line(std::string_view text) {
    // A change to the fixture clock's start, or to the colour sent for this user, changes every
    // expected HTTP line.
    return "<font size=2>[22:13:20]</font> <font color=\"#0\">" + std::string(text) + kScroll;
}

// One Quendil frame.
std::string frame(std::string_view text) {
    // The header is 0x01 followed by the text length in two bytes, low byte first, so a 300-byte
    // text gives 0x01 0x2C 0x01.
    std::string f = "\x01";
    f.push_back(static_cast<char>(text.size() & 0xFF));
    f.push_back(static_cast<char>(text.size() >> 8));
    return f + std::string(text);
}

class Slash : public test::ChatTest {
protected:
    // Each test gets an empty config file in its own temporary directory, and the server is
    // pointed at it, so commands that save, such as entrada and desenha, can be checked with
    // dir.read.
    Slash() {
        srv().config_path = dir.file("tarvo.conf");
        dir.write("tarvo.conf", "");
    }

    // Interprets `line` for `u` (flood score cleared first) and answers what
    // it queued.
    std::string say(User& u, std::string_view line) {
        // The score is reset before each line so that earlier lines in a test do not add to it. A
        // user without a host entry has no score to reset.
        if (u.host_entry) u.host_entry->flood_score = 0;
        interpret_line(srv(), u, line);
        return take(u);
    }

    // A nullptr address leaves the choice to join, and tests pass addr_b_ or addr_c_ to put users
    // at other addresses. The level is set after join, and the nick keys are written again from
    // the given nick.
    User& user(std::string_view nick, int level, int room = 0, HostEntry* addr = nullptr) {
        User& u = join(nick, room, kTelnet, addr);
        u.op_level = static_cast<std::uint8_t>(level);
        user_set_nick_keys(srv(), u, u.nick_key, std::string(nick));
        // Many users from one address in no time: not a flood here.
        if (u.host_entry) u.host_entry->connect_count = 0;
        return u;
    }

    std::time_t now() { return srv().now(); }

    test::TempDir dir;
};

// Lines whose command does not answer for this caller are declined, so the
// interpreter hands them on; nothing is said and nothing changes.
TEST_F(Slash, DeclinedLines) {
    const struct {
        int level;
        bool other_address;
        bool unlimited;
        const char* key;
        const char* rest;
    } cases[] = {
        {0, true, false, "terminar", ""},     // level 0, but not at 127.0.0.1
        {1, false, false, "terminar", ""},    // at 127.0.0.1, but level 1
        {11, true, false, "update", ""},      // not at 127.0.0.1
        {2, false, false, "adm", "oi"},       // level 2
        {11, false, false, "alerta", ""},     // alerts off
        {1, false, true, "debloq", ""},       // unlimited mode
        {11, false, true, "desenha", ""},     // unlimited mode
        {0, false, true, "reiniciar", ""},    // unlimited mode
        {2, false, false, "bloq", ""},        // level 2
        {11, false, false, "fulano", "oi"},   // a nickname: not a slash command
        {11, false, false, "3", "oi"},        // a room with text after it
        {2, false, false, "2", "?ip"},        // ?ip by list number needs level 1
        {6, false, false, "12", "+banir"},    // ban codes need level 5
        {5, false, false, "12", "+banir3"},   // ban codes take no minutes
        {11, false, false, "sala", ""},
    };
    for (const auto& c : cases) {
        srv().settings.unlimited_mode = c.unlimited;
        // Each case joins a new 'ana'. addr_b_ stands for an address other than the local one, and
        // addr_a_ is the local one.
        User& u = user("ana", c.level, 0, c.other_address ? &addr_b_ : &addr_a_);
        // False means declined: the command does not apply to this caller, and the interpreter is
        // left to treat the line some other way.
        EXPECT_FALSE(slash_command(srv(), u, c.key, c.rest, false)) << c.key << c.rest;
        EXPECT_EQ(take(u), "") << c.key << c.rest;
        // No dialogue was opened and no shutdown was scheduled, so declining had no side effect.
        EXPECT_EQ(u.dlg_step, 0);
        EXPECT_EQ(srv().shutdown_state, ShutdownState::none);
        u.leaving = Leaving::marked;
    }
}

TEST_F(Slash, UpdateFromTheLocalAddressWorksForAnyLevel) {
    User& u = user("ana", 11);
    // Any level is accepted from the local address; the command answers at once and only sets
    // reload_requested.
    EXPECT_EQ(say(u, "/update"), "*.Banco de dados atualizado\r\n");
    EXPECT_TRUE(srv().settings.reload_requested);
}

// An operator on the web page is told to send the command again, not to "tecle" it.
TEST_F(Slash, ARunningShutdownSpeaksTheWebsWordsToAWebSocketOperator) {
    User& chefe = user("chefe", 0);
    chefe.transport = kWebSocket;
    // The first /terminar schedules a shutdown. /reiniciar while it runs gets the refusal, whose
    // wording depends on the transport.
    say(chefe, "/terminar");
    const std::string got = say(chefe, "/reiniciar");
    EXPECT_NE(got.find("aguarde ou envie /terminar novamente para abortar"), std::string::npos) << got;
    EXPECT_EQ(got.find("tecle"), std::string::npos) << got;
}

TEST_F(Slash, ShutdownAndRestartScheduleAndAbortOnlyTheirOwnKind) {
    User& chefe = user("chefe", 0);
    User& bia = user("bia", 11, 3, &addr_b_);
    const struct {
        const char* line;
        const char* to_caller;
        const char* to_others;
        ShutdownState after;
    } steps[] = {
        {"/terminar", "*.Administração: Chat será finalizado daqui a 1 minuto\r\n",
         "*.Administração: Chat será finalizado daqui a 1 minuto\r\n", ShutdownState::shutdown},
        {"/reiniciar", "> Chat sendo finalizado; aguarde ou tecle /terminar novamente para abortar\r\n", "",
         ShutdownState::shutdown},
        {"/terminar", "*.Administração: Finalização abortada\r\n", "*.Administração: Finalização abortada\r\n",
         ShutdownState::none},
        {"/reiniciar", "*.Administração: Chat sendo reiniciado daqui a 3 minutos\r\n",
         "*.Administração: Chat sendo reiniciado daqui a 3 minutos\r\n", ShutdownState::restart},
        {"/terminar", "> Chat sendo reiniciado; aguarde ou tecle /reiniciar novamente para abortar\r\n", "",
         ShutdownState::restart},
        {"/reiniciar", "*.Administração: Reinicialização abortada\r\n", "*.Administração: Reinicialização abortada\r\n",
         ShutdownState::none},
    };
    // Each command schedules its own kind when nothing runs. The other command is refused while
    // one runs, and nobody else hears the refusal. Repeating the running kind aborts it; shutdown
    // warns 1 minute ahead and restart 3 minutes ahead.
    for (const auto& s : steps) {
        // The clock moves 5 seconds per step, which shows that shutdown_requested_at takes the
        // time of the scheduling step and not of an earlier one.
        clock_.advance(5);
        EXPECT_EQ(say(chefe, s.line), s.to_caller) << s.line;
        EXPECT_EQ(take(bia), s.to_others) << s.line;
        EXPECT_EQ(srv().shutdown_state, s.after) << s.line;
        // Only the scheduling steps both leave a state other than none and broadcast; refusals and
        // aborts skip this check.
        if (s.after != ShutdownState::none && s.to_others[0] != 0) {
            EXPECT_EQ(srv().shutdown_requested_at, now());
        }
    }
}

TEST_F(Slash, AdministrativeBroadcast) {
    User& ana = user("ana", 1);
    User& bia = user("bia", 11, 5, &addr_b_);
    // 200 characters is the longest message accepted; one more is refused.
    std::string text200;
    for (int i = 0; i < 200; ++i) text200.push_back(static_cast<char>('a' + i % 26));
    const struct {
        std::string rest;
        std::string to_caller;
        bool broadcast;
    } cases[] = {
        {"", "> Por favor especifique a mensagem\r\n", false},
        {text200 + "b", "> Mensagem pode conter somente 200 caractéres\r\n", false},
        {"+oi", "> Mensagem não pode começar com + ou ?\r\n", false},
        {"?oi", "> Mensagem não pode começar com + ou ?\r\n", false},
        {text200, "*.Administração: " + text200 + "\r\n", true},
        {"Manutenção às 22h", "*.Administração: Manutenção às 22h\r\n", true},
    };
    // The caller always hears the answer. bia, in room 5 at another address, hears only accepted
    // messages, so the broadcast reaches other rooms.
    for (const auto& c : cases) {
        EXPECT_TRUE(slash_command(srv(), ana, "adm", c.rest, false));
        EXPECT_EQ(take(ana), c.to_caller) << c.rest;
        EXPECT_EQ(take(bia), c.broadcast ? c.to_caller : "") << c.rest;
    }
}

TEST_F(Slash, EntranceMessage) {
    User& ana = user("ana", 1);
    User& bia = user("bia", 11, 5, &addr_b_);
    const std::string text120(120, 'x');
    const struct {
        int level;
        bool unlimited;
        std::string rest;
        std::string answer;
    } refusals[] = {
        {2, false, "Olá", "> Você não pode mudar a mensagem de entrada\r\n"},
        {0, true, "Olá", "> Você não pode mudar a mensagem de entrada\r\n"},
        {1, false, "+Olá", "> A mensagem não pode começar com + ou ?\r\n"},
        {1, false, text120 + "x", "> A mensagem de entrada deve ter até 120 caracteres\r\n"},
    };
    // Level 2 is refused, and unlimited mode refuses even level 0. A text starting with + or ? is
    // refused, and so is one of 121 characters. None of these reaches bia.
    for (const auto& c : refusals) {
        ana.op_level = static_cast<std::uint8_t>(c.level);
        srv().settings.unlimited_mode = c.unlimited;
        EXPECT_TRUE(slash_command(srv(), ana, "entrada", c.rest, false));
        EXPECT_EQ(take(ana), c.answer) << c.rest;
        EXPECT_EQ(take(bia), "");
    }
    // None of the refusals wrote to the config file.
    EXPECT_EQ(dir.read("tarvo.conf"), "");

    ana.op_level = 1;
    srv().settings.unlimited_mode = false;
    EXPECT_EQ(say(ana, "/entrada Bem-vindos ao Tarvo"), "*.Mensagem de entrada é: Bem-vindos ao Tarvo (por ana)\r\n");
    EXPECT_EQ(take(bia), "*.Mensagem de entrada é: Bem-vindos ao Tarvo (por ana)\r\n");
    EXPECT_EQ(srv().settings.entry_message, "Bem-vindos ao Tarvo");
    // Success stores the message, announces it to everyone with the caller's nick and saves it as
    // a *titulo line.
    EXPECT_EQ(dir.read("tarvo.conf"), "*titulo Bem-vindos ao Tarvo\n");
    // Exactly 120 characters is accepted.
    EXPECT_TRUE(slash_command(srv(), ana, "entrada", text120, false));
    EXPECT_EQ(srv().settings.entry_message, text120);
}

TEST_F(Slash, Modes) {
    const struct {
        const char* line;
        std::uint8_t transport;
        std::uint8_t before;
        std::uint8_t after;
        std::string answer;
    } cases[] = {
        {"/modo+10", kTelnet, 0x01, 0x01, "*.Modo 0: volta últimas mensagens ao pressionar ENTER\r\n"},
        {"/modo+01", kTelnet, 0x00, 0x01, "*.Modo 0: volta últimas mensagens ao pressionar ENTER\r\n"},
        {"/modo+23", kTelnet, 0x01, 0x04, "*.Modo 2: não avisando sobre quem entra no bate-papo\r\n"},
        {"/modo+32", kTelnet, 0x01, 0x04, "*.Modo 2: não avisando sobre quem entra no bate-papo\r\n"},
        {"/mode+ 3", kTelnet, 0x05, 0x08, "*.Modo 3: avisando sobre quem entra no bate-papo\r\n"},
        {"/modo+13", kTelnet, 0x01, 0x0A,
         "*.Modo 1: não volta últimas mensagens ao pressionar ENTER\r\n"
         "*.Modo 3: avisando sobre quem entra no bate-papo\r\n"},
        {"/modo+02", kQuendil, 0x00, 0x05,
         frame("*.Modo 0: cortando mensagens em 80 caracteres") +
             frame("*.Modo 2: não avisando sobre quem entra no bate-papo")},
        {"/modo+1", kQuendil, 0x01, 0x02, frame("*.Modo 1: cortando mensagens em 240 caracteres")},
        {"/modo+01", kHttp, 0x00, 0x01, http_line("*.Modo 0: não disponível via HTTP")},
        {"/modo+1", kHttp, 0x00, 0x02, http_line("*.Modo 1: não disponível via HTTP")},
        // Refusals store nothing.
        {"/modo+", kTelnet, 0x05, 0x05, "> Digite algo após /modo+\r\n"},
        {"/modo 0", kTelnet, 0x05, 0x05, "> Digite algo após /modo+\r\n"},
        {"/modo+4", kTelnet, 0x05, 0x05, "> Opção inválida: 4\r\n"},
        {"/modo+0x", kTelnet, 0x05, 0x05, "> Opção inválida: x\r\n"},
    };
    // Modes come in pairs, 0/1 and 2/3, with bits 0x01, 0x02, 0x04 and 0x08. The stored value is
    // rebuilt only from the digits given, and when both modes of a pair are given, 0 or 2 wins. So
    // '+13' from 0x01 gives 0x02 | 0x08 = 0x0A, and '+ 3' from 0x05 gives 0x08. One invalid
    // character refuses the whole line.
    for (const auto& c : cases) {
        User& u = user("ana", 11);
        u.transport = c.transport;
        u.modes = c.before;
        // Quendil and HTTP users get their own texts, and HTTP users still have the bits stored.
        EXPECT_EQ(say(u, c.line), c.answer) << c.line;
        EXPECT_EQ(u.modes, c.after) << c.line;
        u.leaving = Leaving::marked;
    }
}

TEST_F(Slash, AlertCallsTheOperators) {
    srv().settings.alerts_enabled = true;
    srv().settings.alert_interval_hours = 1;
    User& ana = user("ana", 11, 3);
    User& op_here = user("rui", 2, 3, &addr_b_);
    User& op_away = user("lia", 4, 5, &addr_c_);
    // Exactly one interval ago, 3600 seconds for 1 hour, is enough. rui, in room 3, is told 'nesta
    // sala', while lia, in room 5, gets only the room number.
    ana.alert_at = now() - 3600;
    EXPECT_EQ(say(ana, "/alerta"), "*.Alerta enviado; aguarde contato de um operador\r\n");
    EXPECT_EQ(take(op_here), "*.Aviso: chamada do usuário ana nesta sala, sala 3\r\n");
    EXPECT_EQ(take(op_away), "*.Aviso: chamada do usuário ana na sala 3\r\n");
    EXPECT_EQ(ana.alert_at, now());

    // An operator calling is named as one and hears its own call.
    op_here.alert_at = now() - 3601;
    // An operator's own call also reaches that operator, before the confirmation, while ana, who
    // is not an operator, hears nothing.
    EXPECT_EQ(say(op_here, "/alerta"),
              "*.Aviso: chamada do operador rui nesta sala, sala 3\r\n"
              "*.Alerta enviado; aguarde contato de um operador\r\n");
    EXPECT_EQ(take(op_away), "*.Aviso: chamada do operador rui na sala 3\r\n");
    EXPECT_EQ(take(ana), "");
}

TEST_F(Slash, AlertWaitingTimeAndLoneCallers) {
    srv().settings.alerts_enabled = true;
    srv().settings.alert_interval_hours = 2;
    User& ana = user("ana", 11);
    // An interval of 2 hours is 7200 seconds, so an alert 7199 seconds ago leaves 1 second to
    // wait.
    ana.alert_at = now() - 7199;
    EXPECT_EQ(say(ana, "/alerta"), "> Você só pode enviar um alerta a cada 1 segundos\r\n");
    ana.alert_at = now() - 7200;
    // The wait is over but no operator is online, so the alert is refused. The waiting time still
    // restarts, so the next call is told the full 7200 seconds.
    EXPECT_EQ(say(ana, "/alerta"), "> Nenhum moderador disponível no momento\r\n");
    EXPECT_EQ(say(ana, "/alerta"), "> Você só pode enviar um alerta a cada 7200 segundos\r\n");

    // The only operator online is told so, and its waiting time starts.
    User& rui = user("rui", 3, 0, &addr_b_);
    rui.alert_at = now() - 8000;
    // rui is the only operator online. The refusal names him as such and still restarts his
    // waiting time.
    EXPECT_EQ(say(rui, "/alerta"), "> Você é o único moderador online\r\n");
    EXPECT_EQ(rui.alert_at, now());
    EXPECT_EQ(take(ana), "");
}

TEST_F(Slash, BloqAndDebloqOpenTheExemptionDialogue) {
    srv().settings.debloq_delay = 60;
    User& ana = user("ana", 1);
    // /bloq opens dialogue step 12 without waiting, while /debloq below waits for debloq_delay
    // first.
    EXPECT_EQ(say(ana, "/bloq"), "*.Digite o IP do provedor de serviços a ser banido\r\n");
    EXPECT_EQ(ana.dlg_step, 12);
    ana.dlg_step = 0;

    const struct {
        std::time_t ago;
        std::string answer;
    } waits[] = {
        {58, "> Só será permitido bloquear/desbloquear apelido após 2 segundos\r\n"},
        {59, "> Só será permitido bloquear/desbloquear apelido após 1 segundo\r\n"},
        {60, "> Só será permitido bloquear/desbloquear apelido após 1 segundo\r\n"},
    };
    // The remaining wait is never shown below 1 second: 58 seconds ago leaves 2, and both 59 and
    // 60 answer 1. The command opens only once more than 60 seconds have passed, as at 61.
    for (const auto& w : waits) {
        ana.debloq_at = now() - w.ago;
        EXPECT_EQ(say(ana, "/debloq"), w.answer) << w.ago;
        EXPECT_EQ(ana.dlg_step, 0);
    }
    ana.debloq_at = now() - 61;
    EXPECT_EQ(say(ana, "/debloq"),
              "*.Atenção! Usando este comando, você estará aceitando que o apelido\r\n"
              "a ser especificado, terá permissão para entrar com qualquer provedor mesmo\r\n"
              "que esteje bloqueado. Além disso, o nome deve estar registrado; digite-o, ou\r\n"
              "/ para cancelar\r\n");
    // Passing the wait opens the same dialogue step as /bloq and restarts debloq_at.
    EXPECT_EQ(ana.dlg_step, 12);
    EXPECT_EQ(ana.debloq_at, now());
}

TEST_F(Slash, RegistrationStart) {
    srv().settings.register_delay = 60;
    User& ana = user("ana", 11);
    const struct {
        std::time_t ago;
        std::string answer;
    } waits[] = {
        {58, "> Registre o apelido após 2 segundos\r\n"},
        {59, "> Registre o apelido após 1 segundo\r\n"},
        {60, "> Registre o apelido após 1 segundo\r\n"},
        {61, "> Permissão negada para registrar apelido\r\n"},
    };
    // The waits follow the same rule as for /debloq. At 61 seconds the wait is over, but level 11
    // without open registration is refused. No refusal opens the dialogue or touches reg_cmd_at.
    for (const auto& w : waits) {
        ana.reg_cmd_at = now() - w.ago;
        EXPECT_EQ(say(ana, "/senha"), w.answer) << w.ago;
        EXPECT_EQ(ana.dlg_step, 0);
        EXPECT_EQ(ana.reg_cmd_at, now() - w.ago);
    }

    // Allowed to register (level 10), or everybody with "*registro".
    ana.op_level = 10;
    EXPECT_EQ(say(ana, "/senha"), "*.Digite uma senha para o apelido ou / para cancelar\r\n");
    // Step 9 is the password entry, and the command time is stamped only when the dialogue starts.
    EXPECT_EQ(ana.dlg_step, 9);
    EXPECT_EQ(ana.reg_cmd_at, now());

    srv().settings.open_registration = true;
    User& bia = user("bia", 11, 0, &addr_b_);
    bia.transport = kHttp;
    bia.reg_cmd_at = now() - 61;
    // An HTTP user allowed by open registration gets the longer explanation of the three steps,
    // sent as one http_line per line.
    EXPECT_EQ(say(bia, "/senha"),
              http_line("*.Este processo é composto por 3 (três) etapas. Defina uma senha para") +
                  http_line("seu apelido, depois clique no botão enviar; para as perguntas seguintes, basta") +
                  http_line("responder clicando no botão enviar. Caso deseje cancelar ou terminar o") +
                  http_line("processo de cadastro, basta digitar / (barra) e clicar no botão enviar"));
    EXPECT_EQ(bia.dlg_step, 9);
}

TEST_F(Slash, UnlimitedModePasswordIsOneLetter) {
    srv().settings.unlimited_mode = true;
    User& ana = user("ana", 11);
    ana.session_letter = 'b';
    // Anything but one letter a to z is refused, 'ç' included, and the stored letter stays as it
    // was. An upper-case letter is stored in lower case.
    for (const char* line : {"/senha", "/senha qq", "/senha 1", "/senha ç"}) {
        EXPECT_EQ(say(ana, line), "> A senha deve ser uma única letra\r\n") << line;
        EXPECT_EQ(ana.session_letter, 'b');
    }
    EXPECT_EQ(say(ana, "/senha Q"), "*.Senha mudada\r\n");
    EXPECT_EQ(ana.session_letter, 'q');
    EXPECT_EQ(ana.dlg_step, 0);
}

TEST_F(Slash, RemovingOwnRegistration) {
    dir.write("tarvo.conf", "*maxusr 50\nana Ana - segredo1 14/11/2023\n*regmailana ana@exemplo.com\n*debloqana Ana\n");
    User& ana = user("ana", 10);
    // Somebody who took the name before it was registered does not own it.
    ana.registered = 0;
    // With registered at 0 the command is refused and the file is untouched, although a
    // registration line for the name exists.
    EXPECT_EQ(say(ana, "/desenha"), "> Apelido não está registrado\r\n");
    EXPECT_EQ(dir.read("tarvo.conf"),
              "*maxusr 50\nana Ana - segredo1 14/11/2023\n*regmailana ana@exemplo.com\n*debloqana Ana\n");

    ana.registered = 1;
    ana.reg_cmd_at = now() - 100;
    EXPECT_EQ(say(ana, "/desenha"), "*.Apelido descadastrado\r\n");
    // Success removes the name's registration line and its *regmail line and keeps the *debloq
    // line. It also clears registered and stamps reg_cmd_at.
    EXPECT_EQ(dir.read("tarvo.conf"), "*maxusr 50\n*debloqana Ana\n");
    EXPECT_EQ(ana.registered, 0);
    EXPECT_EQ(ana.reg_cmd_at, now());
    EXPECT_EQ(say(ana, "/desenha"), "> Apelido não está registrado\r\n");
}

class NicknameChange : public Slash {};

TEST_F(NicknameChange, NoticeGoesToTheRoomAndHistory) {
    User& ana = user("ana", 11, 3);
    User& bia = user("bia", 11, 3, &addr_b_);
    User& caio = user("caio", 11, 0, &addr_c_);
    // The notice goes only to users in the same room, so caio, in room 0, hears nothing.
    EXPECT_EQ(say(ana, "/nome Clara"), "*.Usuário ana é conhecido como Clara\r\n");
    EXPECT_EQ(take(bia), "*.Usuário ana é conhecido como Clara\r\n");
    EXPECT_EQ(take(caio), "");
    EXPECT_EQ(ana.nick, "Clara");
    // After folding, bia's history holds the change as kind 3 under the new nick.
    history_fold(srv(), bia);
    EXPECT_EQ(bia.hist_left[0].kind, 3);
    EXPECT_EQ(bia.hist_left[0].nick, "Clara");

    // "/nick" is the same command; a refusal of the nickname entry comes back.
    EXPECT_EQ(say(ana, "/nick bia"), "> Apelido já está sendo usado, digite outro\r\n");
    EXPECT_EQ(say(ana, "/nome"), "> Apelido inválido, digite até 12 letras, números, ~ e/ou @\r\n");
    EXPECT_EQ(ana.nick, "Clara");
    EXPECT_EQ(take(bia), "");
}

TEST_F(NicknameChange, RoomWithoutNicknameChanges) {
    // With room 3 set to props 0x21, levels 11 and 2 may not change nick there. Levels 1 and 0,
    // and an admin of the room, may.
    srv().settings.room_props[3] = 0x21;
    const struct {
        int level;
        bool admin;
        bool allowed;
    } cases[] = {{11, false, false}, {2, false, false}, {1, false, true}, {0, false, true}, {11, true, true}};
    int n = 0;
    for (const auto& c : cases) {
        User& u = user("ana", c.level, 3);
        if (c.admin) u.rooms_admin.set(3);
        // Each case asks for a different name, 'nomea', 'nomeb' and so on, so no case collides
        // with a nick taken earlier.
        const std::string wanted = "nome" + std::string(1, static_cast<char>('a' + n++));
        const std::string answer = say(u, "/nome " + wanted);
        if (c.allowed) {
            EXPECT_EQ(u.nick, wanted);
        } else {
            EXPECT_EQ(answer, "> Não é permitido mudar de apelido nesta sala\r\n");
            EXPECT_EQ(u.nick, "ana");
        }
        u.leaving = Leaving::marked;
        user_set_state(srv(), u, kStateNew);
    }
}

TEST_F(NicknameChange, OwnAddressIgnoredKeepsTheNoticePrivate) {
    User& ana = user("ana", 11, 3);
    User& bia = user("bia", 11, 3, &addr_b_);
    // An ignore entry of kind 6 holding ana's own ip makes the change private: ana is answered,
    // and bia hears nothing.
    ana.ignore_list[4].kind = 6;
    ana.ignore_list[4].ip = ana.ip;
    EXPECT_EQ(say(ana, "/nome Clara"), "*.Usuário ana é conhecido como Clara\r\n");
    EXPECT_EQ(take(bia), "");
}

TEST_F(NicknameChange, InvisibleUserInUnlimitedModeIsToldAlone) {
    srv().settings.unlimited_mode = true;
    User& ana = user("ana", 2, 3);
    user_set_invisible(srv(), ana, 1);
    User& bia = user("bia", 11, 3, &addr_b_);
    // An invisible user in unlimited mode gets a short private answer. The room's history gets no
    // entry, which shows as kind 0 after folding.
    EXPECT_EQ(say(ana, "/nome Clara"), "Você é conhecido como Clara\r\n");
    EXPECT_EQ(take(bia), "");
    history_fold(srv(), bia);
    EXPECT_EQ(bia.hist_left[0].kind, 0);
}

TEST_F(NicknameChange, BlockedProviderAndPrivateSiteNeedAnExemptName) {
    User& ana = user("ana", 11);
    ana.host = "10-0-0-1.dsl.isp.example.net";
    // The config file is read again when the command runs, so rewriting it between lines changes
    // the outcome without a reload. Here a *pbloq line blocks ana's provider.
    dir.write("tarvo.conf", "*pbloqisp.example.net 10.0.0.1\n");
    EXPECT_EQ(say(ana, "/nome Clara"),
              "> Seu provedor de acesso está bloqueado e o apelido escolhido\r\n"
              "não está desbloqueado; mude para um apelido que esteja autorizado (caso você\r\n"
              "possua outro)\r\n");
    EXPECT_EQ(ana.nick, "ana");

    dir.write("tarvo.conf", "");
    srv().settings.private_site = true;
    EXPECT_EQ(say(ana, "/nome Clara"), "> Bate-papo em modo privativo; use um apelido desbloqueado\r\n");
    EXPECT_EQ(ana.nick, "ana");

    // The *debloq line names Clara, so the new nick passes both the provider block and private
    // mode, and the change goes through.
    dir.write("tarvo.conf", "*pbloqisp.example.net 10.0.0.1\n*debloqklaRa Clara\n");
    EXPECT_EQ(say(ana, "/nome Clara"), "*.Usuário ana é conhecido como Clara\r\n");
    EXPECT_EQ(ana.nick, "Clara");
}

}  // namespace
}  // namespace tarvo
