// Telnet line assembly with a charset: UTF-8 decoded where a typed byte is
// stored (so limits count characters), the switch on the first well-formed
// sequence, and a Latin-1 choice left alone; fed at every split point.
#include <gtest/gtest.h>

#include <string>

#include "conn/user_io.h"
#include "net/unicode.h"

namespace tarvo {
namespace {

struct Fed {
    std::vector<std::string> lines;
    bool utf8 = false;
};

// Feeds `input` in two chunks split at `at`.
Fed feed(const std::string& input, std::size_t at, CharsetChoice choice) {
    LineDecoder decoder;
    LineCharset cs{choice, decoder};
    LineBuffer line{};
    int line_len = 0;
    std::uint8_t esc = 0;
    Fed r;
    for (std::string pending : {input.substr(0, at), input.substr(at)}) {
        while (!pending.empty()) {
            LineStep s = telnet_step(line, line_len, esc, pending, false, &cs);
            pending.erase(0, s.consumed);
            if (s.complete) {
                const std::string_view raw(line.data(), static_cast<std::size_t>(line_len));
                r.lines.push_back(line_with_beyond(raw, decoder));
                line_len = 0;
            }
        }
    }
    r.utf8 = choice.utf8;
    return r;
}

CharsetChoice latin1_undecided() { return {}; }
CharsetChoice utf8_chosen() { return {true, true}; }
CharsetChoice latin1_chosen() { return {false, true}; }

TEST(TelnetCharset, EverySplitPoint) {
    struct Case {
        const char* name;
        std::string input;
        CharsetChoice start;
        std::vector<std::string> lines;
        bool utf8_after;
    } cases[] = {
        {"detected line is decoded whole", "a\xC3\xA1 \xC3\xA3o\r\nb\xC3\xA9\r\n", latin1_undecided(),
         {"a\xE1 \xE3o", "b\xE9"}, true},
        {"Latin-1 accents do not switch", "Jo\xE3o est\xE1\r\n", latin1_undecided(), {"Jo\xE3o est\xE1"}, false},
        {"switch mid-line keeps the Latin-1 prefix that shows no UTF-8", "\xE9t\xE9 \xC3\xA0\r\n", latin1_undecided(),
         {"\xE9t\xE9 \xE0"}, true},
        {"chosen Latin-1 stays raw", "\xC3\xA1\r\n", latin1_chosen(), {"\xC3\xA1"}, false},
        {"outside Latin-1: each character kept whole", "\xE2\x82\xAC \xF0\x9F\x98\x80!\r\n", utf8_chosen(),
         {make_token("\xE2\x82\xAC") + " " + make_token("\xF0\x9F\x98\x80") + "!"}, true},
        {"a flag, a skin tone and an accent typed apart are one character each",
         "\xF0\x9F\x87\xA7\xF0\x9F\x87\xB7 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD e\xCC\x81\r\n", utf8_chosen(),
         {make_token("\xF0\x9F\x87\xA7\xF0\x9F\x87\xB7") + " " + make_token("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD") + " \xE9"},
         true},
        {"erase takes a whole cluster", "ok \xF0\x9F\x87\xA7\xF0\x9F\x87\xB7\x7F!\r\n", utf8_chosen(), {"ok !"}, true},
        {"erase removes a whole character", "ab\xC3\xA3\x7F" "c\r\n", utf8_chosen(), {"abc"}, true},
        {"unfinished sequence stored as Latin-1 before the line end", "x\xC3\r\n", utf8_chosen(), {"x\xC3"}, true},
        {"Telnet option bytes never reach the decoder", "\xC3\xFF\xFB\x01\xA1\r\n", utf8_chosen(), {"\xE1"}, true},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= c.input.size(); ++at) {
            Fed f = feed(c.input, at, c.start);
            EXPECT_EQ(f.lines, c.lines) << c.name << " split at " << at;
            EXPECT_EQ(f.utf8, c.utf8_after) << c.name << " split at " << at;
        }
    }
}

TEST(TelnetCharset, LineStoreCountsCharactersNotBytes) {
    // 320 two-byte characters: the line keeps as many characters as a
    // Latin-1 line of 320 bytes would (315), not half of them.
    std::string typed;
    for (int i = 0; i < 320; ++i) typed += "\xC3\xA3";
    Fed f = feed(typed + "\r\n", 0, utf8_chosen());
    ASSERT_EQ(f.lines.size(), 1u);
    EXPECT_EQ(f.lines[0], std::string(315, '\xE3'));
    // Detected on the first character, the same.
    f = feed(typed + "\r\n", 7, latin1_undecided());
    EXPECT_EQ(f.lines[0], std::string(315, '\xE3'));
}

}  // namespace
}  // namespace tarvo
