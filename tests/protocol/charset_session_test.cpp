// UTF-8 at the edge of Telnet connections: a user on a UTF-8 terminal, one on
// a Latin-1 terminal and a browser talk with accents and see the same
// characters; the switch by detection, by "/modo+u" and "/modo+l", and by
// "*utf8". Every client comes from 127.0.0.1, so the clock moves between
// typed lines to keep the address's shared flood score low.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "chat/user_list.h"
#include "protocol/http_client.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::latin1;
using test::TestClient;
using test::TestServer;

// The bytes of a u8 literal: what a UTF-8 terminal sends and shows (plain
// literals are compiled to ISO-8859-1).
std::string utf8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

class CharsetSession : public ::testing::Test {
protected:
    void start(std::string_view extra = "") {
        ts = std::make_unique<TestServer>("*maxconec 10\n*maxhconec 10\n" + std::string(extra));
    }
    std::string type(TestClient& c, std::string_view line, std::string_view needle, int pause = 3) {
        return test::type_line(*ts, c, line, needle, pause);
    }
    User& user(std::string_view nick) {
        for (User& u : ts->srv().users)
            if (u.nick == nick) return u;
        ADD_FAILURE() << "no user " << nick;
        return ts->srv().users.front();
    }
    // A new Telnet connection through the prompt and the greeting, both kept.
    struct Greeted {
        std::unique_ptr<TestClient> client;
        std::string prompt;
        std::string greeting;
    };
    Greeted telnet_greeted() {
        ts->advance(11);
        Greeted g{std::make_unique<TestClient>(ts->line_port()), {}, {}};
        g.prompt = g.client->take_until(*ts, "ENTER\r\n");
        g.client->send("\r\n");
        g.client->take_until(*ts, "escrever\r\n");
        ts->advance(2);
        g.greeting = g.client->take_until(*ts, "?n\r\n");
        return g;
    }
    std::unique_ptr<TestServer> ts;
};

TEST_F(CharsetSession, Utf8AndLatin1TerminalsAndABrowserSeeTheSameAccents) {
    start();
    auto ana = test::telnet_login(*ts, "ana");  // a Latin-1 terminal

    auto stream = test::open_stream(*ts, "0000ABC");
    ts->advance(2);
    test::stream_text(*ts, *stream);
    auto post = [&](std::string_view body) { return test::ask(*ts, test::post_request("/mens0000ABC.html", body)); };
    post("sala=0&nome=Bia&senha=&msg2=Entrar");
    test::stream_text(*ts, *stream);
    ana->take_until(*ts, "Bia", 3);

    // "João" typed on a UTF-8 terminal: a valid 4-character nickname, and
    // the very line that showed UTF-8 turns the connection to it.
    auto joao = test::telnet_at_prompt(*ts);
    EXPECT_EQ(type(*joao, utf8(u8"João"), utf8(u8"conversação\r\n")),
              utf8(u8"Ao todo: 3 pessoas de 50\r\n*.Você está na sala 0\r\nana\r\nBia\r\nJoão\r\n"
                   u8".João  Entra na conversação\r\n"));
    EXPECT_EQ(user(latin1("João")).nick, "Jo\xE3o");
    EXPECT_TRUE(user(latin1("João")).charset.utf8);
    EXPECT_EQ(ana->take_until(*ts, "\r\n"), latin1(".João  Entra na conversação\r\n"));
    test::stream_text(*ts, *stream);

    // UTF-8 in: everybody gets the same characters in their own bytes.
    // Outside Latin-1: the character itself to UTF-8 readers, its plain form
    // to Latin-1 readers, a character reference in the browser's page.
    const std::string euro = "\xE2\x82\xAC";
    EXPECT_EQ(type(*joao, utf8(u8"olá, tudo bem? ") + euro, "\r\n"), utf8(u8" João. olá, tudo bem? ") + euro + "\r\n");
    EXPECT_EQ(ana->take_until(*ts, "\r\n"), latin1(" João. olá, tudo bem? EUR\r\n"));
    std::string seen = test::stream_text(*ts, *stream);
    EXPECT_NE(seen.find(latin1("João. olá, tudo bem? &#x20AC;</font>")), std::string::npos) << seen;

    // Latin-1 in, UTF-8 out; the Latin-1 terminal is never switched.
    EXPECT_EQ(type(*ana, latin1("ótimo, e você?"), "\r\n"), latin1(" ana. ótimo, e você?\r\n"));
    EXPECT_EQ(joao->take_until(*ts, "\r\n"), utf8(u8" ana. ótimo, e você?\r\n"));
    EXPECT_FALSE(user("ana").charset.utf8);
    test::stream_text(*ts, *stream);

    // The browser's form text is ISO-8859-1.
    ts->advance(3);
    post("usr=+&msg=%E9+isso+a%ED%21&msg2=Enviar");
    EXPECT_EQ(joao->take_until(*ts, "\r\n"), utf8(u8" Bia. é isso aí!\r\n"));
    EXPECT_EQ(ana->take_until(*ts, "\r\n"), latin1(" Bia. é isso aí!\r\n"));
}

TEST_F(CharsetSession, TwelveAccentedCharactersTypedInUtf8FitTheNickname) {
    start();
    auto c = test::telnet_at_prompt(*ts);
    // 12 characters, 24 bytes of UTF-8.
    const std::string typed = utf8(u8"ÁéíóúãõçÂÊÔà");
    ASSERT_EQ(typed.size(), 24u);
    EXPECT_NE(type(*c, typed, utf8(u8"conversação\r\n")).find(utf8(u8".ÁéíóúãõçÂÊÔà  Entra")), std::string::npos);
    ASSERT_EQ(ts->srv().user_count(), 1u);
    EXPECT_EQ(ts->srv().users.front().nick, latin1("ÁéíóúãõçÂÊÔà"));
}

TEST_F(CharsetSession, ModeCommandSetsTheCharsetEitherWay) {
    start();
    auto ana = test::telnet_login(*ts, "ana");
    auto bia = test::telnet_login(*ts, "bia");
    ana->take_until(*ts, latin1(".bia  Entra na conversação\r\n"));
    const std::uint8_t modes = user("ana").modes;

    // A letter alone keeps the digit modes; the reply is already in UTF-8.
    EXPECT_EQ(type(*ana, "/modo+u", "\r\n"), utf8(u8"*.Modo u: acentos em UTF-8\r\n"));
    EXPECT_EQ(user("ana").modes, modes);
    EXPECT_EQ(type(*ana, "ok", "\r\n"), utf8(u8"> A mensagem é muito curta\r\n"));
    EXPECT_EQ(type(*ana, utf8(u8"até já"), "\r\n"), utf8(u8" ana. até já\r\n"));
    EXPECT_EQ(bia->take_until(*ts, "\r\n"), latin1(" ana. até já\r\n"));

    // Back to Latin-1 by choice: UTF-8 bytes no longer switch it.
    EXPECT_EQ(type(*ana, "/MODO+L", "\r\n"), latin1("*.Modo l: acentos em Latin-1 (ISO-8859-1)\r\n"));
    EXPECT_EQ(type(*ana, utf8(u8"até já"), "\r\n"), " ana. at\xC3\xA9 j\xC3\xA1\r\n");
    EXPECT_FALSE(user("ana").charset.utf8);

    // Digits and a letter together: the digit modes are replaced, then the
    // charset reply.
    EXPECT_EQ(type(*ana, "/modo+3u", "UTF-8\r\n"),
              utf8(u8"*.Modo 3: avisando sobre quem entra no bate-papo\r\n*.Modo u: acentos em UTF-8\r\n"));
    EXPECT_EQ(user("ana").modes, 0x08);
    EXPECT_EQ(type(*ana, "/modo+x", "\r\n"), utf8(u8"> Opção inválida: x\r\n"));
}

TEST_F(CharsetSession, DetectionNeedsAWellFormedSequence) {
    start();
    auto ana = test::telnet_login(*ts, "ana");
    // Latin-1 accents followed by letters are not UTF-8: nothing changes.
    EXPECT_EQ(type(*ana, latin1("João está aqui"), "\r\n"), latin1(" ana. João está aqui\r\n"));
    EXPECT_FALSE(user("ana").charset.utf8);
    // The first well-formed sequence switches, mid-line.
    EXPECT_EQ(type(*ana, "bom dia \xC3\xA0 todos", "\r\n"), utf8(u8" ana. bom dia à todos\r\n"));
    EXPECT_TRUE(user("ana").charset.utf8);
}

TEST_F(CharsetSession, SettingMakesUtf8TheStartOfTelnetButNotOfQuendil) {
    start("*utf8\n");
    const Greeted g = telnet_greeted();
    TestClient& c = *g.client;
    EXPECT_EQ(g.prompt, "+OK Para telnet pressione ENTER\r\n");
    EXPECT_NE(g.greeting.find(utf8(u8"Para conhecer as opções pressione ? e ENTER\r\n")), std::string::npos);
    // A Latin-1 byte that starts no well-formed sequence passes as itself,
    // and the connection turns Latin-1 from there on.
    EXPECT_NE(type(c, "Jo\xE3o", latin1("conversação\r\n")).find(latin1(".João  Entra")), std::string::npos);
    EXPECT_EQ(ts->srv().users.front().nick, latin1("João"));

    // Quendil stays Latin-1, in both directions.
    ts->advance(11);
    TestClient q(ts->line_port());
    q.take_until(*ts, "ENTER\r\n");
    q.send("quendil\r\n");
    q.take_until(*ts, "Quendil\r\n");
    ts->advance(2);
    EXPECT_NE(q.take_until(*ts, "?n").find(latin1("opções")), std::string::npos);
}

// With "*utf8", the first screen is UTF-8; the first bytes above 127 a user
// types settle the connection: Latin-1 when they are not UTF-8 (the bytes
// kept as typed), UTF-8 for good when they are.
TEST_F(CharsetSession, Utf8StartGivesWayToALatin1TerminalAtItsFirstAccent) {
    struct Case {
        const char* name;
        std::string first;  // the first line with a byte above 127
        bool stays_utf8;
        std::string first_echo;
        std::string later;  // a later line: the choice holds
        std::string later_echo;
    } cases[] = {
        {"accent then letter", "ol\xE1 todos", false, " Joana. ol\xE1 todos\r\n", "\xC3\xA0 toa",
         " Joana. \xC3\xA0 toa\r\n"},
        {"line ends in an accent", "voc\xEA", false, " Joana. voc\xEA\r\n", "\xC3\xA0 toa", " Joana. \xC3\xA0 toa\r\n"},
        {"byte that begins nothing", "1\xBA lugar", false, " Joana. 1\xBA lugar\r\n", "a\xE7\xE3o", " Joana. a\xE7\xE3o\r\n"},
        {"well-formed", "ol\xC3\xA1 todos", true, utf8(u8" Joana. olá todos\r\n"), "a\xE7\xE3o",
         utf8(u8" Joana. ação\r\n")},
    };
    for (const Case& k : cases) {
        start("*utf8\n");
        const Greeted g = telnet_greeted();
        TestClient& c = *g.client;
        EXPECT_NE(g.greeting.find(utf8(u8"Para conhecer as opções")), std::string::npos) << k.name;
        type(c, "Joana", utf8(u8"conversação\r\n"));
        ts->advance(30);
        ts->turn();
        c.take(20);
        EXPECT_EQ(type(c, k.first, "\r\n"), k.first_echo) << k.name;
        const User& u = ts->srv().users.front();
        EXPECT_EQ(u.charset.utf8, k.stays_utf8) << k.name;
        EXPECT_TRUE(u.charset.chosen) << k.name;
        EXPECT_EQ(type(c, k.later, "\r\n"), k.later_echo) << k.name;
    }
}

}  // namespace
}  // namespace tarvo
