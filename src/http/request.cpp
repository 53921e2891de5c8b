// The request reader: bytes from the socket, 200 at a time, through one
// byte decoder into the request line, the header lines and a form body.
#include "http/request.h"

#include "net/charset.h"
#include "net/unicode.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/text.h"
#include "http/http.h"
#include "http/metrics_page.h"
#include "http/pages.h"
#include "http/websocket_session.h"
#include "net/socket.h"
#include "http/http_state.h"

namespace tarvo {

namespace {

constexpr std::size_t kReadChunk = 200;
constexpr char kSeparator = 0x01;  // what '&' becomes in a decoded line

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One taken byte through the decoder. An encoded byte can never become the
// separator or end a line: below 0x20 it turns into a blank.
void decode_byte(HttpConn& c, unsigned char b, bool body_mode) {
    if (b == '\r' || (body_mode && b == '\n')) {
        c.pct_state = 0;
        return;
    }
    if (b == '+') b = ' ';
    else if (b == '&') b = kSeparator;
    else if (b == kSeparator) b = 0;
    if (b == '%') {
        c.pct_state = 1;
        return;
    }
    int v = hex_value(b);
    if (c.pct_state != 0 && v >= 0) {
        if (c.pct_state == 1) {
            c.pct_state = static_cast<std::uint8_t>(16 + v);
            return;
        }
        int r = (c.pct_state - 16) * 16 + v;
        b = static_cast<unsigned char>(r < 0x20 ? ' ' : r);
    }
    c.pct_state = 0;
    if (c.line_len < kHttpLineMax && (b == kSeparator || b >= 0x20)) c.line[c.line_len++] = static_cast<char>(b);
}

// The upgrade and the page that opens it read their headers raw (the page
// repeats its Host in its security policy).
bool keeps_raw_headers(const HttpConn& c) {
    return c.route == kRouteGet + kPageWebSocket || c.route == kRouteGet + kPageWebChat;
}

void raw_byte(HttpConn& c, char b) {
    if (c.line_len < kHttpLineMax && static_cast<unsigned char>(b) >= 0x20) c.line[c.line_len++] = b;
}

bool ci_starts(std::string_view a, std::string_view prefix) {
    return a.size() >= prefix.size() && ci_equal(a.substr(0, prefix.size()), prefix);
}

// The route of a request line; sets page_key for the keyed pages.
int route_of(HttpConn& c, std::string_view line) {
    int base;
    if (line.starts_with("HEAD ")) base = kRouteHead;
    else if (line.starts_with("GET ")) base = kRouteGet;
    else if (line.starts_with("POST ")) base = kRoutePost;
    else return 0;
    std::size_t i = line.find(' ');
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t word_end = line.find(' ', i);
    if (word_end == std::string_view::npos) word_end = line.size();
    // The path starts at the first '/' not followed by another one, so
    // "//chat.html" reads as "/chat.html".
    std::size_t start = word_end;
    for (std::size_t j = i; j < word_end; ++j) {
        if (line[j] == '/' && (j + 1 >= line.size() || line[j + 1] != '/')) {
            start = j;
            break;
        }
    }
    std::string_view path = line.substr(start, word_end - start);
    // The metrics port answers its one page and nothing of the chat's.
    if (c.metrics_only) return base != kRoutePost && path == "/metrics" ? base + kPageMetrics : kRouteUnknown;
    if (path == "/") return base + kPageHome;
    if (ci_equal(path, "/ws")) {
        std::string_view version = line.substr(word_end);
        while (!version.empty() && version.front() == ' ') version.remove_prefix(1);
        c.ws.http11 = version == "HTTP/1.1";
        return base + kPageWebSocket;
    }
    if (ci_equal(path, "/web")) return base + kPageWebChat;
    if (ci_equal(path, "/chat.html")) return base + kPageFrameset;
    if (ci_equal(path, "/mens.html")) return base + kPageSimpleForm;
    int page;
    if (ci_starts(path, "/chat")) page = kPageStream;
    else if (ci_starts(path, "/mens")) page = kPageForm;
    else return kRouteUnknown;
    std::size_t k = 5;
    for (int n = 0; n < 7; ++n, ++k) {
        int v = k < path.size() ? hex_value(static_cast<unsigned char>(path[k])) : -1;
        if (v < 0) return kRouteUnknown;
        c.page_key = c.page_key * 16 + static_cast<std::uint32_t>(v);
    }
    if (!ci_equal(path.substr(k), ".html")) return kRouteUnknown;
    return base + page;
}

// The number of a "content-length: " header, as atoi reads it.
int header_number(const char* p) {
    return static_cast<int>(std::clamp(leading_number(p), -long{INT_MAX}, long{INT_MAX}));
}

// Whether a comma-separated header value lists `token`.
bool lists_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (ci_equal(item, token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// One raw header line of a WebSocket upgrade request.
void ws_header(HttpConn& c, std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    WsHandshake& h = c.ws;
    if (ci_equal(name, "upgrade")) h.upgrade = lists_token(value, "websocket");
    else if (ci_equal(name, "connection")) h.connection = lists_token(value, "upgrade");
    else if (ci_equal(name, "sec-websocket-version")) h.version13 = value == "13";
    else if (ci_equal(name, "sec-websocket-key")) h.key = value;
    else if (ci_equal(name, "host")) h.host = value;
    else if (ci_equal(name, "origin")) {
        h.origin = value;
        h.has_origin = true;
    }
}

// The headers (or the body) are complete.
RequestEvent request_complete(HttpConn& c) {
    if (c.state == kHttpBody) {
        c.state = kHttpAnswering;
        return RequestEvent::answer;
    }
    int r = c.route;
    if (r >= kRouteHead && r < kRouteGet) return RequestEvent::head_page;
    if (r == kRoutePost + kPageForm || r == kRoutePost + kPageSimpleForm) {
        // The body is read by the next line step, once more bytes come.
        c.route = static_cast<std::uint8_t>(r - 10);
        return RequestEvent::need_more;
    }
    if (r < kRouteGet || r > kRouteGet + kPageMetrics) return RequestEvent::not_found;
    c.state = kHttpAnswering;
    return RequestEvent::answer;
}

// One complete line in c.line.
RequestEvent line_complete(HttpConn& c) {
    const char* line = c.line.data();
    if (c.state == kHttpRequestLine) {
        int route = route_of(c, line);
        if (route == 0) return RequestEvent::bad_request;
        c.route = static_cast<std::uint8_t>(route);
        return RequestEvent::need_more;
    }
    if (c.state == kHttpHeaders) {
        if (line[0] == 0) {
            c.state = kHttpHeadersDone;
            return request_complete(c);
        }
        if (keeps_raw_headers(c)) ws_header(c, line);
        else if (ci_prefix_equal(line, "content-length: ", 16)) c.body_left = header_number(line + 16);
        return RequestEvent::need_more;
    }
    return request_complete(c);
}

PageHost page_host(HttpState& srv, int sock) {
    PageHost at;
    at.port = sock::local_port(sock);
    if (at.port < 0) return at;
    if (!srv.settings.site_domain.empty()) {
        at.host = at.address = srv.settings.site_domain;
    } else {
        const Address local = sock::local_address(sock).value_or(Address());
        at.host = url_host_text(local);
        at.address = address_text(local);
    }
    return at;
}

// The request is complete: the connection is answering.
void dispatch(HttpState& srv, HttpConn& c) {
    PageHost at = page_host(srv, c.link.fd());
    if (at.port < 0) return;  // nothing sent; the next line step or the time limit ends it
    if (c.link.encrypted()) at.scheme = "https";
    switch (c.route - kRouteGet) {
        case kPageHome: page_home(srv, c, at); break;
        case kPageFrameset: page_frameset(srv, c, at); break;
        case kPageStream: stream_start(srv, c); break;
        case kPageForm: page_form(srv, c, at); break;
        case kPageSimpleForm: page_simple_form(srv, c, at); break;
        case kPageWebSocket: ws_upgrade(srv, c, at); break;
        case kPageWebChat: page_web_chat(srv, c, at); break;
        case kPageMetrics: page_metrics(srv, c); break;
        default: break;
    }
}

// Acts on one event of the decoder; false when the connection is done with
// its input.
bool act(HttpState& srv, HttpConn& c, RequestEvent e) {
    switch (e) {
        case RequestEvent::need_more: return true;
        case RequestEvent::bad_request:
            http_queue(c, "HTTP/1.0 400 Bad Request\r\n\r\n");
            http_finish(srv, c, kCloseAfterOutput);
            return false;
        case RequestEvent::head_page:
            http_send_page(srv, c, "");
            http_finish(srv, c, kCloseAfterOutput);
            return false;
        case RequestEvent::not_found:
            http_send_page(srv, c, "<HTML>Página não encontrada</HTML>");
            http_finish(srv, c, kCloseAfterOutput);
            return false;
        case RequestEvent::answer:
            dispatch(srv, c);
            // After an upgrade the bytes are frames, read once the user exists.
            return c.state >= kHttpNew && c.state != kHttpUpgraded && c.state != kHttpPassword;
        case RequestEvent::finish:
            http_finish(srv, c, kCloseAfterOutput);
            return false;
    }
    return false;
}

}  // namespace

bool ci_prefix_equal(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        char ca = ascii_lower(a[i]);
        if (ca != ascii_lower(b[i])) return false;
        if (ca == 0) return true;
    }
    return true;
}

FeedResult request_feed(HttpConn& c, std::string_view in) {
    std::size_t i = 0;
    while (i < in.size()) {
        // One line step; a line left partial by the last bytes goes on.
        if (!c.line_open) {
            // A line begins: the request line, the headers, or the body.
            if (c.state == kHttpNew) c.state = kHttpRequestLine;
            else if (c.state == kHttpRequestLine) c.state = kHttpHeaders;
            else if (c.state == kHttpHeadersDone) c.state = kHttpBody;
            if (c.state > kHttpBody) return {i, RequestEvent::finish};
            if (c.state < kHttpNew) return {in.size(), RequestEvent::need_more};
            c.line_open = true;
        }
        bool complete = false;
        if (c.state >= kHttpHeadersDone) {
            for (;;) {
                if (c.body_left <= 0) {
                    complete = true;
                    break;
                }
                if (i == in.size()) break;
                --c.body_left;
                decode_byte(c, static_cast<unsigned char>(in[i++]), true);
            }
        } else {
            while (i < in.size()) {
                char b = in[i++];
                if (b == '\n') {
                    complete = true;
                    break;
                }
                // The upgrade's headers stay raw: its key is base64, where '+' is no blank.
                if (c.state == kHttpHeaders && keeps_raw_headers(c)) raw_byte(c, b);
                else decode_byte(c, static_cast<unsigned char>(b), false);
            }
        }
        if (!complete) break;
        c.line_open = false;
        c.line[static_cast<std::size_t>(c.line_len)] = 0;
        c.line_len = 0;
        RequestEvent e = line_complete(c);
        if (e != RequestEvent::need_more) return {i, e};
    }
    return {i, RequestEvent::need_more};
}

char* form_field(char* line, const char* name) {
    std::size_t n = std::strlen(name);
    char* p = line;
    while (*p) {
        if (ci_prefix_equal(p, name, n) && p[n] == '=') return p + n + 1;
        while (*p && *p != kSeparator) ++p;
        if (*p == kSeparator) ++p;
    }
    return p;
}

void form_cut(char* value, int n) {
    int i = 0;
    while (i < n + 1 && value[i] != 0 && value[i] != kSeparator) ++i;
    value[i] = 0;
}

std::string form_value(const char* value) {
    std::size_t n = 0;
    while (value[n] != 0 && value[n] != kSeparator) ++n;
    return std::string(value, n);
}

std::string page_key_text(std::uint32_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out(7, '0');
    for (int i = 6; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[n & 0xF];
        n >>= 4;
    }
    return out;
}

void http_read_request(HttpState& srv, HttpConn& c) {
    if (c.state == kHttpUpgraded) return;  // its frames wait for the user record
    if (c.state == kHttpPassword) return;  // nothing more is read before the answer
    char buf[kReadChunk];
    for (;;) {
        sock::IoResult r = c.link.receive(buf, sizeof buf);
        if (r.status == sock::Io::closed || r.status == sock::Io::error) {
            http_finish(srv, c, kCloseNow);
            return;
        }
        std::size_t got = r.status == sock::Io::ok ? r.bytes : 0;
        if (got > 0 && c.state == kHttpLinger) c.state = kHttpDraining;
        if (c.state == kHttpDraining && c.out_data.empty()) http_finish(srv, c, kCloseNow);
        if (c.state == kHttpDestroy || c.state == kHttpDraining || c.state == kHttpLinger) {
            // Bytes after the answer are never read as a request.
        } else if (c.state == kHttpStreaming) {
            if (srv.now() - c.timer_start >= 2) stream_handoff(srv, c);
            else if (got > 0) http_finish(srv, c, kCloseNow);
            return;
        } else if (got == 0) {
            return;
        } else {
            std::string_view in(buf, got);
            while (!in.empty()) {
                FeedResult f = request_feed(c, in);
                in.remove_prefix(f.used);
                if (!act(srv, c, f.event)) return;
                if (f.event == RequestEvent::need_more) break;
            }
        }
        if (got != kReadChunk) return;
    }
}

// The reference to a code point beyond Latin-1 at `i` ("&#128512;",
// "&#x1F600;"): its length, 0 when there is none.
static std::size_t reference_at(std::string_view v, std::size_t i, std::uint32_t& code) {
    if (v.substr(i, 2) != "&#") return 0;
    std::size_t j = i + 2;
    const bool hex = j < v.size() && (v[j] == 'x' || v[j] == 'X');
    if (hex) ++j;
    std::uint32_t value = 0;
    const std::size_t digits_from = j;
    for (; j < v.size() && j - digits_from < 8; ++j) {
        const char c = v[j];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (j == digits_from || j >= v.size() || v[j] != ';') return 0;
    if (value <= 0xFF || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    code = value;
    return j + 1 - i;
}

// Cuts a posted text to `chars` characters as its reader sees them: the
// browser writes each character its ISO-8859-1 form cannot carry as a
// reference, and a flag or an emoji sequence as several.
void form_cut_chars(char* value, std::size_t chars) {
    std::size_t end = 0;
    while (value[end] != 0 && value[end] != kSeparator) ++end;
    const std::string_view v(value, end);
    ++chars;  // as form_cut: the character at the limit stays
    std::size_t i = 0;
    std::size_t count = 0;
    std::uint32_t prev = 0;
    std::int32_t state = 0;
    while (i < v.size()) {
        std::uint32_t code = 0;
        std::size_t len = reference_at(v, i, code);
        if (len == 0) {
            code = static_cast<unsigned char>(v[i]);
            len = 1;
        }
        const bool joins = prev != 0 && !grapheme_break(prev, code, state);
        if (!joins) {
            if (count == chars) break;
            ++count;
        }
        prev = code;
        i += len;
    }
    value[i] = 0;
}

// A typed text from a form, taken inside: C1 bytes as the punctuation a
// Windows browser meant, references as the characters they stand for.
std::string typed_from_form(std::string_view typed) { return internal_from_latin1_refs(plain_typed_line(typed)); }

}  // namespace tarvo
