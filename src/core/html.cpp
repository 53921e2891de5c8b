/*
 * Builds the HTML of the frames chat under byte budgets. html_escape replaces the four markup
 * characters and stops before any character whose replacement would not fit. frames_fragment
 * assembles time stamp, colour tag, body and scroll script, and gives the body whatever room the
 * other parts leave. frames_admin_notice measures a fragment with an empty body so that the
 * escaped notice, wrapped in its markup, still fits inside a fragment of the same size.
 */
#include "core/html.h"

#include <cstring>

#include "core/text.h"
#include "net/unicode.h"

namespace tarvo {

namespace {

constexpr std::string_view kStampFormat = "<font size=2>[%H:%M:%S]</font> ";
constexpr std::string_view kSuffix =
    "</font><br><SCRIPT LANGUAGE=\"JavaScript1.1\"><!--\r\nrola();//-->\r\n</SCRIPT>\r\n";
constexpr std::string_view kColourCode[3] = {"0", "004080", "006000"};
constexpr std::string_view kAdminMarkup = "*.<FONT COLOR=\"#CC0000\">Administração: <BIG>%s</BIG></FONT>";

// What the references of a fragment may take beyond the bytes of its text.
constexpr std::size_t kRefsRendered = 3000;

std::string_view colour_code(int colour) {
    // Any colour outside 0 to 2 falls back to the normal colour.
    return (colour >= 0 && colour <= 2) ? kColourCode[colour] : kColourCode[0];
}

}  // namespace

std::string html_escape(std::string_view text, std::size_t capacity) {
    std::string out;
    // Below 2 there is no room for even one character plus the terminator.
    if (capacity < 2) return out;
    std::size_t used = 0;  // a character beyond Latin-1 counts as one, like its reference's place
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t size = char_size(text, i);
        std::string_view rep = text.substr(i, size);
        if (size == 1) {
            switch (text[i]) {
                case '"': rep = "&quot;"; break;
                case '&': rep = "&amp;"; break;
                case '<': rep = "&lt;"; break;
                case '>': rep = "&gt;"; break;
                default: break;
            }
        }
        const std::size_t width = size == 1 ? rep.size() : 1;
        // A replacement is appended whole or not at all, so an entity is never split. With
        // capacity 6 and text "a&b": 'a' brings used to 1, then "&amp;" needs 5 + 1 > 5, so the
        // result is "a". A multi-byte character counts as width 1.
        if (capacity - used < width + 1) break;
        out.append(rep);
        used += width;
        i += size;
    }
    return out;
}

std::string frames_fragment(std::time_t now, std::string_view text, int colour, bool escape, std::size_t size) {
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[64];
    const std::size_t n = std::strftime(stamp, sizeof stamp, std::string(kStampFormat).c_str(), &tm);
    std::string out(stamp, n);
    out += bounded_format(size, "<font color=\"#%s\">", colour_code(colour));
    const std::size_t used = out.size() + kSuffix.size();
    // Two bytes stay free of the body, and the stamp, tag and suffix are subtracted. For example,
    // if they take 120 bytes of size 300, the body gets 178; when they already fill the size, the
    // body gets 0.
    const std::size_t room = used < size - 2 ? size - 2 - used : 0;
    const std::string body = escape ? html_escape(text, room) : cut(text, room > 0 ? room - 1 : 0);
    out += holds_tokens(body) ? rendered_within(body, kRefsRendered, [](std::string_view ch) { return render_html_refs(ch); })
                              : body;
    out += kSuffix;
    return out;
}

std::string frames_admin_notice(std::time_t now, std::string_view text, std::size_t size) {
    // The operator's text is escaped, so a typed line can put no markup or
    // script into everybody's page; only the frame is markup.
    const std::size_t wrapper = kAdminMarkup.size() - 2;
    // `wrapper` is the notice markup without its two-byte "%s". body_room is the size of a
    // fragment with an empty body, which is the overhead the notice will later be placed into.
    // What remains, less 2 bytes, is the escaped text's room, or 0.
    const std::size_t body_room = frames_fragment(now, "", 0, false, size).size();
    const std::size_t space = size - 2 > body_room + wrapper ? size - 2 - body_room - wrapper : 0;
    return bounded_format(size, kAdminMarkup, html_escape(text, space));
}

}  // namespace tarvo
