#include "conn/user_io.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "chat/delivery.h"
#include "chat/resume.h"
#include "commands/interpreter.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "chat/transport.h"
#include "conn/connection.h"
#include "net/websocket.h"
#include "net/charset.h"
#include "net/unicode.h"
#include "core/text.h"
#include "conn/conn_state.h"

namespace tarvo {

namespace {

constexpr int kInBufSize = 100;
constexpr int kFrameHeader = 3;        // a Quendil frame's type and length
constexpr int kLineStoreLimit = 317;   // last index of in_line that stores a byte of a frame
constexpr int kTextStoreMax = kLineStoreLimit + 1 - kFrameHeader;  // 315 text bytes kept of any line
constexpr int kTextMax = 297;          // text bytes that reach the interpreter
constexpr int kFirstLineLimit = 97;    // text bytes without a line end
constexpr int kPartialLimit = 1999;
constexpr int kAssemblyLimit = 16383;
constexpr int kPartialAllowance = 20;
constexpr std::time_t kFirstLineTimeout = 10;
constexpr std::time_t kLoginTimeout = 60;
constexpr std::time_t kGreetingDelay = 2;
constexpr std::time_t kIdleRelease = 180;

constexpr std::string_view kQuendilAck = "+OK Entrando via Quendil";
constexpr std::string_view kTelnetAck = "- OK entrando via Telnet; para sair tecle   +sair  ou  /quit";
constexpr std::string_view kTelnetEnter = "Sempre tecle ENTER antes de escrever";
constexpr std::string_view kTimedOut = "- Tempo esgotado";
constexpr std::string_view kNickReminder = "Digite um apelido para entrar";
constexpr std::string_view kRulesHeading = "Normas:";
constexpr std::string_view kLineHints =
    "Para conhecer as opções pressione ? e ENTER\nRespeite as normas, citadas ao teclar ?n";
constexpr std::string_view kAlertHint =
    "Caso precise chamar um moderador durante o bate-papo,\nbasta digitar /alerta e enter.";
// A WebSocket user has the page's buttons and a send key, not a terminal.
constexpr std::string_view kWebHints =
    "Para conhecer as opções, use o botão Ajuda ou envie ?\nRespeite as normas: veja o botão Normas ou envie ?n";
constexpr std::string_view kWebAlertHint =
    "Caso precise chamar um moderador durante o bate-papo,\nbasta enviar /alerta.\n"
    "Digite seu apelido ou o número de uma sala";
constexpr std::string_view kAlertHintLine =
    "Caso precise chamar um moderador durante o bate-papo,\nbasta digitar /alerta e enter.\n"
    "Digite seu apelido ou o número de uma sala";

std::time_t since_connect(const ConnState& srv, const User& u) { return srv.now() - u.connected_at; }

// The user's connection is gone: its seat is held when it can come back,
// else it leaves.
void connection_lost(ConnState& srv, User& u) {
    if (!hold_session(srv, u)) announce_presence(srv, u, kLeavesChat);
}

// A line typed in UTF-8, taken inside; DEL goes, as from every transport.
std::string typed_from_utf8(std::string_view utf8) {
    std::string text = internal_from_utf8(utf8);
    std::erase(text, '\x7F');
    return text;
}

// The UTF-8 bytes a typed line may take: a room line made of it must fit
// every reader's output ring (4096 bytes) whatever its encoding. 297
// characters of letters, emoji, flags or skin tones fit; a line of long
// emoji sequences (families, professions) is cut sooner.
constexpr std::size_t kTypedUtf8Max = 2400;

// `text` cut, whole characters only, where its UTF-8 would pass kTypedUtf8Max.
std::string cut_utf8_size(std::string text) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t size = char_size(text, i);
        bytes += size > 1 ? (size - 2) / 2 : (static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 2);
        if (bytes > kTypedUtf8Max) {
            text.resize(i);
            break;
        }
        i += size;
    }
    return text;
}

// A Telnet user who typed a line within the last 2 seconds keeps its sent
// output for a replay (Telnet "modo 0"); everybody else drops it.
void update_replay_mark(const ConnState& srv, User& u) {
    bool keep = traits_of(u).holds_output && u.state == kStateChat && srv.now() - u.last_input_at < 2;
    if (!keep) u.out_mark = u.out_read;
}

void send_greeting(ConnState& srv, User& u) {
    const Settings& s = srv.settings;
    if (!s.server_text.empty()) deliver(srv, u, s.server_text);
    if (!s.entry_message.empty()) deliver(srv, u, s.entry_message);
    count_users(srv, u, CountWhich::total_line);
    switch (traits_of(u).words) {
        case Words::frames:
            deliver(srv, u, "");
            if (s.rules_text) {
                deliver(srv, u, kRulesHeading);
                send_lines(srv, u, *s.rules_text);
                deliver(srv, u, "");
            }
            if (s.alerts_enabled) send_lines(srv, u, kAlertHint);
            break;
        case Words::page:
            send_lines(srv, u, kWebHints);
            if (s.alerts_enabled) send_lines(srv, u, kWebAlertHint);
            break;
        case Words::terminal:
            send_lines(srv, u, kLineHints);
            if (s.alerts_enabled) send_lines(srv, u, kAlertHintLine);
            break;
    }
    u.state = kStateNickname;
}

// Moves a TLS handshake on. True once the user may be read like any plain
// connection; a failed or expired handshake makes the user leave.
bool handshake_done(ConnState& srv, User& u) {
    Connection& c = conn_of(u);
    if (c.link.established()) return true;
    if (is_leaving(u)) return false;
    if (c.link.handshake_expired(srv.now())) {
        announce_presence(srv, u, kLeavesChat);
        return false;
    }
    switch (c.link.handshake_step()) {
        case tls::Handshake::pending: return false;
        case tls::Handshake::failed: announce_presence(srv, u, kLeavesChat); return false;
        case tls::Handshake::done: break;
    }
    // The first line's time starts now, as it does for a plain connection
    // once admitted.
    if (!u.resolving && u.state == kStateNew) u.last_input_at = srv.now();
    return true;
}

// Frames from the user's socket up to one typed line (in its in_line);
// pings are answered and a close is echoed here.
LineStep ws_user_step(ConnState& srv, User& u, std::string_view bytes) {
    Connection& c = conn_of(u);
    LineStep r;
    for (;;) {
        WsStep s = ws_read(c.ws, bytes.substr(r.consumed));
        r.consumed += s.used;
        switch (s.event) {
            case WsEvent::need_more: return r;
            case WsEvent::ping: {
                const std::string pong = ws_frame(kWsPong, s.payload);
                queue_output(srv, u, pong.data(), pong.size());
                continue;
            }
            case WsEvent::close: {
                const std::string echo = ws_close_frame(s.code);
                queue_output(srv, u, echo.data(), echo.size());
                // A page closed by its browser (a reload, a tab put away)
                // may come back to its seat; "/sair" is how a user leaves.
                flush_user_output(srv, u);
                connection_lost(srv, u);
                return r;
            }
            case WsEvent::fail: {
                const std::string close = ws_close_frame(s.code);
                queue_output(srv, u, close.data(), close.size());
                user_expel(srv, u, false);
                return r;
            }
            case WsEvent::text: {
                // One message is one typed line: up to its first line end.
                std::string_view payload = s.payload;
                payload = payload.substr(0, payload.find_first_of("\r\n"));
                std::string text = typed_from_utf8(payload);
                std::erase(text, '\0');
                c.typed = cut(text, kTextStoreMax);
                r.complete = true;
                return r;
            }
        }
    }
}

// Fills in_buf from the socket. False when the user left (closed or failed).
bool receive(ConnState& srv, User& u) {
    Connection& c = conn_of(u);
    if (c.in_len >= kInBufSize) return true;
    if (!c.link.may_receive(srv.readiness.may_read(c.link.fd()))) return true;  // nothing has arrived
    auto r = c.link.receive(c.in_buf.data() + c.in_len, static_cast<std::size_t>(kInBufSize - c.in_len));
    switch (r.status) {
        case sock::Io::ok: c.in_len += static_cast<int>(r.bytes); return true;
        case sock::Io::would_block: return true;
        case sock::Io::closed:
        case sock::Io::error: break;
    }
    connection_lost(srv, u);
    return false;
}

void drop_front(User& u, std::size_t n) {
    Connection& c = conn_of(u);
    std::size_t rest = static_cast<std::size_t>(c.in_len) - n;
    std::memmove(c.in_buf.data(), c.in_buf.data() + n, rest);
    c.in_len = static_cast<int>(rest);
}

enum class Assembly { complete, ended };

// Reads and consumes the user's bytes until one line is complete; ended when
// the bytes run out or the user must go.
Assembly assemble_line(ConnState& srv, User& u) {
    Connection& c = conn_of(u);
    for (;;) {
        if (!receive(srv, u)) return Assembly::ended;
        if (c.in_len == 0) return Assembly::ended;
        if (is_leaving(u)) {
            c.in_len = 0;
            continue;
        }
        std::string_view bytes(c.in_buf.data(), static_cast<std::size_t>(c.in_len));
        LineStep step;
        int partial_limit = kPartialLimit;
        if (u.transport == kWebSocket) {
            step = ws_user_step(srv, u, bytes);
            partial_limit += static_cast<int>(kWsMessageMax) + 14;  // one whole message in frames
        } else if (u.transport == kHttp) {
            user_expel(srv, u, false);
            return Assembly::ended;
        } else if (u.transport == kQuendil) {
            step = quendil_step(c.in_line, c.in_line_len, c.esc_state, bytes);
        } else {
            const bool first = u.state == kStateNew;
            // A character takes up to four bytes on a UTF-8 terminal.
            if (u.charset.utf8) partial_limit *= 4;
            LineCharset cs{u.charset, c.decoder};
            step = telnet_step(c.in_line, c.in_line_len, c.esc_state, bytes, first, first ? nullptr : &cs);
            if (step.too_long_first_line) {
                user_expel(srv, u, false);
                return Assembly::ended;
            }
        }
        c.partial_bytes += static_cast<int>(step.consumed);
        drop_front(u, step.consumed);
        if (c.partial_bytes > partial_limit) {
            user_expel(srv, u, false);
            return Assembly::ended;
        }
        if (c.in_line_len > kAssemblyLimit) {
            user_expel(srv, u, false);
            return Assembly::ended;
        }
        if (step.complete) return Assembly::complete;
    }
}

void store_byte(LineBuffer& line, int& line_len, char c) {
    if (line_len < kTextStoreMax) line[static_cast<std::size_t>(line_len++)] = c;
}

// LineCharset::beyond holds each cluster as its size, its bytes, its size
// again: read forwards when the line is complete, taken off the end by an erase.
void push_cluster(std::string& beyond, std::string_view bytes) {
    beyond.push_back(static_cast<char>(bytes.size()));
    beyond += bytes;
    beyond.push_back(static_cast<char>(bytes.size()));
}

void pop_cluster(std::string& beyond) {
    if (beyond.empty()) return;
    const std::size_t size = static_cast<unsigned char>(beyond.back()) + 2u;
    beyond.resize(beyond.size() - std::min(beyond.size(), size));
}

// More code points for the last cluster, as long as it stays within a token's size.
void extend_cluster(std::string& beyond, std::string_view more) {
    const std::size_t size = static_cast<unsigned char>(beyond.back());
    if (size + more.size() > kClusterMaxBytes) return;
    beyond.pop_back();
    beyond += more;
    const std::size_t grown = size + more.size();
    beyond[beyond.size() - grown - 1] = static_cast<char>(grown);
    beyond.push_back(static_cast<char>(grown));
}

// The last character of a UTF-8 line, and its cluster in cs.decoder.beyond when it
// stands in a slot.
void erase_last(LineBuffer& line, int& line_len, LineCharset* cs) {
    if (line_len == 0) return;
    --line_len;
    if (cs && line[static_cast<std::size_t>(line_len)] == kBeyondSlot) pop_cluster(cs->decoder.beyond);
    if (cs) cs->decoder.last_code = 0;
}

// One code point of a UTF-8 line. A Latin-1 character is stored as its byte;
// one beyond Latin-1 stands in a slot with its bytes in cs.decoder.beyond; a code
// point that continues the previous character (an accent, a joiner, a skin
// tone, the second letter of a flag) joins it, so the line's limit counts
// what the user sees as characters.
void store_code(LineBuffer& line, int& line_len, LineCharset& cs, std::uint32_t code) {
    bool joins = false;
    if (cs.decoder.last_code != 0) joins = !grapheme_break(cs.decoder.last_code, code, cs.decoder.cluster_state);
    else cs.decoder.cluster_state = 0;
    std::string bytes;
    if (joins) {
        const char last = line[static_cast<std::size_t>(line_len - 1)];
        if (last != kBeyondSlot) {
            // The previous character moves into a slot with what follows it.
            append_utf8(static_cast<unsigned char>(last), bytes);
            append_utf8(code, bytes);
            line[static_cast<std::size_t>(line_len - 1)] = kBeyondSlot;
            push_cluster(cs.decoder.beyond, bytes);
        } else {
            append_utf8(code, bytes);
            extend_cluster(cs.decoder.beyond, bytes);
        }
        cs.decoder.last_code = code;
        return;
    }
    if (line_len >= kTextStoreMax) {
        cs.decoder.last_code = 0;  // not kept: nothing may join it
        return;
    }
    cs.decoder.last_code = code;
    if (code <= 0xFF) {
        line[static_cast<std::size_t>(line_len++)] = static_cast<char>(code);
        return;
    }
    append_utf8(code, bytes);
    line[static_cast<std::size_t>(line_len++)] = kBeyondSlot;
    push_cluster(cs.decoder.beyond, bytes);
}

// What the decoder decided for one byte, stored: a character beyond Latin-1
// whole; bytes given up as Latin-1 one by one, a C1 byte among them as the
// punctuation a Windows client meant by it (so only slots are 0x80 here).
void store_decided(LineBuffer& line, int& line_len, LineCharset& cs, const Latin1Bytes& decided) {
    if (decided.beyond) return store_code(line, line_len, cs, decided.beyond);
    for (char b : decided.view()) {
        const auto c = static_cast<unsigned char>(b);
        if (c >= 0x80 && c <= 0x9F) {
            for (char p : plain_typed_line(std::string_view(&b, 1))) store_code(line, line_len, cs, static_cast<unsigned char>(p));
        } else {
            store_code(line, line_len, cs, c);
        }
    }
}

// An unfinished UTF-8 sequence is stored as the Latin-1 bytes it is before a
// line end or an erase acts.
void flush_decoder(LineBuffer& line, int& line_len, LineCharset* cs) {
    if (!cs || !cs->choice.utf8) return;
    const Latin1Bytes held = utf8_decode_flush(cs->decoder.dec);
    // A line that ends inside a sequence was not typed in UTF-8.
    if (!cs->choice.chosen && held.size > 0) {
        for (char b : held.view()) store_byte(line, line_len, b);
        cs->choice.utf8 = false;
        cs->choice.chosen = true;
        return;
    }
    store_decided(line, line_len, *cs, held);
}

// A connection that starts in UTF-8 (the operator's setting) and has not
// chosen: its first bytes above 127 settle it. A Latin-1 terminal turns the
// connection Latin-1, its bytes kept as typed, before its greeting would
// keep arriving garbled; a well-formed character keeps UTF-8 for good.
void settle_start_charset(LineBuffer& line, int& line_len, LineCharset& cs, Utf8Evidence evidence) {
    if (evidence == Utf8Evidence::none) return;
    cs.choice.chosen = true;
    if (evidence == Utf8Evidence::confirms) return;
    const Latin1Bytes held = utf8_decode_flush(cs.decoder.dec);
    for (char b : held.view()) store_byte(line, line_len, b);
    cs.choice.utf8 = false;
}

// One typed byte on a UTF-8 connection, decoded into the line.
void store_utf8_byte(LineBuffer& line, int& line_len, LineCharset& cs, unsigned char c) {
    const bool was_holding = cs.decoder.dec.held_len > 0;
    const Latin1Bytes decided = utf8_decode_byte(cs.decoder.dec, c);
    if (!cs.choice.chosen && utf8_evidence(was_holding, cs.decoder.dec, decided) == Utf8Evidence::refutes) {
        // A Latin-1 terminal: its bytes are kept as typed.
        for (char b : decided.view()) store_byte(line, line_len, b);
        settle_start_charset(line, line_len, cs, Utf8Evidence::refutes);
        return;
    }
    store_decided(line, line_len, cs, decided);
    if (!cs.choice.chosen) settle_start_charset(line, line_len, cs, utf8_evidence(was_holding, cs.decoder.dec, decided));
}

// Called after a byte of 0x80 or more was stored raw: when it completed a
// well-formed sequence, the connection turns UTF-8 and the line is decoded.
void detect_utf8(LineBuffer& line, int& line_len, LineCharset& cs) {
    const int from = std::max(0, line_len - 4);
    if (!holds_utf8_sequence(std::string_view(line.data() + from, static_cast<std::size_t>(line_len - from)))) return;
    const std::string raw(line.data(), static_cast<std::size_t>(line_len));
    line_len = 0;
    cs.decoder.beyond.clear();
    cs.decoder.last_code = 0;
    cs.decoder.cluster_state = 0;
    cs.decoder.dec = Utf8Decoder{};
    for (char b : raw) store_decided(line, line_len, cs, utf8_decode_byte(cs.decoder.dec, static_cast<unsigned char>(b)));
    cs.choice.utf8 = true;
    cs.choice.chosen = true;
}

// The complete line as the interpreter takes it, at most kTextMax
// characters. A Latin-1 line loses its C1 bytes and DEL; a UTF-8 line with
// characters beyond Latin-1 is normalised and keeps them whole; a WebSocket
// message was taken whole when it arrived; a Quendil frame's text follows
// its header.
std::string typed_line(User& u, Connection& c) {
    if (c.typed) {
        std::string text = std::move(*c.typed);
        c.typed.reset();
        return cut_utf8_size(cut(text, kTextMax));
    }
    const int from = u.transport == kQuendil ? kFrameHeader : 0;
    const int end = std::min(from + kTextMax, c.in_line_len);
    const std::string_view raw(c.in_line.data() + from, static_cast<std::size_t>(end - from));
    if (!u.charset.utf8 || c.decoder.beyond.empty()) return plain_typed_line(raw);
    return cut_utf8_size(cut(line_with_beyond(raw, c.decoder), kTextMax));
}

}  // namespace

LineStep telnet_step(LineBuffer& line, int& line_len, std::uint8_t& esc_state, std::string_view bytes,
                     bool first_line, LineCharset* cs) {
    LineStep r;
    if (cs && line_len == 0) {
        // A new line: nothing of the last one's characters is kept.
        cs->decoder.beyond.clear();
        cs->decoder.last_code = 0;
        cs->decoder.cluster_state = 0;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const std::uint8_t s = esc_state;
        r.consumed = i + 1;
        if (s == 1 || s == 2) {
            esc_state = s - 1;
            continue;
        }
        if (s == 3) {  // after IAC
            if (c == 250) esc_state = 4;                     // SB
            else if (c >= 251 && c <= 254) esc_state = 1;    // WILL WONT DO DONT: skip the option too
            else esc_state = 0;
            continue;
        }
        if (s == 4) {  // inside a subnegotiation, until SE
            if (c == 240) esc_state = 0;
            continue;
        }
        if (c == 255) {
            esc_state = 3;
            continue;
        }
        if (c == 27) {  // ESC and the two bytes of a cursor key
            esc_state = 2;
            continue;
        }
        if ((c == 13 && s == 10) || (c == 10 && s == 13)) {  // second half of a line-end pair
            esc_state = 0;
            continue;
        }
        if (c == 13 || c == 10) {
            esc_state = c;
            flush_decoder(line, line_len, cs);
            r.complete = true;
            return r;
        }
        if (c == 8 || c == 127) {
            flush_decoder(line, line_len, cs);
            erase_last(line, line_len, cs);
            continue;
        }
        if (c == 0) continue;
        if (cs && cs->choice.utf8) {
            store_utf8_byte(line, line_len, *cs, c);
        } else {
            store_byte(line, line_len, static_cast<char>(c));
            if (cs && !cs->choice.chosen && c >= 0x80) detect_utf8(line, line_len, *cs);
        }
        if (first_line && line_len >= kFirstLineLimit) {
            r.too_long_first_line = true;
            return r;
        }
    }
    return r;
}

std::string line_with_beyond(std::string_view raw, LineDecoder& d) {
    if (d.beyond.empty()) return std::string(raw);
    // Back to UTF-8 as typed, each slot replaced by its cluster, then inside.
    std::string utf8;
    std::size_t next = 0;
    for (char b : raw) {
        if (b != kBeyondSlot) {
            append_utf8(static_cast<unsigned char>(b), utf8);
        } else if (next < d.beyond.size()) {
            const std::size_t size = static_cast<unsigned char>(d.beyond[next]);
            utf8.append(d.beyond, next + 1, size);
            next += size + 2;
        }
    }
    d.beyond.clear();
    return typed_from_utf8(utf8);
}

LineStep quendil_step(LineBuffer& line, int& line_len, std::uint8_t& esc_state, std::string_view bytes) {
    LineStep r;
    std::size_t i = 0;
    // The other half of the line end of the identifying first line.
    if (esc_state != 0 && !bytes.empty()) {
        i = 1;
        esc_state = 0;
    }
    while (line_len < 3 && i < bytes.size()) line[static_cast<std::size_t>(line_len++)] = bytes[i++];
    if (line_len < 3) {
        r.consumed = i;
        return r;
    }
    const int total = (static_cast<unsigned char>(line[1]) | (static_cast<unsigned char>(line[2]) << 8)) + 3;
    const std::size_t take = std::min(bytes.size() - i, static_cast<std::size_t>(total - line_len));
    for (std::size_t k = 0; k < take; ++k, ++i) {
        if (line_len <= kLineStoreLimit) line[static_cast<std::size_t>(line_len)] = bytes[i];
        ++line_len;
    }
    r.consumed = i;
    r.complete = line_len == total;
    return r;
}

void first_line(ConnState& srv, User& u, std::string_view line) {
    u.last_input_at = srv.now();
    if (u.held == 0) u.idle_secs = 0;
    u.out_mark = u.out_read;
    if (!line.empty()) {
        deliver(srv, u, kQuendilAck);
        set_transport(srv, u, kQuendil);
    } else {
        deliver(srv, u, kTelnetAck);
        deliver(srv, u, kTelnetEnter);
        set_transport(srv, u, kTelnet);
    }
    u.state = kStateGreeting;
}

void set_transport(ConnState& srv, User& user, Transport transport) {
    user.transport = static_cast<std::uint8_t>(transport);
    user.state = kStateGreeting;
    Connection& c = conn_of(user);
    c.read_after = static_cast<int>(since_connect(srv, user) + kGreetingDelay);
    c.in_line_len = 0;
    user.last_input_at = srv.now();
    if (transport_traits(transport).encoding == Encoding::latin1_or_utf8 && srv.settings.utf8_start)
        user.charset.utf8 = true;
}

void read_user_input(ConnState& srv, User& u) {
    if (session_detached(u)) return;  // nothing to read until a connection takes the seat back
    if (!handshake_done(srv, u)) return;  // the handshake runs even while the lookup does
    if (u.resolving) return;  // admitted only once its reverse lookup answers
    if (u.password_ticket) return;  // its lines wait in the socket for the password's answer
    update_replay_mark(srv, u);

    if (u.state != kStateChat) {
        std::time_t t = srv.now() - u.last_input_at;
        std::time_t limit = (u.state == kStateGreeting || u.state == kStateNickname) ? kLoginTimeout
                                                                                      : kFirstLineTimeout;
        if (t >= limit) {
            if (u.state == kStateNickname) {
                deliver(srv, u, kNickReminder);
            } else {
                deliver(srv, u, kTimedOut);
                announce_presence(srv, u, kLeavesChat);
            }
            u.last_input_at = srv.now();
            return;
        }
    }

    Connection& c = conn_of(u);
    for (;;) {
        if (is_leaving(u) || since_connect(srv, u) < c.read_after) return;
        c.partial_bytes = c.partial_bytes >= kPartialAllowance ? c.partial_bytes - kPartialAllowance : 0;
        if (u.state == kStateGreeting) send_greeting(srv, u);
        if (assemble_line(srv, u) != Assembly::complete) return;
        // Only a frame of type 1 is a typed line.
        if (u.transport == kQuendil && c.in_line[0] != 1) {
            user_expel(srv, u, false);
            return;
        }
        const std::string text = typed_line(u, c);
        c.in_line_len = 0;
        if (srv.room_lines_this_turn[u.room]++ > 0) ++srv.lines_joined_this_turn;
        if (u.state == kStateNew) first_line(srv, u, text);
        else interpret_line(srv, u, text);
        if (is_leaving(u)) return;
    }
}

void flush_user_output(ConnState& srv, User& u) {
    if (session_detached(u)) return;
    Connection& c = conn_of(u);
    u.out_busy = 1;
    if (!(u.held && !is_leaving(u)) && c.link.open() && c.link.may_send(srv.readiness.may_write(c.link.fd()))) {
        while (u.out_read != u.out_write) {
            int end = u.out_write > u.out_read ? u.out_write : kRingSize;
            auto piece = static_cast<std::size_t>(end - u.out_read);
            auto r = c.link.send(u.out_ring.data() + u.out_read, piece);
            if (r.status == sock::Io::would_block) break;
            if (r.status != sock::Io::ok) {
                connection_lost(srv, u);
                break;
            }
            u.out_read = static_cast<int>((static_cast<std::size_t>(u.out_read) + r.bytes) % kRingSize);
            if (r.bytes < piece) break;
        }
    }
    update_replay_mark(srv, u);
}

void close_user_link(ConnState& srv, User& u) {
    Connection& c = conn_of(u);
    if (!c.link.open()) return;
    c.link.close_notify();
    c.link.close(&srv.readiness);
}

void send_past_ring(ConnState& srv, User& u, std::string_view bytes) {
    Connection& c = conn_of(u);
    flush_user_output(srv, u);
    if (c.link.open()) c.link.send(bytes);
}

namespace {

// Output waits for a writable socket: bytes in the ring that a Telnet hold
// does not keep back.
bool output_waits(const User& u) { return u.out_read != u.out_write && !(traits_of(u).holds_output && u.held); }

// Whether the user needs the coming passes again without any new event: a
// login under way, a lookup or a password check pending, a read pause, bytes
// read but not yet assembled or held inside its TLS session, output waiting
// for a writable socket, a departure.
bool stays_busy(const ConnState& srv, const User& u) {
    const Connection& c = conn_of(u);
    if (is_leaving(u) || u.resolving || u.password_ticket || u.state != kStateChat) return true;
    if (session_detached(u)) return false;
    if (since_connect(srv, u) <= c.read_after || c.in_len > 0) return true;
    if (c.link.has_buffered() || c.link.wait_interest() != 0) return true;
    return output_waits(u);
}

// The keep-alive of held output and of silent users: an empty line after
// three minutes without a line either way.
void keepalive_check(ConnState& srv, User& u) {
    if (u.idle_secs == 0 || u.state != kStateChat || session_detached(u)) return;
    const std::time_t s = since_connect(srv, u);
    if (s - u.idle_secs > kIdleRelease) {
        u.held = 0;
        u.empty_lines = 0;
        deliver(srv, u, "");
        u.idle_secs = s;
    }
}

// Queues the user's next keep-alive check on the wheel, one entry per
// connection: a check that finds the user active since just queues the next
// one. The wheel is the only place the keep-alive is checked.
void queue_keepalive(ConnState& srv, User& u) {
    Connection& c = conn_of(u);
    if (c.keepalive_at != 0 || u.state != kStateChat) return;
    const std::time_t now = srv.now();
    std::time_t at = u.idle_secs == 0 ? now + kIdleRelease + 1 : u.connected_at + u.idle_secs + kIdleRelease + 1;
    const std::time_t slot = std::max(at, now + 1);
    srv.book.wheel[static_cast<std::size_t>(slot) % UserBook::kWheelSlots].push_back({&u, u.serial, at});
    c.keepalive_at = at;
}

// The checks of the seconds that have passed since the last turn.
void keepalive_pass(ConnState& srv) {
    UserBook& b = srv.book;
    const std::time_t now = srv.now();
    if (b.wheel_done == 0 || now < b.wheel_done) b.wheel_done = now - 1;
    std::time_t from = b.wheel_done + 1;
    if (now - b.wheel_done > static_cast<std::time_t>(UserBook::kWheelSlots))
        from = now - static_cast<std::time_t>(UserBook::kWheelSlots) + 1;
    b.wheel_done = now;
    std::vector<UserBook::Due> batch;
    for (std::time_t t = from; t <= now; ++t) {
        auto& slot = b.wheel[static_cast<std::size_t>(t) % UserBook::kWheelSlots];
        if (slot.empty()) continue;
        batch.clear();
        batch.swap(slot);
        for (const UserBook::Due& d : batch) {
            if (d.at > now) {
                b.wheel[static_cast<std::size_t>(d.at) % UserBook::kWheelSlots].push_back(d);
                continue;
            }
            const auto known = b.where.find(d.user);
            if (known == b.where.end() || d.user->serial != d.serial) continue;  // gone
            User& u = *d.user;
            // A seat taken back by a new connection has its own check queued.
            Connection& c = conn_of(u);
            if (c.keepalive_at != d.at) continue;
            c.keepalive_at = 0;
            keepalive_check(srv, u);
            queue_keepalive(srv, u);
        }
    }
}

}  // namespace

bool prepare_user_wait(ConnState& srv, User& u) {
    // The link may wait for the other direction (a TLS handshake, a write
    // that wants a read), even before admission ends.
    if (session_detached(u)) return false;  // no socket to watch
    const Link& link = conn_of(u).link;
    const unsigned link_interest = link.wait_interest();
    if (u.resolving) {
        srv.readiness.watch(link.fd(), link_interest, &u);  // nothing to read or send before admission ends
        return false;
    }
    const std::time_t s = since_connect(srv, u);
    unsigned interest = 0;
    const Connection& c = conn_of(u);
    if (s >= c.read_after && !u.password_ticket) interest |= sock::Readiness::kRead;
    if (output_waits(u)) interest |= sock::Readiness::kWrite;
    srv.readiness.watch(link.fd(), interest | link_interest, &u);
    const bool short_wait = c.read_after >= s || u.state == kStateGreeting;

    if (u.idle_secs == 0 || u.state != kStateChat) u.idle_secs = s;
    queue_keepalive(srv, u);
    return short_wait;
}

bool users_prepare_wait(ConnState& srv) {
    keepalive_pass(srv);
    bool short_wait = false;
    auto& busy = srv.book.busy;
    for (std::size_t i = 0; i < busy.size(); ++i) short_wait = prepare_user_wait(srv, *busy[i]) || short_wait;
    // Whoever has nothing pending leaves the list, its socket watched for
    // input alone: an idle user costs nothing until its socket wakes it.
    std::erase_if(busy, [&](User* u) {
        if (stays_busy(srv, *u)) return false;
        u->busy = false;
        return true;
    });
    return short_wait;
}

bool users_hold_decrypted_bytes(const ConnState& srv) {
    for (const User* u : srv.book.busy)
        if (conn_of(*u).link.has_buffered()) return true;
    return false;
}

void settle_after_pass(ConnState& srv, const std::vector<User*>& passed) {
    for (User* u : passed) {
        if (u->busy) continue;
        if (stays_busy(srv, *u)) mark_busy(srv, *u);
        else prepare_user_wait(srv, *u);
    }
}

}  // namespace tarvo
