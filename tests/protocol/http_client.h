// Browser-side helpers for the HTTP protocol tests.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "server/server.h"
#include "support/harness.h"

namespace tarvo::test {

inline const std::string kHeader =
    "HTTP/1.0 200 OK\r\nServer: Servidor de bate-papo V 0.95b\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
    "Content-type: text/html; charset=ISO-8859-1\r\n\r\n";

// The rest of the stream page head, sent at the hand-off.
inline const std::string kStreamHeadRest =
    "</TITLE></HEAD>\r\n<SCRIPT LANGUAGE=\"JavaScript1.1\"> <!--\r\nvar autoScrollOn=1;\r\nfunction rola( )\r\n"
    "{\r\n    if ( autoScrollOn != 0 )\r\n        this.scroll(0, 2000000);\r\n}\r\nfunction rolar(rolar)\r\n"
    "{\r\n    autoScrollOn=rolar;\r\n}\r\n  // --> </script>\r\n"
    "<body bgcolor=\"#E0C0B0\" text=\"#000000\"><font size=3><br>\r\n";

// Everything the server sends until it closes the connection: at least
// `max_turns` turns, and more until five seconds have passed, since loopback
// bytes can lag on a loaded machine.
inline std::string until_closed(TestServer& ts, TestClient& c, int max_turns = 10) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int i = 0; i < max_turns || std::chrono::steady_clock::now() < deadline; ++i) {
        ts.turn();
        out += c.take(10);
        if (c.saw_close()) return out;
    }
    ADD_FAILURE() << "connection still open after " << max_turns << " turns and five seconds";
    return out;
}

// One request on a fresh connection; the whole answer.
inline std::string ask(TestServer& ts, std::string_view request) {
    TestClient c(ts.http_port(), ts.loopback());
    ts.turn();  // accepted
    c.send(request);
    return until_closed(ts, c);
}

inline std::string post_request(std::string_view path, std::string_view body) {
    return "POST " + std::string(path) + " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

inline std::string get_request(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.0\r\n\r\n"; }

// Opens the stream page with `key` and waits out the hand-off; the client
// then receives what the chat core writes for its new user.
inline std::unique_ptr<TestClient> open_stream(TestServer& ts, std::string_view key) {
    auto c = std::make_unique<TestClient>(ts.http_port(), ts.loopback());
    ts.turn();
    c->send(get_request("/chat" + std::string(key) + ".html"));
    std::string got = c->take_until(ts, "Mensagens", 5);
    EXPECT_EQ(got, kHeader + "<HTML><HEAD><TITLE>Mensagens");
    ts.advance(2);
    got = c->take_until(ts, "<br>\r\n", 5);
    EXPECT_EQ(got.substr(0, kStreamHeadRest.size()), kStreamHeadRest);
    return c;
}

// Reads whatever the stream has received after a few turns.
inline std::string stream_text(TestServer& ts, TestClient& c, int turns = 3) {
    std::string out;
    for (int i = 0; i < turns; ++i) {
        ts.turn();
        out += c.take(10);
    }
    return out;
}

}  // namespace tarvo::test
