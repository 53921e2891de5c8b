#include "chat/delivery.h"

#include <ctime>

#include "chat/nickname.h"
#include "chat/private.h"
#include "chat/users.h"
#include "net/websocket.h"
#include "core/text.h"
#include "net/charset.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

constexpr std::size_t kWorkSize = 1000;    // one formatted delivery
constexpr std::size_t kNoticeSize = 300;   // "*." notice lines: 299 characters
constexpr std::size_t kRoomLineSize = 320;  // room lines: 319 characters
constexpr int kRingLimit = kRingSize - 1;

constexpr std::string_view kHttpStampFormat = "<font size=2>[%H:%M:%S]</font> ";
constexpr std::string_view kHttpSuffix =
    "</font><br><SCRIPT LANGUAGE=\"JavaScript1.1\"><!--\r\nrola();//-->\r\n</SCRIPT>\r\n";
constexpr std::string_view kColourCode[3] = {"0", "004080", "006000"};

constexpr std::string_view kAdminHttp = "*.<FONT COLOR=\"#CC0000\">Administração: <BIG>%s</BIG></FONT>";
constexpr std::string_view kAdminPlain = "*.Administração: %s";

constexpr std::string_view kDebateDenied = "> Você não tem permissão para escrever para todos nesta sala";

std::string_view colour_code(int colour) {
    return (colour >= 0 && colour <= 2) ? kColourCode[colour] : kColourCode[0];
}

// The HTTP fragment: time stamp, colour, body, scroll call. The body is
// either escaped text or trusted markup cut to the room left.
std::string http_fragment(ChatState& srv, std::string_view text, int colour, bool escape) {
    std::time_t t = srv.now();
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[64];
    const std::size_t n = std::strftime(stamp, sizeof stamp, std::string(kHttpStampFormat).c_str(), &tm);
    std::string out(stamp, n);
    out += bounded_format(kWorkSize, "<font color=\"#%s\">", colour_code(colour));
    const std::size_t used = out.size() + kHttpSuffix.size();
    const std::size_t room = used < kWorkSize - 2 ? kWorkSize - 2 - used : 0;
    out += escape ? html_escape(text, room) : cut(text, room > 0 ? room - 1 : 0);
    out += kHttpSuffix;
    return out;
}

char ws_colour_class(int colour) {
    switch (colour) {
        case kColourPrivate: return 'p';
        case kColourPresence: return 'e';
        case kColourAdmin: return 'a';
        case kColourOwnPrivate: return 'o';
        default: return 'n';
    }
}

// The same cut as the line transports' "%s\r\n".
std::string latin1_cut(std::string_view text) { return cut(text, kWorkSize - 3); }

std::string format_for(ChatState& srv, User& user, std::string_view text, int colour, bool escape) {
    switch (user.transport) {
        case kQuendil:
            return quendil_frame(text, kWorkSize, (user.modes & 0x02) ? 239 : 79);
        case kHttp:
            return http_fragment(srv, text, colour, escape);
        case kWebSocket:
            return ws_message_frame(latin1_cut(text), ws_colour_class(colour),
                                    user.state == kStateChat ? static_cast<char>(room_char(user.room)) : 0, srv.now(),
                                    colour == kColourRefusal ? WsLineFate::returned : WsLineFate::none);
        default: {
            // Cut in characters first; a UTF-8 terminal then gets each
            // character in its own bytes (at most twice the size).
            std::string line = bounded_format(kWorkSize, "%s\r\n", text);
            return user.charset.utf8 ? latin1_to_utf8(line) : line;
        }
    }
}

bool deliver_formatted(ChatState& srv, User& user, std::string_view text, int colour, bool escape) {
    if (!user.held) user.idle_secs = 0;
    if (user.leaving) return true;
    const std::string bytes = format_for(srv, user, text, colour, escape);
    return queue_output(srv, user, bytes.data(), bytes.size());
}

int ring_span(int from, int to) { return ((to - from) % kRingSize + kRingSize) % kRingSize; }

// Bytes still waiting to be sent.
int ring_pending(const User& user) { return ring_span(user.out_read, user.out_write); }

// Makes room for `count` more bytes by dropping the oldest bytes kept only
// for a replay; the replay then starts at the beginning of a line. The
// caller has checked that the waiting bytes leave room.
void give_way(User& user, std::size_t count) {
    const int held = ring_span(user.out_mark, user.out_write);
    const int excess = static_cast<int>(count) + held - kRingLimit;
    if (excess <= 0) return;
    int mark = (user.out_mark + excess) % kRingSize;
    while (mark != user.out_read && user.out_ring[static_cast<std::size_t>((mark + kRingSize - 1) % kRingSize)] != '\n')
        mark = (mark + 1) % kRingSize;
    user.out_mark = mark;
}

// Applies the tag guard to a room line: an early '(' in the typed text
// would make the line look like a private message.
void tag_guard(std::string& line, std::size_t text_from) {
    const auto& fold = fold_table();
    int printable = 0;
    for (std::size_t i = text_from; i < line.size() && printable < 3; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == '(') {
            line[i] = '[';
            const std::size_t close = line.find(')', i + 1);
            if (close != std::string::npos) line[close] = ']';
        }
        if ((c >= '!' && c <= '~') || fold[c] != 0) ++printable;
    }
}

}  // namespace

char nick_separator(const User& user) { return user.op_level < kLevelRegistered ? ':' : '.'; }

bool deliver(ChatState& srv, User& user, std::string_view text, int colour) {
    return deliver_formatted(srv, user, text, colour, true);
}

bool deliver_markup(ChatState& srv, User& user, std::string_view markup, int colour) {
    return deliver_formatted(srv, user, markup, colour, false);
}

bool queue_output(ChatState& srv, User& user, const char* bytes, std::size_t count) {
    // Only bytes waiting to be sent can refuse a message; bytes already sent
    // and kept for a "modo 0" replay give way to it.
    while (count + static_cast<std::size_t>(ring_pending(user)) > static_cast<std::size_t>(kRingLimit)) {
        if (user.out_busy) return false;
        srv.links.flush(user);  // the connection layer sends what the socket takes
        // One flush per message: a second full ring drops it whole.
        user.out_busy = 1;
    }
    user.out_busy = 0;
    mark_busy(srv, user);
    give_way(user, count);
    for (std::size_t i = 0; i < count; ++i) {
        user.out_ring[static_cast<std::size_t>(user.out_write)] = bytes[i];
        user.out_write = (user.out_write + 1) % kRingSize;
    }
    return true;
}

std::string quendil_frame(std::string_view text, std::size_t capacity, int width) {
    std::string out;
    if (capacity < 10) return out;
    const std::size_t m = width > 1 ? static_cast<std::size_t>(width - 1) : 1;
    std::size_t prefix = 0;
    std::size_t pos = 0;
    while (pos < text.size() && capacity > 6) {
        const std::size_t limit = m > prefix ? m - prefix : 1;
        std::size_t n = 0;
        std::size_t last_blank = std::string_view::npos;
        while (pos + n < text.size() && text[pos + n] != '\n' && n < limit) {
            if (text[pos + n] == ' ') last_blank = n;
            ++n;
        }
        const bool was_cut = pos + n < text.size() && text[pos + n] != '\n';
        // Prefer a word break near the end of the piece; the blank opens the next one.
        if (was_cut && last_blank != std::string_view::npos && last_blank > 0 && m >= 16 && last_blank >= m - 16)
            n = last_blank;
        n = std::min(n, capacity - prefix - 3);
        const std::size_t length = prefix + n;
        out.push_back('\x01');
        out.push_back(static_cast<char>(length & 0xFF));
        out.push_back(static_cast<char>((length >> 8) & 0xFF));
        if (prefix) out += " /";
        out.append(text.substr(pos, n));
        pos += n;
        capacity -= n + prefix + 3;
        if (pos < text.size() && text[pos] == '\n') {
            ++pos;
            prefix = 0;
        } else {
            prefix = 2;
        }
    }
    return out;
}

std::string html_escape(std::string_view text, std::size_t capacity) {
    std::string out;
    if (capacity < 2) return out;
    for (char c : text) {
        std::string_view rep;
        switch (c) {
            case '"': rep = "&quot;"; break;
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            default: rep = std::string_view(&c, 1); break;
        }
        if (capacity - out.size() < rep.size() + 1) break;
        out.append(rep);
    }
    return out;
}

void broadcast_notice(ChatState& srv, std::string_view text, int room) {
    const std::string line = bounded_format(kNoticeSize, "*.%s", text);
    for (User& u : srv.users) {
        if (u.state == kStateChat && (room == -1 || u.room == room)) deliver(srv, u, line);
    }
}

void admin_broadcast(ChatState& srv, std::string_view text) {
    // The operator's text is escaped for browsers, so a typed line can put
    // no markup or script into everybody's page; only the frame is markup.
    const std::size_t wrapper = kAdminHttp.size() - 2;
    const std::size_t body_room = http_fragment(srv, "", kColourNormal, false).size();
    const std::size_t space = kWorkSize - 2 > body_room + wrapper ? kWorkSize - 2 - body_room - wrapper : 0;
    const std::string escaped = html_escape(text, space);
    const std::string markup = bounded_format(kWorkSize, kAdminHttp, escaped);
    const std::string plain = bounded_format(kWorkSize, kAdminPlain, text);
    for (User& u : srv.users) {
        if (u.state == kStateNew) continue;
        if (u.transport == kHttp) deliver_markup(srv, u, markup);
        else deliver(srv, u, plain, kColourAdmin);
    }
}

void send_lines(ChatState& srv, User& user, std::string_view text) {
    constexpr std::size_t kWidth = 80;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t n = 0;
        while (pos + n < text.size() && text[pos + n] != '\n' && n < kWidth) ++n;
        deliver(srv, user, text.substr(pos, n));
        pos += n;
        if (pos < text.size() && text[pos] == '\n') ++pos;
    }
}

void say_in_room(ChatState& srv, User& user, std::string_view text) {
    if (user.room == 9) {
        room9_line(srv, user, text);
        return;
    }
    const std::uint8_t props = user.room < kRooms ? srv.settings.room_props[user.room] : 0;
    if ((props & kRoomDebate) && user.op_level > 1 && !user.rooms_admin.has(user.room) &&
        !user.rooms_allowed.has(user.room)) {
        deliver(srv, user, kDebateDenied);
        return;
    }
    if (text.empty()) return;

    std::string line = bounded_format(kRoomLineSize, " %s%c %s", user.nick, nick_separator(user), text);
    const std::size_t blank = line.find(' ', 1 + user.nick.size() + 1);
    if (blank != std::string::npos) tag_guard(line, blank + 1);

    record_history(srv, user, kHistWrote);
    for (User* u : users_of_room(srv, user.room)) {
        if (!user_in_chat(*u)) continue;
        if (ignore_op(srv, *u, {}, 0, user.ip, 3) == 0) continue;
        deliver(srv, *u, line);
    }
}

}  // namespace tarvo
