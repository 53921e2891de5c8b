// WebSocket client helpers for the protocol tests: the upgrade request, a
// browser's masked frames, the server's frames read back, and a user greeted
// at the nickname prompt.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "net/websocket.h"
#include "protocol/http_client.h"
#include "support/harness.h"

namespace tarvo::test {

// kSwitching's Sec-WebSocket-Accept is the value the server derives from this key, so a change to
// one needs a change to the other.
inline const char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
// ws_at_prompt compares the server's whole reply with this text byte for byte, so an added or
// reordered header fails the test.
inline const std::string kSwitching =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

inline std::string n(int v) { return std::to_string(v); }

// Builds the whole request, down to the blank line. version and request_line default to a valid
// handshake so a test can vary one of them, and an empty origin leaves the Origin header out.
// Connection lists keep-alive too, so the server has to find Upgrade inside a token list.
inline std::string upgrade(int port, std::string_view origin, std::string_view version = "13",
                    std::string_view request_line = "GET /ws HTTP/1.1") {
    std::string r = std::string(request_line) + "\r\nHost: 127.0.0.1:" + n(port) +
                    "\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: " + kKey +
                    "\r\nSec-WebSocket-Version: " + std::string(version) + "\r\n";
    if (!origin.empty()) r += "Origin: " + std::string(origin) + "\r\n";
    return r + "\r\n";
}

inline std::string own_origin(TestServer& ts) { return "http://127.0.0.1:" + n(ts.http_port()); }

// Builds one client frame as a browser would: the first byte as given, the mask bit set on the
// length byte, then a fixed four-byte key and the payload XORed with it, byte i with key[i % 4].
inline std::string masked(std::uint8_t first, std::string_view payload) {
    std::string f{static_cast<char>(first)};
    const std::size_t len = payload.size();
    if (len < 126) {
        f.push_back(static_cast<char>(0x80 | len));
    } else {
        // Lengths of 126 and over use the 126 marker and a 16-bit big-endian length: a 300-byte
        // payload gives 0xFE, 0x01, 0x2C.
        f.push_back(static_cast<char>(0x80 | 126));
        f.push_back(static_cast<char>(len >> 8));
        f.push_back(static_cast<char>(len & 0xFF));
    }
    const char key[4] = {0x0A, 0x5B, static_cast<char>(0xC3), 0x11};
    f.append(key, 4);
    for (std::size_t i = 0; i < len; ++i) f.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    return f;
}
// 0x81 sets the final-fragment bit with the text opcode, so the payload goes out as one
// unfragmented text message.
inline std::string text_frame(std::string_view utf8) { return masked(0x81, utf8); }

// Server frames: opcode and payload each; unmasked, as a server must send them.
struct Frame {
    int op;
    std::string payload;
};
// Splits the bytes a client read into server frames and checks that each is unmasked. Bytes 0x81
// 0x05 followed by five payload bytes yield op 1 and those five bytes. A frame whose payload has
// not fully arrived ends the loop and fails the trailing expectation.
inline std::vector<Frame> frames(std::string_view b) {
    std::vector<Frame> out;
    while (b.size() >= 2) {
        EXPECT_EQ(static_cast<unsigned char>(b[1]) & 0x80, 0) << "server frames are not masked";
        std::uint64_t len = static_cast<unsigned char>(b[1]) & 0x7F;
        std::size_t at = 2;
        // The value 126 means the real length follows as two big-endian bytes, which moves the
        // payload start to offset 4.
        if (len == 126) {
            len = (static_cast<unsigned char>(b[2]) << 8) | static_cast<unsigned char>(b[3]);
            at = 4;
        }
        if (b.size() < at + len) break;
        out.push_back({static_cast<unsigned char>(b[0]) & 0x0F, std::string(b.substr(at, len))});
        b.remove_prefix(at + len);
    }
    EXPECT_TRUE(b.empty()) << "a partial frame";
    return out;
}
// A message without its time field, which every message carries.
inline std::string untimed(const std::string& json) {
    // Compiled once. The match needs a comma on each side, so the time field must be neither first
    // nor last, and only its first occurrence is replaced: {"c":"n","s":42,"t":"x"} becomes
    // {"c":"n","t":"x"}.
    static const std::regex time(",\"s\":[0-9]+,");
    EXPECT_TRUE(std::regex_search(json, time)) << json;
    return std::regex_replace(json, time, ",", std::regex_constants::format_first_only);
}
inline std::vector<std::string> texts(std::string_view b) {
    std::vector<std::string> out;
    for (const Frame& f : frames(b))
        if (f.op == kWsText) out.push_back(untimed(f.payload));
    return out;
}
// Whole-string equality only: a message that merely contains s does not match.
inline bool has(const std::vector<std::string>& v, std::string_view s) {
    for (const auto& x : v)
        if (x == s) return true;
    return false;
}

// A WebSocket user at the nickname prompt, greeted.
inline std::unique_ptr<TestClient> ws_at_prompt(TestServer& ts) {
    // One turn lets the server accept the connection before the upgrade is sent; two turns and
    // advance(2) then let it answer and send the greeting that take_until waits for.
    auto c = std::make_unique<TestClient>(ts.http_port());
    ts.turn();
    c->send(upgrade(ts.http_port(), own_origin(ts)));
    EXPECT_EQ(c->take_until(ts, "\r\n\r\n", 5), kSwitching);
    ts.turn(2);
    ts.advance(2);
    const std::string greeting = c->take_until(ts, "Respeite as normas", 5);
    // The web's words where Telnet's name keys.
    const std::vector<std::string> got = texts(greeting);
    EXPECT_TRUE(has(got, "{\"c\":\"n\",\"t\":\"Para conhecer as op\xc3\xa7\xc3\xb5""es, use o bot\xc3\xa3o Ajuda ou envie ?\"}"))
        << greeting;
    EXPECT_TRUE(has(got, "{\"c\":\"n\",\"t\":\"Respeite as normas: veja o bot\xc3\xa3o Normas ou envie ?n\"}"))
        << greeting;
    // These checks search the raw bytes instead of the parsed messages, so they also see frame
    // headers and time fields.
    EXPECT_NE(greeting.find(", para detalhes envie ?quantos\""), std::string::npos) << greeting;
    EXPECT_EQ(greeting.find("tecle"), std::string::npos) << greeting;
    EXPECT_EQ(greeting.find("pressione"), std::string::npos) << greeting;
    return c;
}

}  // namespace tarvo::test
