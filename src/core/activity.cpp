#include "core/activity.h"

#include <cstdio>
#include <ctime>

#include "chat/user.h"
#include "server/server.h"
#include "net/charset.h"
#include "net/socket.h"

namespace tarvo {

namespace {

// C0, DEL and the C1 controls of ISO-8859-1.
bool control(unsigned char c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void write_stderr(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string activity_text(std::string_view event) {
    std::string clean;
    clean.reserve(event.size());
    for (char ch : event)
        if (!control(static_cast<unsigned char>(ch))) clean.push_back(ch);
    std::string out = latin1_to_utf8(clean);
    out.push_back('\n');
    return out;
}

void activity(const Server& srv, std::string_view event) {
    if (!srv.settings.activity_log) return;
    const std::time_t t = srv.now();
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
    const std::string line = std::string(stamp, n) + activity_text(event);
    if (srv.activity_sink) srv.activity_sink(line);
    else write_stderr(line);
}

std::string activity_who(const User& user) {
    const std::string rank = user.op_level < kLevelRegistered ? bounded_format(8, " (op%d)", user.op_level) : "";
    return bounded_format(200, "%s%s from %s", user.nick, rank, address_text(user.ip));
}

std::string_view activity_transport(int transport) {
    switch (transport) {
        case kQuendil: return "quendil";
        case kHttp: return "http";
        case kWebSocket: return "websocket";
        default: return "telnet";
    }
}

void startup_error(std::string_view subject, std::string_view text) {
    // The start-up log's texts end in LF or not; the line ends in exactly one.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    write_stderr("tarvo: " + activity_text(bounded_format(600, "%s: %s", subject, text)));
}

}  // namespace tarvo
