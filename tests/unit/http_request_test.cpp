// The HTTP request decoder, fed whole and split at every byte, and the form
// helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/request.h"

namespace tarvo {
namespace {

struct Outcome {
    RequestEvent event;
    std::size_t used;
    int state;
    int route;
    std::uint32_t page_key;
    std::string line;  // the last completed line (or body), or the partial one
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.event == b.event && a.used == b.used && a.state == b.state && a.route == b.route &&
           a.page_key == b.page_key && a.line == b.line;
}

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "event " << static_cast<int>(o.event) << " used " << o.used << " state " << o.state << " route "
              << o.route << " key " << o.page_key << " line '" << o.line << "'";
}

// Feeds `pieces` one after the other until the decoder asks for an answer.
Outcome feed(const std::vector<std::string>& pieces) {
    HttpConn c;
    Outcome o{RequestEvent::need_more, 0, 0, 0, 0, {}};
    for (const std::string& p : pieces) {
        FeedResult r = request_feed(c, p);
        o.used += r.used;
        o.event = r.event;
        if (r.event != RequestEvent::need_more) break;
    }
    o.state = static_cast<int>(c.state);
    o.route = c.route;
    o.page_key = c.page_key;
    // A partial line has no terminator yet.
    o.line = c.line_open ? std::string(c.line.data(), static_cast<std::size_t>(c.line_len)) : std::string(c.line.data());
    return o;
}

struct Case {
    const char* name;
    std::string bytes;
    RequestEvent event;
    std::size_t used;  // bytes taken up to the event
    int state;
    int route;
    std::uint32_t page_key;
    std::string line;
};

const std::string kRequest = "GET / HTTP/1.0\r\n";

std::vector<Case> cases() {
    using E = RequestEvent;
    std::string full_post = "POST /mens.html HTTP/1.0\r\nHost: x\r\ncontent-length: 16\r\n\r\nmsg=a%26b&nome=x";
    std::string cl_no_blank = "POST /mens.html HTTP/1.0\r\nContent-Length:12\r\n\r\nmsg=abcdefgh";
    std::string frameset_post = "POST /chat.html HTTP/1.0\r\nContent-Length: 5\r\n\r\nabcde";
    // %41 A; %4z keeps z; %%42 B; %zz zz; + blank; %2B +; %26 &; %01 blank;
    // raw 0x01 dropped; %0D blank; CR, LF and TAB dropped; %e9 and 0xE9 kept.
    std::string odd = "%41%4z%%42%zz+%2B%26%01\x01%0Dq\rr\ns\t\xE9%e9%7e%";
    std::string odd_post =
        "POST /mens0000001.html HTTP/1.0\r\nCONTENT-LENGTH:   " + std::to_string(odd.size()) + "\r\n\r\n" + odd;
    return {
        {"home", "GET / HTTP/1.0\r\n\r\n", E::answer, 18, 6, 20, 0, ""},
        {"home_bare_lf", "GET / HTTP/1.0\nAccept: */*\n\n", E::answer, 28, 6, 20, 0, ""},
        {"lower_case_method", "get / HTTP/1.0\r\n\r\n", E::bad_request, 16, 1, 0, 0, "get / HTTP/1.0"},
        {"empty_request_line", "\r\nGET / HTTP/1.0\r\n", E::bad_request, 2, 1, 0, 0, ""},
        {"frameset_any_case", "GET /CHAT.HTML HTTP/1.0\r\n\r\n", E::answer, 27, 6, 21, 0, ""},
        {"double_slash", "GET //chat.html HTTP/1.0\r\n\r\n", E::answer, 28, 6, 21, 0, ""},
        {"query_not_found", "GET /chat.html?x=1 HTTP/1.0\r\n\r\n", E::not_found, 31, 3, 1, 0, ""},
        {"stream_key", "GET /chat00000a1.html HTTP/1.0\r\n\r\n", E::answer, 34, 6, 22, 0xA1, ""},
        {"form_key", "GET /MENS0ABCDEF.Html\r\n\r\n", E::answer, 25, 6, 23, 0xABCDEF, ""},
        {"bad_hex_digit", "GET /chat00000g1.html HTTP/1.0\r\n\r\n", E::not_found, 34, 3, 1, 0, ""},
        {"short_suffix", "GET /chat1234567.htm HTTP/1.0\r\n\r\n", E::not_found, 33, 3, 1, 0x1234567, ""},
        {"simple_form", "GET /mens.html HTTP/1.0\r\n\r\n", E::answer, 27, 6, 24, 0, ""},
        {"head_known", "HEAD /mens.html HTTP/1.0\r\n\r\n", E::head_page, 28, 3, 14, 0, ""},
        {"head_unknown", "HEAD /nada.html HTTP/1.0\r\n\r\n", E::not_found, 28, 3, 1, 0, ""},
        {"post_home", "POST / HTTP/1.0\r\n\r\n", E::not_found, 19, 3, 30, 0, ""},
        {"post_frameset_body_unread", frameset_post, E::not_found, frameset_post.size() - 5, 3, 31, 0, ""},
        {"post_decoded", full_post, E::answer, full_post.size(), 6, 24, 0, "msg=a&b\x01nome=x"},
        {"content_length_without_blank", cl_no_blank, E::answer, cl_no_blank.size() - 12, 6, 24, 0, ""},
        {"post_waits_for_body", "POST /mens.html HTTP/1.0\r\nContent-Length: 3\r\n\r\nab", E::need_more, 49, 4, 24, 0, "ab"},
        {"percent_odd_cases", odd_post, E::answer, odd_post.size(), 6, 23, 1,
         "AzBzz +&  qrs\xE9\xE9~"},
        {"encoded_line_end", "POST /mens.html HTTP/1.0\r\nContent-Length: 9\r\n\r\nmsg=a%0Ab", E::answer, 56, 6, 24,
         0, "msg=a b"},
        {"bytes_after_answer", "GET / HTTP/1.0\r\n\r\nGET /mens.html HTTP/1.0\r\n\r\n", E::answer, 18, 6, 20, 0, ""},
    };
}

TEST(HttpRequestDecoder, WholeAndSplitAtEveryPoint) {
    for (const Case& k : cases()) {
        SCOPED_TRACE(k.name);
        Outcome want{k.event, k.used, k.state, k.route, k.page_key, k.line};
        EXPECT_EQ(feed({k.bytes}), want);
        for (std::size_t s = 0; s <= k.bytes.size(); ++s) {
            SCOPED_TRACE("split at " + std::to_string(s));
            ASSERT_EQ(feed({k.bytes.substr(0, s), k.bytes.substr(s)}), want);
        }
        std::vector<std::string> bytes;
        for (char ch : k.bytes) bytes.emplace_back(1, ch);
        EXPECT_EQ(feed(bytes), want) << "byte by byte";
    }
}

TEST(HttpRequestDecoder, LongRequestLineKeepsItsFirst797Characters) {
    // The path starts at the last '/' of the run of slashes: within the first
    // 797 characters that is the lone "/" of the home page.
    std::string line = "GET " + std::string(792, '/') + "/chat.html" + std::string(194, 'x');
    ASSERT_EQ(line.size(), 1000u);
    HttpConn c;
    FeedResult r = request_feed(c, line + "\r\n");
    EXPECT_EQ(r.event, RequestEvent::need_more);
    EXPECT_EQ(std::string(c.line.data()).size(), 797u);
    EXPECT_EQ(c.route, 20);
    EXPECT_EQ(request_feed(c, "\r\n").event, RequestEvent::answer);
}

TEST(HttpRequestDecoder, StateAboveBodyFinishes) {
    HttpConn c;
    c.state = kHttpStreaming;
    FeedResult r = request_feed(c, "x");
    EXPECT_EQ(r.event, RequestEvent::finish);
    EXPECT_EQ(r.used, 0u);
}

// A body line as the decoder leaves it: fields separated by 0x01.
struct Body {
    explicit Body(std::string s) { std::copy(s.begin(), s.end(), buf.begin()); }
    std::array<char, 800> buf{};
    char* line() { return buf.data(); }
};

TEST(HttpFormFields, ValuesAreFoundCaseInsensitivelyAndGivenByTheirFirstByte) {
    Body b("nome=Ana\x01salas=\x01MSG=oi a todos\x01msgx=no\x01vazio=");
    EXPECT_EQ(form_value(form_field(b.line(), "nome")), "Ana");
    EXPECT_EQ(form_value(form_field(b.line(), "msg")), "oi a todos");
    EXPECT_EQ(form_value(form_field(b.line(), "msgx")), "no");
    // An empty field followed by another begins with the separator: given.
    EXPECT_EQ(form_field(b.line(), "salas")[0], '\x01');
    // An empty last field and an absent one end the body: not given.
    EXPECT_EQ(form_field(b.line(), "vazio")[0], '\0');
    EXPECT_EQ(form_field(b.line(), "ajuda")[0], '\0');
    EXPECT_EQ(form_field(b.line(), "nom")[0], '\0');  // needs '=' right after the name
}

TEST(HttpFormFields, CutKeepsOneMoreThanItsSize) {
    Body b("nome=abcdefghijklmnopqrstuvwxyz\x01senha=12345\x01msg=x");
    char* nome = form_field(b.line(), "nome");
    char* senha = form_field(b.line(), "senha");
    form_cut(nome, 20);
    form_cut(senha, 20);
    EXPECT_STREQ(nome, "abcdefghijklmnopqrstu");
    EXPECT_STREQ(senha, "12345");  // ends at the separator, which becomes NUL
    // Cutting wrote into the body: fields after a cut one are not found.
    EXPECT_EQ(form_field(b.line(), "msg")[0], '\0');
}

TEST(HttpFormFields, PageKeyTextAndPrefixCompare) {
    EXPECT_EQ(page_key_text(0), "0000000");
    EXPECT_EQ(page_key_text(0xA1), "00000A1");
    EXPECT_EQ(page_key_text(0xFFFFFFF), "FFFFFFF");
    EXPECT_EQ(page_key_text(0x1ABCDEF0), "ABCDEF0");
    EXPECT_TRUE(ci_prefix_equal("Content-Length: 5", "content-length: ", 16));
    EXPECT_FALSE(ci_prefix_equal("Content-Length:5", "content-length: ", 16));
    EXPECT_TRUE(ci_prefix_equal("ab", "AB", 5));   // both end before n
    EXPECT_FALSE(ci_prefix_equal("ab", "abc", 5));
    EXPECT_TRUE(ci_prefix_equal("abX", "abY", 2));
    EXPECT_FALSE(ci_prefix_equal("[b", "{b", 2));  // only A-Z fold
}

}  // namespace
}  // namespace tarvo
