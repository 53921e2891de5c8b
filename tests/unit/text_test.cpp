/*
 * Checks the text helpers: that source literals hold one byte per accented character, that
 * bounded_format formats printf-style within a byte limit, and the small cut and character tests.
 * Expected values are written as byte escapes so that they do not depend on how the file is
 * encoded.
 */
#include <gtest/gtest.h>

#include "core/text.h"

namespace tarvo {
namespace {

// Fails if the source is compiled with accented letters as multibyte sequences.
TEST(Text, LiteralsAreIso88591) {
    const std::string voce = "Você";
    ASSERT_EQ(voce.size(), 4u);
    EXPECT_EQ(voce, std::string("\x56\x6f\x63\xea"));
    EXPECT_EQ(std::string("ção"), std::string("\xe7\xe3o"));
}

// %d prints a uint8_t or a char as its number. Output is cut to size - 1 bytes even inside an
// argument, so sizes 0 and 1 both give the empty string.
TEST(Text, BoundedFormat) {
    const std::string name = "fulano";
    struct Case {
        std::string got, expected;
    } cases[] = {
        {bounded_format(100, "%d/%s/%c", 5, "ab", 'x'), "5/ab/x"},
        {bounded_format(100, "*.Usuário caiu: %s", name), "*.Usu\xe1rio caiu: fulano"},
        {bounded_format(100, "> Mude de sala após %d segundos", 12), "> Mude de sala ap\xf3s 12 segundos"},
        {bounded_format(100, "%d", -42), "-42"},
        {bounded_format(100, "%d %d", 0, 2147483647), "0 2147483647"},
        {bounded_format(100, "%d", std::uint8_t{200}), "200"},
        {bounded_format(100, "%d", 'A'), "65"},
        {bounded_format(100, "%c%c", 'a', 'b'), "ab"},
        {bounded_format(100, "100%%"), "100%"},
        {bounded_format(100, "%d%%", 5), "5%"},
        {bounded_format(100, "a%qb%xc"), "aqbxc"},    // unknown conversions: the character alone
        {bounded_format(100, "50%"), "50"},           // a lone final percent sign vanishes
        {bounded_format(100, "[%s]", ""), "[]"},
        {bounded_format(100, "%s", std::string_view("ab\xe9")), "ab\xe9"},
        // At most size - 1 bytes, cut anywhere, even inside an argument.
        {bounded_format(6, "%s", "abcdefgh"), "abcde"},
        {bounded_format(6, "ab%scd", "XYZ"), "abXYZ"},
        {bounded_format(4, "%d", 123456), "123"},
        {bounded_format(3, "%c%c%c", 'a', 'b', 'c'), "ab"},
        {bounded_format(4, "ab%%cd"), "ab%"},
        {bounded_format(1, "abc"), ""},
        {bounded_format(0, "abc"), ""},
        {bounded_format(61, "%s", std::string(80, 'n')), std::string(60, 'n')},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

// cut keeps at most n bytes. ascii_lower changes only A to Z. is_digit accepts only 0 to 9, so a
// high byte is rejected.
TEST(Text, CutAndCharacters) {
    EXPECT_EQ(cut("abcdef", 3), "abc");
    EXPECT_EQ(cut("ab", 3), "ab");
    EXPECT_EQ(cut("ab", 0), "");
    EXPECT_EQ(ascii_lower('Q'), 'q');
    EXPECT_EQ(ascii_lower('\xc3'), '\xc3');  // accented capitals are not ASCII
    EXPECT_EQ(ascii_lower('@'), '@');
    EXPECT_TRUE(is_digit('0'));
    EXPECT_TRUE(is_digit('9'));
    EXPECT_FALSE(is_digit('a'));
    EXPECT_FALSE(is_digit('\xb2'));
}

}  // namespace
}  // namespace tarvo
