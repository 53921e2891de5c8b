// Random and hostile bytes through every parser of outside input: nothing
// may crash, overflow or break a size limit (the sanitizer build watches).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "targets.h"

namespace tarvo {
namespace {

using Target = void (*)(const std::uint8_t*, std::size_t);

// Inputs built from pieces that parsers treat specially, mixed with noise.
std::string hostile_input(std::mt19937& rng) {
    // Built once on the first call and shared by later calls. Pieces that hold a zero byte are
    // built with an explicit length, as std::string(ptr, n) or std::string(n, c), because a plain
    // literal turned into a std::string is cut at its first zero byte.
    static const std::vector<std::string> pieces = {
        "\xff\xfd\x01", "\xff\xfa", "\xff\xf0", "\x1b[A", "\r\n", "\n\r", "\r", "\n", "\b", "\x7f", std::string(1, '\0'),
        "\x01\x05\x00", "\x01\xff\xff", "\x02\x01\x00", "GET /", "POST /mens0ABCDEF.html HTTP/1.0\r\n",
        "content-length: 12\r\n", "Content-Length:99\r\n", "%", "%4", "%zz", "%41", "+", "&", "=", "/",
        "+sair", "/pvt+", "?", "?quem", "/nome ", "9", "registro", "#", "((", "))", "(pvt)", "ana", "Luiz",
        "*sala", "*porta 23", "*semlimite", " ", "   ", "aaaaaaaaaaaa", "ababababab", "\xe3o", "\xc7\xe3",
        "\xc3\xa3", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc3", "\xe2\x82", "\xed\xa0\x80",
        // WebSocket frame heads: text, continuation, close, ping, binary, 16- and 64-bit lengths.
        "\x81\x85", "\x01\x83", "\x80\x81", "\x88\x82", "\x89\x80", "\x82\x81", std::string("\x81\xfe\x10\x00", 4),
        std::string("\x81\xff\x00\x00\x00\x00\x00\x00\x10\x00", 10), "\x81\xff\x7f\xff\xff\xff\xff\xff\xff\xff",
        std::string(4, '\0'),
        // Text beyond Latin-1: references, combining marks, joiners, selectors, overrides, tokens.
        "&#128512;", "&#x1F1E7;&#x1F1F7;", "&#769;", "&#8238;", "\xcc\x81", "\xe2\x80\x8d", "\xef\xb8\x8f",
        "\xe2\x80\xae", "\xf0\x9f\x87\xa7", "\xe2\x83\x9d",
        "\x80\x9f\x90\x99\x9f\x99\x98\x98\x90\x81", "\x80", "\x81",
        // Address texts.
        "::", ":", "ffff:", "2001:db8:", "0", "1", "255.", "192.168.", "fe80::", "[", "]", "%eth0",
    };
    std::string out;
    // Zero to 39 parts per input. Zero parts gives an empty string, so every target also gets
    // empty input now and then.
    int parts = static_cast<int>(rng() % 40);
    for (int i = 0; i < parts; ++i) {
        // About one part in three is 0 to 29 random bytes; the others are one whole piece from the
        // table.
        if (rng() % 3 == 0) {
            int n = static_cast<int>(rng() % 30);
            for (int k = 0; k < n; ++k) out.push_back(static_cast<char>(rng() & 0xFF));
        } else {
            out += pieces[rng() % pieces.size()];
        }
        // About one part in fifty also adds up to 1199 copies of one letter, a, b or c, which
        // makes inputs far longer than any single piece.
        if (rng() % 50 == 0) out += std::string(rng() % 1200, static_cast<char>('a' + rng() % 3));
    }
    return out;
}

TEST(Robustness, ParsersSurviveHostileBytes) {
    struct Case {
        const char* name;
        Target target;
        int rounds;
    } cases[] = {
        {"telnet", fuzz::telnet_bytes, 3000},
        {"quendil", fuzz::quendil_bytes, 3000},
        {"http", fuzz::http_request, 3000},
        {"text", fuzz::text_keys, 3000},
        {"typed lines", fuzz::typed_lines, 300},
        {"config file", fuzz::config_file, 100},
        {"config text", fuzz::config_text, 3000},
        {"utf-8", fuzz::utf8_bytes, 3000},
        {"websocket frames", fuzz::websocket_frames, 3000},
        {"address texts", fuzz::address_texts, 3000},
        {"unicode text", fuzz::unicode_text, 3000},
    };
    for (const auto& c : cases) {
        // The generator is reseeded for each target, so every parser gets the same input sequence
        // and a crash repeats on every run of the test.
        std::mt19937 rng(20261212);
        for (int i = 0; i < c.rounds; ++i) {
            std::string input = hostile_input(rng);
            // Targets return nothing, so a case fails only by crashing or by a fault the sanitizer
            // reports inside the call.
            c.target(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
        }
        // SUCCEED records the target's name in the output and does not change the result.
        SUCCEED() << c.name;
    }
}

}  // namespace
}  // namespace tarvo
