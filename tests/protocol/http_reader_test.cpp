// The HTTP request reader and the output side of a connection: answers,
// paths, headers, bodies, the one-request rule, slow sockets and the time
// limit.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "http/http_connection.h"
#include "protocol/http_client.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::ask;
using test::kHeader;
using test::TestClient;
using test::TestServer;

// Both files' rooms are built from this config: room 1 is titled "Um" and the per-host HTTP
// connection limit is 10, so a test opening a few sockets never reaches it.
const char* const kConf = "*sala1 a0 Um\n*maxhconec 10\n";
// Each unknown or rejected path gets this exact answer: the shared header block followed by the
// page with no trailing CRLF, unlike the refusal pages below.
const std::string kNotFound = kHeader + "<HTML>Página não encontrada</HTML>";

// The bare 400 has no header block or body. The method match is case-sensitive, since "get" fails
// even though paths are matched without case.
TEST(HttpReader, UnknownMethodOrEmptyLineGetsTheBareBadRequest) {
    TestServer ts(kConf);
    EXPECT_EQ(ask(ts, "get / HTTP/1.0\r\n\r\n"), "HTTP/1.0 400 Bad Request\r\n\r\n");
    // A CRLF before the request line makes the request line empty, which is refused the same way
    // as an unknown method.
    EXPECT_EQ(ask(ts, "\r\nGET / HTTP/1.0\r\n\r\n"), "HTTP/1.0 400 Bad Request\r\n\r\n");
    EXPECT_EQ(ask(ts, "PUT / HTTP/1.0\r\n\r\n"), "HTTP/1.0 400 Bad Request\r\n\r\n");
}

TEST(HttpReader, PathsAreCaseInsensitiveAndAQueryIsAnotherPath) {
    TestServer ts(kConf);
    std::string frameset = ask(ts, "GET /CHAT.HTML HTTP/1.0\r\n\r\n");
    const std::string frameset_start = kHeader + "<HTML><HEAD><TITLE>Bate-papo</TITLE></HEAD>\r\n<FRAMESET";
    EXPECT_EQ(frameset.substr(0, frameset_start.size()), frameset_start);
    // The query string is not stripped before routing, so "/chat.html?x=1" is compared whole and
    // matches nothing.
    EXPECT_EQ(ask(ts, "GET /chat.html?x=1 HTTP/1.0\r\n\r\n"), kNotFound);
    EXPECT_EQ(ask(ts, "GET /mens.html?x HTTP/1.0\r\n\r\n"), kNotFound);
    // Stream page keys are hex, as the 0xA1 key in the stream tests shows, so the 'g' makes this
    // path unknown.
    EXPECT_EQ(ask(ts, "GET /chat00000g1.html HTTP/1.0\r\n\r\n"), kNotFound);
    // Seven key characters with ".htm" instead of ".html" are also not a stream page.
    EXPECT_EQ(ask(ts, "GET /chat1234567.htm HTTP/1.0\r\n\r\n"), kNotFound);
    // POST is routed only to some paths; "/" answers GET and HEAD but not POST.
    EXPECT_EQ(ask(ts, "POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc"), kNotFound);
}

TEST(HttpReader, HeadAnswersTheHeaderBlockOnly) {
    TestServer ts(kConf);
    // HEAD on a known page returns the header block alone, with no body.
    EXPECT_EQ(ask(ts, "HEAD /mens.html HTTP/1.0\r\n\r\n"), kHeader);
    EXPECT_EQ(ask(ts, "HEAD / HTTP/1.0\r\n\r\n"), kHeader);
    // For an unknown path, HEAD still gets the full not-found page with its body.
    EXPECT_EQ(ask(ts, "HEAD /nada.html HTTP/1.0\r\n\r\n"), kNotFound);
}

TEST(HttpReader, PostToTheFramesetIsAnsweredWithoutItsBody) {
    TestServer ts(kConf);
    TestClient c(ts.http_port());
    ts.turn();
    // The declared 50 bytes never arrive, yet the answer comes within three turns, so the reader
    // does not wait for a frameset POST's body.
    c.send("POST /chat.html HTTP/1.0\r\nContent-Length: 50\r\n\r\n");  // the body never comes
    EXPECT_EQ(test::until_closed(ts, c, 3), kNotFound);
}

// The stand-alone message form writes only for a registered user who gives
// the password: ana's record has the plain password "senha1".
const std::string kConfAna = std::string(kConf) + "ana ana - senha1 14/11/2023\n";

// Without a space after the colon the length is not recognised, the body is read as empty, and the
// form comes back with an empty name and nothing is delivered. The second request shows the header
// name is matched without case and any run of blanks is accepted.
TEST(HttpReader, ContentLengthNeedsTheBlankAfterTheColon) {
    TestServer ts(kConfAna);
    auto ana = test::telnet_login(ts, "ana senha1");
    std::string got =
        ask(ts, "POST /mens.html HTTP/1.0\r\nContent-Length:35\r\n\r\nnome=ana&senha=senha1&msg=ola+gente");
    EXPECT_NE(got.find("VALUE=\"\" SIZE=12"), std::string::npos) << got;  // nobody found: empty body
    EXPECT_EQ(ana->take(20), "");
    got = ask(ts, "POST /mens.html HTTP/1.0\r\ncontent-LENGTH:    35\r\n\r\nnome=ana&senha=senha1&msg=ola+gente");
    EXPECT_NE(got.find("VALUE=\"ana\" SIZE=12"), std::string::npos) << got;
    // The '+' in "ola+gente" is decoded to a space before delivery to the telnet user.
    EXPECT_EQ(ana->take_until(ts, "\r\n", 3), " ana. ola gente\r\n");
}

TEST(HttpReader, FormBodiesArePercentDecoded) {
    TestServer ts(kConfAna);
    auto ana = test::telnet_login(ts, "ana senha1");
    // "%31" decodes to '1', giving the password "senha1". "%26" becomes a literal '&' inside the
    // message, so fields are split before decoding. The decoded newline reaches the user as a
    // space.
    ask(ts, test::post_request("/mens.html", "nome=ana&senha=senha%31&msg=a%26b%0Ac+d&msg2=Enviar"));
    EXPECT_EQ(ana->take_until(ts, "\r\n", 3), " ana. a&b c d\r\n");
}

// 4 + 792 + 10 + 194 = 1000 characters. Cutting at 797 keeps "GET " and 793 slashes, so
// "chat.html" falls past the cut and the home page is served.
TEST(HttpReader, LongRequestLineIsRoutedOnItsFirst797Characters) {
    TestServer ts(kConf);
    // Within the first 797 characters the path is the lone '/' at the end of
    // the run of slashes: the home page, not the frameset.
    std::string line = "GET " + std::string(792, '/') + "/chat.html" + std::string(194, 'x');
    ASSERT_EQ(line.size(), 1000u);
    std::string got = ask(ts, line + "\r\n\r\n");
    const std::string home_start = kHeader +
                                   "<HTML><HEAD><TITLE>Bate-papo</TITLE>"
                                   "<META NAME=\"viewport\" CONTENT=\"width=device-width, initial-scale=1\"></HEAD>\r\n<SCRIPT";
    EXPECT_EQ(got.substr(0, home_start.size()), home_start);
}

TEST(HttpReader, OneRequestPerConnection) {
    TestServer ts(kConf);
    const std::string refusal = kHeader + "<HTML>Não posso enviar mensagem: você não está na conversação</HTML>\r\n";
    // Two requests in one send get a single answer: the refusal for "/mens.html" sent by a client
    // not in the conversation.
    EXPECT_EQ(ask(ts, "GET /mens.html HTTP/1.0\r\n\r\nGET / HTTP/1.0\r\n\r\n"), refusal);
    // The second request sent separately, before the first is closed.
    TestClient c(ts.http_port());
    ts.turn();
    // The second request arrives on its own before the close, and it is still ignored.
    c.send("GET /mens.html HTTP/1.0\r\n\r\n");
    c.send("HEAD / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(test::until_closed(ts, c), refusal);
}

// Both sockets are accepted without moving the clock, so their deadlines coincide. At 14 seconds
// both are kept, and at 15 both are closed and removed from http_conns.
TEST(HttpReader, NothingSentIsDroppedAfterFifteenSeconds) {
    TestServer ts(kConf);
    TestClient idle(ts.http_port());
    ts.turn();
    TestClient partial(ts.http_port());
    ts.turn();
    partial.send("GET / HTTP/1.0\r\n");  // the blank line never comes
    ts.advance(14);
    ts.turn(2);
    EXPECT_FALSE(idle.closed(10));
    EXPECT_FALSE(partial.closed(10));
    EXPECT_EQ(ts.srv().http_conns.size(), 2u);
    ts.advance(1);
    ts.turn();
    EXPECT_TRUE(idle.closed(20));
    EXPECT_TRUE(partial.closed(20));
    EXPECT_EQ(ts.srv().http_conns.size(), 0u);
}

// With a per-host limit of 2, the third connection gets the limit page at once but stays open over
// three more turns. It is closed only after it sends data, and the two earlier connections remain.
TEST(HttpReader, RefusalLingersUntilTheClientSpeaks) {
    TestServer ts("*maxhconec 2\n");
    TestClient a(ts.http_port());
    TestClient b(ts.http_port());
    ts.turn();
    TestClient refused(ts.http_port());
    ts.turn();
    EXPECT_EQ(refused.take(20), kHeader + "<HTML>Atingido o limite de conexões por máquina</HTML>\r\n");
    ts.turn(3);
    EXPECT_FALSE(refused.closed(10));
    refused.send("GET / HTTP/1.0\r\n\r\n");
    ts.turn();
    EXPECT_TRUE(refused.closed(20));
    EXPECT_EQ(ts.srv().http_conns.size(), 2u);
}

// A client whose socket takes only a little at a time.
class SlowClient {
public:
    // The receive buffer is shrunk before connect() so the small window applies to this connection
    // from the start.
    explicit SlowClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 256;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~SlowClient() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    // -1 until the constructor's socket() call.
    int fd_ = -1;
};

TEST(HttpOutput, PageLargerThanTheSocketTakesIsFinishedOverSeveralPasses) {
    // 35 rooms whose titles escape to 96 bytes make a login screen of more
    // than 5,000 bytes.
    std::string conf = "*maxhconec 10\n";
    // Together with room 0, the 34 characters here make 35 rooms. The page shows 16 of the 30
    // quotes of each title, each written as "&quot;".
    for (char r : std::string("12345678ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        conf += std::string("*sala") + r + " a0 " + std::string(30, '"') + "\n";
    TestServer ts(conf);
    SlowClient c(ts.http_port());
    ts.turn();
    ASSERT_EQ(ts.srv().http_conns.size(), 1u);
    int small = 256;
    ::setsockopt(ts.srv().http_conns.front().link.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string req = "GET /mens0000001.html HTTP/1.0\r\n\r\n";
    ASSERT_EQ(::send(c.fd(), req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    ts.turn();
    ASSERT_EQ(ts.srv().http_conns.size(), 1u);
    // After one turn part of the page is still queued in out_data, and the connection is in the
    // draining state.
    EXPECT_FALSE(ts.srv().http_conns.front().out_data.empty()) << "the socket took the whole page at once";
    EXPECT_EQ(ts.srv().http_conns.front().state, kHttpDraining);

    std::string got;
    int passes = 0;
    // Each pass takes at most 512 bytes without blocking and then runs one turn, so the server can
    // push the next piece. The loop stops once the server has dropped the connection, with 200
    // passes as a cap.
    for (; passes < 200 && !ts.srv().http_conns.empty(); ++passes) {
        char buf[512];
        ssize_t n = ::recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        ts.turn();
    }
    EXPECT_TRUE(ts.srv().http_conns.empty()) << "closed as soon as the last byte went out";
    // After the server closes, any bytes still in flight are read with blocking calls until recv
    // returns 0 (EOF) or an error.
    for (;;) {
        char buf[4096];
        ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_GT(got.size(), 5000u);
    EXPECT_EQ(got.substr(0, kHeader.size()), kHeader);
    // 32 is the length of the expected closing tags plus CRLF.
    EXPECT_EQ(got.substr(got.size() - 32), "</FORM></CENTER></BODY></HTML>\r\n");
    const std::string quotes = [] {
        std::string q;
        for (int i = 0; i < 16; ++i) q += "&quot;";
        return q;
    }();
    // Room 0 has no title here, so its option has two spaces between the number and the count, and
    // it is the selected one.
    EXPECT_NE(got.find("<OPTION SELECTED=1>0  (0)</OPTION>\r\n<OPTION>1 " + quotes + " (0)</OPTION>\r\n"),
              std::string::npos);
    // Room Z, the last of the 35, closes the list, which shows that no room was lost across the
    // partial writes.
    EXPECT_NE(got.find("<OPTION>Z " + quotes + " (0)</OPTION>\r\n</SELECT>\r\n<BR>Sala</TD>"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
