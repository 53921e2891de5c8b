// WebSocket framing: the client frame reader fed at every split point, the
// server frame writer, the accept key, the edge conversion and the origin rule.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/websocket.h"
#include "http/websocket_session.h"
#include "net/charset.h"

namespace tarvo {
namespace {

// Builds a client frame. Byte 0 holds FIN, the reserved bits and the opcode. The length is written
// in one byte under 126, as 126 plus two big-endian bytes under 65536, and as 127 plus eight bytes
// otherwise; 300 bytes masked gives 0xFE 0x01 0x2C. A masked payload uses a fixed four-byte key,
// repeated over the data.
std::string client_frame(bool fin, std::uint8_t op, std::string_view payload, bool masked = true,
                         int rsv = 0) {
    std::string f;
    f.push_back(static_cast<char>((fin ? 0x80 : 0) | rsv | op));
    const std::uint8_t m = masked ? 0x80 : 0;
    const std::uint64_t n = payload.size();
    if (n < 126) {
        f.push_back(static_cast<char>(m | n));
    } else if (n < 65536) {
        f.push_back(static_cast<char>(m | 126));
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n & 0xFF));
    } else {
        f.push_back(static_cast<char>(m | 127));
        for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((n >> s) & 0xFF));
    }
    const char key[4] = {0x37, static_cast<char>(0xFA), 0x21, 0x3D};
    if (masked) f.append(key, 4);
    for (std::size_t i = 0; i < n; ++i) f.push_back(masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
    return f;
}

std::string text(std::string_view s, bool fin = true) { return client_frame(fin, kWsText, s); }
// The close body starts with a two-byte big-endian code, so 1000 gives 0x03 0xE8, followed by the
// reason bytes as given.
std::string code_body(int code, std::string_view reason = "") {
    std::string b{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return b + std::string(reason);
}
// A frame header announcing `length` payload bytes, none of them sent.
std::string header_only(std::uint8_t op, std::uint64_t length, bool high_bit = false) {
    // The header is masked, with the 127 form followed by eight length bytes. high_bit sets the
    // top bit of the first length byte. The four mask bytes end the header and no payload follows,
    // so the reader must decide from the header alone.
    std::string f{static_cast<char>(0x80 | op), static_cast<char>(0x80 | 127)};
    for (int s = 56; s >= 0; s -= 8) f.push_back(static_cast<char>((length >> s) & 0xFF));
    if (high_bit) f[2] = static_cast<char>(f[2] | 0x80);
    return f + std::string(4, '\x11');
}

// The events of a whole input, fed in the given pieces.
std::vector<std::string> events(const std::vector<std::string_view>& pieces) {
    // A single reader is fed every piece in order, so state left between pieces, such as a
    // half-read header or an open fragment, is carried across the splits.
    WsReader r;
    std::vector<std::string> out;
    for (std::string_view rest : pieces) {
        while (!rest.empty()) {
            WsStep s = ws_read(r, rest);
            // A reader that reported more bytes used than it was given would break remove_prefix
            // below.
            EXPECT_LE(s.used, rest.size());
            rest.remove_prefix(s.used);
            switch (s.event) {
                case WsEvent::need_more: break;
                case WsEvent::text: out.push_back("text:" + s.payload); break;
                case WsEvent::ping: out.push_back("ping:" + s.payload); break;
                case WsEvent::close: out.push_back("close:" + std::to_string(s.code)); break;
                case WsEvent::fail: out.push_back("fail:" + std::to_string(s.code)); break;
            }
            // Using nothing while asking for more means the rest of this piece cannot advance the
            // reader, so the loop moves to the next piece instead of spinning.
            if (s.event == WsEvent::need_more && s.used == 0) break;
        }
    }
    return out;
}

// Every input must give the same events whole, split into two pieces at every offset, and fed one
// byte at a time. The expected events show that nothing after a close or a failure produces
// another event.
TEST(WebSocketReader, EveryCaseAtEverySplitPoint) {
    const std::string big(300, 'x');
    const std::string max(kWsMessageMax, 'y');
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::string> want;
    } cases[] = {
        {"one text", text("Ol\xc3\xa1"), {"text:Ol\xc3\xa1"}},
        {"two texts", text("a") + text("b"), {"text:a", "text:b"}},
        {"16-bit length", text(big), {"text:" + big}},
        {"largest message", text(max), {"text:" + max}},
        {"empty text", text(""), {"text:"}},
        {"fragments joined around a ping",
         text("ab", false) + client_frame(true, kWsPing, "p") + client_frame(false, kWsContinuation, "cd") +
             client_frame(true, kWsContinuation, "ef"),
         {"ping:p", "text:abcdef"}},
        {"utf-8 split between fragments", text("\xc3", false) + client_frame(true, kWsContinuation, "\xa9"),
         {"text:\xc3\xa9"}},
        {"pong ignored", client_frame(true, kWsPong, "x") + text("a"), {"text:a"}},
        {"close with code", client_frame(true, kWsClose, code_body(1000, "tchau")) + text("after"), {"close:1000"}},
        {"close without code", client_frame(true, kWsClose, ""), {"close:0"}},
        {"close of one byte", client_frame(true, kWsClose, "x"), {"fail:1002"}},
        {"close code not allowed", client_frame(true, kWsClose, code_body(1005)), {"fail:1002"}},
        {"close reason not utf-8", client_frame(true, kWsClose, code_body(1000, "\xff")), {"fail:1007"}},
        {"unmasked", client_frame(true, kWsText, "a", false), {"fail:1002"}},
        {"binary", client_frame(true, kWsBinary, "a"), {"fail:1003"}},
        {"unknown opcode", client_frame(true, 0x3, "a"), {"fail:1002"}},
        {"unknown control opcode", client_frame(true, 0xB, "a"), {"fail:1002"}},
        {"reserved bit", client_frame(true, kWsText, "a", true, 0x40), {"fail:1002"}},
        {"fragmented ping", client_frame(false, kWsPing, "a"), {"fail:1002"}},
        {"long ping", client_frame(true, kWsPing, std::string(126, 'p')), {"fail:1002"}},
        {"continuation first", client_frame(true, kWsContinuation, "a"), {"fail:1002"}},
        {"text inside a fragmented one", text("a", false) + text("b"), {"fail:1002"}},
        {"message too big", text(max + "z"), {"fail:1009"}},
        {"fragments too big", text(max, false) + client_frame(true, kWsContinuation, "z"), {"fail:1009"}},
        {"64-bit huge length", header_only(kWsText, 0x7FFFFFFFFFFFFFFFull), {"fail:1009"}},
        {"64-bit length with its top bit", header_only(kWsText, 5, true), {"fail:1002"}},
        {"text not utf-8", text("\xc3\x28"), {"fail:1007"}},
        {"text with an overlong form", text("\xc0\xaf"), {"fail:1007"}},
        {"bytes after a failure ignored", client_frame(true, kWsBinary, "a") + text("b"), {"fail:1003"}},
    };
    // The two-piece splits run k from 1 to size-1, so neither piece is ever empty.
    for (const auto& c : cases) {
        EXPECT_EQ(events({c.bytes}), c.want) << c.name << " whole";
        for (std::size_t k = 1; k < c.bytes.size(); ++k) {
            std::string_view b(c.bytes);
            EXPECT_EQ(events({b.substr(0, k), b.substr(k)}), c.want) << c.name << " split at " << k;
        }
        std::vector<std::string_view> bytes;
        for (std::size_t k = 0; k < c.bytes.size(); ++k) bytes.push_back(std::string_view(c.bytes).substr(k, 1));
        EXPECT_EQ(events(bytes), c.want) << c.name << " byte by byte";
    }
}

// Server frames are unmasked. 125 still fits in the length byte (0x7D), 126 and 65535 take the
// two-byte form, and 65536 takes the eight-byte form, ending 0x01 0x00 0x00. A close code of 0
// gives an empty body.
TEST(WebSocketWriter, LengthsAndCloseFrames) {
    EXPECT_EQ(ws_frame(kWsText, "oi"), std::string("\x81\x02oi"));
    EXPECT_EQ(ws_frame(kWsPong, ""), std::string("\x8a\x00", 2));
    EXPECT_EQ(ws_frame(kWsText, std::string(125, 'a')).substr(0, 2), std::string("\x81\x7d"));
    EXPECT_EQ(ws_frame(kWsText, std::string(126, 'a')).substr(0, 4), std::string("\x81\x7e\x00\x7e", 4));
    EXPECT_EQ(ws_frame(kWsText, std::string(65535, 'a')).substr(0, 4), std::string("\x81\x7e\xff\xff"));
    EXPECT_EQ(ws_frame(kWsText, std::string(65536, 'a')).substr(0, 10),
              std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
    EXPECT_EQ(ws_close_frame(1002), std::string("\x88\x02\x03\xea"));
    EXPECT_EQ(ws_close_frame(0), std::string("\x88\x00", 2));
}

TEST(WebSocketHandshake, AcceptKeyAndKeyShape) {
    EXPECT_EQ(ws_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_TRUE(ws_key_valid("dGhlIHNhbXBsZSBub25jZQ=="));
    // Rejected: an empty key, one character short, one character extra, a space inside, and a
    // character outside the base64 alphabet.
    for (const char* bad : {"", "dGhlIHNhbXBsZSBub25jZQ=", "dGhlIHNhbXBsZSBub25jZQ==x", "dGhlIHNhbXBsZSBub25jZ Q=",
                            "dGhlIHNhbXBsZSBub25jZQ-="})
        EXPECT_FALSE(ws_key_valid(bad)) << bad;
}

TEST(WebSocketEdge, ConversionsAndMessageFrame) {
    // Each Latin-1 byte above 0x7F becomes two UTF-8 bytes; for example 0xEA becomes 0xC3 0xAA.
    EXPECT_EQ(latin1_to_utf8("Voc\xea \xe9 n\xf3s"), "Voc\xc3\xaa \xc3\xa9 n\xc3\xb3s");
    struct {
        const char* utf8;
        const char* latin1;
    } back[] = {
        {"a\xc3\xa7\xc3\xa3o", "a\xe7\xe3o"}, {"\xe2\x82\xac 5", "EUR 5"}, {"\xf0\x9f\x98\x80!", "?!"},
        {"\xc2\xa0", "\xa0"},
    };
    // Characters that exist in Latin-1 map back to one byte. The euro sign becomes "EUR", and a
    // four-byte character becomes a single "?".
    for (const auto& c : back) EXPECT_EQ(utf8_line_to_latin1(c.utf8), c.latin1) << c.utf8;
    EXPECT_EQ(ws_message_frame("ol\xe1 \"<b>\"\n\\", 'p', '0', 1700000000),
              ws_frame(kWsText, "{\"c\":\"p\",\"s\":1700000000,\"t\":\"ol\xc3\xa1 \\\"\\u003cb\\u003e\\\"\\n\\\\\",\"r\":\"0\"}"));
    EXPECT_EQ(ws_message_frame("x", 'n', 0, 59), ws_frame(kWsText, "{\"c\":\"n\",\"s\":59,\"t\":\"x\"}"));
    // A refusal of the reader's own line says so after the room.
    EXPECT_EQ(ws_message_frame("> x", 'n', '0', 5, WsLineFate::returned),
              ws_frame(kWsText, "{\"c\":\"n\",\"s\":5,\"t\":\"\\u003e x\",\"r\":\"0\",\"x\":1}"));
    // A long text is cut, never split inside a character or an escape, and
    // the room and the largest time still fit.
    const std::string frame = ws_message_frame(std::string(3000, '\xe9'), 'n', 'Z', 9999999999999);
    EXPECT_LT(frame.size(), 2400u);
    EXPECT_TRUE(frame.ends_with("\xc3\xa9\",\"r\":\"Z\"}"));
}

TEST(WebSocketFrames, AMessageOfTheRecordCarriesItsIdAndHistoryIsMarked) {
    struct Case {
        std::uint64_t id;
        WsWhen when;
        WsLineFate fate;
        const char* json;
    } cases[] = {
        {7, WsWhen::now, WsLineFate::none, "{\"c\":\"n\",\"s\":5,\"i\":7,\"t\":\"x\",\"r\":\"0\"}"},
        {18446744073709551615u, WsWhen::history, WsLineFate::none,
         "{\"c\":\"n\",\"s\":5,\"i\":18446744073709551615,\"t\":\"x\",\"r\":\"0\",\"h\":1}"},
        {9, WsWhen::answer, WsLineFate::none, "{\"c\":\"n\",\"s\":5,\"i\":9,\"t\":\"x\",\"r\":\"0\",\"h\":2}"},
        {9, WsWhen::now, WsLineFate::returned, "{\"c\":\"n\",\"s\":5,\"i\":9,\"t\":\"x\",\"r\":\"0\",\"x\":1}"},
    };
    // The id goes in "i" between the time and the text. The full 64-bit maximum is printed in
    // full. "h" is 1 for history and 2 for an answer, and it comes before the "x" mark of a
    // returned line.
    for (const Case& c : cases) EXPECT_EQ(ws_message_frame("x", 'n', '0', 5, c.fate, c.id, c.when), ws_frame(kWsText, c.json));
    // Every mark still fits after the longest text.
    const std::string frame =
        ws_message_frame(std::string(3000, '\xe9'), 'n', 'Z', 9999999999999, WsLineFate::returned, ~0ull, WsWhen::answer);
    EXPECT_LT(frame.size(), 2400u);
    EXPECT_TRUE(frame.ends_with("\xc3\xa9\",\"r\":\"Z\",\"h\":2,\"x\":1}"));
}

TEST(WebSocketOrigin, OwnNamesAndConfiguredOrigins) {
    const std::uint32_t kLoopback = htonl(0x7f000001);
    PageHost at{"http", "chat.exemplo.br", 8080, "chat.exemplo.br"};
    struct {
        const char* extra;
        const char* origin;  // nullptr = no Origin header
        const char* host;
        bool allowed;
    } cases[] = {
        {"", nullptr, "", true},
        {"", "http://chat.exemplo.br:8080", "", true},
        {"", "https://CHAT.exemplo.br:8080", "", true},
        {"", "http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"", "http://localhost:8080", "localhost:8080", true},
        // A rebinding page asks for its own name: the Host header proves nothing.
        {"", "http://evil.example:8080", "evil.example:8080", false},
        {"", "http://127.0.0.1:9999", "127.0.0.1:9999", false},
        {"", "http://outro.br", "chat.exemplo.br:8080", false},
        {"", "http://chat.exemplo.br", "", false},
        {"", "http://chat.exemplo.br:8080.mal.br", "", false},
        {"", "null", "", false},
        {"", "file://", "", false},
        {"http://a.br https://b.br:444", "https://b.br:444", "", true},
        {"http://a.br https://b.br:444", "https://b.br", "", false},
        {"*", "http://qualquer.br", "", true},
    };
    // Each case builds the handshake fields the check reads. has_origin false stands for a request
    // with no Origin header, which is allowed.
    for (const auto& c : cases) {
        WsHandshake h;
        h.has_origin = c.origin != nullptr;
        if (c.origin) h.origin = c.origin;
        h.host = c.host;
        // The host part is compared without regard to case, and http and https both match. The
        // port must be the page's port: a missing port fails at 8080, and a longer name that
        // starts with the right one fails. The extra list must match exactly, port included, while
        // "*" lets any origin through.
        EXPECT_EQ(ws_origin_allowed(c.extra, h, at, kLoopback), c.allowed) << c.origin << " with " << c.extra;
    }
    // An IPv6 server address is named in brackets in the origin; "localhost"
    // and [::1] name a server on ::1 only.
    struct {
        const char* local;  // the address the connection arrived at; the pages name it
        const char* origin;
        const char* host;
        bool allowed;
    } bracketed[] = {
        {"2001:db8::1", "http://[2001:db8::1]:8080", "", true},
        {"2001:db8::1", "http://[2001:DB8::1]:8080", "", true},
        {"::1", "http://[::1]:8080", "[::1]:8080", true},
        {"::1", "http://localhost:8080", "", true},
        {"2001:db8::1", "http://2001:db8::1:8080", "", false},
        {"2001:db8::1", "http://[2001:db8::2]:8080", "[2001:db8::1]:8080", false},
        {"2001:db8::1", "http://[::1]:8080", "[::1]:8080", false},
        {"2001:db8::1", "http://localhost:8080", "localhost:8080", false},
    };
    for (const auto& c : bracketed) {
        // Each case builds its page host from the local address, so the bracketed URL form and the
        // plain address text come from the same parsed value.
        const Address local = *parse_address(c.local);
        PageHost v6{"http", url_host_text(local), 8080, address_text(local)};
        WsHandshake h;
        h.has_origin = true;
        h.origin = c.origin;
        h.host = c.host;
        EXPECT_EQ(ws_origin_allowed("", h, v6, local), c.allowed) << c.origin << " at " << c.local;
    }
    PageHost on80{"http", "chat.exemplo.br", 80, "chat.exemplo.br"};
    WsHandshake h;
    h.has_origin = true;
    h.origin = "http://chat.exemplo.br";
    // With the page on port 80, an origin with no port matches.
    EXPECT_TRUE(ws_origin_allowed("", h, on80, kLoopback));
    // "localhost" names the server only on a loopback address.
    PageHost public_at{"http", "10.1.2.3", 8080, "10.1.2.3"};
    h.origin = "http://localhost:8080";
    // The connection arrived at the same address as the page host, given in network byte order,
    // and that address is not loopback, so "localhost" is refused while the numeric name passes.
    EXPECT_FALSE(ws_origin_allowed("", h, public_at, htonl(0x0a010203)));
    h.origin = "http://10.1.2.3:8080";
    EXPECT_TRUE(ws_origin_allowed("", h, public_at, htonl(0x0a010203)));
}

}  // namespace
}  // namespace tarvo
