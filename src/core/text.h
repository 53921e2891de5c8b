// Byte-string helpers shared by every module. Texts are ISO-8859-1 bytes in
// std::string, a character beyond Latin-1 kept whole as one token
// (net/unicode.h); they are cut, never rejected, at their documented sizes,
// which count characters.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace tarvo {

// Cuts `text` to at most `max` characters (a token is one, never split).
std::string cut(std::string_view text, std::size_t max);

// Argument of bounded_format: a number, a text or one character.
struct FormatArg {
    std::variant<long long, std::string_view, char> v;
    template <class T>
    FormatArg(const T& x) {
        if constexpr (std::is_same_v<T, char>) v = x;
        else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) v = static_cast<long long>(x);
        else v = std::string_view(x);
    }
};

std::string bounded_format_list(std::size_t size, std::string_view format,
                                std::initializer_list<FormatArg> args);

// The system's own small formatter: "%d", "%s", "%c" and "%%"; any other
// character after a percent sign is copied without it. Writes at most
// size - 1 characters (size 0 gives an empty text).
template <class... A>
std::string bounded_format(std::size_t size, std::string_view format, const A&... args) {
    return bounded_format_list(size, format, {FormatArg(args)...});
}

// A time left written as minutes and two-digit seconds: `format` takes
// "%d:%c%c" (whole minutes, tens and units of the seconds).
std::string format_minutes_seconds(std::size_t size, std::string_view format, int seconds);

// Lower-cases 'A'-'Z' only.
char ascii_lower(char c);
bool ascii_letter(char c);  // 'a'-'z' or 'A'-'Z'
// The text up to its first blank (all of it when it has none).
std::string_view first_word(std::string_view text);
// The text after its leading blanks.
std::string_view skip_blanks(std::string_view text);
// Equal but for the case of ASCII letters (header names, origins).
bool ci_equal(std::string_view a, std::string_view b);
bool is_digit(char c);
// The decimal number at the start of a text, the way the C library's atoi
// reads one: blanks, a sign, then digits up to the first other character;
// no digits reads as 0. A number beyond every limit the server checks stops
// growing there instead of wrapping.
long leading_number(std::string_view text);

}  // namespace tarvo
