// Text inside the server, and its renderings at the edge.
//
// Inside, a text is ISO-8859-1 bytes as it always was, so every rule written
// for Latin-1 (nickname letters, folding, the filters, the frames chat) reads
// it unchanged. A character beyond Latin-1 (an extended grapheme cluster: an
// emoji with its modifiers and joiners, a flag, a letter with a combining
// accent that has no precomposed Latin-1 form, a CJK ideograph...) is kept
// whole as one token:
//
//     0x80, then each UTF-8 byte of the cluster as two bytes 0x90|high nibble,
//     0x90|low nibble, then 0x81.
//
// Every byte of a token lies in 0x80-0x9F, the C1 range that typed text never
// carries (typed C1 bytes are dropped or turned into plain punctuation before
// the interpreter), so no byte-wise rule of the chat can take part of a token
// for a letter, a blank or a '#'. A token counts as one character for every
// limit; cutting helpers never split one. A byte 0x80-0x9F that does not begin
// a well-formed token is one character on its own (a Latin-1 file may hold
// such bytes; they go out as they came in).
//
// Each kind of reader gets one rendering: UTF-8 (the clusters as typed),
// Latin-1 (typographic punctuation in its plain form, an emoji as its short
// Portuguese name between colons, anything else '?'), or HTML character
// references inside a Latin-1 page.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

inline constexpr unsigned char kTokenOpen = 0x80;
inline constexpr unsigned char kTokenClose = 0x81;
// The UTF-8 bytes of one cluster kept in a token; a longer cluster (a letter
// under dozens of combining marks) keeps its first code points up to this.
inline constexpr std::size_t kClusterMaxBytes = 64;

// Bytes of the character that starts at `pos`: a whole token, or 1; 0 at the end.
std::size_t char_size(std::string_view text, std::size_t pos);
// Characters in `text` (a token is one).
std::size_t char_count(std::string_view text);
// Bytes taken by the first `chars` characters of `text` (all of it when shorter).
std::size_t chars_prefix(std::string_view text, std::size_t chars);
// The largest character boundary at or below `bytes`.
std::size_t char_floor(std::string_view text, std::size_t bytes);
// Whether `text` holds at least one token (a quick test for the common case).
bool holds_tokens(std::string_view text);

// The token of one cluster given in UTF-8 (cut to kClusterMaxBytes at a code
// point boundary); a cluster that is one Latin-1 character gives that byte.
std::string make_token(std::string_view cluster_utf8);
// The UTF-8 bytes of the character at the start of `text` (a token's cluster,
// or a Latin-1 byte in two bytes when above 0x7F).
std::string char_utf8(std::string_view text);

// UTF-8 from a user or a file, taken inside: normalised to NFC; explicit
// bidirectional embeddings, overrides and isolates (U+202A-U+202E,
// U+2066-U+2069) and C1 controls dropped; C0 controls kept as they are (the
// interpreter judges them); a byte that is not part of a well-formed sequence
// taken as the Latin-1 character it is.
std::string internal_from_utf8(std::string_view utf8);
// A Latin-1 text in which a browser wrote each character its form could not
// encode as a reference ("&#128512;", "&#x1F600;"): references to code points
// beyond Latin-1 become characters; everything else stays as it is.
std::string internal_from_latin1_refs(std::string_view latin1);

// The renderings, once per kind of reader.
std::string render_utf8(std::string_view internal);
std::string render_latin1(std::string_view internal);
// Tokens as "&#x1F600;" references (one per code point); other bytes as they
// are (the caller escapes markup first).
std::string render_html_refs(std::string_view internal);

// The rendering of `text` for one kind of reader (`render` takes one
// character beyond Latin-1), whole characters only, cut where it would pass
// `max` bytes: a name or a reference is longer than the character it stands
// for, and a reader's ring holds 4096 bytes.
template <class Render>
std::string rendered_within(std::string_view text, std::size_t max, Render render) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t size = char_size(text, i);
        const std::string piece = size == 1 ? std::string(1, text[i]) : render(text.substr(i, size));
        if (out.size() + piece.size() > max) break;
        out += piece;
        i += size;
    }
    return out;
}

// The short Portuguese name of an emoji sequence given in UTF-8 ("rosto
// risonho" for U+1F600), in Latin-1; empty when it has none. A sequence
// without its variation selectors is tried too.
std::string_view emoji_name(std::string_view cluster_utf8);

}  // namespace tarvo
