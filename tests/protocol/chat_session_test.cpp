// Whole chats over loopback: Telnet and Quendil users log in, choose rooms,
// talk, are refused, flood, pair in room 9 and quit. Every client comes from
// 127.0.0.1, so the clock is advanced between typed lines to keep the shared
// flood score of the address low (it decays one point per second).
#include <gtest/gtest.h>

#include <regex>

#include <arpa/inet.h>

#include "chat/hosts.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::latin1;
using test::TestClient;
using test::TestServer;

// A Quendil frame of type 1.
std::string frame(std::string_view text) {
    // Builds a Quendil frame: a type byte of 1, then the text length as two bytes with the low
    // byte first, then the text itself. For example, a 300-byte text gives the length bytes 0x2C
    // and 0x01. Only the low 16 bits of the length are written, so texts must stay under 65536
    // bytes.
    std::string f = "\x01";
    f.push_back(static_cast<char>(text.size() & 0xFF));
    f.push_back(static_cast<char>(text.size() >> 8));
    f.append(text);
    return f;
}

// Base settings shared by every test here. "*maxconec 10" lets all the loopback clients of a test
// connect from the one machine. The room lines for 3 and 9 are there for the tests that enter
// those rooms.
constexpr const char* kBaseConf =
    "*maxconec 10\n"
    "*sala3 a0\n"
    "*sala9 a0\n";

// Fixture with one TestServer per test, built by start. It also has helpers that take a Telnet or
// Quendil client through the opening screens, and helpers that type a line after a pause.
class ChatProtocol : public ::testing::Test {
protected:
    // The extra text, usually registered nickname lines, goes after the base lines. The rewritten
    // tarvo.conf in RegisteredNicknamesAndAStaleHolder keeps that same order.
    void start(std::string_view extra = "") { ts = std::make_unique<TestServer>(std::string(kBaseConf) + std::string(extra)); }

    // A Telnet client at the nickname prompt. `quiet` seconds pass first so
    // that the quick-entry rule and the flood score do not interfere.
    std::unique_ptr<TestClient> telnet(int quiet = 11) {
        // Letting `quiet` seconds pass before connecting keeps the new connection clear of the
        // quick-entry rule and of the flood score shared by all clients at 127.0.0.1.
        ts->advance(quiet);
        auto c = std::make_unique<TestClient>(ts->line_port());
        EXPECT_EQ(c->take_until(*ts, "ENTER\r\n"), "+OK Para telnet pressione ENTER\r\n");
        // An empty line chooses Telnet. The server then answers with the two-line Telnet notice
        // below.
        c->send("\r\n");
        EXPECT_EQ(c->take_until(*ts, "escrever\r\n"),
                  "- OK entrando via Telnet; para sair tecle   +sair  ou  /quit\r\n"
                  "Sempre tecle ENTER antes de escrever\r\n");
        // The greeting is read only after two more seconds have passed on the test clock. Its text
        // is not checked, only that something ending in "?n\r\n" arrived.
        ts->advance(2);
        EXPECT_NE(c->take_until(*ts, "?n\r\n"), "");
        return c;
    }
    // Same sequence as telnet, but the first line "quendil" picks the framed protocol.
    std::unique_ptr<TestClient> quendil(int quiet = 11) {
        ts->advance(quiet);
        auto c = std::make_unique<TestClient>(ts->line_port());
        EXPECT_EQ(c->take_until(*ts, "ENTER\r\n"), "+OK Para telnet pressione ENTER\r\n");
        c->send("quendil\r\n");
        EXPECT_EQ(c->take_until(*ts, "Quendil\r\n"), "+OK Entrando via Quendil\r\n");
        ts->advance(2);
        // Quendil output comes in frames without CRLF, so the greeting is read up to "?n" alone.
        EXPECT_NE(c->take_until(*ts, "?n"), "");
        return c;
    }
    // Types one line (after a pause) and answers what arrived up to `needle`.
    std::string type(TestClient& c, std::string_view line, std::string_view needle, int pause = 3) {
        // The line is sent with CRLF after `pause` seconds. The result is whatever came back up to
        // and including `needle`.
        return test::type_line(*ts, c, line, needle, pause);
    }
    // Frame version of type: the clock moves `pause` seconds, the line goes out as one type-1
    // frame, and the reply is read up to `needle`.
    std::string type_frame(TestClient& c, std::string_view line, std::string_view needle, int pause = 3) {
        ts->advance(pause);
        c.send(frame(line));
        return c.take_until(*ts, needle);
    }
    HostEntry& loopback() { return *host_get(ts->srv(), htonl(INADDR_LOOPBACK)); }

    std::unique_ptr<TestServer> ts;
};

TEST_F(ChatProtocol, TwoTelnetUsersAndOneQuendilUserTalkAndQuit) {
    // The registered line for bia makes "bia senha1" a password login. The 5 in that line shows up
    // as "(op5)" in her entry notice.
    start("bia Bia 5 senha1 14/11/2023\n");
    auto ana = telnet();
    // A digit typed at the nickname prompt picks the room before the nickname.
    EXPECT_EQ(type(*ana, "3", "\r\n"), latin1("*.Você entrará na sala 3\r\n"));
    EXPECT_EQ(type(*ana, "ana", latin1("conversação\r\n")),
              latin1("Ao todo: uma pessoa de 50\r\n*.Você está na sala 3\r\nana\r\n.ana  Entra na conversação\r\n"));

    auto bia = telnet();
    type(*bia, "3", "\r\n");
    EXPECT_EQ(type(*bia, "bia senha1", latin1("(op5)\r\n")),
              latin1("Ao todo: duas pessoas de 50\r\n*.Você está na sala 3\r\nana\r\nbia\r\n"
                     ".bia  Entra na conversação (op5)\r\n"));
    // take() does not wait here: the entry notice was already delivered during bia's login turns.
    EXPECT_EQ(ana->take(), latin1(".bia  Entra na conversação (op5)\r\n"));

    auto caio = quendil();
    type_frame(*caio, "3", latin1("sala 3"));
    // Every line the Telnet users get as a CRLF line reaches the Quendil user as a separate frame:
    // roster header, room, each nickname and the entry notice.
    EXPECT_EQ(type_frame(*caio, "caio", latin1("conversação")),
              frame("Ao todo: 3 pessoas de 50") + frame(latin1("*.Você está na sala 3")) + frame("ana") +
                  frame("bia") + frame("caio") + frame(latin1(".caio  Entra na conversação")));
    // One loop turn delivers caio's entry notice to the two Telnet users.
    ts->turn();
    EXPECT_EQ(ana->take(), latin1(".caio  Entra na conversação\r\n"));
    EXPECT_EQ(bia->take(), latin1(".caio  Entra na conversação\r\n"));

    // Room messages: '.' after an ordinary nickname, ':' after an operator's.
    EXPECT_EQ(type(*ana, "oi pessoal", "pessoal\r\n"), " ana. oi pessoal\r\n");
    EXPECT_EQ(bia->take_until(*ts, "pessoal\r\n"), " ana. oi pessoal\r\n");
    EXPECT_EQ(caio->take_until(*ts, "pessoal"), frame(" ana. oi pessoal"));
    // Leading spaces are dropped from the message, and bia's operator status turns '.' into ':'.
    EXPECT_EQ(type(*bia, "   tudo bem?", "bem?\r\n"), " bia: tudo bem?\r\n");
    EXPECT_EQ(caio->take_until(*ts, "bem?"), frame(" bia: tudo bem?"));
    EXPECT_EQ(type_frame(*caio, "ola a todos", "todos"), frame(" caio. ola a todos"));
    // ana had not read since caio's entry, so bia's line and caio's line arrive together, in the
    // order they were sent.
    EXPECT_EQ(ana->take_until(*ts, "todos\r\n"), " bia: tudo bem?\r\n caio. ola a todos\r\n");

    // Refusals reach only the one who typed.
    EXPECT_EQ(type(*ana, "ok", "\r\n"), latin1("> A mensagem é muito curta\r\n"));
    EXPECT_EQ(type(*ana, "o#i", "\r\n"), latin1("> Mensagem especial não pode ser enviada para todos\r\n"));
    EXPECT_EQ(type(*ana, ".", "\r\n"), "Ok\r\n");
    EXPECT_EQ(type(*ana, "/pvt+almoço", "\r\n"), latin1("*.Ocupado; Recebendo PVT; almoço\r\n"));
    EXPECT_EQ(type(*ana, "?", "ajuda\r\n"),
              latin1("Tecle sua opção:\r\n"
                     "?m  Mandar mensagens, privativas ou não\r\n"
                     "?t  Modos de entrar\r\n"
                     "?n  Normas\r\n"
                     "?a  Mudar de apelido\r\n"
                     "?r  Ser o único a usar seu apelido\r\n"
                     "?b  Não receber mensagens de alguém\r\n"
                     "?c  Ignorar mensagens de quem saiu\r\n"
                     "?x  Suas preferências no bate-papo\r\n"
                     "?z  Recebimento de mensagens privativas (PVT)\r\n"
                     "?u  Informações sobre usuários\r\n"
                     "?s  Salas de bate-papo\r\n"
                     "?p  Conversas privativas sem usar pvt\r\n"
                     "?d  Administrar salas\r\n"
                     "?hora  Informa a Data/Hora corrente do servidor\r\n"
                     "Fim da ajuda\r\n"));
    // Only bia, the operator, gets the extra "?o" entry at the end of the help list.
    EXPECT_EQ(type(*bia, "?", "ajuda\r\n").find(latin1("?o  Opções extras, operadores\r\nFim da ajuda\r\n")) !=
                  std::string::npos,
              true);
    // An unknown help topic is echoed back in lower case, together with its argument.
    EXPECT_EQ(type(*ana, "?QUANTOS x", "\r\n"), "> Comando de ajuda desconhecido: quantos x\r\n");
    // After two turns, none of ana's refusals or help text has reached bia. caio has not been sent
    // the roster or an entry notice again either.
    ts->turn(2);
    EXPECT_EQ(bia->take(), "");
    const std::string seen = caio->take();
    EXPECT_EQ(seen.find("Ao todo"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(latin1("Entra na conversação")), std::string::npos) << seen;

    // Leaving: each notice reaches the users still in the room.
    type_frame(*caio, "/quit", "");
    // One turn is enough for the server to close caio's connection and tell the others in the
    // room.
    ts->turn();
    EXPECT_TRUE(caio->closed());
    EXPECT_EQ(ana->take_until(*ts, latin1("conversação\r\n")), latin1(".caio  Sai da conversação\r\n"));
    EXPECT_EQ(bia->take_until(*ts, latin1("conversação\r\n")), latin1(".caio  Sai da conversação\r\n"));
    type(*ana, "+sair", "");
    ts->turn();
    EXPECT_TRUE(ana->closed());
    EXPECT_EQ(bia->take_until(*ts, latin1("conversação\r\n")), latin1(".ana  Sai da conversação\r\n"));
    // "+sair" works in upper case and with trailing text. Once the last user has gone, the user
    // list is empty.
    type(*bia, "+SAIR agora", "");
    ts->turn();
    EXPECT_TRUE(bia->closed());
    EXPECT_EQ(ts->srv().users.size(), 0u);
}

TEST_F(ChatProtocol, NicknameRefusalsAtTheprompt) {
    start();
    auto ana = telnet();
    // ana and Luis are already in the room, so the duplicate-name and similarity refusals below
    // have names to clash with.
    type(*ana, "Ana", latin1("conversação\r\n"));
    auto luis = telnet();
    type(*luis, "Luis", latin1("conversação\r\n"));
    auto c = telnet();
    const struct {
        const char* line;
        const char* refusal;
    } cases[] = {
        {"joao1", "> Apelido inválido, digite até 12 letras, números, ~ e/ou @"},
        {"Thiago", "> Apelido inválido, digite outro"},
        {"Nome", "> Apelido inválido, digite outro"},
        {"33", "> Apelido inválido, digite até 12 letras, números, ~ e/ou @"},
        {"ana", "> Apelido já está sendo usado, digite outro"},
        {"ANã", "> Apelido já está sendo usado, digite outro"},
        {"Luiz", "> Apelido muito parecido com outro existente, digite outro"},
        {"bia#", "> Apelido inválido, digite até 12 letras, números, ~ e/ou @"},
    };
    // Each refused nickname leaves c at the prompt, so the next case is tried on the same
    // connection. "ANã" clashes with "ana", so the comparison ignores case and this accent. "Luiz"
    // is refused as too close to "Luis".
    for (const auto& k : cases) EXPECT_EQ(type(*c, latin1(k.line), "\r\n"), latin1(k.refusal) + "\r\n") << k.line;
    // A password after a nickname that is not registered is ignored with a notice, and the entry
    // goes ahead. The roster lists Ana, bia, Luis.
    EXPECT_EQ(type(*c, "bia senha", latin1("conversação\r\n")),
              latin1("*.Senha ignorada porque apelido não está registrado\r\n"
                     "Ao todo: 3 pessoas de 50\r\n*.Você está na sala 0\r\nAna\r\nbia\r\nLuis\r\n"
                     ".bia  Entra na conversação\r\n"));
}

TEST_F(ChatProtocol, RegisteredNicknamesAndAStaleHolder) {
    // Two registered nicknames: luis has '-' in the field that shows as "(opN)" for operators, and
    // Marcos has 3.
    start("luis Luis - senha1 01/01/2020\n"
          "markos Marcos 3 zGaF:%`4VVZO5pK<HLZ*o=yV[ 01/01/2020\n");
    const std::string needs =
        latin1("> Nome está registrado, para usá-lo acrescente um espaço e a senha após o nome\r\n");
    auto luis = telnet();
    // A missing password and a wrong one both get the same "needs" reply, which reveals nothing
    // about which was wrong.
    EXPECT_EQ(type(*luis, "Luis", "\r\n"), needs);
    EXPECT_EQ(type(*luis, "Luis senha2", "\r\n"), needs);
    type(*luis, "Luis senha1", latin1("conversação\r\n"));
    auto marcos = telnet();
    EXPECT_EQ(type(*marcos, "Marcos", "\r\n"), needs);
    EXPECT_EQ(type(*marcos, "Marcos abc123", latin1("(op3)\r\n")).find(latin1(".Marcos  Entra na conversação (op3)")) !=
                  std::string::npos,
              true);
    EXPECT_EQ(luis->take_until(*ts, latin1("(op3)\r\n")), latin1(".Marcos  Entra na conversação (op3)\r\n"));
    // Dated today; the old password words became the new form at these logins.
    EXPECT_EQ(std::regex_replace(ts->dir().read("tarvo.conf"), std::regex(R"(\$argon2id\$[^ \n]+)"), "<hash>"),
              "*maxconec 10\n*sala3 a0\n*sala9 a0\n"
              "luis Luis - <hash> 14/11/2023\n"
              "markos Marcos 3 <hash> 14/11/2023\n");

    // The owner comes back on a new connection while the old one still holds the name.
    auto again = telnet();
    // A second login with luis's password while the first connection still holds the name. The old
    // holder is dropped with a "Usuário caiu" notice, and the new entry uses the name as typed.
    const std::string entered = type(*again, "luis senha1", latin1("conversação\r\n"));
    // The stale holder is still counted until housekeeping removes it.
    EXPECT_EQ(entered, latin1("Ao todo: 3 pessoas de 50\r\n*.Você está na sala 0\r\nluis\r\nMarcos\r\n"
                              ".luis  Entra na conversação\r\n"));
    EXPECT_EQ(marcos->take_until(*ts, latin1("conversação\r\n")),
              latin1("*.Usuário caiu: Luis\r\n.luis  Entra na conversação\r\n"));
    EXPECT_EQ(luis->take(), latin1("*.Usuário caiu: Luis\r\n"));
    // The stale connection gets the notice and is then closed.
    EXPECT_TRUE(luis->closed());
}

TEST_F(ChatProtocol, PairInRoomNine) {
    start();
    auto ana = telnet();
    type(*ana, "9", "\r\n");
    type(*ana, "ana", latin1("conversação\r\n"));
    auto bia = telnet();
    type(*bia, "9", "\r\n");
    type(*bia, "bia", latin1("conversação\r\n"));
    ana->take_until(*ts, latin1("conversação\r\n"));
    // In room 9 a typed line names a partner. Naming yourself brings back the instructions, and a
    // nickname that is not present is reported as unknown.
    EXPECT_EQ(type(*ana, "ana", "\r\n"), "Para conversar tecle o apelido do parceiro\r\n");
    EXPECT_EQ(type(*ana, "caio", "\r\n"), latin1("Usuário desconhecido: caio\r\n"));
    // Partner names match without regard to case. ana waits until bia names her back, and only
    // then does the conversation start for both.
    EXPECT_EQ(type(*ana, "Bia", "\r\n"), "Esperando parceiro: bia\r\n");
    EXPECT_EQ(type(*bia, "ana", "\r\n"), latin1("Iniciando conversação com ana\r\n"));
    EXPECT_EQ(ana->take_until(*ts, "\r\n"), latin1("Iniciando conversação com bia\r\n"));
    // Inside the pair, messages go only to the partner and are marked "..".
    EXPECT_EQ(type(*ana, "oi bia", "\r\n"), ".. oi bia\r\n");
    EXPECT_EQ(bia->take_until(*ts, "\r\n"), ".. oi bia\r\n");
    type(*bia, "/quit", "");
    ts->turn();
    EXPECT_TRUE(bia->closed());
    // When the partner quits, ana gets the leaving notice and is back to choosing a partner.
    EXPECT_EQ(ana->take_until(*ts, latin1("parceiro\r\n")),
              latin1(".bia  Sai da conversação\r\n*.Fim da conversação, tecle o apelido do parceiro\r\n"));
}

TEST_F(ChatProtocol, EnterAloneHoldsOutputUntilTheNextLine) {
    start();
    auto ana = telnet();
    type(*ana, "ana", latin1("conversação\r\n"));
    auto bia = telnet();
    type(*bia, "bia", latin1("conversação\r\n"));
    ana->take_until(*ts, latin1("conversação\r\n"));
    // An empty line is answered with "tecle" and holds ana's output. bia's message stays queued,
    // even after three turns, until ana types her next line.
    EXPECT_EQ(type(*ana, "", "tecle\r\n"), "tecle\r\n");
    type(*bia, "mensagem guardada", "guardada\r\n");
    ts->turn(3);
    EXPECT_EQ(ana->take(), "");
    // The held message is released ahead of the echo of ana's own line.
    EXPECT_EQ(type(*ana, "agora sim", "sim\r\n"), " bia. mensagem guardada\r\n ana. agora sim\r\n");
}

TEST_F(ChatProtocol, BurstOfShortLinesIsHeldAndReleased) {
    start();
    auto ana = telnet();
    type(*ana, "ana", latin1("conversação\r\n"));
    auto bia = telnet();
    type(*bia, "bia", latin1("conversação\r\n"));
    ana->take_until(*ts, latin1("conversação\r\n"));
    // Twenty quiet seconds and a zeroed flood score give the burst a known starting point.
    ts->advance(20);
    ts->turn();
    loopback().flood_score = 0;
    // Six lines in one write: five are echoed to both users, and the sixth is dropped with the
    // anti-flood notice in its place.
    ana->send("um1\r\ndo2\r\ntr3\r\nqu4\r\nci5\r\nse6\r\n");
    EXPECT_EQ(ana->take_until(*ts, "digitar\r\n"),
              " ana. um1\r\n ana. do2\r\n ana. tr3\r\n ana. qu4\r\n ana. ci5\r\n> Anti-flooder: aguarde sem digitar\r\n");
    EXPECT_EQ(bia->take_until(*ts, "digitar\r\n"),
              " ana. um1\r\n ana. do2\r\n ana. tr3\r\n ana. qu4\r\n ana. ci5\r\n> Anti-flooder: aguarde sem digitar\r\n");
    // The score left by this burst. Its decay of one point per second sets how long the hold lasts
    // below.
    EXPECT_EQ(loopback().flood_score, 18);
    // After 11 more seconds the hold is still on and nothing is sent. The release notice to both
    // users comes only with the twelfth second.
    ts->advance(11);
    ts->turn();
    EXPECT_EQ(ana->take(), "");
    ts->advance(1);
    ts->turn();
    EXPECT_EQ(ana->take_until(*ts, "continuar\r\n"), "> Anti-flooder: pode continuar\r\n");
    EXPECT_EQ(bia->take_until(*ts, "continuar\r\n"), "> Anti-flooder: pode continuar\r\n");
}

TEST_F(ChatProtocol, SevenQuickConnectionsBanTheAddress) {
    start();
    std::vector<std::unique_ptr<TestClient>> clients;
    // Six connections one second apart reach the prompt without banning the address.
    for (int i = 0; i < 6; ++i) {
        ts->advance(1);
        clients.push_back(std::make_unique<TestClient>(ts->line_port()));
        clients.back()->take_until(*ts, "ENTER\r\n");
    }
    EXPECT_EQ(loopback().flood_ban, 0);
    ts->advance(1);
    auto seventh = std::make_unique<TestClient>(ts->line_port());
    // The seventh connection still gets the prompt, then the ban notice, and is closed. After that
    // the address's flood_ban field reads 2.
    EXPECT_EQ(seventh->take_until(*ts, "minutos\r\n"),
              latin1("+OK Para telnet pressione ENTER\r\n> Anti-flooder: você está banido por 10 minutos\r\n"));
    EXPECT_TRUE(seventh->closed());
    EXPECT_EQ(loopback().flood_ban, 2);
}

// People behind one router entering one after another are not a flood: the
// quick-entry rule counts one nickname entering again (and again), and that
// third quick entry bans the address, stopped before the entry lines.
TEST_F(ChatProtocol, QuickReEntriesOfOneNicknameBanTheAddressNotThreePeople) {
    start();
    auto ana = telnet();
    type(*ana, "ana", latin1("conversação\r\n"));
    // bia and caio connect after only 3 quiet seconds and enter 1 second after typing. That is
    // quick, yet three different nicknames entering like this do not ban the address.
    auto bia = telnet(3);
    type(*bia, "bia", latin1("conversação\r\n"), 1);
    auto caio = telnet(3);
    type(*caio, "caio", latin1("conversação\r\n"), 1);
    EXPECT_EQ(loopback().flood_ban, 0);
    // caio leaves and comes back twice in quick succession.
    for (int again = 0; again < 2; ++again) {
        caio->send("+sair\r\n");
        ts->turn(3);
        caio = telnet(3);
        caio->send("caio\r\n");
        ts->advance(1);
        ts->turn(3);
    }
    const std::string seen = caio->take();
    EXPECT_EQ(seen.find(latin1("Entra na conversação")), std::string::npos) << seen;
    // The ban reaches the users already in the room and closes them too. A new connection is then
    // refused with the full ten minutes left.
    EXPECT_NE(ana->take_until(*ts, "minutos\r\n").find(latin1("> Anti-flooder: você está banido por 10 minutos\r\n")),
              std::string::npos);
    EXPECT_TRUE(ana->closed());
    EXPECT_TRUE(bia->closed());
    test::TestClient again(ts->line_port());
    EXPECT_EQ(again.take_until(*ts, "\r\n"), latin1("-Você está banido deste servidor por 10:00\r\n"));
}

}  // namespace
}  // namespace tarvo
