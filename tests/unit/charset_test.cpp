// The charset edge: UTF-8 typed bytes to ISO-8859-1 at every split point a
// socket may cause, ISO-8859-1 output to UTF-8, and the detection of a UTF-8
// terminal. UTF-8 bytes are written as escapes (the compiler keeps those as
// they are); plain literals are ISO-8859-1.
#include <gtest/gtest.h>

#include <string>

#include "net/charset.h"

namespace tarvo {
namespace {

struct DecodeCase {
    const char* name;
    std::string input;
    std::string expected;
};

const DecodeCase kDecodeCases[] = {
    {"empty", "", ""},
    {"ascii and line ends untouched", "ola, tudo bem?\r\n", "ola, tudo bem?\r\n"},
    {"two-byte letters", "Jo\xc3\xa3o", "João"},
    {"capitals and cedilla", "\xc3\x87" "\xc3\x83" "O", "ÇÃO"},
    {"edges of Latin-1", "\xc2\xa0" "\xc3\xbf" "\xc2\x80", "\xa0\xff"},  // a C1 control is dropped
    {"twelve accented letters", "\xc3\x81\xc3\x89\xc3\x8d\xc3\x93\xc3\x9a\xc3\x87\xc3\x83\xc3\x95\xc3\x82\xc3\x8a\xc3\x94\xc3\x80",
     "ÁÉÍÓÚÇÃÕÂÊÔÀ"},
    {"outside Latin-1: two bytes", "a\xc4\x80" "b", "a?b"},
    {"outside Latin-1: euro sign", "5\xe2\x82\xac", "5EUR"},
    {"outside Latin-1: four bytes", "\xf0\x9f\x98\x80!", "?!"},
    {"replacement character", "\xef\xbf\xbd", "?"},
    {"Latin-1 text passes whole", "Você está na sala 0, Recepção", "Você está na sala 0, Recepção"},
    {"lead byte at the end", "Jo\xe3", "Jo\xe3"},
    {"lone continuation bytes", "\xa3\x80\xbf", "\xa3\x80\xbf"},
    {"overlong two bytes", "\xc0\xaf\xc1\xbf", "\xc0\xaf\xc1\xbf"},
    {"overlong three bytes", "\xe0\x80\xaf", "\xe0\x80\xaf"},
    {"overlong four bytes", "\xf0\x8f\xbf\xbf", "\xf0\x8f\xbf\xbf"},
    {"surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
    {"past U+10FFFF", "\xf4\x90\x80\x80\xf5\x80", "\xf4\x90\x80\x80\xf5\x80"},
    {"sequence broken by a letter", "\xe2\x82" "a", "\xe2\x82" "a"},
    {"sequence broken by a new lead", "\xe3\xc3\xa3", "\xe3\xe3"},
    {"four bytes cut short at the end", "\xf0\x9f\x98", "\xf0\x9f\x98"},
    {"Telnet option untouched", "\xff\xfb\x01\xff\xfd\x03", "\xff\xfb\x01\xff\xfd\x03"},
    {"lead byte before IAC", "\xc3\xff\xfd\x03", "\xc3\xff\xfd\x03"},
    {"subnegotiation untouched", "\xff\xfa\x18\x00xterm\xff\xf0", "\xff\xfa\x18\x00xterm\xff\xf0"},
    {"controls untouched", std::string("a\x1b[A\x08\x7f\x00\r\n", 10), std::string("a\x1b[A\x08\x7f\x00\r\n", 10)},
    {"control inside a sequence", "\xc3\r\xa3", "\xc3\r\xa3"},
    {"mixed UTF-8 and Latin-1", "\xc3\xa9 \xe9", "\xe9 \xe9"},
};

// One decoder across three reads cut at i and j, flushed at the end.
std::string decode_in_three(std::string_view in, std::size_t i, std::size_t j) {
    Utf8Decoder dec;
    std::string out;
    utf8_decode(dec, in.substr(0, i), out);
    utf8_decode(dec, in.substr(i, j - i), out);
    utf8_decode(dec, in.substr(j), out);
    out += utf8_decode_flush(dec).view();
    return out;
}

TEST(Charset, DecodesAtEverySplitPoint) {
    for (const auto& c : kDecodeCases) {
        EXPECT_EQ(utf8_line_to_latin1(c.input), c.expected) << c.name;
        for (std::size_t i = 0; i <= c.input.size(); ++i)
            for (std::size_t j = i; j <= c.input.size(); ++j)
                ASSERT_EQ(decode_in_three(c.input, i, j), c.expected) << c.name << " cut at " << i << ", " << j;
        Utf8Decoder dec;
        std::string bytewise;
        for (char ch : c.input) bytewise += utf8_decode_byte(dec, static_cast<unsigned char>(ch)).view();
        bytewise += utf8_decode_flush(dec).view();
        EXPECT_EQ(bytewise, c.expected) << c.name << " byte by byte";
    }
}

TEST(Charset, UnfinishedSequenceWaitsForTheNextRead) {
    Utf8Decoder dec;
    std::string out;
    utf8_decode(dec, "Jo\xc3", out);
    EXPECT_EQ(out, "Jo");  // nothing decided for the lead byte yet
    utf8_decode(dec, "\xa3o", out);
    EXPECT_EQ(out, "João");
    EXPECT_EQ(utf8_decode_flush(dec).size, 0);  // nothing left over

    utf8_decode(dec, "\xf0\x9f\x98", out);
    EXPECT_EQ(utf8_decode_flush(dec).view(), "\xf0\x9f\x98");
    out.clear();
    utf8_decode(dec, "\x80" "a", out);  // the flush cleared the state
    EXPECT_EQ(out, "\x80" "a");
}

TEST(Charset, EncodesLatin1ToUtf8) {
    const struct {
        std::string input, expected;
    } cases[] = {
        {"", ""},
        {"ola\r\n", "ola\r\n"},
        {"João", "Jo\xc3\xa3o"},
        {"Você está na sala 0, Recepção", "Voc\xc3\xaa est\xc3\xa1 na sala 0, Recep\xc3\xa7\xc3\xa3o"},
        {"\x80\xa0\xff", "\xc2\x80\xc2\xa0\xc3\xbf"},
    };
    for (const auto& c : cases) EXPECT_EQ(latin1_to_utf8(c.input), c.expected) << c.input;

    std::string appended = "> ";
    latin1_to_utf8("é", appended);
    EXPECT_EQ(appended, "> \xc3\xa9");
}

TEST(Charset, EveryLatin1ByteSurvivesTheRoundTrip) {
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string encoded = latin1_to_utf8(one);
        // C1 controls (U+0080-U+009F) are dropped where they enter.
        EXPECT_EQ(utf8_line_to_latin1(encoded), b >= 0x80 && b <= 0x9f ? "" : one) << b;
        EXPECT_EQ(holds_utf8_sequence(encoded), b >= 0x80) << b;
    }
}

TEST(Charset, DetectsWellFormedMultiByteSequences) {
    const struct {
        std::string line;
        bool expected;
    } cases[] = {
        {"", false},
        {"Joao", false},
        {"João", false},
        {"Jo\xc3\xa3o", true},
        {"tudo bem \xc3\xa9", true},
        {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true},
        {"\xc2\x80", true},
        {"\xe3 \xc3", false},            // lead bytes without their continuation
        {"\xe2\x82", false},             // cut short
        {"\xf0\x9f\x98", false},
        {"\xc0\xaf", false},             // overlong
        {"\xe0\x80\xaf", false},
        {"\xed\xa0\x80", false},         // surrogate
        {"\xf4\x90\x80\x80", false},     // past U+10FFFF
        {"\xa3\xa9", false},             // continuation bytes alone
        {"\xff\xfb\x01\xff\xfa\x18\x00\xff\xf0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(holds_utf8_sequence(c.line), c.expected) << c.line;
}

// What a Latin-1 terminal types: letters, digits, punctuation and accented
// letters in any pair. None of it switches the connection, and a connection
// set to UTF-8 still receives it unchanged.
TEST(Charset, Latin1TypingIsNeverTakenForUtf8) {
    std::string typed;
    for (int c = 0x20; c < 0x7F; ++c) typed += static_cast<char>(c);
    for (int c = 0xC0; c <= 0xFF; ++c) typed += static_cast<char>(c);
    for (char a : typed) {
        for (char b : typed) {
            const std::string line = std::string("x") + a + b + "y";
            ASSERT_FALSE(holds_utf8_sequence(line)) << line;
            ASSERT_EQ(utf8_line_to_latin1(line), line) << line;
        }
    }
}

}  // namespace
}  // namespace tarvo

namespace tarvo {
namespace {

// Typographic punctuation becomes plain text at the edge, from a Windows
// client's bytes or from UTF-8; every other C1 control and DEL goes.
TEST(CharsetInput, PunctuationBecomesPlainAndControlsAreDropped) {
    struct {
        const char* typed;  // Latin-1 bytes as they arrive
        const char* clean;
    } latin1_cases[] = {
        {"don\x92t", "don't"},
        {"\x93oi\x94 \x91x\x92", "\"oi\" 'x'"},
        {"a\x96" "b\x97" "c", "a-b-c"},
        {"espera\x85", "espera..."},
        {"\x80" "5", "EUR5"},
        {"\x95 item", "* item"},
        {"\x9b" "31mvermelho", ">31mvermelho"},  // CSI to a terminal, '>' to the Windows client that sent it
        {"a\x81\x8d\x8f\x90\x9d" "b", "ab"},
        {"x\x7fy", "xy"},
        {"olá ção ÿ", "olá ção ÿ"},
    };
    for (const auto& c : latin1_cases) EXPECT_EQ(plain_typed_line(c.typed), c.clean) << c.typed;

    struct {
        const char* utf8;
        const char* latin1;
    } utf8_cases[] = {
        {"don\xe2\x80\x99t", "don't"},
        {"\xe2\x80\x9cok\xe2\x80\x9d", "\"ok\""},
        {"a\xe2\x80\x93" "b\xe2\x80\x94" "c", "a-b-c"},
        {"fim\xe2\x80\xa6", "fim..."},
        {"\xe2\x82\xac" "10", "EUR10"},
        {"\xe2\x80\xa2 x", "* x"},
        {"a\xc2\x9b" "31m\xc2\x9d" "0;t\xc2\x9c" "b\xc2\x85" "c", "a31m0;tbc"},
        {"\xf0\x9f\x98\x80", "?"},
        {"ol\xc3\xa1", "olá"},
    };
    for (const auto& c : utf8_cases) EXPECT_EQ(utf8_line_to_latin1(c.utf8), c.latin1) << c.utf8;
}

TEST(CharsetInput, PrintableText) {
    EXPECT_TRUE(printable_latin1("ana@exemplo.br"));
    EXPECT_TRUE(printable_latin1("joão@ç.br"));
    EXPECT_FALSE(printable_latin1("a\x9b" "b@c"));
    EXPECT_FALSE(printable_latin1("a\x1b[31m@c"));
    EXPECT_FALSE(printable_latin1("a\x7f@c"));
}

}  // namespace
}  // namespace tarvo
