/*
 * Fuzz targets that push arbitrary bytes through the server's line readers, HTTP and WebSocket
 * parsers, text and address helpers, configuration store, decoders and TLS layer. Each target
 * calls require on the invariants it expects, so a broken one aborts and the fuzzer records a
 * crash. Stream parsers are fed through in_reads, which cuts the input into equal reads sized by
 * its first byte, so state carried across read boundaries is exercised too. Targets that need a
 * server build one per input on a function-local static ManualClock that keeps its time between
 * inputs. tls_records shares one context, built on first use from a throwaway self-signed
 * certificate.
 */
#include "targets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "commands/interpreter.h"
#include "chat/nickname.h"
#include "chat/registration.h"
#include "chat/user_list.h"
#include "chat/hosts.h"
#include "conn/user_io.h"
#include "net/websocket.h"
#include "core/config.h"
#include "core/config_lint.h"
#include "core/settings.h"
#include "core/text.h"
#include "http/http_connection.h"
#include "http/request.h"
#include "net/charset.h"
#include "net/address.h"
#include "net/socket.h"
#include "net/unicode.h"
#include "net/tls.h"
#include "server/server.h"

namespace tarvo::fuzz {

namespace {

// Aborts on a broken invariant so a fuzzer reports it as a crash.
void require(bool ok, const char* what) {
    if (!ok) {
        // The failed check is printed before aborting, so the crash log names it.
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Only reinterprets the fuzzer's bytes as characters, so the view is valid only while the fuzzer's
// buffer is.
std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits the input into reads of the sizes a first byte chooses, the way a
// socket hands them over.
template <class Step>
void in_reads(std::string_view bytes, Step step) {
    if (bytes.empty()) return;
    // The chunk size ranges from 1 to 17: a first byte of 0 gives single-byte reads, and 200 gives
    // 200 % 17 + 1 = 14.
    std::size_t chunk = static_cast<unsigned char>(bytes[0]) % 17 + 1;
    // The chooser byte never reaches step, so an input of one byte produces no reads at all.
    bytes.remove_prefix(1);
    while (!bytes.empty()) {
        // The last read is shorter when the rest does not divide evenly: 40 bytes in chunks of 17
        // give 17, 17 and 6.
        std::size_t n = std::min(chunk, bytes.size());
        step(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
}

}  // namespace

// Feeds reads to telnet_step while the line buffer, its length and the escape state persist across
// reads, as they would on one connection.
void telnet_bytes(const std::uint8_t* data, std::size_t size) {
    LineBuffer line{};
    int line_len = 0;
    std::uint8_t esc = 0;
    in_reads(as_text(data, size), [&](std::string_view read) {
        while (!read.empty()) {
            LineStep s = telnet_step(line, line_len, esc, read, false);
            require(s.consumed <= read.size(), "telnet consumed more than it got");
            // The bound is checked after every step, not only at a line end, so an overrun in
            // mid-line is caught where it happens.
            require(line_len >= 0 && line_len <= 318, "telnet line length");
            // A completed line is taken as handled, so the length restarts at zero before the next
            // byte.
            if (s.complete) line_len = 0;
            // A step that neither consumes nor completes would loop forever on the same bytes, so
            // the rest of this read is left and the next read begins.
            if (s.consumed == 0 && !s.complete) break;
            read.remove_prefix(s.consumed);
        }
    });
}

// The same loop as telnet_bytes, driven by quendil_step with an escape state starting at 13 and a
// looser length bound.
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

// Feeds reads to request_feed until it reports an event other than need_more; from then on stopped
// skips every later read, so bytes after the first request are never parsed.
void http_request(const std::uint8_t* data, std::size_t size) {
    HttpConn conn;
    bool stopped = false;
    in_reads(as_text(data, size), [&](std::string_view read) {
        while (!stopped && !read.empty()) {
            FeedResult r = request_feed(conn, read);
            require(r.used <= read.size(), "http used more than it got");
            require(conn.line_len >= 0 && conn.line_len <= kHttpLineMax, "http line length");
            read.remove_prefix(r.used);
            // need_more with nothing used means this read cannot advance the parser, so the loop
            // moves on to the next read.
            if (r.event != RequestEvent::need_more) stopped = true;
            else if (r.used == 0) break;
        }
    });
}

// Runs the frame reader over the reads, checks the buffer caps after every step, and then checks
// two conversions on the whole raw input.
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
                // After a close or fail event, no further text message may be delivered.
                require(!ended, "websocket message after the end");
                require(s.payload.size() <= kWsMessageMax && utf8_valid(s.payload), "websocket text");
                // The Latin-1 form of a text payload must be no longer than the UTF-8 payload it
                // came from.
                require(utf8_line_to_latin1(s.payload).size() <= s.payload.size(), "websocket conversion size");
            }
            if (s.event == WsEvent::close || s.event == WsEvent::fail) ended = true;
            read.remove_prefix(s.used);
            // Reading goes on after close or fail, so the reader is also probed with bytes past
            // its end.
            if (s.event == WsEvent::need_more && s.used == 0) break;
        }
    });
    // The whole input, read as Latin-1, must convert to valid UTF-8, and a message frame built
    // from it with fixed arguments must stay under 2500 bytes.
    std::string_view t = as_text(data, size);
    require(utf8_valid(latin1_to_utf8(t)), "latin1 to utf-8");
    require(ws_message_frame(t, 'n', '0', 1700000000).size() < 2500, "message frame size");
}

// Runs the text and nickname helpers on the raw input and checks that each result stays within the
// bound it was called with.
void text_keys(const std::uint8_t* data, std::size_t size) {
    std::string_view text = as_text(data, size);
    // filter_text called with 320 must return fewer than 320 characters.
    require(char_count(filter_text(text, 320)) < 320, "filter_text size");
    require(skeleton(text).size() <= 19, "skeleton size");
    require(fold_text(text, 12).size() <= 12, "fold_text size");
    int n = nick_length_valid(text);
    require(n >= 0 && n <= 12, "nick length");
    // These two results go unchecked: the calls only have to return without crashing.
    nick_allowed_word(text);
    same_skeleton(text, "ana");
    // Sizes count characters: a token is one.
    require(char_count(bounded_format(100, "[%s|%d|%c]", text, static_cast<int>(size), 'x')) <= 99, "format size");
    // Here the fuzzed text is the format string itself, so any directives it holds are expanded
    // against a text, an int and a char.
    require(char_count(bounded_format(50, text, text, 7, 'c')) <= 49, "format of outside text");
}

// Address texts: what parses prints in one form of at most 39 characters
// that parses back to the same address; entries never break matching.
void address_texts(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = as_text(data, size);
    // Only text that parses is checked for the round trip: printing and parsing again must give an
    // equal address.
    if (auto a = parse_address(text)) {
        const std::string printed = address_text(*a);
        require(printed.size() <= 39, "address text size");
        auto again = parse_address(printed);
        require(again && *again == *a, "address text round trip");
        // The host key derived from a parsed address must also print within 39 characters.
        require(address_text(host_key(*a)).size() <= 39, "host key text");
        // The result is ignored; the call only has to return without crashing.
        is_private_network(*a);
    }
    if (auto entry = ipv6_entry(text)) {
        require(entry->size() <= 39, "entry size");
        // An entry's normal form is a fixed point: passing it through ipv6_entry again gives the
        // same optional.
        require(ipv6_entry(*entry) == entry, "entry form is stable");
        // When the same text is both an entry and an address, the entry must match that address.
        if (auto a = parse_address(text)) require(entry_matches(*entry, *a), "a full entry matches its address");
    }
    // Any text, whether an entry or not, is matched against two fixed addresses; only a crash
    // counts here.
    entry_matches(text, *parse_address("::"));
    entry_matches(text, Address(0x0100007fu));
}

// Lines typed by one user, before and after entering the chat.
void typed_lines(const std::uint8_t* data, std::size_t size) {
    // Static, so the clock keeps advancing from one input to the next while each input builds its
    // own Server on it.
    static ManualClock clock(1700000000);
    Server srv(clock, std::make_unique<TableResolver>(), "/nonexistent/tarvo.conf");
    srv.settings.max_users = 50;
    srv.settings.max_per_host = 10;
    srv.settings.room_props[1] = kRoomOpen;
    // Both users are created on one host entry.
    HostEntry* entry = host_get(srv, 0x0100007f);
    User* other = user_create(srv, entry);
    User* u = user_create(srv, entry);
    // If the server refuses either user, the input is skipped.
    if (!u || !other) return;
    // The other user sits in chat as "bia" with its nick keys set, so a typed nickname can collide
    // with one already taken.
    user_set_state(srv, *other, kStateChat);
    other->nick = "bia";
    user_set_nick_keys(srv, *other, "bia", "bia");
    // The fuzzed user starts in the nickname state, so its first line is interpreted in that
    // state.
    user_set_state(srv, *u, kStateNickname);
    // The input length picks one of three transport values: sizes 7, 8 and 9 give 1, 2 and 0.
    u->transport = static_cast<std::uint8_t>(size % 3);
    std::string_view rest = as_text(data, size);
    // At most 64 lines are interpreted per input, which keeps each run short.
    for (int lines = 0; !rest.empty() && lines < 64; ++lines) {
        std::size_t end = rest.find('\n');
        // Each line is cut to 297 bytes; a last line without a line feed has end npos, so min
        // gives 297 and it is cut the same way.
        std::string_view line = rest.substr(0, std::min<std::size_t>(end, 297));
        // Once the user is leaving, later lines are skipped, but the clock still advances one step
        // per line.
        if (!is_leaving(*u)) interpret_line(srv, *u, line);
        clock.advance(1);
        // With no further line feed the rest becomes empty and the loop ends.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // The output ring's write position must stay inside the ring whatever the lines did.
    require(u->out_write >= 0 && u->out_write < kRingSize, "ring position");
}

void config_file(const std::uint8_t* data, std::size_t size) {
    // mkstemp replaces the X's in place, so path afterwards names the created file.
    char path[] = "/tmp/tarvo-fuzz-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) return;
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so it loops until all are written or a call returns
    // zero or less.
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    static ManualClock clock(1700000000);
    {
        // The Server lives in its own scope, so it is destroyed before the files are unlinked.
        Server srv(clock, std::make_unique<TableResolver>(), path);
        // A set and a delete of a key the file does not hold give the file
        // back byte for byte (a final line feed added, a byte-order mark
        // left out: the reading ignores it), whatever its lines.
        const std::string_view original = as_text(data, size);
        // The byte-for-byte comparison runs only when the key was absent and both the set and the
        // delete succeeded.
        if (!config_get(srv, "*fz") && config_set(srv, "*fz", "\xE9") &&
            config_delete(srv, "*fz")) {
            std::string want(original);
            if (config_has_bom(want)) want.erase(0, kUtf8Bom.size());
            // An empty file stays empty; any other file gets a final line feed if it lacks one.
            if (!want.empty() && want.back() != '\n') want += '\n';
            const ConfigIndex* view = config_view(srv);
            require(view && view->bytes == want, "unchanged lines copied byte for byte");
        }
        settings_load(srv);
        // After loading, every room title must be at most 30 characters and the entry message at
        // most 120.
        for (const auto& t : srv.settings.room_title) require(char_count(t) <= 30, "room title size");
        require(char_count(srv.settings.entry_message) <= 120, "entry message size");
        // A further write and a purge change the file again; it is then read back from disk and
        // each line is checked against kConfigLineMax.
        config_set(srv, "*titulo", "x");
        purge_registrations(srv, 30);
        auto lines = config_read_lines(path);
        if (lines)
            for (const auto& l : *lines) require(char_count(l.text) <= kConfigLineMax, "config line size");
    }
    ::unlink(path);
    // The file with a trailing tilde is removed as well, so nothing is left in /tmp after the
    // input.
    std::string tmp = std::string(path) + "~";
    ::unlink(tmp.c_str());
}

void config_text(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = as_text(data, size);
    ConfigIndex ix;
    // Indexes the bytes directly, with no file involved.
    config_index_bytes(ix, std::string(bytes));
    const ConfigIndex* view = config_view(ix);
    // config_view of such an index must return the index itself.
    require(view == &ix, "an index of bytes is never compared with a file");
    // A file read as UTF-8 is UTF-8 throughout (its mark aside).
    if (ix.encoding == ConfigEncoding::utf8)
        require(utf8_valid(config_has_bom(bytes) ? bytes.substr(kUtf8Bom.size()) : bytes), "utf-8 file valid");
    for (const auto& line : ix.lines) {
        // Each line's raw span, from raw_at for raw_size bytes, must lie inside the input.
        require(line.raw_at + line.raw_size <= bytes.size(), "raw line inside the file");
        require(char_count(line.text) <= kConfigLineMax, "config line size");
        const std::string whole = config_whole_text(bytes, line, ix.encoding);
        // A line's decoded text must be a prefix of its whole text as rebuilt from the raw bytes.
        require(whole.compare(0, line.text.size(), line.text) == 0, "a line's text begins its whole text");
        const std::string_view key = config_key_of(line.text);
        // Every nonempty key found on a line must be retrievable through config_get.
        if (!key.empty()) require(config_get(ix, key).has_value(), "a key read is found");
    }
    for (const auto& w : config_warnings(ix)) {
        // Warning line numbers count from 1 and never point past the last line.
        require(w.line >= 1 && static_cast<std::size_t>(w.line) <= ix.lines.size(), "warning line in the file");
    }
    // A byte-order mark changes nothing of what is read.
    if (!config_has_bom(bytes)) {
        ConfigIndex marked;
        config_index_bytes(marked, std::string(kUtf8Bom) + std::string(bytes));
        // The comparison runs only when the mark leaves the detected encoding unchanged.
        if (marked.encoding == ix.encoding) {
            require(marked.lines.size() == ix.lines.size(), "a mark adds no line");
            for (std::size_t i = 0; i < ix.lines.size(); ++i)
                require(marked.lines[i].text == ix.lines[i].text, "a mark changes no line");
        }
    }
}

// Typed bytes through the UTF-8 decoder in reads, against the same bytes
// decoded as one line.
void utf8_bytes(const std::uint8_t* data, std::size_t size) {
    std::string_view input = as_text(data, size);
    Utf8Decoder dec;
    std::string streamed;
    in_reads(input, [&](std::string_view read) {
        const std::size_t before = streamed.size();
        utf8_decode(dec, read, streamed);
        // The bytes held for an unfinished sequence stay under four and never exceed the length
        // the sequence needs.
        require(dec.held_len < 4 && dec.held_len <= dec.need, "decoder holds too much");
        // One read may emit its own bytes plus up to three held over from earlier reads, hence the
        // limit of read.size() + 3.
        require(streamed.size() - before <= read.size() + 3, "decoder output per read");
    });
    // The flush emits whatever the decoder still held when the input ended.
    streamed += utf8_decode_flush(dec).view();
    // in_reads never passes on the chooser byte, so the one-shot decode skips it too: an input of
    // "\x05abc" is compared against "abc".
    const std::string_view body = input.empty() ? input : input.substr(1);
    const std::string whole = utf8_line_to_latin1(body);
    require(streamed == whole, "decoding depends on where the reads were cut");
    require(whole.size() <= body.size(), "decoding grew the text");
    // Without a UTF-8 sequence the bytes were Latin-1 and stay as they are.
    if (!holds_utf8_sequence(body)) require(whole == body, "Latin-1 text changed by the decoder");
    // Encoded again and decoded, every character comes back but the C1
    // controls, which the decoder drops.
    const std::string encoded = latin1_to_utf8(whole);
    std::string kept;
    // kept is whole with bytes 0x80 to 0x9F removed; for example, whole "a\x85b" expects "ab".
    for (char c : whole)
        if (static_cast<unsigned char>(c) < 0x80 || static_cast<unsigned char>(c) > 0x9F) kept.push_back(c);
    require(utf8_line_to_latin1(encoded) == kept, "encode and decode are not inverse");
}

namespace {

// Every cut of an inside text at a character boundary keeps tokens whole.
void check_inside_text(std::string_view text) {
    // The text is rendered three ways: UTF-8 must be valid, and the Latin-1 and HTML renderings
    // must hold no tokens.
    const std::string utf8 = render_utf8(text);
    require(utf8_valid(utf8), "utf-8 rendering is not UTF-8");
    require(!holds_tokens(render_latin1(text)), "latin-1 rendering holds a token");
    require(!holds_tokens(render_html_refs(text)), "html rendering holds a token");
    // The characters one by one, each rendered alone.
    std::vector<std::size_t> bounds{0};
    std::string pieces;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = char_size(text, pos);
        require(n >= 1 && pos + n <= text.size(), "character size");
        // ASCII bytes are copied as they are, not rendered, so pieces == utf8 also requires
        // rendering to leave ASCII unchanged.
        if (static_cast<unsigned char>(text[pos]) < 0x80) pieces.push_back(text[pos]);
        else pieces += render_utf8(text.substr(pos, n));
        pos += n;
        bounds.push_back(pos);
    }
    require(pieces == utf8, "a character renders otherwise alone");
    const std::size_t all = bounds.size() - 1;
    require(char_count(text) == all, "character count");
    // n runs one past the character count, so asking for too many characters must clamp to the
    // end.
    for (std::size_t n = 0; n <= all + 1; ++n)
        require(chars_prefix(text, n) == bounds[std::min(n, all)], "prefix is not the characters' boundary");
    std::size_t below = 0;
    // bytes also runs one past the size; below only moves forward to the largest boundary not
    // above bytes, so the sweep stays linear.
    for (std::size_t bytes = 0; bytes <= text.size() + 1; ++bytes) {
        while (below + 1 < bounds.size() && bounds[below + 1] <= bytes) ++below;
        require(char_floor(text, bytes) == bounds[below], "floor is not the largest boundary below");
    }
    // Both halves of a cut, for a spread of cuts.
    const std::size_t step = all / 16 + 1;
    for (std::size_t n = 0; n <= all; n += step) {
        const std::size_t cut = chars_prefix(text, n);
        const std::string_view head = text.substr(0, cut), tail = text.substr(cut);
        require(char_count(head) == n && char_count(head) + char_count(tail) == all, "cut split a character");
        const std::string head_utf8 = render_utf8(head);
        // The head's rendering must be a prefix of the whole rendering, and the tail's rendering
        // must be exactly what follows it.
        require(utf8.compare(0, head_utf8.size(), head_utf8) == 0 && render_utf8(tail) == utf8.substr(head_utf8.size()),
                "a cut renders to other than a part of the whole");
    }
}

}  // namespace

// Checks the raw input as inside text, then its conversion from UTF-8, then its conversion from
// Latin-1 with references.
void unicode_text(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = as_text(data, size);
    check_inside_text(input);
    const std::string from_utf8 = internal_from_utf8(input);
    check_inside_text(from_utf8);
    std::size_t longest = 0;
    for (std::size_t pos = 0; pos < from_utf8.size(); pos += char_size(from_utf8, pos)) {
        // ASCII bytes are skipped, so only multi-byte characters are turned into UTF-8 and back
        // into a token.
        if (static_cast<unsigned char>(from_utf8[pos]) < 0x80) continue;
        const std::string one = char_utf8(from_utf8.substr(pos));
        // longest records the largest UTF-8 form seen, which decides whether the round trip below
        // is required.
        longest = std::max(longest, one.size());
        require(make_token(one) == from_utf8.substr(pos, char_size(from_utf8, pos)), "character does not make its token");
    }
    // Taken inside again, the UTF-8 rendering gives the same text (unless a
    // cluster was cut to the cap: its end may then join what follows).
    if (longest + 4 <= kClusterMaxBytes)
        require(internal_from_utf8(render_utf8(from_utf8)) == from_utf8, "utf-8 rendering does not come back");
    // The Latin-1 conversion is only checked as inside text, with no round trip.
    check_inside_text(internal_from_latin1_refs(input));
}

namespace {

// One self-signed pair for every input, written once to a private directory.
tls::Context& fuzz_context() {
    // The static lambda runs once, on the first call; every later input reuses the context it
    // built.
    static tls::ContextPtr ctx = [] {
        char tmpl[] = "/tmp/tarvo-fuzz-XXXXXX";
        // If mkdtemp fails, the files are written straight into /tmp.
        std::string dir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* cert = X509_new();
        // The certificate is valid from now for 3600 seconds.
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
        // Setting the issuer to the subject makes the certificate self-signed.
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_sign(cert, key, EVP_sha256());
        std::string cert_path = dir + "/cert.pem", key_path = dir + "/key.pem";
        std::FILE* f = std::fopen(cert_path.c_str(), "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
        f = std::fopen(key_path.c_str(), "w");
        // The key is written with no cipher or password, so context_load can read it without a
        // prompt.
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(cert);
        EVP_PKEY_free(key);
        tls::ContextResult r = tls::context_load(cert_path, key_path);
        // The files are removed once loaded; only the context in memory remains.
        std::remove(cert_path.c_str());
        std::remove(key_path.c_str());
        ::rmdir(dir.c_str());
        // Without a context no input could be tested, so a failed load aborts.
        require(r.context != nullptr, "fuzz certificate");
        return std::move(r.context);
    }();
    return *ctx;
}

}  // namespace

void tls_records(const std::uint8_t* data, std::size_t size) {
    int fds[2];
    // Both ends are nonblocking, so a read with nothing pending returns a status instead of
    // waiting.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) return;
    // The session reads from fds[0] while the fuzzed bytes are written into fds[1], as if a client
    // had sent them.
    tls::SessionPtr s = tls::session_new(fuzz_context(), fds[0], 0);
    require(s != nullptr, "session");
    std::size_t put = 0;
    while (put < size) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a full socket buffer ends the
        // loop, so only a prefix of a large input may arrive.
        ssize_t n = ::send(fds[1], data + put, size - put, MSG_NOSIGNAL);
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
    }
    // An odd first byte also closes the writing side, so the session meets end of stream after the
    // data.
    if (size > 0 && (data[0] & 1)) ::shutdown(fds[1], SHUT_WR);
    char buf[100];
    // At most 50 reads of up to 100 bytes each, stopping at the first status other than ok.
    for (int i = 0; i < 50; ++i) {
        sock::IoResult r = tls::recv_some(s.get(), fds[0], buf, sizeof buf);
        require(r.bytes <= sizeof buf, "read size");
        // Bytes may be returned only together with an ok status.
        require(r.status == sock::Io::ok || r.bytes == 0, "bytes only with ok");
        if (r.status != sock::Io::ok) break;
    }
    // A three-byte write probes the send path whatever state the handshake reached.
    sock::IoResult w = tls::send_some(s.get(), fds[0], "x\r\n", 3);
    require(w.bytes <= 3, "write size");
    tls::has_buffered(s.get());
    tls::close_notify(s.get());
    // The session is freed before its sockets are closed.
    s.reset();
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace tarvo::fuzz
