#include "targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "chat/interpreter.h"
#include "chat/nickname.h"
#include "chat/users.h"
#include "core/config.h"
#include "core/server.h"
#include "core/settings.h"
#include "core/text.h"
#include "http/conn.h"
#include "http/request.h"
#include "http/websocket.h"
#include "net/hosts.h"
#include "net/linemode.h"

namespace tarvo::fuzz {

namespace {

// Aborts on a broken invariant so a fuzzer reports it as a crash.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits the input into reads of the sizes a first byte chooses, the way a
// socket hands them over.
template <class Step>
void in_reads(std::string_view bytes, Step step) {
    if (bytes.empty()) return;
    std::size_t chunk = static_cast<unsigned char>(bytes[0]) % 17 + 1;
    bytes.remove_prefix(1);
    while (!bytes.empty()) {
        std::size_t n = std::min(chunk, bytes.size());
        step(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
}

}  // namespace

void telnet_bytes(const std::uint8_t* data, std::size_t size) {
    LineBuffer line{};
    int line_len = 0;
    std::uint8_t esc = 0;
    in_reads(as_text(data, size), [&](std::string_view read) {
        while (!read.empty()) {
            LineStep s = telnet_step(line, line_len, esc, read, false);
            require(s.consumed <= read.size(), "telnet consumed more than it got");
            require(line_len >= 0 && line_len <= 318, "telnet line length");
            if (s.complete) line_len = 0;
            if (s.consumed == 0 && !s.complete) break;
            read.remove_prefix(s.consumed);
        }
    });
}

void quendil_bytes(const std::uint8_t* data, std::size_t size) {
    LineBuffer line{};
    int line_len = 0;
    std::uint8_t esc = 13;
    in_reads(as_text(data, size), [&](std::string_view read) {
        while (!read.empty()) {
            LineStep s = quendil_step(line, line_len, esc, read);
            require(s.consumed <= read.size(), "quendil consumed more than it got");
            require(line_len >= 0 && line_len <= 65535 + 3, "quendil line length");
            if (s.complete) line_len = 0;
            if (s.consumed == 0 && !s.complete) break;
            read.remove_prefix(s.consumed);
        }
    });
}

void http_request(const std::uint8_t* data, std::size_t size) {
    HttpConn conn;
    bool stopped = false;
    in_reads(as_text(data, size), [&](std::string_view read) {
        while (!stopped && !read.empty()) {
            FeedResult r = request_feed(conn, read);
            require(r.used <= read.size(), "http used more than it got");
            require(conn.line_len >= 0 && conn.line_len <= kHttpLineMax, "http line length");
            read.remove_prefix(r.used);
            if (r.event != RequestEvent::need_more) stopped = true;
            else if (r.used == 0) break;
        }
    });
}

void websocket_frames(const std::uint8_t* data, std::size_t size) {
    WsReader r;
    bool ended = false;
    in_reads(as_text(data, size), [&](std::string_view read) {
        while (!read.empty()) {
            WsStep s = ws_read(r, read);
            require(s.used <= read.size(), "websocket used more than it got");
            require(r.message.size() <= kWsMessageMax, "websocket message size");
            require(r.control.size() <= kWsControlMax, "websocket control size");
            if (s.event == WsEvent::text) {
                require(!ended, "websocket message after the end");
                require(s.payload.size() <= kWsMessageMax && utf8_valid(s.payload), "websocket text");
                require(utf8_to_latin1(s.payload).size() <= s.payload.size(), "websocket conversion size");
            }
            if (s.event == WsEvent::close || s.event == WsEvent::fail) ended = true;
            read.remove_prefix(s.used);
            if (s.event == WsEvent::need_more && s.used == 0) break;
        }
    });
    std::string_view t = as_text(data, size);
    require(utf8_valid(latin1_to_utf8(t)), "latin1 to utf-8");
    require(ws_message_frame(t, 'n', '0').size() < 2500, "message frame size");
}

void text_keys(const std::uint8_t* data, std::size_t size) {
    std::string_view text = as_text(data, size);
    require(filter_text(text, 320).size() < 320, "filter_text size");
    require(skeleton(text).size() <= 19, "skeleton size");
    require(fold_text(text, 12).size() <= 12, "fold_text size");
    int n = nick_length_valid(text);
    require(n >= 0 && n <= 12, "nick length");
    nick_allowed_word(text);
    same_skeleton(text, "ana");
    require(bounded_format(100, "[%s|%d|%c]", text, static_cast<int>(size), 'x').size() <= 99, "format size");
    require(bounded_format(50, text, text, 7, 'c').size() <= 49, "format of outside text");
}

// Lines typed by one user, before and after entering the chat.
void typed_lines(const std::uint8_t* data, std::size_t size) {
    static ManualClock clock(1700000000);
    Server srv(clock, std::make_unique<TableResolver>(), "/nonexistent/tarvo.conf");
    srv.settings.max_users = 50;
    srv.settings.max_per_host = 10;
    srv.settings.room_props[1] = kRoomOpen;
    HostEntry* entry = host_get(srv, 0x0100007f);
    User* other = user_create(srv, -1, entry);
    User* u = user_create(srv, -1, entry);
    if (!u || !other) return;
    other->state = kStateChat;
    other->nick = other->nick_key = "bia";
    u->state = kStateNickname;
    u->transport = static_cast<std::uint8_t>(size % 3);
    std::string_view rest = as_text(data, size);
    for (int lines = 0; !rest.empty() && lines < 64; ++lines) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, std::min<std::size_t>(end, 297));
        if (!u->leaving) interpret_line(srv, *u, line);
        clock.advance(1);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    require(u->out_write >= 0 && u->out_write < kRingSize, "ring position");
}

void config_file(const std::uint8_t* data, std::size_t size) {
    char path[] = "/tmp/tarvo-fuzz-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    static ManualClock clock(1700000000);
    {
        Server srv(clock, std::make_unique<TableResolver>(), path);
        settings_load(srv);
        for (const auto& t : srv.settings.room_title) require(t.size() <= 30, "room title size");
        require(srv.settings.entry_message.size() <= 120, "entry message size");
        config_set(srv, "*titulo", "x");
        purge_registrations(srv, 30);
        auto lines = config_read_lines(path);
        if (lines)
            for (const auto& l : *lines) require(l.text.size() <= kConfigLineMax, "config line size");
    }
    ::unlink(path);
    std::string tmp = std::string(path) + "~";
    ::unlink(tmp.c_str());
}

}  // namespace tarvo::fuzz
