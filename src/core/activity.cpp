#include "core/activity.h"

#include <cstdio>
#include <ctime>

#include "core/text.h"
#include "net/charset.h"
#include "net/unicode.h"

namespace tarvo {

namespace {

// C0, DEL and the C1 controls of ISO-8859-1.
bool control(unsigned char c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

void activity_write(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string activity_text(std::string_view event) {
    std::string clean;
    clean.reserve(event.size());
    for (std::size_t i = 0; i < event.size();) {
        const std::size_t size = char_size(event, i);
        // A character beyond Latin-1 is kept; a control byte never is.
        if (size > 1 || !control(static_cast<unsigned char>(event[i]))) clean.append(event.substr(i, size));
        i += size;
    }
    std::string out = render_utf8(clean);
    out.push_back('\n');
    return out;
}

std::string activity_line(std::time_t t, std::string_view event) {
    std::tm tm{};
    localtime_r(&t, &tm);
    // ISO 8601 with the zone's offset ("2026-12-14T00:12:49-03:00"): a log
    // read elsewhere, or across a change of summer time, stays unambiguous.
    char stamp[40];
    std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &tm);
    std::string out(stamp, n);
    if (out.size() >= 5) out.insert(out.size() - 2, ":");
    out.push_back(' ');
    return out + activity_text(event);
}

void startup_error(std::string_view subject, std::string_view text) {
    // The start-up log's texts end in LF or not; the line ends in exactly one.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    activity_write("tarvo: " + activity_text(bounded_format(600, "%s: %s", subject, text)));
}

}  // namespace tarvo
