/*
 * Converts text between the server's Latin-1 and UTF-8 at a connection's edge. utf8_decode_byte is
 * a byte-at-a-time state machine over a Utf8Decoder: a lead byte is held with its payload bits,
 * each fitting continuation shifts in six more bits, and a completed character goes through
 * put_decoded. A byte that breaks a sequence releases the held bytes unchanged, as the Latin-1
 * characters they already are. utf8_decode and utf8_line_to_latin1 run that machine over a read or
 * a whole line, the latter flushing at the end. The remaining functions check, detect or convert
 * whole texts without keeping state.
 */
#include "net/charset.h"

#include <algorithm>

#include <utf8proc.h>

namespace tarvo {

namespace {

// Written for a decoded character above U+00FF with no plain form, and by utf8_text_to_latin1 for
// every character above U+00FF.
constexpr char kOutsideLatin1 = '?';

// Length of the sequence a lead byte starts, or 0 when it starts none:
// C0 and C1 could only start overlong forms, F5-FF code points past U+10FFFF.
int sequence_length(unsigned char lead) {
    // For example, 0xC3 gives 2, 0xE2 gives 3, and a continuation byte such as 0xA9 gives 0.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `c` may follow `lead` as the second byte. The narrower ranges keep
// out overlong forms (E0, F0), UTF-16 surrogates (ED) and code points past
// U+10FFFF (F4).
bool second_byte_fits(unsigned char lead, unsigned char c) {
    // After E0, a second byte of 0x80-0x9F would encode a code point below U+0800 in three bytes,
    // which is why only A0-BF pass.
    switch (lead) {
        case 0xE0: return c >= 0xA0 && c <= 0xBF;
        case 0xED: return c >= 0x80 && c <= 0x9F;
        case 0xF0: return c >= 0x90 && c <= 0xBF;
        case 0xF4: return c >= 0x80 && c <= 0x8F;
        default: return c >= 0x80 && c <= 0xBF;
    }
}

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Bytes past the four slots are dropped. One step writes at most three given-up bytes plus the
// breaking byte, or one plain form of at most three bytes.
void put(Latin1Bytes& out, unsigned char c) {
    if (out.size < out.bytes.size()) out.bytes[out.size++] = static_cast<char>(c);
}

// Resets the whole decoder, including need and code, so the next byte is read as a fresh start.
void give_up_held(Utf8Decoder& dec, Latin1Bytes& out) {
    for (std::uint8_t i = 0; i < dec.held_len; ++i) put(out, dec.held[i]);
    dec = Utf8Decoder{};
}

// A decoded character: a C1 control is dropped, typographic punctuation
// becomes its plain form, anything else outside Latin-1 '?'.
void put_decoded(Latin1Bytes& out, std::uint32_t code) {
    // Such a code point arrives as C2 80 through C2 9F and leaves nothing in the line.
    if (code >= 0x80 && code <= 0x9F) return;
    if (code <= 0xFF) return put(out, static_cast<unsigned char>(code));
    // Recorded even when a plain form follows, so a reader keeping the real character still has
    // its code point.
    out.beyond = code;
    const std::string_view plain = typographic_plain(code);
    if (plain.empty()) return put(out, kOutsideLatin1);
    for (char c : plain) put(out, static_cast<unsigned char>(c));
}

// What the bytes 0x80-0x9F mean to a Windows client (cp1252); 0 where
// that code page leaves the byte undefined.
constexpr std::array<std::uint16_t, 32> kWindows1252 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

// The state is updated in place; callers reset it to 0 at the start of each text.
bool grapheme_break(std::uint32_t prev, std::uint32_t code, std::int32_t& state) {
    return utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(code),
                                            &state);
}

// Example: U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string_view typographic_plain(std::uint32_t code) {
    switch (code) {
        case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: return "'";
        case 0x201C: case 0x201D: case 0x201E: case 0x201F: case 0x2033: return "\"";
        case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: return "-";
        case 0x2026: return "...";
        case 0x20AC: return "EUR";
        case 0x2022: case 0x2023: case 0x2043: return "*";
        case 0x2039: return "<";
        case 0x203A: return ">";
        case 0x02C6: return "^";
        case 0x02DC: return "~";
        case 0x2122: return "TM";
        case 0x2020: return "+";
        case 0x2030: return "%";
        // An empty view tells callers to fall back to kOutsideLatin1.
        default: return {};
    }
}

// Bytes 0x80-0x9F index the table at c - 0x80 (0 to 31). A table entry of 0, or a code point with
// no plain form, appends an empty view, so that byte vanishes.
std::string plain_typed_line(std::string_view latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (char ch : latin1) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0x7F) continue;
        if (c < 0x80 || c > 0x9F) {
            out.push_back(ch);
            continue;
        }
        // A control byte to a terminal that honours 8-bit controls; the
        // punctuation a Windows client meant by it goes in its place.
        out += typographic_plain(kWindows1252[c - 0x80]);
    }
    return out;
}

// True for empty text. Bytes 0xA0-0xFF count as printable.
bool printable_latin1(std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    }
    return true;
}

Latin1Bytes utf8_decode_byte(Utf8Decoder& dec, unsigned char c) {
    Latin1Bytes out;
    if (dec.held_len > 0) {
        // Only the second byte depends on the lead; the third and fourth need only be continuation
        // bytes.
        const bool fits = dec.held_len == 1 ? second_byte_fits(dec.held[0], c) : continuation(c);
        if (fits) {
            dec.code = (dec.code << 6) | (c & 0x3Fu);
            dec.held[dec.held_len++] = c;
            // need is reached only here, so held_len never goes past 4.
            if (dec.held_len == dec.need) {
                put_decoded(out, dec.code);
                dec = Utf8Decoder{};
            }
            return out;
        }
        // The sequence broke: its bytes were Latin-1 after all, and `c`
        // starts afresh.
        give_up_held(dec, out);
    }
    const int len = sequence_length(c);
    // ASCII, a stray continuation, C0, C1 or F5-FF: the byte passes through as itself.
    if (len == 0) {
        put(out, c);
        return out;
    }
    dec.held[0] = c;
    dec.held_len = 1;
    dec.need = static_cast<std::uint8_t>(len);
    // The mask keeps the lead's payload bits. For "é" (C3 A9), 0xC3 & 0x1F = 0x03, then
    // (0x03<<6)|(0xA9&0x3F) = 0xE9.
    dec.code = c & (0x7Fu >> len);
    return out;
}

// Returns an empty result when nothing is held.
Latin1Bytes utf8_decode_flush(Utf8Decoder& dec) {
    Latin1Bytes out;
    give_up_held(dec, out);
    return out;
}

void utf8_decode(Utf8Decoder& dec, std::string_view bytes, std::string& out) {
    for (char ch : bytes) out += utf8_decode_byte(dec, static_cast<unsigned char>(ch)).view();
}

std::string utf8_line_to_latin1(std::string_view line) {
    Utf8Decoder dec;
    std::string out;
    out.reserve(line.size());
    utf8_decode(dec, line, out);
    out += utf8_decode_flush(dec).view();
    return out;
}

// Example: 0xE9 becomes C3 A9. ASCII is copied as is.
void latin1_to_utf8(std::string_view text, std::string& out) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    // Each Latin-1 byte becomes at most two UTF-8 bytes.
    out.reserve(text.size() * 2);
    latin1_to_utf8(text, out);
    return out;
}

Utf8Evidence utf8_evidence(bool was_holding, const Utf8Decoder& after, const Latin1Bytes& decided) {
    // A completion after holding is the only way to end empty with exactly one byte decided. A
    // break gives up at least one held byte plus c, or leaves c held. This check must come first,
    // because a completed "é" yields 0xE9, which the loop below would count as refuting.
    if (was_holding && after.held_len == 0 && decided.size == 1) return Utf8Evidence::confirms;
    for (char b : decided.view())
        if (static_cast<unsigned char>(b) >= 0x80) return Utf8Evidence::refutes;
    return Utf8Evidence::none;
}

// Every offset is tried, without skipping past a sequence. A candidate running past the end is
// skipped, so line[i + 1] is always in range.
bool holds_utf8_sequence(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto lead = static_cast<unsigned char>(line[i]);
        const std::size_t len = static_cast<std::size_t>(sequence_length(lead));
        if (len == 0 || line.size() - i < len) continue;
        bool whole = second_byte_fits(lead, static_cast<unsigned char>(line[i + 1]));
        for (std::size_t k = 2; whole && k < len; ++k) whole = continuation(static_cast<unsigned char>(line[i + k]));
        if (whole) return true;
    }
    return false;
}

bool utf8_valid(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // n counts the continuation bytes. The lead's range already rules out two-byte overlong
        // forms.
        std::size_t n;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return false;
        // The last byte of the sequence, at i + n, must exist. For example, a lone C3 at the end
        // fails here.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Example: ED A0 80 decodes to 0xD800, a surrogate, and is refused.
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

bool is_utf8_text(std::string_view bytes) {
    // Pure ASCII is valid but returns false, because there is nothing to tell the two encodings
    // apart.
    return utf8_valid(bytes) &&
           std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::size_t utf8_beyond_latin1(std::string_view bytes) {
    // U+0100 and above begin with a lead byte from C4 on.
    std::size_t n = 0;
    // Continuation bytes lie in 0x80-0xBF and are never counted, so a four-byte character counts
    // once.
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0xC4) ++n;
    return n;
}

std::string utf8_text_to_latin1(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Relies on the input already being valid. A sequence cut short by the end decodes from the
    // bytes present, and i then steps past the end. Example: E2 82 AC builds 0x20AC and becomes
    // '?'. Unlike the line decoder, no plain form is used here.
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int len = std::max(1, sequence_length(lead));  // a stray byte stays itself
        std::uint32_t code = len == 1 ? lead : lead & (0x7Fu >> len);
        for (int k = 1; k < len && i + static_cast<std::size_t>(k) < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3Fu);
        out.push_back(code <= 0xFF ? static_cast<char>(code) : kOutsideLatin1);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

}  // namespace tarvo
