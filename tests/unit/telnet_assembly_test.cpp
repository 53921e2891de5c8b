// Line assembly of Telnet bytes and Quendil frames, fed at every split point
// the network may cause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conn/user_io.h"

namespace tarvo {
namespace {

// telnet_first_line only changes the flag passed to telnet_step, which turns a first line longer
// than 96 bytes into an expulsion.
enum class Kind { telnet, telnet_first_line, quendil };

struct Result {
    std::vector<std::string> lines;  // each prefixed by its type byte as a digit (1 for a Telnet line)
    // Set from too_long_first_line, it also stops all further feeding.
    bool expelled = false;
    // The defaulted comparison checks both the lines and the expulsion flag in one EXPECT_EQ.
    bool operator==(const Result&) const = default;
};

// Feeds the chunks like the read loop does: leftover bytes are consumed
// before more arrive; a complete line restarts the assembly.
Result feed(Kind kind, const std::vector<std::string>& chunks, std::uint8_t esc_state = 0) {
    // line, line_len and esc_state outlive each chunk, so an escape or line end cut by a split is
    // finished by the next call.
    LineBuffer line{};
    int line_len = 0;
    std::string pending;
    Result r;
    for (const auto& chunk : chunks) {
        pending += chunk;
        // Each step consumes a prefix of pending. The loop ends when pending is empty, when the
        // client is expelled, or when a step consumes nothing.
        while (!pending.empty() && !r.expelled) {
            LineStep s = kind == Kind::quendil
                             ? quendil_step(line, line_len, esc_state, pending)
                             : telnet_step(line, line_len, esc_state, pending, kind == Kind::telnet_first_line);
            // A step that completes a line stops right after the line end. The bytes that follow
            // stay in pending for the next line.
            pending.erase(0, s.consumed);
            if (s.too_long_first_line) r.expelled = true;
            if (s.complete) {
                if (kind == Kind::quendil) {
                    // A frame is a type byte, a two-byte length and the text. line_len also counts
                    // bytes that were not stored, so it is capped at 318 (3 + 315). For f400,
                    // line_len is 403, stored is 318 and the text is 315 bytes.
                    int stored = std::min(line_len, 318);
                    std::string text(line.data() + 3, static_cast<std::size_t>(stored - 3));
                    // The length is little-endian: for f400, 0x90 | 0x01 << 8 = 400, which equals
                    // line_len - 3.
                    int header_len = static_cast<unsigned char>(line[1]) | static_cast<unsigned char>(line[2]) << 8;
                    EXPECT_EQ(header_len, line_len - 3);
                    // The type byte becomes its decimal digits, so type 2 gives "2x".
                    r.lines.push_back(std::to_string(static_cast<int>(line[0])) + text);
                } else {
                    // A typed line is stored as its text alone.
                    EXPECT_LE(line_len, 315);
                    // The "1" lets Telnet lines compare in the same form as Quendil type-1 frames.
                    r.lines.push_back("1" + std::string(line.data(), static_cast<std::size_t>(line_len)));
                }
                // Only the length is reset; the next line overwrites the buffer from its start.
                line_len = 0;
            }
            // Bytes a step cannot use yet stay pending and are joined to the next chunk.
            if (s.consumed == 0) break;
        }
    }
    return r;
}

struct Case {
    const char* name;
    Kind kind;
    std::string input;
    Result expected;
    // 13 is the state telnet_step leaves after ending a line on a carriage return (see
    // StopsAtTheLineEnd), so a leading line feed is swallowed.
    std::uint8_t esc_state = 0;
};

// The letters cycle a to z, so where a line was cut shows in its content.
std::string repeat_text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

// In quendil_two_frames the second frame announces 3 bytes, giving "tch". The leftover "au" starts
// a frame that never completes.
std::vector<Case> cases() {
    using namespace std::string_literals;
    std::string t400 = repeat_text(400);
    std::string t96 = repeat_text(96);
    std::string t97 = repeat_text(97);
    // Type 1, then the length 400 as bytes 0x90 0x01.
    std::string f400 = "\x01\x90\x01"s + t400;  // 400 = 0x0190
    return {
        {"iac_do_echo", Kind::telnet, "\xff\xfd\x01" "abc\r\n"s, {{"1abc"}}},
        {"iac_will_wont_dont", Kind::telnet, "\xff\xfb\x03x\xff\xfc\x01y\xff\xfe\x18z\r"s, {{"1xyz"}}},
        {"iac_other_command", Kind::telnet, "a\xff\xf1" "b\r"s, {{"1ab"}}},
        {"subnegotiation", Kind::telnet, "\xff\xfa\x18\x00VT100\xff\xf0ok\n"s, {{"1ok"}}},
        {"backspace", Kind::telnet, "ab\x08" "c\r"s, {{"1ac"}}},
        {"delete_key", Kind::telnet, "ab\x7f" "c\r"s, {{"1ac"}}},
        {"backspace_on_empty_line", Kind::telnet, "\x08\x08x\r"s, {{"1x"}}},
        {"nul_ignored", Kind::telnet, "a\0b\r"s, {{"1ab"}}},
        {"arrow_key", Kind::telnet, "a\x1b[Ab\r"s, {{"1ab"}}},
        {"cr_lf", Kind::telnet, "one\r\ntwo\r\n"s, {{"1one", "1two"}}},
        {"lf_cr", Kind::telnet, "one\n\rtwo\n\r"s, {{"1one", "1two"}}},
        {"cr_alone", Kind::telnet, "one\rtwo\r"s, {{"1one", "1two"}}},
        {"lf_alone", Kind::telnet, "one\ntwo\n"s, {{"1one", "1two"}}},
        {"empty_lines", Kind::telnet, "\r\n\r\n"s, {{"1", "1"}}},
        // The remembered line end swallows the other half even after text.
        {"pair_half_after_text", Kind::telnet, "a\rb\nc\r"s, {{"1a", "1bc"}}},
        {"iac_forgets_line_end", Kind::telnet, "a\r\xff\xf1\nb\n"s, {{"1a", "1", "1b"}}},
        {"long_line_stores_315", Kind::telnet, t400 + "\r", {{"1" + t400.substr(0, 315)}}},
        {"first_line_96_bytes", Kind::telnet_first_line, t96 + "\r", {{"1" + t96}}},
        {"first_line_97_bytes", Kind::telnet_first_line, t97, {{}, true}},
        {"first_line_97_after_backspace", Kind::telnet_first_line, t96 + "\x08xy\r", {{}, true}},
        {"quendil_frame", Kind::quendil, "\x01\x05\x00ola.."s, {{"1ola.."}}},
        {"quendil_two_frames", Kind::quendil, "\x01\x02\x00oi\x01\x03\x00tchau"s, {{"1oi", "1tch"}}},
        {"quendil_empty_frame", Kind::quendil, "\x01\x00\x00\x01\x01\x00x"s, {{"1", "1x"}}},
        {"quendil_other_type", Kind::quendil, "\x02\x01\x00x"s, {{"2x"}}},
        {"quendil_skips_pair_half", Kind::quendil, "\n\x01\x02\x00oi"s, {{"1oi"}}, 13},
        {"quendil_long_frame_stores_315", Kind::quendil, f400, {{"1" + t400.substr(0, 315)}}},
    };
}

// The whole input arrives as one chunk, which gives the reference result.
TEST(TelnetAssembly, WholeInput) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(c.kind, {c.input}, c.esc_state), c.expected);
    }
}

// Splits start at 1 so both chunks are non-empty. Matching the whole-input result proves that all
// state survives a cut.
TEST(TelnetAssembly, EverySplitPoint) {
    for (const auto& c : cases()) {
        for (std::size_t at = 1; at < c.input.size(); ++at) {
            SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(at));
            EXPECT_EQ(feed(c.kind, {c.input.substr(0, at), c.input.substr(at)}, c.esc_state), c.expected);
        }
    }
}

// One byte per chunk, so each escape, line end and frame header is cut at every point at once.
TEST(TelnetAssembly, ByteByByte) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> bytes;
        for (char ch : c.input) bytes.emplace_back(1, ch);
        EXPECT_EQ(feed(c.kind, bytes, c.esc_state), c.expected);
    }
}

// Only "ab\r" is taken. esc is left at 13 so that the next call swallows the "\n", and "cd" starts
// a new line.
TEST(TelnetAssembly, StopsAtTheLineEnd) {
    LineBuffer line{};
    int len = 0;
    std::uint8_t esc = 0;
    LineStep s = telnet_step(line, len, esc, "ab\r\ncd", false);
    EXPECT_TRUE(s.complete);
    EXPECT_EQ(s.consumed, 3u);
    EXPECT_EQ(esc, 13);
}

// The header bytes 0xfd 0x3f read as 0x3ffd = 16381 payload bytes.
TEST(TelnetAssembly, QuendilCountsUnstoredBytes) {
    LineBuffer line{};
    int len = 0;
    std::uint8_t esc = 0;
    // A frame announcing 16381 bytes is never complete within what fits here.
    std::string head = "\x01\xfd\x3f";  // 0x3ffd = 16381
    LineStep s = quendil_step(line, len, esc, head + std::string(500, 'x'));
    EXPECT_FALSE(s.complete);
    // All 503 bytes are consumed and counted even though at most 315 text bytes fit, so the count
    // tracks how far the frame has got.
    EXPECT_EQ(s.consumed, 503u);
    EXPECT_EQ(len, 503);
}

}  // namespace
}  // namespace tarvo
