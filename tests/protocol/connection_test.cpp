// Line-mode connections on the wire: greetings per transport, Telnet bytes,
// Quendil frames, login time-outs and the output flush.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/delivery.h"
#include "protocol/conn_support.h"
#include "protocol/http_client.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using namespace std::string_literals;
using conn_test::drain;
using conn_test::silent;
using conn_test::take_bytes;

// Expects exactly these bytes next.
#define EXPECT_NEXT(client, bytes)                                    \
    do {                                                              \
        const std::string expected_ = (bytes);                        \
        EXPECT_EQ(take_bytes(client, expected_.size()), expected_);   \
    } while (0)

// The first bytes every line connection gets, before the client has sent anything.
constexpr const char* kPrompt = "+OK Para telnet pressione ENTER\r\n";

// Builds a Quendil frame: type byte 1, then the length low byte first. For "ola.." (5 bytes) this
// is "\x01\x05\x00" followed by the text.
std::string frame(const std::string& text) {
    std::string f = "\x01";
    f += static_cast<char>(text.size() & 0xFF);
    f += static_cast<char>(text.size() >> 8);
    return f + text;
}

// Linear scan of the server's users. It returns nullptr when no user has that nickname.
User* find_user(Server& srv, std::string_view nick) {
    for (User& u : srv.users)
        if (u.nick == nick) return &u;
    return nullptr;
}

// One turn accepts the connection and sends the prompt. A missing prompt is reported, but the
// client is still returned.
std::unique_ptr<test::TestClient> connect_prompted(test::TestServer& ts) {
    auto c = std::make_unique<test::TestClient>(ts.line_port());
    ts.turn();
    EXPECT_NEXT(*c, kPrompt);
    return c;
}

// Server name, title and the alert hint. These give the extra greeting lines the tests expect when
// this configuration is used.
constexpr const char* kGreetingConf =
    "*servidor Servidor de teste\n"
    "*titulo Bem-vindos\n"
    "*comalertas\n";

TEST(Connection, NewLineConnectionIsPromptedAtOnce) {
    test::TestServer ts("");
    test::TestClient c(ts.line_port());
    // The prompt arrives after one turn, with no input from the client.
    ts.turn();
    EXPECT_NEXT(c, "+OK Para telnet pressione ENTER\r\n");
    EXPECT_TRUE(silent(c));
}

TEST(Connection, TelnetGreetingComesTwoSecondsAfterTheEmptyFirstLine) {
    test::TestServer ts(kGreetingConf);
    auto c = connect_prompted(ts);
    // An empty first line chooses Telnet. Its acknowledgement is sent in the same turn.
    c->send("\r\n");
    ts.turn();
    EXPECT_NEXT(*c,
                "- OK entrando via Telnet; para sair tecle   +sair  ou  /quit\r\n"
                "Sempre tecle ENTER antes de escrever\r\n");
    // One second after the first line nothing more is sent. The greeting only comes at the second.
    ts.advance(1);
    ts.turn();
    EXPECT_TRUE(silent(*c));
    ts.advance(1);
    ts.turn();
    EXPECT_NEXT(*c,
              "Servidor de teste\r\n"
              "Bem-vindos\r\n"
              "Ao todo: ninguém de 50, para detalhes tecle ?quantos\r\n"
              "Para conhecer as opções pressione ? e ENTER\r\n"
              "Respeite as normas, citadas ao teclar ?n\r\n"
              "Caso precise chamar um moderador durante o bate-papo,\r\n"
              "basta digitar /alerta e enter.\r\n"
              "Digite seu apelido ou o número de uma sala\r\n");
}

TEST(Connection, TelnetGreetingWithoutOptionalTexts) {
    test::TestServer ts("");
    auto c = connect_prompted(ts);
    c->send("\n");
    ts.turn();
    // Discards the Telnet acknowledgement, so only the greeting is checked.
    drain(*c);
    ts.advance(2);
    ts.turn();
    EXPECT_NEXT(*c,
              "Ao todo: ninguém de 50, para detalhes tecle ?quantos\r\n"
              "Para conhecer as opções pressione ? e ENTER\r\n"
              "Respeite as normas, citadas ao teclar ?n\r\n");
}

TEST(Connection, QuendilGreetingIsFramedAfterThePlainAcknowledgement) {
    test::TestServer ts(kGreetingConf);
    auto c = connect_prompted(ts);
    // A first line of "quendil" chooses Quendil. The acknowledgement is plain text, and only the
    // later greeting is framed.
    c->send("quendil\r\n");
    ts.turn();
    EXPECT_NEXT(*c, "+OK Entrando via Quendil\r\n");
    ts.advance(2);
    ts.turn();
    EXPECT_NEXT(*c, frame("Servidor de teste") + frame("Bem-vindos") +
                             frame("Ao todo: ninguém de 50, para detalhes tecle ?quantos") +
                             frame("Para conhecer as opções pressione ? e ENTER") +
                             frame("Respeite as normas, citadas ao teclar ?n") +
                             frame("Caso precise chamar um moderador durante o bate-papo,") +
                             frame("basta digitar /alerta e enter.") +
                             frame("Digite seu apelido ou o número de uma sala"));
}

// A browser's greeting: no option hints and no nickname prompt, but an
// empty line, the rules between "Normas:" and another empty line, then the
// alert hint. Each line is one time-stamped fragment.
TEST(Connection, HttpGreetingShowsTheRulesAndTheAlertHint) {
    test::TestServer ts(std::string(kGreetingConf) + "*maxhconec 10\n*normasA Respeite todos.\n*normasB Sem spam.\n");
    auto c = test::open_stream(ts, "00000a1");
    ts.advance(2);
    const std::string got = test::stream_text(ts, *c);
    const std::string open = "<font color=\"#0\">";
    const std::string close = "</font><br><SCRIPT LANGUAGE=\"JavaScript1.1\"><!--\r\nrola();//-->\r\n</SCRIPT>\r\n";
    // Each fragment: "<font size=2>[hh:mm:ss]</font> ", the colour, the body, the scroll call.
    std::vector<std::string> bodies;
    // Each time stamp is 31 bytes: 14 for "<font size=2>[", 8 for hh:mm:ss and 9 for "]</font> ".
    // So the tail starts at offset 22.
    std::size_t at = 0;
    while (at < got.size()) {
        const std::string stamp = got.substr(at, 31);
        ASSERT_EQ(stamp.substr(0, 14), "<font size=2>[") << got.substr(at);
        ASSERT_EQ(stamp.substr(22), "]</font> ") << got.substr(at);
        at += 31;
        ASSERT_EQ(got.substr(at, open.size()), open) << got.substr(at);
        at += open.size();
        // ASSERT_NE stops the test before a missing close would feed npos into the substr.
        const std::size_t end = got.find(close, at);
        ASSERT_NE(end, std::string::npos) << got.substr(at);
        bodies.push_back(got.substr(at, end - at));
        at = end + close.size();
    }
    // The two empty bodies frame the rules block that follows "Normas:".
    EXPECT_EQ(bodies, (std::vector<std::string>{
                          "Servidor de teste", "Bem-vindos", "Ao todo: ninguém de 50, para detalhes tecle ?quantos",
                          "", "Normas:", "Respeite todos.", "Sem spam.", "",
                          "Caso precise chamar um moderador durante o bate-papo,", "basta digitar /alerta e enter."}));
}

// Syllables and digits, no syllable twice in a row: a text that the garbage
// filter leaves alone.
std::string varied_text(std::size_t n) {
    const std::string consonants = "bcdfgjlmnprstvz";
    const std::string vowels = "aeiou";
    std::string s;
    std::string last;
    // A fixed seed makes the text the same on every run.
    unsigned x = 12345;
    auto next = [&x](std::size_t m) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % m;
    };
    while (s.size() < n) {
        std::string syl{consonants[next(consonants.size())], vowels[next(vowels.size())]};
        // Roughly one syllable in four gets a digit, so a syllable is two or three bytes.
        if (next(4) == 0) syl += static_cast<char>('0' + next(10));
        if (syl == last) continue;
        s += syl;
        last = syl;
    }
    // The last syllable may overshoot `n` by up to two bytes, so the result is cut back to exactly
    // `n`.
    return s.substr(0, n);
}

TEST(Connection, TelnetBytesBecomeLines) {
    std::string long_line = varied_text(400);
    struct Case {
        const char* name;
        std::string sent;
        std::string echoed;
    };
    const std::vector<Case> cases = {
        {"iac_do_echo", "\xff\xfd\x01" "abc\r\n"s, " ana. abc\r\n"},
        {"backspace", "ab\x08" "cd\r\n"s, " ana. acd\r\n"},
        {"cr_lf", "primeira\r\nsegunda\r\n", " ana. primeira\r\n ana. segunda\r\n"},
        {"lf_cr", "primeira\n\rsegunda\n\r", " ana. primeira\r\n ana. segunda\r\n"},
        {"cr_alone", "primeira\rsegunda\r", " ana. primeira\r\n ana. segunda\r\n"},
        {"lf_alone", "primeira\nsegunda\n", " ana. primeira\r\n ana. segunda\r\n"},
        {"arrow_key", "abc\x1b[Ddef\r\n"s, " ana. abcdef\r\n"},
        {"long_line_cut_to_297", long_line + "\r\n", " ana. " + long_line.substr(0, 297) + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so no case inherits another's flood score or partial line.
        test::TestServer ts("");
        auto ana = test::telnet_login(ts, "ana");
        ts.advance(30);  // lets the address's flood score fall
        ts.turn();
        drain(*ana);
        ana->send(c.sent);
        ts.turn();
        EXPECT_NEXT(*ana, c.echoed);
        EXPECT_TRUE(silent(*ana));
    }
}

// Logs a Quendil client in as `nick`; the pair half after the identifying
// line is skipped before the first frame.
std::unique_ptr<test::TestClient> quendil_login(test::TestServer& ts, const std::string& nick) {
    auto c = connect_prompted(ts);
    // "q" picks Quendil, and the nickname then travels in the first frame.
    c->send("q\r\n" + frame(nick));
    ts.turn();
    ts.advance(2);
    // The greeting is sent two seconds after the first line. The two turns let the nickname frame
    // be taken too.
    ts.turn(2);
    drain(*c);
    return c;
}

TEST(Connection, QuendilFramesCarryLines) {
    test::TestServer ts("");
    auto ana = quendil_login(ts, "ana");
    ASSERT_NE(find_user(ts.srv(), "ana"), nullptr);
    EXPECT_EQ(find_user(ts.srv(), "ana")->state, kStateChat);
    ts.advance(30);
    ts.turn();
    drain(*ana);
    ana->send("\x01\x05\x00ola.."s);
    ts.turn();
    // The echo " ana. ola.." is 11 bytes, hence the length byte 0x0b.
    EXPECT_NEXT(*ana, "\x01\x0b\x00 ana. ola.."s);
    EXPECT_TRUE(silent(*ana));
}

TEST(Connection, QuendilFrameOfAnotherTypeExpels) {
    test::TestServer ts("");
    auto ana = quendil_login(ts, "ana");
    // Type byte 2 instead of 1.
    ana->send("\x02\x01\x00x"s);
    ts.turn();
    // No reply precedes the close; only EOF follows.
    EXPECT_EQ(take_bytes(*ana, 1), "");
    EXPECT_TRUE(conn_test::at_eof(*ana));
    EXPECT_EQ(ts.srv().user_count(), 0u);
}

// More than 1999 bytes without a complete line expel the sender. The margins
// leave room for the 20-byte allowance of a read step, should the bytes
// arrive over two turns.
TEST(Connection, EndlessFrameExpelsItsSender) {
    struct Case {
        std::size_t bytes;
        bool expelled;
    };
    // 1900 bytes stay below the limit and 2100 exceed it, each with margin for the read step's
    // allowance.
    for (const Case& c : {Case{1900, false}, Case{2100, true}}) {
        SCOPED_TRACE(c.bytes);
        test::TestServer ts("");
        auto ana = quendil_login(ts, "ana");
        ana->send("\x01\xb8\x0b"s + std::string(c.bytes, 'x'));  // announces 3000 bytes
        ts.turn();
        EXPECT_EQ(drain(*ana), "");
        EXPECT_EQ(conn_test::at_eof(*ana), c.expelled);
        EXPECT_EQ(ts.srv().user_count(), c.expelled ? 0u : 1u);
    }
}

TEST(Connection, FirstLineMustComeWithinTenSeconds) {
    test::TestServer ts("");
    auto c = connect_prompted(ts);
    // Nine seconds after the prompt, the connection is still waiting quietly.
    ts.advance(9);
    ts.turn();
    EXPECT_TRUE(silent(*c));
    ts.advance(1);
    ts.turn();
    // At the tenth second the server says why and closes.
    EXPECT_NEXT(*c, "- Tempo esgotado\r\n");
    EXPECT_EQ(take_bytes(*c, 1), "");
    EXPECT_TRUE(conn_test::at_eof(*c));
    EXPECT_EQ(ts.srv().user_count(), 0u);
}

TEST(Connection, FirstLineOf97BytesWithoutLineEndExpels) {
    test::TestServer ts("");
    auto c = connect_prompted(ts);
    // Ninety-seven bytes without a line end are enough to expel, before any time-out.
    c->send(std::string(97, 'x'));
    ts.turn();
    EXPECT_EQ(take_bytes(*c, 1), "");
    EXPECT_TRUE(conn_test::at_eof(*c));
    EXPECT_EQ(ts.srv().user_count(), 0u);
}

TEST(Connection, NicknamePromptRemindsEverySixtySecondsAndKeepsTheUser) {
    test::TestServer ts("");
    auto c = connect_prompted(ts);
    c->send("\r\n");
    ts.turn();
    ts.advance(2);
    ts.turn();
    drain(*c);
    ts.advance(57);  // 59 seconds after the first line
    ts.turn();
    EXPECT_TRUE(silent(*c));
    for (int i = 0; i < 3; ++i) {
        // Reminders come at 60, 120 and 180 seconds after the first line. None of them closes the
        // connection or removes the user.
        ts.advance(i == 0 ? 1 : 60);
        ts.turn();
        EXPECT_NEXT(*c, "Digite um apelido para entrar\r\n");
    }
    EXPECT_FALSE(conn_test::at_eof(*c));
    EXPECT_EQ(ts.srv().user_count(), 1u);
}

TEST(Connection, HeldOutputIsReleasedAfter180QuietSeconds) {
    test::TestServer ts("");
    auto ana = test::telnet_login(ts, "ana");
    ts.advance(5);
    ts.turn();
    drain(*ana);
    ana->send("\r\n");  // a bare ENTER holds the output while the user types
    ts.turn();
    // The reply to the bare ENTER, after which the user's output is held.
    EXPECT_NEXT(*ana, "tecle\r\n");
    ts.turn();  // the quiet period is stamped from here
    User* u = find_user(ts.srv(), "ana");
    ASSERT_NE(u, nullptr);
    ASSERT_EQ(u->held, 1);
    // Queued while held, so nothing reaches the client yet.
    deliver(ts.srv(), *u, "mensagem guardada");
    ts.advance_turns(180);
    EXPECT_TRUE(silent(*ana));
    ts.advance_turns(1);
    // The held message is released with an extra empty line, and `held` is cleared.
    EXPECT_NEXT(*ana, "mensagem guardada\r\n\r\n");
    EXPECT_EQ(u->held, 0);
}

TEST(Connection, LeavingUserGetsItsLastOutputEvenWhenHeld) {
    test::TestServer ts("");
    auto ana = test::telnet_login(ts, "ana");
    ts.advance(5);
    ts.turn();
    drain(*ana);
    User* u = find_user(ts.srv(), "ana");
    ASSERT_NE(u, nullptr);
    // Output is held directly, so only the leave can release it.
    u->held = 1;
    deliver(ts.srv(), *u, "ultima mensagem");
    // Marking the user as leaving makes the next turn flush the pending output and then close.
    u->leaving = Leaving::marked;
    ts.turn();
    EXPECT_NEXT(*ana, "ultima mensagem\r\n");
    EXPECT_EQ(take_bytes(*ana, 1), "");
    EXPECT_TRUE(conn_test::at_eof(*ana));
    EXPECT_EQ(ts.srv().user_count(), 0u);
}

TEST(Connection, PeerCloseEndsTheUser) {
    test::TestServer ts("");
    {
        // The client is destroyed at the end of this block, closing its end. The next turn sees
        // the close and removes the user.
        auto c = connect_prompted(ts);
    }
    ts.turn();
    EXPECT_EQ(ts.srv().user_count(), 0u);
}

}  // namespace
}  // namespace tarvo
