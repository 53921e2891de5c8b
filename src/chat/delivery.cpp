#include "chat/delivery.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "chat/history.h"
#include "chat/private.h"
#include "chat/resume_keep.h"
#include "chat/user_list.h"
#include "net/websocket.h"
#include "core/nick_keys.h"
#include "core/text.h"
#include "net/charset.h"
#include "net/unicode.h"
#include "chat/chat_state.h"
#include "core/html.h"

namespace tarvo {

namespace {

constexpr std::size_t kWorkSize = 1000;    // one formatted delivery
constexpr std::size_t kNoticeSize = 300;   // "*." notice lines: 299 characters
constexpr std::size_t kRoomLineSize = 320;  // room lines: 319 characters
constexpr int kRingLimit = kRingSize - 1;
// What a Latin-1 rendering may take: as long as any other line.
constexpr std::size_t kLatin1Rendered = kWorkSize - 3;

constexpr std::string_view kAdminPlain = "*.Administração: %s";

constexpr std::string_view kDebateDenied = "> Você não tem permissão para escrever para todos nesta sala";

char ws_colour_class(int colour) {
    switch (colour) {
        case kColourPrivate: return 'p';
        case kColourPresence: return 'e';
        case kColourAdmin: return 'a';
        case kColourOwnPrivate: return 'o';
        default: return 'n';
    }
}

// A text for a reader that keeps Latin-1: typographic characters in their
// plain form, emoji by name, other characters '?'. A text without such
// characters is the same bytes.
std::string latin1_for(std::string_view text) {
    if (!holds_tokens(text)) return std::string(text);
    return rendered_within(text, kLatin1Rendered, [](std::string_view ch) { return render_latin1(ch); });
}

// The framing and encoding of one kind of reader; `id` reaches only the
// WebSocket page.
std::string format_for(ChatState& srv, const User& user, std::string_view text, int colour, bool escape,
                       std::uint64_t id) {
    switch (user.transport) {
        case kQuendil:
            // The frame's widths count what the reader hears, so it is cut after rendering.
            return quendil_frame(latin1_for(text), kWorkSize, has_mode(user, Mode::wide) ? 239 : 79);
        case kHttp:
            return frames_fragment(srv.now(), text, colour, escape, kWorkSize);
        case kWebSocket:
            return ws_message_frame(cut(text, kWorkSize - 3), ws_colour_class(colour),
                                    user.state == kStateChat ? static_cast<char>(room_char(user.room)) : 0, srv.now(),
                                    colour == kColourRefusal ? WsLineFate::returned : WsLineFate::none, id);
        default: {
            // Cut in characters first, then encoded for the terminal.
            if (user.charset.utf8) return render_utf8(bounded_format(kWorkSize, "%s\r\n", text));
            if (!holds_tokens(text)) return bounded_format(kWorkSize, "%s\r\n", text);
            return latin1_for(text) + "\r\n";
        }
    }
}

// Readers that get the same bytes for a message: one transport, and the
// traits of it that change the bytes (a terminal's charset, a Quendil
// client's width, a WebSocket reader's room).
std::uint32_t reader_kind(const User& user) {
    std::uint32_t traits = 0;
    switch (user.transport) {
        case kQuendil: traits = has_mode(user, Mode::wide) ? 1 : 0; break;
        case kWebSocket: traits = user.state == kStateChat ? room_char(user.room) : 0; break;
        case kHttp: break;
        default: traits = user.charset.utf8 ? 1 : 0; break;
    }
    return (traits << 2) | (user.transport & 0x03u);
}

// A resumable session keeps what it is sent; while its connection is gone
// that is all it gets.
bool queue_message(ChatState& srv, User& user, std::uint64_t id, const std::string& bytes) {
    if (user.resume) {
        keep_frame(user, id, bytes);
        if (user.resume->detached) return true;
    }
    return queue_output(srv, user, bytes.data(), bytes.size());
}

bool deliver_formatted(ChatState& srv, User& user, std::string_view text, int colour, bool escape) {
    if (!user.held) user.idle_secs = 0;
    if (is_leaving(user)) return true;
    const std::uint64_t id = user.transport == kWebSocket && ids_shown(srv) ? new_message_id(srv) : 0;
    const std::string bytes = format_for(srv, user, text, colour, escape, id);
    return queue_message(srv, user, id, bytes);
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
    for (std::size_t i = text_from; i < line.size() && printable < 3; i += char_size(line, i)) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (char_size(line, i) > 1) {  // an emoji or a letter beyond Latin-1
            ++printable;
            continue;
        }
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

bool Message::deliver_to(ChatState& srv, User& user) {
    if (!user.held) user.idle_secs = 0;
    if (is_leaving(user)) return true;
    const std::uint32_t kind = reader_kind(user);
    auto it = std::find_if(kinds_.begin(), kinds_.end(), [&](const Rendering& r) { return r.kind == kind; });
    if (it == kinds_.end()) {
        const bool shown = user.transport == kWebSocket && ids_shown(srv);
        if (id_ == 0 && shown) id_ = new_message_id(srv);
        kinds_.push_back(Rendering{kind, format_for(srv, user, text_, colour_, escape_, shown ? id_ : 0)});
        it = kinds_.end() - 1;
    }
    return queue_message(srv, user, id_, it->bytes);
}

bool deliver_history(ChatState& srv, User& user, const HistoryLine& line, WsWhen when) {
    if (is_leaving(user) || session_detached(user)) return true;
    if (user.transport != kWebSocket) {
        std::tm tm{};
        localtime_r(&line.at, &tm);
        char stamp[16];
        const std::size_t n = std::strftime(stamp, sizeof stamp, "[%d/%m %H:%M]", &tm);
        return deliver(srv, user, bounded_format(kWorkSize, "%s%s", std::string_view(stamp, n), line.text));
    }
    const std::string bytes = ws_message_frame(cut(line.text, kWorkSize - 3), 'n', static_cast<char>(room_char(line.room)),
                                               line.at, WsLineFate::none, line.id, when);
    return queue_output(srv, user, bytes.data(), bytes.size());
}

bool queue_output(ChatState& srv, User& user, const char* bytes, std::size_t count) {
    // Only bytes waiting to be sent can refuse a message; bytes already sent
    // and kept for a "modo 0" replay give way to it.
    while (count + static_cast<std::size_t>(ring_pending(user)) > static_cast<std::size_t>(kRingLimit)) {
        if (user.out_busy) {
            ++srv.metrics.dropped;
            return false;
        }
        ++srv.metrics.ring_overflows;
        srv.links.flush(user);  // the connection layer sends what the socket takes
        // One flush per message: a second full ring drops it whole.
        user.out_busy = 1;
    }
    user.out_busy = 0;
    ++srv.metrics.deliveries;
    ++srv.metrics.work_this_turn;
    mark_busy(srv, user);
    give_way(user, count);
    // At most two copies: up to the ring's end, then from its start.
    const std::size_t at = static_cast<std::size_t>(user.out_write);
    const std::size_t first = std::min(count, static_cast<std::size_t>(kRingSize) - at);
    std::memcpy(user.out_ring.data() + at, bytes, first);
    std::memcpy(user.out_ring.data(), bytes + first, count - first);
    user.out_write = static_cast<int>((at + count) % kRingSize);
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

void broadcast_notice(ChatState& srv, std::string_view text, int room) {
    const std::string line = bounded_format(kNoticeSize, "*.%s", text);
    Message message(line);
    for (User& u : srv.users) {
        if (u.state == kStateChat && (room == -1 || u.room == room)) message.deliver_to(srv, u);
    }
}

void admin_broadcast(ChatState& srv, std::string_view text) {
    const std::string markup = frames_admin_notice(srv.now(), text, kWorkSize);
    const std::string plain = bounded_format(kWorkSize, kAdminPlain, text);
    Message for_pages(markup, kColourNormal, Message::markup);
    Message for_others(plain, kColourAdmin);
    for (User& u : srv.users) {
        if (u.state == kStateNew) continue;
        if (traits_of(u).words == Words::frames) for_pages.deliver_to(srv, u);
        else for_others.deliver_to(srv, u);
    }
}

void send_lines(ChatState& srv, User& user, std::string_view text) {
    constexpr std::size_t kWidth = 80;  // characters
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t n = 0;
        for (std::size_t chars = 0; pos + n < text.size() && text[pos + n] != '\n' && chars < kWidth; ++chars)
            n += char_size(text, pos + n);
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
    const std::uint64_t id = new_message_id(srv);
    history_keep(srv, user.room, id, line);
    Message message(line, id);
    for (User* u : users_of_room(srv, user.room)) {
        if (!user_in_chat(*u)) continue;
        if (ignore_state(*u, user.ip) == Ignoring::all) continue;
        message.deliver_to(srv, *u);
    }
}

}  // namespace tarvo
