#include "net/unicode.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <vector>

#include <utf8proc.h>

#include "net/charset.h"

namespace tarvo {

namespace {

#include "emoji_names.inc"

// 0x80, two nibble bytes per UTF-8 byte, 0x81.
constexpr std::size_t kTokenMaxSize = 2 + 2 * kClusterMaxBytes;

bool nibble_byte(unsigned char c) { return (c & 0xF0) == 0x90; }

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The code point at the start of `s` and its length, or 0 when `s` does not
// start with a well-formed sequence (overlong forms and surrogates refused).
std::size_t decode_one(std::string_view s, char32_t& code) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(bytes_of(s), static_cast<utf8proc_ssize_t>(s.size()), &c);
    if (n <= 0 || c < 0) return 0;
    code = static_cast<char32_t>(c);
    return static_cast<std::size_t>(n);
}

void append_utf8(std::string& out, char32_t code) {
    utf8proc_uint8_t buf[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// What becomes of a typed code point. Besides the bidirectional embeddings,
// overrides and isolates (which reorder whatever follows them on the reader's
// line, the nickname of the next speaker included) and the C1 controls:
// U+FEFF, U+200B and U+2060 are invisible and mean nothing in a chat line,
// yet they would count as characters, show as '?' to a Latin-1 reader and
// split a word so the word filter misses it; U+2028 and U+2029 end a line in
// a browser, so a user could draw a line that looks like somebody else's:
// they become a blank.
enum class Typed { keep, drop, blank };

Typed typed_code_point(char32_t c) {
    if (c >= 0x80 && c <= 0x9F) return Typed::drop;
    if (c < 0x2000) return Typed::keep;
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return Typed::drop;
    if (c == 0x200B || c == 0x2060 || c == 0xFEFF) return Typed::drop;
    if (c == 0x2028 || c == 0x2029) return Typed::blank;
    return Typed::keep;
}

// Whether a token may carry `c`: nothing that typed text loses, and no
// control, so bytes that merely look like a token can never put a line end or
// an override in front of a UTF-8 reader.
bool token_may_hold(char32_t c) {
    if (c < 0x20 || c == 0x7F) return false;
    return typed_code_point(c) == Typed::keep;
}

// Whether `utf8` is what a token may carry: well-formed, at most
// kClusterMaxBytes, and every code point allowed.
bool token_content(std::string_view utf8) {
    if (utf8.empty() || utf8.size() > kClusterMaxBytes) return false;
    while (!utf8.empty()) {
        char32_t c = 0;
        const std::size_t n = decode_one(utf8, c);
        if (n == 0 || !token_may_hold(c)) return false;
        utf8.remove_prefix(n);
    }
    return true;
}

// The size of the well-formed token at `pos` (where text[pos] is 0x80), or 0;
// `utf8` receives its cluster when given.
std::size_t token_at(std::string_view text, std::size_t pos, std::string* utf8 = nullptr) {
    const std::size_t limit = std::min(text.size(), pos + kTokenMaxSize);
    std::size_t end = pos + 1;
    while (end < limit && nibble_byte(static_cast<unsigned char>(text[end]))) ++end;
    if (end >= limit || static_cast<unsigned char>(text[end]) != kTokenClose) return 0;
    const std::size_t nibbles = end - pos - 1;
    if (nibbles == 0 || nibbles % 2 != 0) return 0;
    char buf[kClusterMaxBytes];
    const std::size_t n = nibbles / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const auto hi = static_cast<unsigned char>(text[pos + 1 + 2 * i]) & 0x0F;
        const auto lo = static_cast<unsigned char>(text[pos + 2 + 2 * i]) & 0x0F;
        buf[i] = static_cast<char>(hi << 4 | lo);
    }
    if (!token_content(std::string_view(buf, n))) return 0;
    if (utf8) utf8->assign(buf, n);
    return nibbles + 2;
}

void append_token(std::string& out, std::string_view utf8) {
    out.push_back(static_cast<char>(kTokenOpen));
    for (char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        out.push_back(static_cast<char>(0x90 | (b >> 4)));
        out.push_back(static_cast<char>(0x90 | (b & 0x0F)));
    }
    out.push_back(static_cast<char>(kTokenClose));
}

const unsigned char* find_open(std::string_view text, std::size_t from) {
    if (from >= text.size()) return nullptr;
    return static_cast<const unsigned char*>(std::memchr(text.data() + from, kTokenOpen, text.size() - from));
}

// NFC of a sequence of code points (canonical order, then composition).
std::vector<char32_t> nfc(const std::vector<char32_t>& codes) {
    std::string utf8;
    for (char32_t c : codes) append_utf8(utf8, c);
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    const auto len = static_cast<utf8proc_ssize_t>(utf8.size());
    utf8proc_ssize_t need = utf8proc_decompose(bytes_of(utf8), len, nullptr, 0, options);
    if (need < 0) return codes;
    std::vector<utf8proc_int32_t> buf(static_cast<std::size_t>(need) + 1);
    need = utf8proc_decompose(bytes_of(utf8), len, buf.data(), need, options);
    if (need < 0) return codes;
    const utf8proc_ssize_t n = utf8proc_normalize_utf32(buf.data(), need, options);
    if (n < 0) return codes;
    return std::vector<char32_t>(buf.begin(), buf.begin() + n);
}

// Canonical decomposition of one cluster.
std::vector<utf8proc_int32_t> nfd(std::string_view utf8) {
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
    const auto len = static_cast<utf8proc_ssize_t>(utf8.size());
    utf8proc_ssize_t need = utf8proc_decompose(bytes_of(utf8), len, nullptr, 0, options);
    if (need <= 0) return {};
    std::vector<utf8proc_int32_t> buf(static_cast<std::size_t>(need));
    need = utf8proc_decompose(bytes_of(utf8), len, buf.data(), need, options);
    if (need <= 0) return {};
    buf.resize(static_cast<std::size_t>(need));
    return buf;
}

// Builds an inside text: code points of typed text wait in `pending` until a
// byte that must stay as it is (or the end) closes the run; then the run is
// normalised and cut into clusters.
class InsideText {
public:
    void code_point(char32_t c) {
        switch (typed_code_point(c)) {
            case Typed::keep: pending_.push_back(c); break;
            case Typed::blank: pending_.push_back(' '); break;
            case Typed::drop: break;
        }
    }
    void raw_byte(char b) {
        flush();
        out_.push_back(b);
    }
    std::string finish() {
        flush();
        return std::move(out_);
    }

private:
    void flush() {
        if (pending_.empty()) return;
        const std::vector<char32_t> codes = nfc(pending_);
        pending_.clear();
        utf8proc_int32_t state = 0;
        std::size_t start = 0;
        for (std::size_t i = 1; i < codes.size(); ++i) {
            if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(codes[i - 1]),
                                                 static_cast<utf8proc_int32_t>(codes[i]), &state)) {
                cluster(codes.data() + start, i - start);
                start = i;
            }
        }
        if (start < codes.size()) cluster(codes.data() + start, codes.size() - start);
    }

    // A cluster of Latin-1 characters (one, or CR LF) stays bytes; any
    // other becomes a token of its first code points up to the cap.
    void cluster(const char32_t* codes, std::size_t n) {
        if (std::all_of(codes, codes + n, [](char32_t c) { return c <= 0xFF; })) {
            for (std::size_t i = 0; i < n; ++i) out_.push_back(static_cast<char>(codes[i]));
            return;
        }
        std::string utf8;
        for (std::size_t i = 0; i < n; ++i) {
            std::string one;
            append_utf8(one, codes[i]);
            if (utf8.size() + one.size() > kClusterMaxBytes) break;
            utf8 += one;
        }
        append_token(out_, utf8);
    }

    std::vector<char32_t> pending_;
    std::string out_;
};

bool ascii_only(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A character reference to a code point beyond Latin-1 at the start of
// `text` ("&#128512;" or "&#x1F600;"): its length, or 0.
std::size_t reference_at(std::string_view text, char32_t& code) {
    if (text.size() < 4 || text[0] != '&' || text[1] != '#') return 0;
    std::size_t i = 2;
    int base = 10;
    if (text[i] == 'x' || text[i] == 'X') {
        base = 16;
        ++i;
    }
    std::uint32_t value = 0;
    const std::size_t digits_start = i;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
        if (value > 0x10FFFF) return 0;
    }
    if (i == digits_start || i >= text.size() || text[i] != ';') return 0;
    if (value <= 0xFF || !utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(value))) return 0;
    code = value;
    return i + 1;
}

bool letter(utf8proc_int32_t c) {
    switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: return true;
        default: return false;
    }
}

bool combining(utf8proc_int32_t c) {
    const utf8proc_category_t cat = utf8proc_category(c);
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME;
}

// A letter of Latin-1 under combining marks: the letter, with those marks
// that still give a Latin-1 letter ("e" with circumflex and acute gives "ê");
// 0 for any other cluster.
unsigned char latin1_base_letter(std::string_view utf8) {
    const std::vector<utf8proc_int32_t> d = nfd(utf8);
    if (d.size() < 2 || d[0] > 0xFF || !letter(d[0])) return 0;
    if (!std::all_of(d.begin() + 1, d.end(), combining)) return 0;
    char32_t base = static_cast<char32_t>(d[0]);
    for (std::size_t i = 1; i < d.size(); ++i) {
        const std::vector<char32_t> joined = nfc({base, static_cast<char32_t>(d[i])});
        if (joined.size() == 1 && joined[0] <= 0xFF) base = joined[0];
    }
    return static_cast<unsigned char>(base);
}

enum class Names { use, skip };

// One cluster for a Latin-1 reader.
void append_latin1_cluster(std::string& out, std::string_view utf8, Names names) {
    char32_t first = 0;
    const std::size_t first_len = decode_one(utf8, first);
    if (first_len == utf8.size()) {
        const std::string_view plain = typographic_plain(first);
        if (!plain.empty()) {
            out += plain;
            return;
        }
    }
    if (names == Names::use) {
        std::string_view name = emoji_name(utf8);
        // A sequence newer than the table still shows what its first emoji is.
        if (name.empty() && first > 0xFF &&
            utf8proc_get_property(static_cast<utf8proc_int32_t>(first))->boundclass ==
                UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC)
            name = emoji_name(utf8.substr(0, first_len));
        if (!name.empty()) {
            out.push_back(':');
            out += name;
            out.push_back(':');
            return;
        }
    }
    if (const unsigned char base = latin1_base_letter(utf8)) {
        out.push_back(static_cast<char>(base));
        return;
    }
    out.push_back('?');
}

std::string latin1_rendering(std::string_view internal, Names names) {
    std::string out;
    out.reserve(internal.size());
    std::string utf8;
    for (std::size_t pos = 0; pos < internal.size();) {
        const std::size_t n = static_cast<unsigned char>(internal[pos]) == kTokenOpen ? token_at(internal, pos, &utf8) : 0;
        if (n == 0) {
            out.push_back(internal[pos++]);
            continue;
        }
        append_latin1_cluster(out, utf8, names);
        pos += n;
    }
    return out;
}

// The table's names in Latin-1, made once: CLDR writes a few with curly
// quotes, which take their plain form here like anywhere else.
const std::vector<std::string>& latin1_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        v.reserve(std::size(kEmojiRows));
        for (const EmojiRow& row : kEmojiRows)
            v.push_back(latin1_rendering(internal_from_utf8({kEmojiBytes + row.name, row.name_len}), Names::skip));
        return v;
    }();
    return names;
}

}  // namespace

std::size_t char_size(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    if (static_cast<unsigned char>(text[pos]) != kTokenOpen) return 1;
    const std::size_t n = token_at(text, pos);
    return n ? n : 1;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (const unsigned char* open = find_open(text, pos)) {
        const auto at = static_cast<std::size_t>(open - bytes_of(text));
        count += at - pos + 1;
        pos = at + char_size(text, at);
    }
    return count + (text.size() - std::min(pos, text.size()));
}

std::size_t chars_prefix(std::string_view text, std::size_t chars) {
    std::size_t pos = 0;
    while (chars > 0 && pos < text.size()) {
        const unsigned char* open = find_open(text, pos);
        const std::size_t at = open ? static_cast<std::size_t>(open - bytes_of(text)) : text.size();
        if (at - pos >= chars) return pos + chars;
        chars -= at - pos;
        pos = at;
        if (pos == text.size()) break;
        pos += char_size(text, pos);
        --chars;
    }
    return pos;
}

std::size_t char_floor(std::string_view text, std::size_t bytes) {
    if (bytes >= text.size()) return text.size();
    // A token never holds 0x80, so the nearest 0x80 before `bytes` starts a
    // character, and only a token starting there can cover `bytes`.
    const std::size_t from = bytes >= kTokenMaxSize ? bytes - kTokenMaxSize + 1 : 0;
    const void* open = ::memrchr(text.data() + from, kTokenOpen, bytes - from);
    if (!open) return bytes;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(open) - text.data());
    return at + char_size(text, at) > bytes ? at : bytes;
}

bool holds_tokens(std::string_view text) {
    std::size_t pos = 0;
    while (const unsigned char* open = find_open(text, pos)) {
        const auto at = static_cast<std::size_t>(open - bytes_of(text));
        if (token_at(text, at)) return true;
        pos = at + 1;
    }
    return false;
}

std::string make_token(std::string_view cluster_utf8) {
    // Anything but a clean cluster beyond Latin-1 takes the way of typed text.
    if (!utf8_valid(cluster_utf8)) return internal_from_utf8(cluster_utf8);
    std::size_t cut = 0;
    bool latin1 = true;
    while (cut < cluster_utf8.size()) {
        char32_t c = 0;
        const std::size_t n = decode_one(cluster_utf8.substr(cut), c);
        if (cut + n > kClusterMaxBytes) break;
        latin1 = latin1 && c <= 0xFF;
        cut += n;
    }
    const std::string_view kept = cluster_utf8.substr(0, cut);
    if (latin1 || !token_content(kept)) return internal_from_utf8(kept);
    std::string out;
    append_token(out, kept);
    return out;
}

std::string char_utf8(std::string_view text) {
    std::string out;
    if (text.empty()) return out;
    if (static_cast<unsigned char>(text[0]) == kTokenOpen && token_at(text, 0, &out)) return out;
    latin1_to_utf8(text.substr(0, 1), out);
    return out;
}

std::string internal_from_utf8(std::string_view utf8) {
    if (ascii_only(utf8)) return std::string(utf8);
    InsideText inside;
    while (!utf8.empty()) {
        char32_t c = 0;
        std::size_t n = decode_one(utf8, c);
        if (n == 0) {
            // Not UTF-8: the Latin-1 character the byte is; a C1 byte is
            // what a Windows terminal sends for its punctuation.
            n = 1;
            const auto b = static_cast<unsigned char>(utf8[0]);
            if (b >= 0x80 && b <= 0x9F) {
                for (char p : plain_typed_line(utf8.substr(0, 1))) inside.code_point(static_cast<unsigned char>(p));
            } else {
                inside.code_point(b);
            }
        } else {
            inside.code_point(c);
        }
        utf8.remove_prefix(n);
    }
    return inside.finish();
}

std::string internal_from_latin1_refs(std::string_view latin1) {
    if (latin1.find("&#") == std::string_view::npos) return std::string(latin1);
    InsideText inside;
    while (!latin1.empty()) {
        char32_t c = 0;
        if (const std::size_t n = reference_at(latin1, c)) {
            inside.code_point(c);
            latin1.remove_prefix(n);
            continue;
        }
        const auto b = static_cast<unsigned char>(latin1[0]);
        // Bytes 0x80-0x9F (a token already, or whatever the text holds) stay.
        if (b >= 0x80 && b <= 0x9F) inside.raw_byte(latin1[0]);
        else inside.code_point(b);
        latin1.remove_prefix(1);
    }
    return inside.finish();
}

std::string render_utf8(std::string_view internal) {
    std::string out;
    out.reserve(internal.size() + internal.size() / 4);
    std::string utf8;
    for (std::size_t pos = 0; pos < internal.size();) {
        const auto b = static_cast<unsigned char>(internal[pos]);
        if (b < 0x80) {
            const auto run = std::find_if(internal.begin() + pos, internal.end(),
                                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
            const auto end = static_cast<std::size_t>(run - internal.begin());
            out.append(internal, pos, end - pos);
            pos = end;
            continue;
        }
        const std::size_t n = b == kTokenOpen ? token_at(internal, pos, &utf8) : 0;
        if (n == 0) {
            append_utf8(out, b);
            ++pos;
            continue;
        }
        out += utf8;
        pos += n;
    }
    return out;
}

std::string render_latin1(std::string_view internal) {
    if (!find_open(internal, 0)) return std::string(internal);
    return latin1_rendering(internal, Names::use);
}

std::string render_html_refs(std::string_view internal) {
    if (!find_open(internal, 0)) return std::string(internal);
    std::string out;
    out.reserve(internal.size());
    std::string utf8;
    for (std::size_t pos = 0; pos < internal.size();) {
        const std::size_t n =
            static_cast<unsigned char>(internal[pos]) == kTokenOpen ? token_at(internal, pos, &utf8) : 0;
        if (n == 0) {
            out.push_back(internal[pos++]);
            continue;
        }
        for (std::string_view rest = utf8; !rest.empty();) {
            char32_t c = 0;
            rest.remove_prefix(decode_one(rest, c));
            char hex[8];
            const auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
            out += "&#x";
            for (const char* p = hex; p != r.ptr; ++p) out.push_back(*p >= 'a' ? static_cast<char>(*p - 'a' + 'A') : *p);
            out.push_back(';');
        }
        pos += n;
    }
    return out;
}

std::string_view emoji_name(std::string_view cluster_utf8) {
    // The table's keys leave out the variation selectors U+FE0E and U+FE0F.
    std::string key;
    key.reserve(cluster_utf8.size());
    for (std::size_t i = 0; i < cluster_utf8.size(); ++i) {
        const std::string_view rest = cluster_utf8.substr(i);
        if (rest.size() >= 3 && rest[0] == '\xEF' && rest[1] == '\xB8' && (rest[2] == '\x8E' || rest[2] == '\x8F')) {
            i += 2;
            continue;
        }
        key.push_back(cluster_utf8[i]);
    }
    if (key.empty()) return {};
    const auto key_of = [](const EmojiRow& row) { return std::string_view(kEmojiBytes + row.key, row.key_len); };
    const auto it = std::lower_bound(std::begin(kEmojiRows), std::end(kEmojiRows), std::string_view(key),
                                     [&](const EmojiRow& row, std::string_view k) { return key_of(row) < k; });
    if (it == std::end(kEmojiRows) || key_of(*it) != key) return {};
    return latin1_names()[static_cast<std::size_t>(it - std::begin(kEmojiRows))];
}

}  // namespace tarvo
