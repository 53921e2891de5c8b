/*
 * Server side of the WebSocket protocol: an incremental frame reader, builders for outgoing
 * frames, the handshake's accept key, and the JSON frame that carries one chat line. ws_read keeps
 * the partial header, mask, remaining length and partial message in WsReader between calls, so a
 * frame may arrive split over any number of reads. frame_end turns each completed frame into at
 * most one event. fail and a close mark the reader done, after which every later call swallows its
 * input. Outgoing frames are single, final and unmasked.
 */
#include "net/websocket.h"
#include "net/charset.h"
#include "net/unicode.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>

namespace tarvo {

namespace {

// The fixed string the WebSocket handshake appends to the client's key before hashing it.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// JSON text of one message frame: room for a 1000-byte message in UTF-8
// with a few escapes, far below the output ring.
constexpr std::size_t kMessageJsonMax = 2400;

// The 2 fixed bytes, the extended length (2 bytes for 126, 8 for 127) and the 4-byte mask: 8 bytes
// when len7 is 126, 14 when 127. The mask is always counted because check_start refuses unmasked
// frames.
std::size_t header_size(const WsReader& r) {
    const std::uint8_t len7 = r.head[1] & 0x7F;
    return 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + 4;
}

// Accepts 1000-1003, 1007-1014 and 3000-4999. Any other code in a received close frame fails the
// connection.
bool close_code_valid(std::uint16_t code) {
    if (code >= 3000 && code <= 4999) return true;
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

// Checks the two first bytes of a frame; 0 when they are acceptable.
std::uint16_t check_start(const WsReader& r) {
    const std::uint8_t b0 = r.head[0];
    const std::uint8_t b1 = r.head[1];
    const std::uint8_t op = b0 & 0x0F;
    const bool fin = (b0 & 0x80) != 0;
    if (b0 & 0x70) return kWsCloseProtocol;  // no extension was agreed
    if (op == kWsBinary) return kWsCloseUnsupported;
    if (op != kWsContinuation && op != kWsText && op != kWsClose && op != kWsPing && op != kWsPong)
        return kWsCloseProtocol;
    // Opcodes with bit 3 set are control frames: they must be final and carry a short payload.
    if ((op & 0x08) && (!fin || (b1 & 0x7F) > kWsControlMax)) return kWsCloseProtocol;
    // A continuation needs a started message, and a new text frame may not begin inside one.
    // Control frames leave `fragmented` alone, so they may come between fragments.
    if (op == kWsContinuation && !r.fragmented) return kWsCloseProtocol;
    if (op == kWsText && r.fragmented) return kWsCloseProtocol;
    if (!(b1 & 0x80)) return kWsCloseProtocol;  // client frames must be masked
    return 0;
}

// Marks the reader done and drops any partial message, so later calls to ws_read consume their
// input and report nothing.
WsStep fail(WsReader& r, std::size_t used, std::uint16_t code) {
    r.done = true;
    r.message.clear();
    r.control.clear();
    WsStep s;
    s.used = used;
    s.event = WsEvent::fail;
    s.code = code;
    return s;
}

// The whole payload of the current frame has been read. Answers whether an
// event is due (filled into `s`).
bool frame_end(WsReader& r, WsStep& s) {
    // Resets the header state so the next byte starts a new frame.
    r.in_payload = false;
    r.head_len = 0;
    switch (r.opcode) {
        case kWsText:
        case kWsContinuation:
            // A non-final fragment keeps its bytes in `message` and waits for the rest.
            if (!r.fin) {
                r.fragmented = true;
                return false;
            }
            r.fragmented = false;
            // UTF-8 is checked only on the whole message, since a fragment boundary may split a
            // code point.
            if (!utf8_valid(r.message)) {
                s = fail(r, s.used, kWsCloseBadData);
                return true;
            }
            s.event = WsEvent::text;
            s.payload = std::move(r.message);
            r.message.clear();
            return true;
        case kWsPing:
            s.event = WsEvent::ping;
            s.payload = std::move(r.control);
            r.control.clear();
            return true;
        case kWsClose: {
            const std::string body = std::move(r.control);
            r.control.clear();
            // A close body must be empty (code 0) or hold at least a two-byte code. A single byte
            // is malformed.
            if (body.size() == 1) {
                s = fail(r, s.used, kWsCloseProtocol);
                return true;
            }
            std::uint16_t code = 0;
            if (body.size() >= 2) {
                code = static_cast<std::uint16_t>((static_cast<unsigned char>(body[0]) << 8) |
                                                  static_cast<unsigned char>(body[1]));
                if (!close_code_valid(code)) {
                    s = fail(r, s.used, kWsCloseProtocol);
                    return true;
                }
                if (!utf8_valid(std::string_view(body).substr(2))) {
                    s = fail(r, s.used, kWsCloseBadData);
                    return true;
                }
            }
            r.done = true;
            s.event = WsEvent::close;
            s.code = code;
            return true;
        }
        // Pongs are dropped, with nothing reported.
        default:  // a pong: nothing to do
            r.control.clear();
            return false;
    }
}

}  // namespace

// Returns at the first event. `used` tells the caller how much of `in` was consumed, so it can
// feed the rest again; after fail or close, `used` covers all of `in`.
WsStep ws_read(WsReader& r, std::string_view in) {
    WsStep s;
    if (r.done) {
        s.used = in.size();
        return s;
    }
    std::size_t i = 0;
    while (i < in.size()) {
        if (!r.in_payload) {
            // Header bytes gather one at a time, so a header split across calls is rebuilt in
            // `head`.
            r.head[r.head_len++] = static_cast<std::uint8_t>(in[i++]);
            if (r.head_len == 2) {
                // Checked as soon as the two first bytes exist. header_size needs head[1], hence
                // the `head_len < 2` test below.
                if (std::uint16_t code = check_start(r)) return fail(r, in.size(), code);
            }
            if (r.head_len < 2 || r.head_len < header_size(r)) continue;
            const std::uint8_t len7 = r.head[1] & 0x7F;
            std::uint64_t len = len7;
            std::size_t at = 2;
            if (len7 == 126) {
                len = (std::uint64_t{r.head[2]} << 8) | r.head[3];
                at = 4;
            } else if (len7 == 127) {
                // A 64-bit length with its top bit set is refused.
                if (r.head[2] & 0x80) return fail(r, in.size(), kWsCloseProtocol);
                len = 0;
                for (std::size_t k = 2; k < 10; ++k) len = (len << 8) | r.head[k];
                at = 10;
            }
            r.opcode = r.head[0] & 0x0F;
            r.fin = (r.head[0] & 0x80) != 0;
            // Compared before any byte is stored, so a huge length costs nothing.
            if (!(r.opcode & 0x08) && len > kWsMessageMax - r.message.size())
                return fail(r, in.size(), kWsCloseTooBig);
            // The mask is the four bytes right after the length field.
            std::copy(r.head.begin() + static_cast<std::ptrdiff_t>(at),
                      r.head.begin() + static_cast<std::ptrdiff_t>(at + 4), r.mask.begin());
            r.mask_at = 0;
            r.left = len;
            r.in_payload = true;
            // Only `control` is cleared per frame; `message` accumulates across fragments.
            r.control.clear();
        } else {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(r.left, in.size() - i));
            // Control payloads go to their own buffer, so a ping between fragments never mixes
            // into the message.
            std::string& into = (r.opcode & 0x08) ? r.control : r.message;
            for (std::size_t k = 0; k < take; ++k) {
                // Unmasks: payload byte k is XORed with mask[k mod 4]. mask_at survives across
                // calls.
                into.push_back(static_cast<char>(static_cast<std::uint8_t>(in[i + k]) ^ r.mask[r.mask_at]));
                r.mask_at = static_cast<std::uint8_t>((r.mask_at + 1) & 3);
            }
            i += take;
            r.left -= take;
        }
        // A zero-length frame reaches this test right after its header, so its end is handled at
        // once.
        if (r.in_payload && r.left == 0) {
            s.used = i;
            if (frame_end(r, s)) {
                if (s.event == WsEvent::fail || s.event == WsEvent::close) s.used = in.size();
                return s;
            }
        }
    }
    // All input went into partial state without completing an event.
    s.used = in.size();
    s.event = WsEvent::need_more;
    return s;
}

// The FIN bit is always set, with no mask. A length under 126 fits in the second byte, under 65536
// follows 126 as 16 bits, and otherwise follows 127 as 64 bits, big-endian. For example, 300 bytes
// gives 0x7E 0x01 0x2C.
std::string ws_frame(std::uint8_t opcode, std::string_view payload) {
    std::string out;
    out.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
    const std::uint64_t n = payload.size();
    if (n < 126) {
        out.push_back(static_cast<char>(n));
    } else if (n < 65536) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>((n >> 8) & 0xFF));
        out.push_back(static_cast<char>(n & 0xFF));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    out.append(payload);
    return out;
}

std::string ws_close_frame(std::uint16_t code) {
    // Code 0 means a close frame with an empty body.
    if (code == 0) return ws_frame(kWsClose, {});
    const char body[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return ws_frame(kWsClose, std::string_view(body, 2));
}

// Base64 of the SHA-1 of key plus GUID. The 20-byte digest encodes to 28 characters, and the
// buffer has one more byte for the terminator EVP_EncodeBlock writes.
std::string ws_accept_key(std::string_view client_key) {
    std::string joined(client_key);
    joined += kGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

// Wants the 24-character base64 form of 16 bytes: 22 alphabet characters followed by "==".
bool ws_key_valid(std::string_view key) {
    if (key.size() != 24 || !key.ends_with("==")) return false;
    for (std::size_t i = 0; i < 22; ++i) {
        const char c = key[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '/';
        if (!ok) return false;
    }
    return true;
}

std::string ws_message_frame(std::string_view text, char colour_class, char room, std::time_t at, WsLineFate fate,
                             std::uint64_t id, WsWhen when) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string json = "{\"c\":\"";
    json.push_back(colour_class);
    json += "\",\"s\":";
    json += std::to_string(static_cast<long long>(at));
    if (id != 0) {
        json += ",\"i\":";
        json += std::to_string(id);
    }
    json += ",\"t\":\"";
    // The 16 bytes cover the closing quote, the room field (8 bytes) and the brace. The 6 bytes
    // each are exactly the lengths of the "x" and "h" fields. This keeps the JSON within
    // kMessageJsonMax.
    const std::size_t limit =
        kMessageJsonMax - 16 - (fate == WsLineFate::returned ? 6 : 0) - (when != WsWhen::now ? 6 : 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t size = char_size(text, i);
        // A token's cluster is copied as raw UTF-8, which JSON allows unescaped.
        if (size > 1) {
            // A character beyond Latin-1: its cluster whole, or nothing more.
            const std::string cluster = char_utf8(text.substr(i, size));
            if (json.size() + cluster.size() > limit) break;
            json += cluster;
            // Skips the rest of the token; the loop's own increment adds the last byte.
            i += size - 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        char piece[8];
        std::size_t n = 0;
        if (c == '"' || c == '\\') {
            piece[n++] = '\\';
            piece[n++] = static_cast<char>(c);
        } else if (c == '\n') {
            piece[n++] = '\\';
            piece[n++] = 'n';
        } else if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '&') {
            // Control characters, and markup characters for safety in any page.
            for (char p : {'\\', 'u', '0', '0'}) piece[n++] = p;
            piece[n++] = kHex[c >> 4];
            piece[n++] = kHex[c & 0xF];
        } else if (c >= 0x80) {
            piece[n++] = static_cast<char>(0xC0 | (c >> 6));
            piece[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            piece[n++] = static_cast<char>(c);
        }
        // Only whole pieces are added, so a cut never leaves half an escape and the JSON stays
        // valid.
        if (json.size() + n > limit) break;
        json.append(piece, n);
    }
    json.push_back('"');
    if (room != 0) {
        json += ",\"r\":\"";
        json.push_back(room);
        json.push_back('"');
    }
    // "h" is 1 for history and 2 for any other WsWhen other than now.
    if (when != WsWhen::now) json += when == WsWhen::history ? ",\"h\":1" : ",\"h\":2";
    if (fate == WsLineFate::returned) json += ",\"x\":1";
    json.push_back('}');
    return ws_frame(kWsText, json);
}

}  // namespace tarvo
