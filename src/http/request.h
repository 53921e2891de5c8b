// The request decoder and the form helpers: pure functions over the
// connection's reading state and the bytes received, so that a request can
// be fed in pieces split anywhere.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/http_connection.h"

namespace tarvo {

struct HttpState;

// Route codes: the method's base plus the page's offset; 1 = unknown page.
inline constexpr int kRouteUnknown = 1;
inline constexpr int kRouteHead = 10;
inline constexpr int kRouteGet = 20;
inline constexpr int kRoutePost = 30;
inline constexpr int kPageHome = 0;
inline constexpr int kPageFrameset = 1;
inline constexpr int kPageStream = 2;
inline constexpr int kPageForm = 3;
inline constexpr int kPageSimpleForm = 4;
inline constexpr int kPageWebSocket = 5;  // "/ws": the WebSocket upgrade
inline constexpr int kPageWebChat = 6;    // "/web": the page that uses it
inline constexpr int kPageMetrics = 7;    // "/metrics", on the "*metricas" port only

// What the caller must do after request_feed stopped.
enum class RequestEvent {
    need_more,      // every byte was taken; the request is not complete
    bad_request,    // unknown method or empty request line
    head_page,      // HEAD of a known page: header block only
    not_found,      // unknown page, or a post to a page that takes no form
    answer,         // request complete (state 6): dispatch by route
    finish,         // bytes after the answer: close once the output is sent
};

struct FeedResult {
    std::size_t used;  // bytes taken before stopping
    RequestEvent event;
};

// Runs the line steps over `bytes`, updating the reading fields of `conn`
// (state, route, pct_state, body_left, page_key, line); stops at the first
// event that needs an answer.
FeedResult request_feed(HttpConn& conn, std::string_view bytes);

// Compares at most n characters folding only 'A'-'Z'; true also when both
// texts end together before n.
bool ci_prefix_equal(const char* a, const char* b, std::size_t n);
// The value of a form field inside a completed body (an empty value when
// absent). The value runs up to the next 0x01 or the end; it is not
// terminated here.
char* form_field(char* line, const char* name);
// Ends a value in place after at most n + 1 characters.
void form_cut(char* value, int n);
// Cuts a posted text to `chars` characters as its reader sees them: the
// browser writes each character its ISO-8859-1 form cannot carry as a
// reference ("&#128512;"), and a flag or an emoji sequence as several.
void form_cut_chars(char* value, std::size_t chars);
// A typed text from a form, taken inside: C1 bytes as the punctuation a
// Windows browser meant, references as the characters they stand for.
std::string typed_from_form(std::string_view typed);
// A value up to its separator or end, as a text.
std::string form_value(const char* value);
// The low 28 bits as seven upper-case hex digits.
std::string page_key_text(std::uint32_t n);

// Reads, decodes, routes and answers; called once per service pass.
void http_read_request(HttpState& srv, HttpConn& conn);

}  // namespace tarvo
