// The inside form of text beyond Latin-1, its renderings and the helpers
// that count and cut it. Inputs are UTF-8 written as byte escapes: this file
// is compiled to ISO-8859-1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <utf8proc.h>

#include "net/charset.h"
#include "net/unicode.h"

namespace tarvo {
namespace {

// A token written out by hand from the UTF-8 of its cluster, so the tests
// pin the format rather than reuse the code under test.
std::string tok(std::string_view utf8) {
    // Every token opens with the byte 0x80 and closes with 0x81. Between them, each UTF-8 byte of
    // the cluster becomes two bytes of the form 0x90 | nibble, high nibble first, so every inner
    // byte falls in 0x90..0x9F. For example, 0xF0 becomes 0x9F 0x90.
    std::string out = "\x80";
    for (char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        out.push_back(static_cast<char>(0x90 | (b >> 4)));
        out.push_back(static_cast<char>(0x90 | (b & 0x0F)));
    }
    return out + "\x81";
}

// Concatenates piece the given number of times. A count of zero or less gives an empty string,
// which no case here relies on.
std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

#define GRIN "\xF0\x9F\x98\x80"                                 // U+1F600
#define FLAG_BR "\xF0\x9F\x87\xA7\xF0\x9F\x87\xB7"              // U+1F1E7 U+1F1F7
#define RI_A "\xF0\x9F\x87\xA6"                                 // U+1F1E6
#define ZWJ "\xE2\x80\x8D"
// Three emoji joined by two ZWJs: the whole sequence is one cluster and so one token.
#define FAMILY "\xF0\x9F\x91\xA8" ZWJ "\xF0\x9F\x91\xA9" ZWJ "\xF0\x9F\x91\xA7"
#define THUMB "\xF0\x9F\x91\x8D"                                // U+1F44D
#define TONE4 "\xF0\x9F\x8F\xBD"                                // U+1F3FD
#define VS16 "\xEF\xB8\x8F"
#define VS15 "\xEF\xB8\x8E"
#define SUN "\xE2\x98\x80"                                      // U+2600
#define KEYCAP "\xE2\x83\xA3"                                   // U+20E3
#define ACUTE "\xCC\x81"                                        // U+0301
#define TILDE "\xCC\x83"                                        // U+0303
#define CIRCUMFLEX "\xCC\x82"                                   // U+0302
#define CIRCLE "\xE2\x83\x9D"                                   // U+20DD, enclosing
#define TECHNOLOGIST "\xF0\x9F\x91\xA8" ZWJ "\xF0\x9F\x92\xBB"  // U+1F468 ZWJ U+1F4BB
// A flag base followed by six four-byte tag characters, 28 bytes in all. It is read as a single
// cluster.
#define ENGLAND "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE\xF3\xA0\x81\xA7\xF3\xA0\x81\xBF"

TEST(UnicodeToken, FormatIsPinned) {
    // The literal is GRIN's four bytes split by nibble: F0 gives 9F 90, 9F gives 99 9F, 98 gives
    // 99 98 and 80 gives 98 90. The whole is framed by 80 and 81, so make_token and tok agree byte
    // for byte.
    EXPECT_EQ(make_token(GRIN), "\x80\x9F\x90\x99\x9F\x99\x98\x98\x90\x81");
    EXPECT_EQ(tok(GRIN), make_token(GRIN));
}

TEST(UnicodeInside, FromUtf8) {
    struct Case {
        const char* what;
        std::string utf8;
        std::string inside;
    } cases[] = {
        {"ascii", "ola, tudo bem?", "ola, tudo bem?"},
        {"latin-1 letters", "Jo\xC3\xA3o e Mar\xC3\xADlia", "Jo\xE3o e Mar\xEDlia"},
        {"nfc to a latin-1 letter", "cafe" ACUTE, "caf\xE9"},
        {"nfc in upper case", "A" TILDE "O", "\xC3O"},
        {"emoji", "oi " GRIN "!", "oi " + tok(GRIN) + "!"},
        {"two emoji are two characters", GRIN GRIN, tok(GRIN) + tok(GRIN)},
        {"flag", FLAG_BR, tok(FLAG_BR)},
        {"flags pair regional indicators", FLAG_BR RI_A, tok(FLAG_BR) + tok(RI_A)},
        {"subdivision flag with tags", ENGLAND, tok(ENGLAND)},
        {"zwj family", FAMILY, tok(FAMILY)},
        {"zwj profession", TECHNOLOGIST "x", tok(TECHNOLOGIST) + "x"},
        {"skin tone", THUMB TONE4, tok(THUMB TONE4)},
        {"keycap", "1" VS16 KEYCAP, tok("1" VS16 KEYCAP)},
        {"variation selectors kept", SUN VS16 SUN VS15, tok(SUN VS16) + tok(SUN VS15)},
        {"latin-1 symbol with emoji presentation", "\xC2\xA9" VS16, tok("\xC2\xA9" VS16)},
        {"accent without precomposed form", "q" TILDE "a", tok("q" TILDE) + "a"},
        {"nfc beyond latin-1", "s" ACUTE, tok("\xC5\x9B")},
        {"two accents composed", "e" CIRCUMFLEX ACUTE, tok("\xE1\xBA\xBF")},
        {"latin-1 letter under an extra accent", "\xC3\xA9" CIRCUMFLEX, tok("\xC3\xA9" CIRCUMFLEX)},
        {"hangul jamo composed", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", tok("\xEA\xB0\x81")},
        {"cjk", "\xE4\xB8\xAD\xE6\x96\x87", tok("\xE4\xB8\xAD") + tok("\xE6\x96\x87")},
        {"hebrew", "\xD7\xA9\xD7\x9C", tok("\xD7\xA9") + tok("\xD7\x9C")},
        {"arabic", "\xD8\xB3\xD9\x84", tok("\xD8\xB3") + tok("\xD9\x84")},
        {"right-to-left mark kept", "\xE2\x80\x8F" "a", tok("\xE2\x80\x8F") + "a"},
        {"c0 controls and del kept", "a\tb\x01\x1B[m\x7F", "a\tb\x01\x1B[m\x7F"},
        {"cr lf stays two bytes", "a\r\nb" GRIN "\r\n", "a\r\nb" + tok(GRIN) + "\r\n"},
        {"nul kept", std::string("a\0" GRIN, 6), std::string("a\0", 2) + tok(GRIN)},
        {"c1 control dropped", "a\xC2\x85" "b\xC2\x9B" "c", "abc"},
        {"byte order mark dropped", "\xEF\xBB\xBFola", "ola"},
        {"zero width space and word joiner dropped", "pa\xE2\x80\x8Blav\xE2\x81\xA0ra", "palavra"},
        {"dropped character between letter and accent", "e\xEF\xBB\xBF" ACUTE, "\xE9"},
        {"line and paragraph separators are blanks", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a b c"},
        {"zero width non-joiner kept", "a\xE2\x80\x8C" "b", tok("a\xE2\x80\x8C") + "b"},
        // Not UTF-8: the bytes as the Latin-1 characters they are.
        {"latin-1 terminal", "Jo\xE3o \xE9 \xF3timo", "Jo\xE3o \xE9 \xF3timo"},
        {"latin-1 beside utf-8", "\xE9 \xC3\xA9 " GRIN, "\xE9 \xE9 " + tok(GRIN)},
        {"truncated sequence", "\xF0\x9F\x98", "\xF0~"},
        {"truncated sequence before text", "\xE2\x82x", "\xE2'x"},
        {"overlong form", "\xC0\xAF\xE0\x80\xAF", "\xC0\xAF\xE0" "EUR\xAF"},
        {"surrogate", "\xED\xA0\x80", "\xED\xA0" "EUR"},
        {"beyond u+10ffff", "\xF4\x90\x80\x80", "\xF4" "EUREUR"},
        {"ff and fe", "\xFF\xFE", "\xFF\xFE"},
        // A C1 byte is what a Windows terminal sends for its punctuation.
        {"stray c1 bytes", "\x93ol\xE1\x94 \x85 \x81\x8D", "\"ol\xE1\" ... "},
        {"bytes that look like a token", "\x80\x94\x91\x81", "EUR\"'"},
    };
    // Each row passes through internal_from_utf8 alone, and the row's name is streamed so a
    // failure tells which case broke. Valid UTF-8 that is not Latin-1 becomes tokens, while
    // ill-formed sequences are kept as the Latin-1 bytes they are.
    for (const auto& c : cases) EXPECT_EQ(internal_from_utf8(c.utf8), c.inside) << c.what;
}

TEST(UnicodeInside, BidiControlsDropped) {
    // Embeddings, overrides and isolates: typed, inside an emoji, and as references.
    struct Case {
        const char* utf8;
        const char* reference;
    } cases[] = {
        {"\xE2\x80\xAA", "&#x202A;"}, {"\xE2\x80\xAB", "&#8235;"},  {"\xE2\x80\xAC", "&#x202c;"},
        {"\xE2\x80\xAD", "&#8237;"},  {"\xE2\x80\xAE", "&#x202E;"}, {"\xE2\x81\xA6", "&#8294;"},
        {"\xE2\x81\xA7", "&#x2067;"}, {"\xE2\x81\xA8", "&#8296;"},  {"\xE2\x81\xA9", "&#x2069;"},
    };
    for (const auto& c : cases) {
        // The control character vanishes and leaves nothing between the prefix and the following
        // text.
        EXPECT_EQ(internal_from_utf8(std::string("<ana> ") + c.utf8 + "oi"), "<ana> oi") << c.reference;
        // With the control dropped, the accent that followed it still joins the emoji's cluster,
        // so one token holds GRIN plus ACUTE.
        EXPECT_EQ(internal_from_utf8(std::string(GRIN) + c.utf8 + ACUTE), tok(GRIN ACUTE)) << c.reference;
        // The same characters written as numeric references, hex in either case or decimal, are
        // dropped by the Latin-1 reader too.
        EXPECT_EQ(internal_from_latin1_refs(std::string("a") + c.reference + "b"), "ab") << c.reference;
    }
}

TEST(UnicodeInside, ClusterCutAtItsCap) {
    struct Case {
        const char* what;
        std::string utf8;
        std::string kept;
    } cases[] = {
        // 2 + 31 * 2 = 64 bytes: the accent that composed counts once.
        {"two-byte marks", "a" + repeat(ACUTE, 40) + "b", tok("\xC3\xA1" + repeat(ACUTE, 31)) + "b"},
        {"three-byte marks fill it", "a" + repeat(CIRCLE, 22), tok("a" + repeat(CIRCLE, 21))},
        {"cut before a mark that would cross it", GRIN + repeat(CIRCLE, 21) + "z", tok(GRIN + repeat(CIRCLE, 20)) + "z"},
        {"exactly the cap", GRIN + repeat(CIRCLE, 20), tok(GRIN + repeat(CIRCLE, 20))},
    };
    // Clusters are capped at 64 bytes, and marks that would cross the cap are dropped while the
    // next base still follows. "a" plus 21 circles is 1 + 63 = 64 bytes; a 22nd circle would make
    // 67. GRIN plus 20 circles is 4 + 60 = 64, so the 21st circle is cut and "z" comes right after
    // the token.
    for (const auto& c : cases) EXPECT_EQ(internal_from_utf8(c.utf8), c.kept) << c.what;
}

TEST(UnicodeInside, FromLatin1WithReferences) {
    struct Case {
        const char* what;
        std::string latin1;
        std::string inside;
    } cases[] = {
        {"plain latin-1", "Jo\xE3o & Maria; 1 < 2", "Jo\xE3o & Maria; 1 < 2"},
        {"decimal", "oi &#128512;!", "oi " + tok(GRIN) + "!"},
        {"hex", "&#x1F600;&#X1f600;", tok(GRIN) + tok(GRIN)},
        {"leading zeros", "&#x0001F600;&#00128512;", tok(GRIN) + tok(GRIN)},
        {"flag from two references", "&#127463;&#127479;", tok(FLAG_BR)},
        {"emoji with its selector", "&#9728;&#65039;", tok(SUN VS16)},
        {"accent joins the latin-1 letter", "cafe&#769;", "caf\xE9"},
        {"accent on a letter without precomposed form", "q&#771;", tok("q" TILDE)},
        {"zwj family", "&#128104;&#8205;&#128105;&#8205;&#128103;", tok(FAMILY)},
        {"keycap", "1&#65039;&#8419;", tok("1" VS16 KEYCAP)},
        {"override dropped", "a&#8238;b", "ab"},
        {"reference to latin-1 stays", "&#233;&#xE9;&#65;", "&#233;&#xE9;&#65;"},
        {"no semicolon", "&#128512 &#x1F600", "&#128512 &#x1F600"},
        {"no digits", "&#; &#x; &#xG;", "&#; &#x; &#xG;"},
        {"surrogate", "&#xD800;&#55296;", "&#xD800;&#55296;"},
        {"beyond u+10ffff", "&#x110000;&#99999999999999999999;", "&#x110000;&#99999999999999999999;"},
        {"named reference", "&amp;&eacute;", "&amp;&eacute;"},
        {"cut short", "&#12851", "&#12851"},
        {"around latin-1", "\xE9&#128512;\xE9", "\xE9" + tok(GRIN) + "\xE9"},
        {"c1 bytes stay", "\x93&#128512;\x80", "\x93" + tok(GRIN) + "\x80"},
        {"a token stays", tok(FLAG_BR) + "&#127479;", tok(FLAG_BR) + tok("\xF0\x9F\x87\xB7")},
    };
    // Numeric references beyond Latin-1 become tokens and join into clusters with their
    // neighbours. References to Latin-1 values, surrogates, out-of-range values, names, or ones
    // without a semicolon are left as literal text.
    for (const auto& c : cases) EXPECT_EQ(internal_from_latin1_refs(c.latin1), c.inside) << c.what;
}

TEST(UnicodeInside, Utf8RoundTripIsNfcLessDroppedCharacters) {
    // Every input is valid UTF-8 with nothing that gets dropped, so its NFC form is exactly what
    // rendering should give back.
    const std::string inputs[] = {
        "ol\xC3\xA1",
        "cafe" ACUTE " com a" TILDE "o",
        "oi " GRIN " " FLAG_BR RI_A " " FAMILY " " THUMB TONE4 " 1" VS16 KEYCAP,
        SUN VS15 SUN VS16 "\xC2\xA9" VS16,
        "q" TILDE "e" CIRCUMFLEX ACUTE "s" ACUTE,
        "\xE4\xB8\xAD\xE6\x96\x87 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
        "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8",
        ENGLAND TECHNOLOGIST,
        "\xC3\xBF\xC2\xA0\xC2\xAD-\xE2\x80\x94\xE2\x80\x9C\xE2\x80\x9D\xE2\x82\xAC",
        "a\r\nb\tc",
    };
    for (const std::string& input : inputs) {
        // utf8proc_NFC returns a newly allocated buffer that the caller must release with free.
        // That is why it is copied into want and freed right away.
        char* nfc = reinterpret_cast<char*>(utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(input.c_str())));
        ASSERT_NE(nfc, nullptr);
        const std::string want(nfc);
        std::free(nfc);
        const std::string inside = internal_from_utf8(input);
        // Rendering the inside form gives NFC, and reading that rendering again yields the same
        // inside form. After one conversion, the text is a fixed point.
        EXPECT_EQ(render_utf8(inside), want) << input;
        EXPECT_EQ(internal_from_utf8(render_utf8(inside)), inside) << input;
    }
    // With characters that are dropped, or become a blank.
    EXPECT_EQ(render_utf8(internal_from_utf8("\xEF\xBB\xBF" "a\xE2\x80\xAE" GRIN "\xC2\x85\xE2\x80\xA8" "b")),
              "a" GRIN " b");
}

TEST(UnicodeRender, EachReader) {
    struct Case {
        const char* what;
        std::string inside;
        std::string utf8;
        std::string latin1;
        std::string html;
    } cases[] = {
        {"latin-1", "Jo\xE3o & <b>", "Jo\xC3\xA3o & <b>", "Jo\xE3o & <b>", "Jo\xE3o & <b>"},
        {"emoji", "oi " + tok(GRIN), "oi " GRIN, "oi :rosto risonho:", "oi &#x1F600;"},
        {"emoji with selector", tok(SUN VS16), SUN VS16, ":sol:", "&#x2600;&#xFE0F;"},
        {"emoji without selector", tok(SUN), SUN, ":sol:", "&#x2600;"},
        {"flag", tok(FLAG_BR), FLAG_BR, ":bandeira: Brasil:", "&#x1F1E7;&#x1F1F7;"},
        {"skin tone", tok(THUMB TONE4), THUMB TONE4, ":polegar para cima: pele morena:", "&#x1F44D;&#x1F3FD;"},
        {"zwj family", tok(FAMILY), FAMILY, ":fam\xEDlia: homem, mulher e menina:",
         "&#x1F468;&#x200D;&#x1F469;&#x200D;&#x1F467;"},
        {"keycap", tok("1" VS16 KEYCAP), "1" VS16 KEYCAP, ":tecla: 1:", "&#x31;&#xFE0F;&#x20E3;"},
        {"subdivision flag", tok(ENGLAND), ENGLAND, ":bandeira: Inglaterra:",
         "&#x1F3F4;&#xE0067;&#xE0062;&#xE0065;&#xE006E;&#xE0067;&#xE007F;"},
        {"name with curly quotes", tok("\xF0\x9F\x99\x85"), "\xF0\x9F\x99\x85",
         ":pessoa fazendo gesto de \"n\xE3o\":", "&#x1F645;"},
        {"sequence newer than the names", tok(THUMB ZWJ GRIN), THUMB ZWJ GRIN, ":polegar para cima:",
         "&#x1F44D;&#x200D;&#x1F600;"},
        {"typographic punctuation", tok("\xE2\x80\x9C") + "x" + tok("\xE2\x80\x9D") + tok("\xE2\x80\x94") + tok("\xE2\x80\xA6"),
         "\xE2\x80\x9Cx\xE2\x80\x9D\xE2\x80\x94\xE2\x80\xA6", "\"x\"-...", "&#x201C;x&#x201D;&#x2014;&#x2026;"},
        {"euro", "5 " + tok("\xE2\x82\xAC"), "5 \xE2\x82\xAC", "5 EUR", "5 &#x20AC;"},
        {"accent without precomposed form", tok("q" TILDE) + "a", "q" TILDE "a", "qa", "&#x71;&#x303;a"},
        {"latin-1 letter under an extra accent", tok("\xC3\xA9" CIRCUMFLEX), "\xC3\xA9" CIRCUMFLEX, "\xE9",
         "&#xE9;&#x302;"},
        {"letter beyond latin-1 with an accent", tok("\xC5\x9B"), "\xC5\x9B", "s", "&#x15B;"},
        {"accent kept where latin-1 has it", tok("\xE1\xBA\xBF"), "\xE1\xBA\xBF", "\xEA", "&#x1EBF;"},
        {"letter without a latin-1 base", tok("\xC5\x82"), "\xC5\x82", "?", "&#x142;"},
        {"cjk", tok("\xE4\xB8\xAD") + tok("\xE6\x96\x87"), "\xE4\xB8\xAD\xE6\x96\x87", "??", "&#x4E2D;&#x6587;"},
        {"hebrew", tok("\xD7\xA9") + " " + tok("\xD7\x9C"), "\xD7\xA9 \xD7\x9C", "? ?", "&#x5E9; &#x5DC;"},
        {"one question mark per cluster", tok("\xE0\xA4\x95\xE0\xA4\xBF"), "\xE0\xA4\x95\xE0\xA4\xBF", "?",
         "&#x915;&#x93F;"},
        {"stray c1 bytes", "\x80x\x93\x81", "\xC2\x80x\xC2\x93\xC2\x81", "\x80x\x93\x81", "\x80x\x93\x81"},
        {"malformed token", "\x80\x94\x91\x94\x81", "\xC2\x80\xC2\x94\xC2\x91\xC2\x94\xC2\x81",
         "\x80\x94\x91\x94\x81", "\x80\x94\x91\x94\x81"},
        {"stray open before a token", "\x80" + tok(GRIN), "\xC2\x80" GRIN, "\x80:rosto risonho:", "\x80&#x1F600;"},
    };
    // Each inside form is checked against three readers. UTF-8 writes the cluster back out.
    // Latin-1 gives an emoji its annotation name between colons, folds accents to a Latin-1 base,
    // and writes one '?' per unknown cluster. HTML writes one hex reference per code point. Stray
    // bytes become two-byte UTF-8 in the first reader and pass through unchanged in the other two.
    for (const auto& c : cases) {
        EXPECT_EQ(render_utf8(c.inside), c.utf8) << c.what;
        EXPECT_EQ(render_latin1(c.inside), c.latin1) << c.what;
        EXPECT_EQ(render_html_refs(c.inside), c.html) << c.what;
    }
}

// Bytes that resemble a token but could never come from typed text go out
// as the stray bytes they are: no line end, control or override reaches a
// UTF-8 reader through them.
TEST(UnicodeRender, ForgedTokensAreStrayBytes) {
    // The last entry is a well-formed frame around a 67-byte cluster, three bytes over the 64-byte
    // cap, so it is not a valid token.
    const std::string forged[] = {
        "\x80\x90\x9A\x81",                    // line feed
        "\x80\x90\x9D\x90\x9A\x81",            // CR LF
        "\x80\x97\x9F\x81",                    // DEL
        "\x80\x9E\x92\x98\x90\x9A\x9E\x81",    // U+202E
        "\x80\x9C\x92\x98\x95\x81",            // U+0085
        "\x80\x9F\x9F\x81",                    // 0xFF, not UTF-8
        "\x80\x9C\x90\x9A\x9F\x81",            // overlong '/'
        "\x80\x81",                            // empty
        "\x80\x94\x81",                        // odd number of nibbles
        tok("a" + repeat(CIRCLE, 22)),         // beyond the cap
    };
    for (const std::string& f : forged) {
        // A forged frame counts as one character per byte, reports no tokens, and renders exactly
        // as if the text were plain Latin-1.
        EXPECT_EQ(char_count(f), f.size()) << f;
        EXPECT_FALSE(holds_tokens(f)) << f;
        EXPECT_EQ(render_utf8(f), latin1_to_utf8(f)) << f;
        EXPECT_EQ(render_latin1(f), f) << f;
    }
}

// Texts given as their characters; every count and cut is checked against
// the boundaries between them.
TEST(UnicodeChars, CountAndCutAtCharacters) {
    // Each vector lists one text's characters in order. Single bytes include stray frame bytes,
    // and multi-byte entries are only real tokens.
    const std::vector<std::string> texts[] = {
        {},
        {"a", "b", "c"},
        {"\xE9", "\xA0", "\xFF", "x"},
        {tok(GRIN)},
        {"o", "i", " ", tok(GRIN), tok(FLAG_BR), "!", tok(FAMILY)},
        {tok(GRIN + repeat(CIRCLE, 20)), "z"},
        {"\x80", tok(GRIN), "\x81"},
        {"\x93", "\x80", "\x94", "\x91", "\x94", "\x81", tok(SUN)},
        {"\x80", "\x81", "\x80", "\x90", "\x9A", "\x81", "a"},
        {"\x80", "\x94", "\x91"},
        {tok("\xE4\xB8\xAD"), "\xE9", tok("\xD7\xA9")},
    };
    for (const auto& chars : texts) {
        std::string text;
        // bounds begins at 0 and gains the running length after each piece. It holds chars.size()
        // + 1 ascending offsets, and the last is text.size().
        std::vector<std::size_t> bounds{0};
        for (const std::string& c : chars) {
            text += c;
            bounds.push_back(text.size());
        }
        SCOPED_TRACE(render_utf8(text));
        EXPECT_EQ(char_count(text), chars.size());
        // Only tokens span more than one byte in these texts, so holds_tokens must be true exactly
        // when some piece is longer than one byte.
        EXPECT_EQ(holds_tokens(text), std::any_of(chars.begin(), chars.end(), [](const std::string& c) {
                      return c.size() > 1;
                  }));
        // n runs two past the character count to show that chars_prefix clamps at the end of the
        // text, returning bounds[min(n, count)].
        for (std::size_t n = 0; n <= chars.size() + 2; ++n)
            EXPECT_EQ(chars_prefix(text, n), bounds[std::min(n, chars.size())]) << n;
        for (std::size_t i = 0; i < chars.size(); ++i) {
            EXPECT_EQ(char_size(text, bounds[i]), chars[i].size()) << i;
            // char_utf8 reads only the first character of the remaining text, so it must equal
            // that single piece rendered.
            EXPECT_EQ(char_utf8(std::string_view(text).substr(bounds[i])), render_utf8(chars[i])) << i;
        }
        // At the very end of the text there is no character left, so its size is zero.
        EXPECT_EQ(char_size(text, text.size()), 0u);
        for (std::size_t bytes = 0; bytes <= text.size() + 2; ++bytes) {
            std::size_t want = 0;
            // Because bounds ascend, the last b not beyond bytes is the floor. For the ten-byte
            // tok(GRIN), bounds are 0 and 10, so a cut at 4 bytes floors to 0.
            for (std::size_t b : bounds)
                if (b <= bytes) want = b;
            EXPECT_EQ(char_floor(text, bytes), want) << bytes;
        }
    }
}

TEST(UnicodeToken, MakeAndRead) {
    struct Case {
        const char* what;
        std::string cluster;
        std::string made;
        std::string read;  // char_utf8 of what was made
    } cases[] = {
        {"emoji", GRIN, tok(GRIN), GRIN},
        {"zwj family", FAMILY, tok(FAMILY), FAMILY},
        {"latin-1 letter is its byte", "\xC3\xA9", "\xE9", "\xC3\xA9"},
        {"ascii", "a", "a", "a"},
        {"cut at a code point boundary", GRIN + repeat(CIRCLE, 21), tok(GRIN + repeat(CIRCLE, 20)),
         GRIN + repeat(CIRCLE, 20)},
        {"cr lf is no cluster", "\r\n", "\r\n", "\r"},
        {"control is no token", "\xC2\x85", "", ""},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_token(c.cluster), c.made) << c.what;
        // An "x" is appended so char_utf8 stops after the first character. When make_token gives
        // nothing, as for a control or empty input, that first character is the x.
        EXPECT_EQ(char_utf8(c.made + "x"), c.read.empty() ? "x" : c.read) << c.what;
    }
    // An open byte with an unfinished frame is read as the single stray byte 0x80, written as
    // two-byte UTF-8.
    EXPECT_EQ(char_utf8("\x80\x94"), "\xC2\x80");
}

TEST(UnicodeNames, FromTheCldrAnnotations) {
    struct Case {
        std::string sequence;
        std::string name;
    } cases[] = {
        {GRIN, "rosto risonho"},
        {SUN VS16, "sol"},
        {SUN, "sol"},
        {SUN VS15, "sol"},
        {FLAG_BR, "bandeira: Brasil"},
        {THUMB TONE4, "polegar para cima: pele morena"},
        {FAMILY, "fam\xEDlia: homem, mulher e menina"},
        {"1" VS16 KEYCAP, "tecla: 1"},
        {"#" KEYCAP, "tecla: #"},
        {TECHNOLOGIST, "tecn\xF3logo"},
        {ENGLAND, "bandeira: Inglaterra"},
        {"\xE2\x9D\xA4" VS16, "cora\xE7\xE3o vermelho"},
        {"\xF0\x9F\x99\x85", "pessoa fazendo gesto de \"n\xE3o\""},
        {"\xE4\xB8\xAD", ""},
        {RI_A, ""},
        {GRIN GRIN, ""},
        {VS16, ""},
        {"", ""},
    };
    // Names come from Portuguese annotations, and presentation selectors do not change them, as
    // the three SUN rows show. Non-emoji, a lone regional indicator, two emoji, a bare selector
    // and empty input get no name. The sequence is shown as HTML references so a failure log stays
    // readable.
    for (const auto& c : cases) EXPECT_EQ(emoji_name(c.sequence), c.name) << render_html_refs(make_token(c.sequence));
}

}  // namespace
}  // namespace tarvo
