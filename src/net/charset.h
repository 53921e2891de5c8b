// The charset edge of a connection. Inside the server every text is
// ISO-8859-1; a Telnet user on a UTF-8 terminal has its typed bytes decoded
// here on the way in and its output encoded here on the way out, and nowhere
// else.
//
// Where it sits. Decoding belongs in the Telnet line assembly, after the
// Telnet option and cursor-key handling, at the point where a typed byte is
// stored into the line: IAC sequences, ESC sequences and the control bytes
// the assembly acts on (CR, LF, backspace, DEL, NUL) never reach the decoder,
// a backspace then erases a whole character, and every limit on the line
// counts characters rather than UTF-8 bytes. Before acting on a line end or
// an erase, the assembly flushes the decoder so an unfinished sequence is
// stored (as Latin-1) before the control takes effect. Encoding belongs in the
// Telnet case of delivery's framing, after the text was cut to its size.
//
// Malformed input. A byte that does not start or continue a well-formed
// sequence is taken as the Latin-1 character it already is. A user switched
// to UTF-8 while actually on a Latin-1 terminal (the start state set by the
// operator, or a mistaken "/modo+u") still gets "João" through whole: its
// 0xE3 is followed by 'o', not by continuation bytes. Replacing such bytes
// with '?' would turn every accent of that user into '?' and refuse an
// accented nickname. Well-formed characters outside Latin-1 become '?'.
// Bytes below 0x80, and 0xFF (which is never part of UTF-8), always pass
// through unchanged, so the decoder is harmless even in front of the Telnet
// option parser.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

// One per connection: the start of a character split between two reads.
struct Utf8Decoder {
    std::array<std::uint8_t, 4> held{};  // lead byte and the continuation bytes seen so far
    std::uint8_t held_len = 0;
    std::uint8_t need = 0;                // length of the sequence under way
    std::uint32_t code = 0;               // its code point so far
};

// How a user's terminal reads and types: Latin-1 until a typed line shows
// UTF-8 (detection) or the user chooses with the mode command (then fixed).
struct CharsetChoice {
    bool utf8 = false;    // typed bytes decoded from UTF-8, output encoded to it
    bool chosen = false;  // set by the mode command or by detection: detect no more
};

// A Telnet connection's decoding of the line under assembly.
struct LineDecoder {
    Utf8Decoder dec;
    // The characters beyond Latin-1 of the line, in order, each standing in
    // the line as one kBeyondSlot byte: the UTF-8 bytes of each cluster
    // followed by their count (so a backspace can take the last one off).
    std::string beyond;
    std::uint32_t last_code = 0;      // the line's previous code point, 0 at a cluster's end
    std::int32_t cluster_state = 0;   // the grapheme break state after it
};

// What a Telnet line's assembly reads and changes: the user's charset and
// the connection's decoder.
struct LineCharset {
    CharsetChoice& choice;
    LineDecoder& decoder;
};

// The byte that stands in a line under assembly for a character kept in
// LineDecoder::beyond (a UTF-8 line's C1 bytes are never stored as such).
inline constexpr char kBeyondSlot = static_cast<char>(0x80);

// Whether code point `code` begins a new user-perceived character after
// `prev` (extended grapheme clusters); `state` carries what a flag or an emoji
// sequence needs from one call to the next (0 at the start of a text).
bool grapheme_break(std::uint32_t prev, std::uint32_t code, std::int32_t& state);
// A code point as UTF-8 (`code` must be a Unicode scalar value).
void append_utf8(std::uint32_t code, std::string& out);

// The Latin-1 bytes one step gives: at most 4 (three held bytes given up
// as Latin-1, and the byte that broke their sequence).
struct Latin1Bytes {
    std::array<char, 4> bytes{};
    std::uint8_t size = 0;
    // A character completed beyond Latin-1: its code point (`bytes` then
    // holds its plain form or '?', for readers that keep Latin-1).
    std::uint32_t beyond = 0;
    std::string_view view() const { return {bytes.data(), size}; }
};

// Takes one byte; gives what is now decided.
Latin1Bytes utf8_decode_byte(Utf8Decoder& dec, unsigned char c);
// Gives up an unfinished sequence as Latin-1 and clears the decoder.
Latin1Bytes utf8_decode_flush(Utf8Decoder& dec);
// Appends the decoding of one read to `out`; an unfinished sequence at its
// end stays in `dec` for the next read.
void utf8_decode(Utf8Decoder& dec, std::string_view bytes, std::string& out);
// A complete line on its own: fresh decoder, flushed at the end.
std::string utf8_line_to_latin1(std::string_view line);

// ISO-8859-1 text as UTF-8: bytes below 0x80 as they are, others in two bytes.
void latin1_to_utf8(std::string_view text, std::string& out);
std::string latin1_to_utf8(std::string_view text);

// Typographic punctuation outside Latin-1 (curly quotes, dashes, the
// ellipsis, the euro sign, the bullet...) in its plain ASCII form; empty for
// any other code point. The decoder above gives these instead of '?', and
// drops decoded C1 controls (U+0080-U+009F).
std::string_view typographic_plain(std::uint32_t code);
// A typed line as it enters from any transport, before the interpreter:
// the bytes 0x80-0x9F, C1 controls to a terminal but Windows-1252
// punctuation to the client that typed them, become that punctuation's
// plain form or are dropped; DEL is dropped.
std::string plain_typed_line(std::string_view latin1);
// No control character at all (C0, DEL, C1).
bool printable_latin1(std::string_view text);
// What one decoded byte tells about a connection that starts in UTF-8 and has
// not chosen yet: a character completed confirms UTF-8; a byte above 127
// that broke a sequence or began none shows a Latin-1 terminal. `was_holding`
// is whether the decoder held a sequence's first bytes before the byte.
enum class Utf8Evidence { none, confirms, refutes };
Utf8Evidence utf8_evidence(bool was_holding, const Utf8Decoder& after, const Latin1Bytes& decided);

// True when the line holds at least one well-formed UTF-8 sequence of two or
// more bytes: the sign that a Telnet user types on a UTF-8 terminal. Typed
// Latin-1 text practically never holds one (a letter with an accent is
// 0xC0-0xFF, and would need to be followed by a byte 0x80-0xBF, a symbol or
// control, not a letter).
bool holds_utf8_sequence(std::string_view line);
// Well-formed UTF-8 throughout: no overlong forms, surrogates or code points
// above U+10FFFF (what a WebSocket text message must be).
bool utf8_valid(std::string_view bytes);

// A text known to be valid UTF-8 (is_utf8_text) as Latin-1, every character
// outside Latin-1 read as '?': how the configuration file is read, whose
// readers count those characters.
std::string utf8_text_to_latin1(std::string_view text);

// A whole text (the configuration file) written in UTF-8: every byte above
// 0x7F belongs to a well-formed sequence, and there is at least one. Such a
// text read as Latin-1 would show "Ã©" for every "é"; a Latin-1 text with
// accents practically never passes (see holds_utf8_sequence).
bool is_utf8_text(std::string_view bytes);
// How many characters of a well-formed UTF-8 text lie outside Latin-1 (each
// decodes to '?').
std::size_t utf8_beyond_latin1(std::string_view bytes);

}  // namespace tarvo
