// interpret_line on users without sockets: the order of its rules.
#include <gtest/gtest.h>

#include "chat/delivery.h"
#include "chat/user_list.h"
#include "commands/interpreter.h"
#include "conn/user_io.h"
#include "support/harness.h"
#include "unit/users_fixture.h"

namespace tarvo {
namespace {

using test::latin1;

class Lines : public test::ChatTest {
protected:
    // Interprets `line` for `u` and answers what it queued. The address's
    // flood score is cleared first: these cases are not about flooding.
    std::string say(User& u, std::string_view line) {
        if (u.host_entry) u.host_entry->flood_score = 0;
        interpret_line(srv(), u, line);
        return take(u);
    }
    // The first line of a line connection, taken by the connection layer.
    std::string first(User& u, std::string_view line) {
        first_line(srv(), u, line);
        return take(u);
    }
};

TEST_F(Lines, FirstLineDecidesTheTransport) {
    User& q = *user_create(srv(), &addr_a_);
    EXPECT_EQ(first(q, "x"), "+OK Entrando via Quendil\r\n");  // queued while still plain text
    EXPECT_EQ(q.transport, kQuendil);
    EXPECT_EQ(q.state, kStateGreeting);

    User& t = *user_create(srv(), &addr_a_);
    EXPECT_EQ(first(t, ""),
              "- OK entrando via Telnet; para sair tecle   +sair  ou  /quit\r\n"
              "Sempre tecle ENTER antes de escrever\r\n");
    EXPECT_EQ(t.transport, kTelnet);
    EXPECT_EQ(t.state, kStateGreeting);
    // Before the greeting every line is ignored.
    EXPECT_EQ(say(t, "ana"), "");
    EXPECT_EQ(t.state, kStateGreeting);
}

TEST_F(Lines, QuitWords) {
    for (const char* line : {"+sair", "/Quit", "+SAIR agora", "   /quit", "/sa\xedr"}) {
        User& u = join("ana");
        interpret_line(srv(), u, line);
        EXPECT_EQ(u.leaving, Leaving::marked) << line;
    }
    for (const char* line : {"+sairx", "sair", "/ sair", "++quit"}) {
        User& u = join("bia");
        interpret_line(srv(), u, line);
        EXPECT_EQ(u.leaving, Leaving::no) << line;
    }
}

TEST_F(Lines, BusyNote) {
    User& u = join("ana");
    const struct {
        const char* line;
        int mode;
        std::string note;
        std::string answer;
    } cases[] = {
        {"/pvt+Almoço", 1, latin1("Almoço"), latin1("*.Ocupado; Recebendo PVT; Almoço\r\n")},
        {"/pvt+", 0, "", "*.Recebendo PVT\r\n"},
        {"/pvt volto já", 2, latin1("volto já"), latin1("*.Ocupado; não Recebendo PVT; volto já\r\n")},
        {"/pvt+1 hora", 0, "", "*.Recebendo PVT\r\n"},
        {"  /pvt+x", 1, "x", "*.Ocupado; Recebendo PVT; x\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(say(u, latin1(c.line)), c.answer) << c.line;
        EXPECT_EQ(u.busy_mode, c.mode) << c.line;
        EXPECT_EQ(u.busy_note, c.note) << c.line;
    }
    const std::string long_note(80, 'n');
    say(u, "/pvt+" + long_note);
    EXPECT_EQ(u.busy_note, std::string(60, 'n'));
    // "/pvt" alone, or followed by a second blank, is an ordinary command word:
    // it is a valid nickname, so it ends as a message to an unknown user.
    u.busy_mode = 0;
    EXPECT_EQ(say(u, "/pvt"), latin1("> Usuário inexistente: pvt\r\n"));
    EXPECT_EQ(say(u, "/pvt  x"), latin1("> Usuário inexistente: pvt\r\n"));
    EXPECT_EQ(u.busy_mode, 0);
}

TEST_F(Lines, ShortSpecialAndDot) {
    User& u = join("ana");
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {".", "Ok\r\n"},
        {"ok", "> A mensagem é muito curta\r\n"},
        {"o#i pessoal", "> Mensagem especial não pode ser enviada para todos\r\n"},
        {"o\x02i pessoal", "> Mensagem especial não pode ser enviada para todos\r\n"},
        {"/", "Ok\r\n"},
        {"+ + /", "Ok\r\n"},
        {"/xyz!", "> Comando inexistente: /xyz!\r\n"},
        {"/xyz! +  ABC d", "> Comando inexistente: /xyz!+abc d\r\n"},
        {"+xyz!?  QUEM", "> Comando inexistente: /xyz!?quem\r\n"},
        {"/abcdefghijklmnopqrstuvwxyz! x", "> Comando inexistente: /abcdefghijklmnopqrsx\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(say(u, latin1(c.line)), latin1(c.answer)) << c.line;
    // With effects allowed '#' is ordinary text.
    srv().settings.effects_allowed = true;
    EXPECT_NE(say(u, "o#i pessoal"), latin1("> Mensagem especial não pode ser enviada para todos\r\n"));
}

TEST_F(Lines, AddressWordsInUnlimitedMode) {
    User& u = join("ana");
    srv().settings.unlimited_mode = true;
    EXPECT_EQ(say(u, "/10.0.0.1+bloq"), latin1("> Não é permitido bloquear/desbloquear endereços\r\n"));
}

TEST_F(Lines, RoomCharacterAtTheNicknamePrompt) {
    srv().settings.room_props[3] = kRoomOpen;
    srv().settings.room_props[11] = kRoomOpen;
    User& u = *user_create(srv(), &addr_b_);
    user_set_state(srv(), u, kStateNickname);
    EXPECT_EQ(say(u, "3"), latin1("*.Você entrará na sala 3\r\n"));
    EXPECT_EQ(u.room, 3);
    EXPECT_EQ(say(u, "b"), latin1("*.Você entrará na sala B\r\n"));
    EXPECT_EQ(u.room, 11);
    EXPECT_EQ(say(u, "7"), latin1("> Sala 7 não está ativa\r\n"));
    EXPECT_EQ(u.room, 11);
    // Two digits are a nickname, refused as such.
    EXPECT_EQ(say(u, "33"), latin1("> Apelido inválido, digite até 12 letras, números, ~ e/ou @\r\n"));
    EXPECT_EQ(u.state, kStateNickname);
}

TEST_F(Lines, EmptyLinesHoldOutputAndReplay) {
    User& u = join("ana");
    u.modes = 0;
    deliver(srv(), u, "primeira");
    interpret_line(srv(), u, "");
    EXPECT_EQ(u.held, 1);
    EXPECT_EQ(u.out_mark, u.out_read);
    // A non-empty line releases the hold.
    interpret_line(srv(), u, "/xyz!");
    EXPECT_EQ(u.held, 0);

    // "modo 0": the messages kept since the last line are sent again.
    User& m = join("bia");
    m.modes = 1;
    take(m);
    interpret_line(srv(), m, "/xyz!");  // sets the replay mark
    const int mark = m.out_read;
    deliver(srv(), m, "de novo");
    m.out_read = m.out_write;  // as if sent
    interpret_line(srv(), m, "");
    EXPECT_EQ(m.out_read, mark);
}

TEST_F(Lines, SeventySecondEmptyLineExpels) {
    User& u = join("ana");
    for (int i = 1; i < 72; ++i) {
        interpret_line(srv(), u, "");
        ASSERT_EQ(u.leaving, Leaving::no) << i;
    }
    EXPECT_EQ(u.empty_lines, 71);
    interpret_line(srv(), u, "   ");  // blanks alone are an empty line
    EXPECT_EQ(u.leaving, Leaving::marked);

    User& v = join("bia");
    for (int i = 0; i < 71; ++i) interpret_line(srv(), v, "");
    interpret_line(srv(), v, "/xyz!");
    EXPECT_EQ(v.empty_lines, 0);
    interpret_line(srv(), v, "");
    EXPECT_EQ(v.leaving, Leaving::no);
}

TEST_F(Lines, FloodedLinesAreDroppedSilently) {
    User& u = join("ana", 0, kTelnet, &addr_c_);
    addr_c_.flood_score = 10;
    interpret_line(srv(), u, "/xyz!");
    EXPECT_EQ(take(u), "");
    EXPECT_EQ(addr_c_.hold_count, 1);
    // Quit words are not scored.
    interpret_line(srv(), u, "/quit");
    EXPECT_EQ(u.leaving, Leaving::marked);
}

}  // namespace
}  // namespace tarvo
