// Every character from every transport to every transport: a UTF-8 terminal,
// a Latin-1 terminal, a Quendil client, the frames chat and the WebSocket page
// sit in one room; emoji, flags, families, skin tones, combining accents, CJK,
// right-to-left text and bidirectional overrides are typed from the three
// transports that can carry them, and each reader's bytes are compared. Then
// the length rules at their limits, next to characters beyond Latin-1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/user_list.h"
#include "protocol/http_client.h"
#include "protocol/ws_client.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::latin1;
using test::TestClient;
using test::TestServer;

// The bytes of a u8 literal (plain literals are compiled to ISO-8859-1).
std::string utf8(std::u8string_view s) { return std::string(s.begin(), s.end()); }

// A Quendil frame of type 1.
std::string frame(std::string_view text) {
    std::string f = "\x01";
    f.push_back(static_cast<char>(text.size() & 0xFF));
    f.push_back(static_cast<char>(text.size() >> 8));
    f.append(text);
    return f;
}

// The texts of a run of Quendil frames, continuations joined back.
std::vector<std::string> frame_texts(std::string_view b) {
    std::vector<std::string> out;
    while (b.size() >= 3) {
        const std::size_t len = static_cast<unsigned char>(b[1]) | (static_cast<unsigned char>(b[2]) << 8);
        out.emplace_back(b.substr(3, len));
        b.remove_prefix(std::min(b.size(), 3 + len));
    }
    return out;
}

// Reads a Quendil client's frames up to one that ends with `needle`.
std::string take_frames(TestServer& ts, TestClient& c, std::string_view needle) {
    std::string got;
    for (int i = 0; i < 40 && !got.ends_with(needle); ++i) {
        ts.turn();
        got += c.take(10);
    }
    return got;
}

class UnicodeSession : public ::testing::Test {
protected:
    void SetUp() override {
        ts = std::make_unique<TestServer>("*maxconec 10\n*maxhconec 10\n");
        lat = test::telnet_login(*ts, "ana");
        utf = test::telnet_login(*ts, "bia");
        type(*utf, "/modo+u", "\r\n");

        ts->advance(11);
        qu = std::make_unique<TestClient>(ts->line_port(), ts->loopback());
        qu->take_until(*ts, "ENTER\r\n");
        qu->send("quendil\r\n");
        qu->take_until(*ts, "Quendil\r\n");
        ts->advance(2);
        qu->take_until(*ts, "?n");
        ts->advance(3);
        qu->send(frame("caio"));
        qu->take_until(*ts, latin1("conversação"));

        web = test::ws_at_prompt(*ts);
        ts->advance(3);
        web->send(test::text_frame("davi"));
        web->take_until(*ts, "Entra na conversa", 5);

        stream = test::open_stream(*ts, "0000ABC");
        ts->advance(2);
        test::stream_text(*ts, *stream);
        ts->advance(3);
        post("sala=0&nome=Eva&senha=&msg2=Entrar");
        quiet();
    }

    // Lets the shared address's flood score decay and empties every reader.
    void quiet() {
        ts->advance(30);
        ts->turn(3);
        for (TestClient* c : {lat.get(), utf.get(), qu.get(), web.get(), stream.get()}) c->take(50);
    }
    std::string type(TestClient& c, std::string_view line, std::string_view needle) {
        return test::type_line(*ts, c, line, needle, 3);
    }
    void post(std::string_view body) { test::ask(*ts, test::post_request("/mens0000ABC.html", body)); }

    // What each kind of reader received of one room line ending in `tail`
    // (the line's last characters, as each reader gets them).
    struct Seen {
        std::string latin1_terminal, utf8_terminal, quendil, websocket, frames;
    };
    Seen seen(std::string_view latin1_tail, std::string_view utf8_tail, std::string_view refs_tail) {
        Seen s;
        s.latin1_terminal = lat->take_until(*ts, std::string(latin1_tail) + "\r\n", 5);
        s.utf8_terminal = utf->take_until(*ts, std::string(utf8_tail) + "\r\n", 5);
        s.quendil = take_frames(*ts, *qu, latin1_tail);
        s.websocket = web->take_until(*ts, "\"}", 5);
        s.frames = stream->take_until(*ts, std::string(refs_tail) + "</font>", 5);
        return s;
    }

    std::unique_ptr<TestServer> ts;
    std::unique_ptr<TestClient> lat, utf, qu, web, stream;
};

// One typed text and what each kind of reader gets of it.
struct Case {
    const char* name;
    std::u8string typed;
    std::u8string as_utf8;  // normalised, hostile characters gone
    std::u8string as_latin1;  // written in UTF-8 here; Latin-1 on the wire
    std::string as_refs;      // inside the frames chat's ISO-8859-1 page
};

const std::vector<Case>& cases() {
    static const std::vector<Case> kCases = {
        {"emoji with a variation selector", u8"bom dia ☀️ 😀 até já", u8"bom dia ☀️ 😀 até já",
         u8"bom dia :sol: :rosto risonho: até já", "bom dia &#x2600;&#xFE0F; &#x1F600; at\xE9 j\xE1"},
        {"a flag", u8"vai 🇧🇷 vai", u8"vai 🇧🇷 vai", u8"vai :bandeira: Brasil: vai", "vai &#x1F1E7;&#x1F1F7; vai"},
        {"a family joined by ZWJ", u8"olha 👨‍👩‍👧 ali", u8"olha 👨‍👩‍👧 ali",
         u8"olha :família: homem, mulher e menina: ali", "olha &#x1F468;&#x200D;&#x1F469;&#x200D;&#x1F467; ali"},
        {"a skin tone", u8"certo 👍🏽 sim", u8"certo 👍🏽 sim", u8"certo :polegar para cima: pele morena: sim",
         "certo &#x1F44D;&#x1F3FD; sim"},
        {"combining accents", u8"cafe\u0301 e na\u0303o", u8"café e não", u8"café e não", "caf\xE9 e n\xE3o"},
        {"CJK", u8"diga 你好 amigo", u8"diga 你好 amigo", u8"diga ?? amigo", "diga &#x4F60;&#x597D; amigo"},
        {"right-to-left text", u8"paz שלום paz", u8"paz שלום paz", u8"paz ???? paz",
         "paz &#x5E9;&#x5DC;&#x5D5;&#x5DD; paz"},
        {"bidi overrides dropped", u8"abc\u202Efed\u202C e \u2067x\u2069 fim", u8"abcfed e x fim",
         u8"abcfed e x fim", "abcfed e x fim"},
    };
    return kCases;
}

TEST_F(UnicodeSession, EveryCharacterFromEachUtf8TransportToEveryReader) {
    for (const Case& c : cases()) {
        const std::string as_latin1 = latin1(utf8(c.as_latin1));
        const std::string as_utf8 = utf8(c.as_utf8);
        // The last word of each text is plain ASCII: every reader's tail.
        const std::string tail = as_utf8.substr(as_utf8.rfind(' ') + 1);

        struct Typist {
            const char* name;
            std::string nick;
            std::function<void()> type;
        } typists[] = {
            {"UTF-8 terminal", "bia", [&] { utf->send(utf8(c.typed) + "\r\n"); }},
            {"WebSocket", "davi", [&] { web->send(test::text_frame(utf8(c.typed))); }},
        };
        for (const Typist& t : typists) {
            SCOPED_TRACE(std::string(c.name) + " from the " + t.name);
            ts->advance(3);
            t.type();
            const Seen s = seen(tail, tail, tail);
            const std::string sep = ". ";
            EXPECT_EQ(s.latin1_terminal, " " + t.nick + sep + as_latin1 + "\r\n");
            EXPECT_EQ(s.utf8_terminal, " " + t.nick + sep + as_utf8 + "\r\n");
            EXPECT_EQ(s.quendil, frame(" " + t.nick + sep + as_latin1));
            EXPECT_TRUE(test::has(test::texts(s.websocket),
                                  "{\"c\":\"n\",\"t\":\" " + t.nick + sep + as_utf8 + "\",\"r\":\"0\"}"))
                << s.websocket;
            EXPECT_NE(s.frames.find(t.nick + sep + c.as_refs + "</font>"), std::string::npos) << s.frames;
            quiet();
        }
    }
}

TEST_F(UnicodeSession, TheFramesChatSendsReferencesThatArriveAsCharacters) {
    // A browser's ISO-8859-1 form writes what it cannot encode as references.
    ts->advance(3);
    post("usr=+&msg=oi+%26%23128512%3B+%26%23x1F1E7%3B%26%23x1F1F4%3B+%26%23127463%3B%26%23127479%3B+fim&msg2=Enviar");
    const Seen s = seen("fim", "fim", "fim");
    const std::string typed_as = utf8(u8" Eva. oi 😀 🇧🇴 🇧🇷 fim") + "\r\n";  // gtest quotes its arguments in Latin-1
    EXPECT_EQ(s.utf8_terminal, typed_as);
    EXPECT_EQ(s.latin1_terminal,
              latin1(utf8(u8" Eva. oi :rosto risonho: :bandeira: Bolívia: :bandeira: Brasil: fim") + "\r\n"));
    EXPECT_NE(s.frames.find("Eva. oi &#x1F600; &#x1F1E7;&#x1F1F4; &#x1F1E7;&#x1F1F7; fim</font>"), std::string::npos)
        << s.frames;
}

// A pseudo-random run of distinct emoji (the filters keep it whole).
std::string emoji_run(int count) {
    std::string out;
    unsigned seed = 7;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t code = 0x1F600 + (seed >> 16) % 0x40;
        out += static_cast<char>(0xF0);
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

TEST_F(UnicodeSession, TypedLinesAreCutAtTheirLimitInCharactersNeverInsideOne) {
    // 320 emoji typed: the line keeps 297 characters, as it would 297 letters.
    const std::string typed = emoji_run(320);
    ts->advance(3);
    web->send(test::text_frame(typed));
    const std::string got = utf->take_until(*ts, "\r\n", 5);
    EXPECT_EQ(got, " davi. " + typed.substr(0, 297 * 4) + "\r\n");
    quiet();

    // From a UTF-8 terminal the same, each flag (two code points) one
    // character of the 297: 300 flags of the Portuguese-speaking countries in
    // a pseudo-random order the repeat filters leave alone.
    struct Flag {
        std::u8string glyph, name;
    };
    const Flag kFlags[] = {{u8"🇧🇷", u8"Brasil"},     {u8"🇵🇹", u8"Portugal"},     {u8"🇦🇴", u8"Angola"},
                           {u8"🇲🇿", u8"Moçambique"}, {u8"🇨🇻", u8"Cabo Verde"},   {u8"🇬🇼", u8"Guiné-Bissau"},
                           {u8"🇸🇹", u8"São Tomé e Príncipe"}, {u8"🇹🇱", u8"Timor-Leste"}};
    std::vector<const Flag*> order;
    unsigned seed = 11;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        order.push_back(&kFlags[(seed >> 16) % 8]);
    }
    std::string typed_flags;
    for (const Flag* f : order) typed_flags += utf8(f->glyph);
    ts->advance(3);
    utf->send("x " + typed_flags + "\r\n");

    // The UTF-8 reader gets 295 flags; the Latin-1 reader the names of as
    // many whole flags as a line of 997 bytes holds.
    std::string utf8_flags;
    std::string names = " bia. x ";
    bool full = false;
    for (int i = 0; i < 295; ++i) {
        utf8_flags += utf8(order[static_cast<std::size_t>(i)]->glyph);
        const std::string name = latin1(":bandeira: " + utf8(order[static_cast<std::size_t>(i)]->name) + ":");
        if (full || names.size() + name.size() > 997) {
            full = true;
            continue;
        }
        names += name;
    }
    EXPECT_EQ(utf->take_until(*ts, "\r\n", 5), " bia. x " + utf8_flags + "\r\n");
    EXPECT_EQ(lat->take_until(*ts, "\r\n", 5), names + "\r\n");
}

TEST_F(UnicodeSession, QuendilFramesCutNextToAnEmojiKeepItsNameReadable) {
    // The frame's width counts what the reader hears: the emoji's name.
    const std::string text = "a fila do banco anda devagar hoje, muito devagar mesmo, acho que vou embora ";
    ts->advance(3);
    utf->send(text + utf8(u8"😀 fim") + "\r\n");
    const std::string got = take_frames(*ts, *qu, "fim");
    const std::vector<std::string> parts = frame_texts(got);
    ASSERT_GE(parts.size(), 2u) << test::printable(got);
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        EXPECT_LE(parts[i].size(), 79u) << parts[i];
        joined += i == 0 ? parts[i] : parts[i].substr(2);  // continuations open with " /"
        if (i > 0) EXPECT_TRUE(parts[i].starts_with(" /")) << parts[i];
    }
    EXPECT_EQ(joined, " bia. " + text + ":rosto risonho: fim");
}

TEST_F(UnicodeSession, RepeatsOfAnEmojiAreShortenedLikeRepeatsOfALetter) {
    ts->advance(3);
    utf->send(utf8(u8"😀😀😀😀😀😀😀😀😀 e aaaaaaaaa") + "\r\n");
    const std::string shortened = utf8(u8" bia. 😀😀😀😀😀😀 e aaaaaa") + "\r\n";
    EXPECT_EQ(utf->take_until(*ts, "\r\n", 5), shortened);
}

TEST_F(UnicodeSession, ANicknameKeepsItsLatin1Letters) {
    auto c = test::telnet_at_prompt(*ts);
    type(*c, "/modo+u", "\r\n");
    const std::string answer = type(*c, utf8(u8"ana😀"), "\r\n");
    EXPECT_EQ(answer.find("Entra"), std::string::npos) << answer;
    EXPECT_EQ(ts->srv().user_count(), 6u);
}

}  // namespace
}  // namespace tarvo
