#include "net/charset.h"

namespace tarvo {

namespace {

constexpr char kOutsideLatin1 = '?';

// Length of the sequence a lead byte starts, or 0 when it starts none:
// C0 and C1 could only start overlong forms, F5-FF code points past U+10FFFF.
int sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether `c` may follow `lead` as the second byte. The narrower ranges keep
// out overlong forms (E0, F0), UTF-16 surrogates (ED) and code points past
// U+10FFFF (F4).
bool second_byte_fits(unsigned char lead, unsigned char c) {
    switch (lead) {
        case 0xE0: return c >= 0xA0 && c <= 0xBF;
        case 0xED: return c >= 0x80 && c <= 0x9F;
        case 0xF0: return c >= 0x90 && c <= 0xBF;
        case 0xF4: return c >= 0x80 && c <= 0x8F;
        default: return c >= 0x80 && c <= 0xBF;
    }
}

bool continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

void put(Latin1Bytes& out, unsigned char c) {
    if (out.size < out.bytes.size()) out.bytes[out.size++] = static_cast<char>(c);
}

void give_up_held(Utf8Decoder& dec, Latin1Bytes& out) {
    for (std::uint8_t i = 0; i < dec.held_len; ++i) put(out, dec.held[i]);
    dec = Utf8Decoder{};
}

}  // namespace

Latin1Bytes utf8_decode_byte(Utf8Decoder& dec, unsigned char c) {
    Latin1Bytes out;
    if (dec.held_len > 0) {
        const bool fits = dec.held_len == 1 ? second_byte_fits(dec.held[0], c) : continuation(c);
        if (fits) {
            dec.code = (dec.code << 6) | (c & 0x3Fu);
            dec.held[dec.held_len++] = c;
            if (dec.held_len == dec.need) {
                put(out, dec.code <= 0xFF ? static_cast<unsigned char>(dec.code) : kOutsideLatin1);
                dec = Utf8Decoder{};
            }
            return out;
        }
        // The sequence broke: its bytes were Latin-1 after all, and `c`
        // starts afresh.
        give_up_held(dec, out);
    }
    const int len = sequence_length(c);
    if (len == 0) {
        put(out, c);
        return out;
    }
    dec.held[0] = c;
    dec.held_len = 1;
    dec.need = static_cast<std::uint8_t>(len);
    dec.code = c & (0x7Fu >> len);
    return out;
}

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
    out.reserve(text.size() * 2);
    latin1_to_utf8(text, out);
    return out;
}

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
        std::size_t n;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) n = 1, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 2, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 3, cp = c & 0x07;
        else return false;
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

}  // namespace tarvo
