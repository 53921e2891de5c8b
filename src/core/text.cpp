/*
 * Byte-string helpers: a character-aware cut, a saturating atoi-style number reader, ASCII case
 * helpers and a small printf-like formatter. The formatter walks the format once, taking arguments
 * in order. It counts characters with chars_prefix and char_count, so a multi-byte token counts as
 * one character and is never split.
 */
#include "core/text.h"

#include <climits>

#include "net/unicode.h"

namespace tarvo {

std::string cut(std::string_view text, std::size_t max) {
    return std::string(text.substr(0, chars_prefix(text, max)));
}

std::string format_minutes_seconds(std::size_t size, std::string_view format, int seconds) {
    // Example: 125 seconds with "%d:%c%c" gives "2:05".
    const int rest = seconds % 60;
    return bounded_format(size, format, seconds / 60, static_cast<char>('0' + rest / 10),
                          static_cast<char>('0' + rest % 10));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

long leading_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Saturates like the C library: the largest (or smallest) long.
    unsigned long value = 0;
    // For a negative number the limit is LONG_MAX + 1, the magnitude of LONG_MIN, which fits in an
    // unsigned long.
    const unsigned long limit = negative ? 0UL - static_cast<unsigned long>(LONG_MIN) : LONG_MAX;
    for (; i < text.size() && is_digit(text[i]); ++i) {
        const unsigned long digit = static_cast<unsigned long>(text[i] - '0');
        // A value that would pass the limit is pinned to it before multiplying, and each later
        // digit keeps it pinned; twenty nines give LONG_MAX.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (!negative) return static_cast<long>(value);
    // Negating LONG_MIN's magnitude would overflow a long, so the limit case returns LONG_MIN
    // directly.
    return value == limit ? LONG_MIN : -static_cast<long>(value);
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view first_word(std::string_view text) { return text.substr(0, text.find(' ')); }

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

std::string bounded_format_list(std::size_t size, std::string_view format,
                                std::initializer_list<FormatArg> args) {
    std::string out;
    if (size == 0) return out;
    // The size counts characters: a character beyond Latin-1 is one, whatever
    // its bytes, and is never cut.
    const std::size_t limit = size - 1;
    std::size_t chars = 0;
    auto next = args.begin();
    auto put = [&](std::string_view s) {
        if (chars >= limit) return;
        const std::size_t n = chars_prefix(s, limit - chars);
        const std::string_view piece = s.substr(0, n);
        out.append(piece);
        // When holds_tokens reports a token, the piece is counted by char_count rather than by
        // bytes, so chars keeps counting characters.
        chars += holds_tokens(piece) ? char_count(piece) : n;
    };
    auto put_char = [&](char ch) {
        out.push_back(ch);
        ++chars;
    };
    for (std::size_t i = 0; i < format.size() && chars < limit; ++i) {
        char c = format[i];
        // A lone '%' at the end of the format is dropped.
        if (c != '%' || i + 1 >= format.size()) {
            if (c != '%') put_char(c);
            continue;
        }
        char conv = format[++i];
        if (conv == 'd' || conv == 's' || conv == 'c') {
            // A conversion with no argument left writes nothing.
            if (next == args.end()) continue;
            const auto& v = (next++)->v;
            if (conv == 'd') {
                long long n = 0;
                if (auto p = std::get_if<long long>(&v)) n = *p;
                else if (auto q = std::get_if<char>(&v)) n = static_cast<unsigned char>(*q);
                put(std::to_string(n));
            } else if (conv == 's') {
                if (auto p = std::get_if<std::string_view>(&v)) put(*p);
                else if (auto q = std::get_if<long long>(&v)) put(std::to_string(*q));
                else put(std::string(1, std::get<char>(v)));
            } else {
                char ch = 0;
                if (auto p = std::get_if<char>(&v)) ch = *p;
                else if (auto q = std::get_if<long long>(&v)) ch = static_cast<char>(*q);
                else if (auto r = std::get_if<std::string_view>(&v)) ch = r->empty() ? 0 : (*r)[0];
                // A zero character, including one taken from an empty string, writes nothing.
                if (ch != 0) put_char(ch);
            }
        } else {
            put_char(conv);  // "%%" and unknown conversions: the character alone
        }
    }
    return out;
}

bool ci_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace tarvo
