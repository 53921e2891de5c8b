// Queries typed by real line-mode clients: the interpreter's trimming and
// lower-casing, the gate of a private site at the nickname prompt, and the
// addresses "?ip" reads from the connection itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "chat/user_list.h"
#include "net/socket.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::TestClient;
using test::TestServer;

// Fixture holding one test server per start call; its base configuration caps connections at 10
// and makes room 3 active, and each test appends its own keys after that.
class QueriesProtocol : public ::testing::Test {
protected:
    void start(std::string_view conf) {
        // Assigning a new server destroys the previous one, so a second start in one test begins
        // with no users and no clients.
        ts = std::make_unique<TestServer>(std::string("*maxconec 10\n*sala3 a0\n") + std::string(conf));
        // The fake resolver maps the loopback address, in network byte order, to a fixed name,
        // which "?ip" then shows for the caller.
        ts->resolver().names[htonl(INADDR_LOOPBACK)] = "maquina.exemplo.com.br";
    }
    std::unique_ptr<TestClient> at_prompt() { return test::telnet_at_prompt(*ts); }
    // Sends the line for client c and returns what c received up to and including needle.
    std::string type(TestClient& c, std::string_view line, std::string_view needle) {
        return test::type_line(*ts, c, line, needle);
    }

    std::unique_ptr<TestServer> ts;
};

TEST_F(QueriesProtocol, QueryWordsAreTrimmedAndLowerCased) {
    start("");
    auto ana = test::telnet_login(*ts, "ana");
    auto bia = test::telnet_login(*ts, "bia");
    // Drains ana's input past bia's arrival notice, so later reads begin at the answers.
    ana->take_until(*ts, "conversação\r\n");
    // Moves bia into room 3 directly on the server, leaving ana alone in room 0 and giving "?quem
    // 3" someone to list.
    for (User& u : ts->srv().users)
        if (u.nick == "bia") user_set_room(ts->srv(), u, 3);
    const std::string own = "*.Você está na sala 0\r\nana\r\n";
    EXPECT_EQ(type(*ana, "?QUEM", "ana\r\n"), own);
    EXPECT_EQ(type(*ana, "? quem", "ana\r\n"), own);
    // A room number after the word lists that room instead of the asker's own.
    EXPECT_EQ(type(*ana, "?Quem 3", "bia\r\n"), "*.Sala 3\r\nbia\r\n");
    // "quem9" still reads as the word followed by room 9, which is not active here.
    EXPECT_EQ(type(*ana, "?quem9", "\r\n"), "> Sala não está ativa\r\n");
    // An unknown word is echoed lower-cased, with its trailing "?" kept.
    EXPECT_EQ(type(*ana, "?SOBRE?", "\r\n"), "> Comando de ajuda desconhecido: sobre?\r\n");
    // Answers go to the asker alone.
    ts->turn(2);
    // Two more server turns give any stray message time to reach bia before the check.
    EXPECT_EQ(bia->take(), "");
}

// Under "*priv" the room queries are refused at the nickname prompt, while "?hora" and "?sobre"
// still answer.
TEST_F(QueriesProtocol, PrivateSiteRefusesRoomQueriesBeforeTheNickname) {
    start("*priv\n");
    auto c = at_prompt();
    EXPECT_EQ(type(*c, "?quem", "\r\n"), "> Permissão negada\r\n");
    EXPECT_EQ(type(*c, "?quantos", "\r\n"), "> Permissão negada\r\n");
    // The manual clock has moved 22 seconds since the start, at 22:13:20.
    EXPECT_EQ(type(*c, "?hora", "\r\n14/11/2023 - 22:13:42\r\n"), "*.Data/Hora\r\n14/11/2023 - 22:13:42\r\n");
    const std::string about = type(*c, "?sobre", "uso.\r\n");
    // Only the opening line of the about text is compared.
    EXPECT_EQ(about.substr(0, 48), "*.Servidor de bate-papo para UNIX versão 0.95b\r\n");
}

TEST_F(QueriesProtocol, IpShowsTheCallersOwnConnectionAndTheServer) {
    start("");
    auto ana = test::telnet_login(*ts, "ana");
    // The server's host name, cut to 80 characters as "?ip" shows it, ends the answer and so also
    // serves as the needle.
    const std::string server_name = sock::host_name().substr(0, 80);
    EXPECT_EQ(type(*ana, "?ip", server_name + ")\r\n"),
              "*.Conectado via telnet\r\n"
              "Seu endereço IP: 127.0.0.1 (maquina.exemplo.com.br)\r\n"
              "Servidor: 127.0.0.1 (" + server_name + ")\r\n");

    // With "*dominio" set, the server line shows that domain instead of the numeric address; the
    // caller's line is unchanged.
    start("*dominio chat.exemplo.com.br\n");
    auto bia = test::telnet_login(*ts, "bia");
    EXPECT_EQ(type(*bia, "?ip", server_name + ")\r\n"),
              "*.Conectado via telnet\r\n"
              "Seu endereço IP: 127.0.0.1 (maquina.exemplo.com.br)\r\n"
              "Servidor: chat.exemplo.com.br (" + server_name + ")\r\n");
}

}  // namespace
}  // namespace tarvo
