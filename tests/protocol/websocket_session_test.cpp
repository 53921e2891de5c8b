// The WebSocket transport end to end in-process: the upgrade handshake and
// its refusals, the admission, chatting with a Telnet user both ways with
// accents, pings, fragments, the close handshake and broken frames; and the
// "/web" page with its security policy.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <regex>
#include <string>
#include <vector>

#include "chat/user_list.h"
#include "net/websocket.h"
#include "protocol/http_client.h"
#include "protocol/ws_client.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::ask;
using test::latin1;
using test::TestClient;
using test::TestServer;

using test::Frame;
using test::frames;
using test::has;
using test::kKey;
using test::kSwitching;
using test::masked;
using test::n;
using test::own_origin;
using test::text_frame;
using test::texts;
using test::untimed;
using test::upgrade;
using test::ws_at_prompt;

TEST(WebSocketSession, ChatsWithATelnetUserBothWaysWithAccents) {
    TestServer ts("*maxhconec 10\n*maxconec 5\n");
    auto ana = test::telnet_login(ts, "ana");
    auto w = ws_at_prompt(ts);
    ASSERT_EQ(ts.srv().user_count(), 2u);
    EXPECT_EQ(ts.srv().users.front().transport, kWebSocket);
    EXPECT_EQ(ts.srv().users.front().host, "localhost");

    ts.advance(3);
    w->send(text_frame("bia"));
    const std::string entered = w->take_until(ts, "Entra na conversa", 5);
    // The entry notice reaches the WebSocket user as UTF-8 inside a JSON text frame of class "e",
    // while the Telnet user gets the same words as Latin-1 bytes followed by CRLF.
    EXPECT_TRUE(has(texts(entered), "{\"c\":\"e\",\"t\":\".bia  Entra na conversa\xc3\xa7\xc3\xa3o\",\"r\":\"0\"}"))
        << entered;
    EXPECT_NE(ana->take_until(ts, "Entra", 5).find(latin1(".bia  Entra na conversação\r\n")), std::string::npos);
    ts.advance(30);
    ts.turn();
    w->take(20);

    test::type_line(ts, *ana, latin1("olá bia, ação"), "ação");
    EXPECT_EQ(texts(w->take_until(ts, "\"}", 5)),
              std::vector<std::string>{"{\"c\":\"n\",\"t\":\" ana. ol\xc3\xa1 bia, a\xc3\xa7\xc3\xa3o\",\"r\":\"0\"}"});

    ts.advance(3);
    // The euro sign has no Latin-1 byte, so the Telnet reader gets it spelled out as EUR; the
    // accented letter passes through as its Latin-1 byte.
    w->send(text_frame("tudo \xc3\xb3timo \xe2\x82\xac"));
    EXPECT_EQ(ana->take_until(ts, "\r\n", 5), latin1(" bia. tudo ótimo EUR\r\n"));
    w->take_until(ts, "\"}", 5);

    // A fragmented message with a ping between its pieces.
    ts.advance(3);
    // A text frame without FIN, a ping with FIN, then a continuation with FIN: RFC 6455 lets
    // control frames arrive between the pieces of a message, and the two pieces are joined into
    // one room line.
    w->send(masked(0x01, "frag") + masked(0x89, "abc") + masked(0x80, "mentada"));
    EXPECT_EQ(ana->take_until(ts, "\r\n", 5), " bia. fragmentada\r\n");
    std::vector<Frame> got = frames(w->take_until(ts, "\"}", 5));
    // The pong comes back before the room line's frame and echoes the ping's payload unchanged.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].op, kWsPong);
    EXPECT_EQ(got[0].payload, "abc");

    // Private messages both ways.
    ts.advance(3);
    w->send(text_frame("/ana segredo"));
    EXPECT_NE(ana->take_until(ts, "segredo", 5).find(" bia(pvt). segredo\r\n"), std::string::npos);
    w->take(20);
    test::type_line(ts, *ana, "/bia oi", "\r\n");
    EXPECT_TRUE(has(texts(w->take_until(ts, "\"}", 5)), "{\"c\":\"p\",\"t\":\" ana(pvt). oi\",\"r\":\"0\"}"));

    // Room change: the frames carry the new room.
    ts.srv().settings.room_props[1] = kRoomOpen;
    ts.advance(3);
    w->send(text_frame("/1"));
    const std::string moved = w->take_until(ts, "sala 1", 5);
    EXPECT_TRUE(has(texts(moved), "{\"c\":\"n\",\"t\":\"*.Voc\xc3\xaa est\xc3\xa1 na sala 1\",\"r\":\"1\"}")) << moved;

    // The close handshake: echoed, then the user leaves.
    ts.advance(3);
    // A close frame with status 1000 and a reason. The server's reply is expected to end with an
    // unmasked close frame whose 2-byte payload is the status code alone, with no reason.
    w->send(masked(0x88, std::string("\x03\xe8", 2) + "tchau"));
    std::string closing = test::until_closed(ts, *w);
    EXPECT_TRUE(closing.ends_with(std::string("\x88\x02\x03\xe8", 4))) << closing;
    ts.turn(2);
    // Only ana remains once the WebSocket user has left.
    EXPECT_EQ(ts.srv().user_count(), 1u);
}

TEST(WebSocketSession, MessagesCarryTheServerTimeAndASenderGetsItsPrivateCopy) {
    TestServer ts("*maxhconec 10\n*maxconec 5\n");
    auto ana = test::telnet_login(ts, "ana");
    auto w = ws_at_prompt(ts);
    ts.advance(3);
    w->send(text_frame("bia"));
    w->take_until(ts, "Entra na conversa", 5);
    ts.advance(30);
    ts.turn();
    w->take(20);
    ana->take(20);

    test::type_line(ts, *ana, "bom dia", "\r\n");
    std::vector<Frame> got = frames(w->take_until(ts, "\"}", 5));
    ASSERT_EQ(got.size(), 1u);
    // The raw payload is compared here, so the "s" field must equal the server's now() exactly,
    // placed between the class and the text.
    EXPECT_EQ(got[0].payload,
              "{\"c\":\"n\",\"s\":" + std::to_string(ts.srv().now()) + ",\"t\":\" ana. bom dia\",\"r\":\"0\"}");

    // The WebSocket sender's own copy, in its own class; the Telnet
    // recipient's bytes are those of any private message.
    ts.advance(7);
    // The accented character travels as two UTF-8 bytes from the page and reaches the Telnet
    // recipient as its single Latin-1 byte.
    w->send(text_frame("/ana segredo \xc3\xa0 toa"));
    EXPECT_EQ(ana->take_until(ts, "\r\n", 5), latin1(" bia(pvt). segredo \xe0 toa\r\n"));
    got = frames(w->take_until(ts, "\"}", 5));
    ASSERT_EQ(got.size(), 1u);
    // The sender's own copy uses class "o", is worded from the sender's side, and also carries the
    // server time.
    EXPECT_EQ(got[0].payload, "{\"c\":\"o\",\"s\":" + std::to_string(ts.srv().now()) +
                                  ",\"t\":\"Voc\xc3\xaa para ana: segredo \xc3\xa0 toa\",\"r\":\"0\"}");

    // A Telnet sender gets no copy.
    ts.advance(3);
    ana->send("/bia oi\r\n");
    EXPECT_NE(w->take_until(ts, "\"}", 5).find(" ana(pvt). oi"), std::string::npos);
    // The Telnet sender gets no echo of its own private message, so nothing is left to read.
    EXPECT_EQ(ana->take(50), "");
}

// A line the server refuses or drops comes back marked "x":1, so the page can
// put it back in its input; the anti-flood hold is told once, with the line.
TEST(WebSocketSession, ARefusedOrDroppedLineIsMarkedForThePage) {
    TestServer ts("*maxhconec 10\n*maxconec 5\n");
    auto w = ws_at_prompt(ts);
    ts.advance(3);
    w->send(text_frame("bia"));
    w->take_until(ts, "Entra na conversa", 5);
    ts.turn();
    w->take(20);
    // Just after entering, a long line is over the anti-flood's budget.
    w->send(text_frame(std::string(300, 'a') + " fim"));
    EXPECT_EQ(texts(w->take_until(ts, "\"}", 5)),
              std::vector<std::string>{
                  "{\"c\":\"n\",\"t\":\"\\u003e Anti-flooder: aguarde sem digitar\",\"r\":\"0\",\"x\":1}"});
    ts.turn(3);
    // While the hold lasts, the server sends no second notice.
    EXPECT_EQ(w->take(50), "") << "the hold is told once";
    // After forty quiet seconds the release notice arrives, without "x" because there is no line
    // to give back.
    ts.advance(40);
    EXPECT_EQ(texts(w->take_until(ts, "\"}", 5)),
              std::vector<std::string>{"{\"c\":\"n\",\"t\":\"\\u003e Anti-flooder: pode continuar\",\"r\":\"0\"}"});
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"programo em C# e uso #hashtag",
         "{\"c\":\"n\",\"t\":\"\\u003e Mensagem especial n\xc3\xa3o pode ser enviada para todos\",\"r\":\"0\",\"x\":1}"},
        {"ab", "{\"c\":\"n\",\"t\":\"\\u003e A mensagem \xc3\xa9 muito curta\",\"r\":\"0\",\"x\":1}"},
        // Other refusals answer commands, which the page does not give back.
        {"/naoexiste", "{\"c\":\"n\",\"t\":\"\\u003e Usu\xc3\xa1rio inexistente: naoexiste\",\"r\":\"0\"}"},
    };
    for (const Case& c : cases) {
        // Five seconds between cases keep the flood score under its limit, so each answer is the
        // refusal being tested and not an anti-flood hold.
        ts.advance(5);
        w->send(text_frame(c.line));
        EXPECT_EQ(texts(w->take_until(ts, "\"}", 5)), std::vector<std::string>{c.answer}) << c.line;
    }
    // After a quiet while the same long line passes.
    ts.advance(30);
    ts.turn();
    w->send(text_frame(std::string(300, 'a') + " fim"));
    EXPECT_NE(w->take_until(ts, "\"}", 5).find(" bia. "), std::string::npos);
}

// The expected codes follow RFC 6455. A client frame without a mask, an unknown opcode, or a close
// frame with a one-byte payload is a protocol error (1002). A binary frame is data the server does
// not take (1003). A message over kWsMessageMax is too big (1009). Invalid UTF-8 is 1007.
TEST(WebSocketSession, BrokenFramesCloseWithTheirCode) {
    struct Case {
        const char* name;
        std::string frame;
        std::uint16_t code;
    } cases[] = {
        {"unmasked", std::string("\x81\x02oi", 4), 1002},
        {"binary", masked(0x82, "oi"), 1003},
        {"unknown opcode", masked(0x83, "oi"), 1002},
        {"oversize", text_frame(std::string(kWsMessageMax + 1, 'a')), 1009},
        {"not utf-8", text_frame("\xff"), 1007},
        {"close of one byte", masked(0x88, "x"), 1002},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh server, so the user count can be checked at zero after every
        // close.
        TestServer ts("*maxhconec 10\n");
        auto w = ws_at_prompt(ts);
        w->send(c.frame);
        const std::string got = test::until_closed(ts, *w);
        // The close frame carrying the case's code must be the last bytes before the socket
        // closes.
        EXPECT_TRUE(got.ends_with(ws_close_frame(c.code))) << c.name << ": " << got;
        ts.turn(2);
        EXPECT_EQ(ts.srv().user_count(), 0u) << c.name;
    }
}

TEST(WebSocketSession, HandshakeRefusals) {
    TestServer ts("*maxhconec 20\n");
    const int p = ts.http_port();
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // Both a foreign host and the server's own address on a different port count as foreign
    // origins, and both get 403.
    EXPECT_EQ(ask(ts, upgrade(p, "http://outro.exemplo.br")), forbidden);
    EXPECT_EQ(ask(ts, upgrade(p, "http://127.0.0.1:1")), forbidden);
    // A correct upgrade on an HTTP/1.0 request line is refused with 400.
    EXPECT_EQ(ask(ts, upgrade(p, own_origin(ts), "13", "GET /ws HTTP/1.0")), bad);
    // A request without the key and origin headers gets 400, not 403.
    EXPECT_EQ(ask(ts, "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n"),
              bad);
    // Any protocol version other than 13 gets 426, and the reply names the version the server
    // speaks.
    EXPECT_EQ(ask(ts, upgrade(p, own_origin(ts), "8")),
              "HTTP/1.1 426 Upgrade Required\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n"
              "Connection: close\r\n\r\n");
    // A request to /ws that is not an upgrade gets the ordinary not-found page.
    EXPECT_EQ(ask(ts, "POST /ws HTTP/1.1\r\n\r\n"), test::kHeader + latin1("<HTML>Página não encontrada</HTML>"));
    EXPECT_EQ(ts.srv().user_count(), 0u);

    // "*origem" adds origins.
    TestServer other("*maxhconec 20\n*origem https://a.exemplo.br http://outro.exemplo.br\n");
    TestClient c(other.http_port());
    other.turn();
    c.send(upgrade(other.http_port(), "http://outro.exemplo.br"));
    EXPECT_EQ(c.take_until(other, "\r\n\r\n", 5), kSwitching);
}

TEST(WebSocketSession, AdmissionRefusesOverThePerAddressLimit) {
    TestServer ts("*maxhconec 10\n*maxconec 1\n");
    auto ana = test::telnet_login(ts, "ana");
    TestClient c(ts.http_port());
    ts.turn();
    // The upgrade itself still succeeds; the per-address limit is applied afterwards, inside the
    // WebSocket.
    c.send(upgrade(ts.http_port(), own_origin(ts)));
    const std::string got = test::until_closed(ts, c);
    ASSERT_TRUE(got.starts_with(kSwitching)) << got;
    const std::vector<Frame> f = frames(std::string_view(got).substr(kSwitching.size()));
    // Exactly two frames arrive: an admission notice of class "a", then a close frame with status
    // 1008 (0x03F0), the RFC 6455 policy-violation code.
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(untimed(f[0].payload), "{\"c\":\"a\",\"t\":\"N\xc3\xa3o \xc3\xa9 permitido mais de 1 conex\xc3\xb5""es por m\xc3\xa1quina.\"}");
    EXPECT_EQ(f[1].op, kWsClose);
    EXPECT_EQ(f[1].payload, std::string("\x03\xf0", 2));
    // The refused connection is not counted, so only ana remains.
    EXPECT_EQ(ts.srv().user_count(), 1u);
}

// Content-Security-Policy hashes are the base64 of a SHA-256 digest. The 32-byte digest encodes to
// 44 characters, and EVP_EncodeBlock also writes a terminating NUL that the 64-byte buffer holds;
// the returned length excludes that NUL.
std::string sha256_base64(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char out[64];
    const int len = EVP_EncodeBlock(out, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
}

TEST(WebSocketSession, WebPageIsSelfContainedUnderItsPolicy) {
    TestServer ts("*maxhconec 10\n");
    const std::string host = "127.0.0.1:" + n(ts.http_port());
    const std::string got = ask(ts, "GET /web HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    const std::size_t split = got.find("\r\n\r\n");
    ASSERT_NE(split, std::string::npos);
    // The head keeps its last CRLF, so every header, including the final one, can be searched with
    // its trailing \r\n.
    const std::string head = got.substr(0, split + 2);
    const std::string body = got.substr(split + 4);
    EXPECT_TRUE(head.starts_with("HTTP/1.0 200 OK\r\n"));
    EXPECT_NE(head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    // Adding 8 and 7 skips the opening tags, so each hash covers only the inline script or style
    // text, as the policy requires.
    const std::size_t s0 = body.find("<script>") + 8, s1 = body.find("</script>");
    const std::size_t c0 = body.find("<style>") + 7, c1 = body.find("</style>");
    ASSERT_LT(s0, s1);
    ASSERT_LT(c0, c1);
    // The policy allows only the page's own inline script and style, identified by their hashes,
    // and lets the page connect over ws and wss to the Host it was requested under.
    EXPECT_NE(head.find("Content-Security-Policy: default-src 'none'; script-src 'sha256-" +
                        sha256_base64(body.substr(s0, s1 - s0)) + "'; style-src 'sha256-" +
                        sha256_base64(body.substr(c0, c1 - c0)) + "'; connect-src 'self' ws://" + host + " wss://" +
                        host + ";"),
              std::string::npos)
        << head;
    EXPECT_NE(body.find("<html lang=\"pt-BR\">"), std::string::npos);
    // Inline event handlers would break under a policy that allows scripts only by hash.
    EXPECT_FALSE(std::regex_search(body, std::regex("\\son[a-z]+\\s*=", std::regex::icase))) << "inline handler";
    EXPECT_FALSE(std::regex_search(body, std::regex("(src|href)=\"(https?:)?//", std::regex::icase)))
        << "outside resource";
    EXPECT_EQ(body.find("<script src"), std::string::npos);
    // The page must be pure ASCII, every byte below 0x80.
    for (unsigned char ch : body) EXPECT_LT(ch, 0x80) << "the page is ASCII";
    // A hostile Host is not repeated in the policy.
    const std::string hostile = ask(ts, "GET /web HTTP/1.1\r\nHost: x; script-src *\r\n\r\n");
    EXPECT_NE(hostile.find("; connect-src 'self'; img-src"), std::string::npos);
}

// An upgrade from a page of a name the server does not know is refused and
// logged; the page served under that name says why instead of retrying.
TEST(WebSocketSession, ForeignOriginIsLoggedAndThePageNamesTheSetting) {
    TestServer ts("*maxhconec 20\n");
    std::vector<std::string> log;
    // Each activity line loses its first 26 characters, so only the event text is compared.
    ts.srv().activity_sink = [&](std::string_view line) { log.emplace_back(line.substr(26)); };
    ask(ts, upgrade(ts.http_port(), "http://chat.exemplo.br"));
    EXPECT_EQ(log, (std::vector<std::string>{"refused 127.0.0.1 (websocket): origin http://chat.exemplo.br is not "
                                             "this server's; *dominio or *origem would admit it\n"}));
    struct Case {
        std::string conf;  // written after the start, read by a reload
        std::string host;
        bool refused;
    } cases[] = {
        {"", "chat.exemplo.br:" + n(ts.http_port()), true},
        {"*dominio chat.exemplo.br\n", "chat.exemplo.br:" + n(ts.http_port()), false},
        {"*origem http://chat.exemplo.br:" + n(ts.http_port()) + "\n", "chat.exemplo.br:" + n(ts.http_port()), false},
        {"", "127.0.0.1:" + n(ts.http_port()), false},
    };
    for (const auto& c : cases) {
        // The settings are rewritten and reloaded in place for each case, without starting a new
        // server.
        ts.dir().write("tarvo.conf", "*maxhconec 20\n" + c.conf);
        settings_load(ts.srv());
        const std::string page = ask(ts, "GET /web HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
        // The data-recusa attribute appears only when the Host's origin would be refused by the
        // current settings. The hint naming *dominio is present in every case.
        EXPECT_EQ(page.find(" data-recusa") != std::string::npos, c.refused) << c.conf << c.host;
        EXPECT_NE(page.find("definir *dominio"), std::string::npos);
    }
}

// The page offers its search field only where rooms keep their lines.
TEST(WebSocketSession, WebPageSearchesOnlyWhereRoomsKeepTheirLines) {
    TestServer ts("*maxhconec 20\n");
    const std::string host = "127.0.0.1:" + n(ts.http_port());
    struct Case {
        std::string conf;
        bool search;
    } cases[] = {
        {"", false},
        {"*retomar 120\n", false},
        {"*historico 200\n", true},
        {"*historicodias 7\n", true},
    };
    for (const auto& c : cases) {
        ts.dir().write("tarvo.conf", "*maxhconec 20\n" + c.conf);
        settings_load(ts.srv());
        const std::string page = ask(ts, "GET /web HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        // Only *historico or *historicodias sets the body attribute that turns on search; *retomar
        // alone does not. The search form itself is present in every case.
        EXPECT_EQ(page.find("<body data-historico>") != std::string::npos, c.search) << c.conf;
        EXPECT_NE(page.find("<form id=\"f-busca\""), std::string::npos);
    }
}

}  // namespace
}  // namespace tarvo
