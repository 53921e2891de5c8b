// Address and provider blocks typed by an operator over loopback. The
// reverse lookup of "+hbloq" answers on a later loop turn through the test
// resolver; a lookup that hangs never holds up the chat.
#include <gtest/gtest.h>

#include "net/socket.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::telnet_login;
using test::TestClient;
using test::TestServer;

// Each test starts a fresh server whose file registers Bia at operator level 1 with password
// senha1, so logging in as "Bia senha1" makes her an operator.
class AddressBlocks : public ::testing::Test {
protected:
    AddressBlocks() : ts("*maxconec 10\nbia Bia 1 senha1 14/11/2023\n") {}

    // Moves the manual clock three seconds on before sending the line, then answers what the
    // client received up to and including `needle`.
    std::string type(TestClient& c, std::string_view line, std::string_view needle) {
        ts.advance(3);
        c.send(std::string(line) + "\r\n");
        return c.take_until(ts, needle);
    }
    // Dereferences the parse result unchecked, so only well-formed dotted addresses may be passed.
    std::uint32_t ip(const char* text) { return *sock::parse_ipv4(text); }

    TestServer ts;
};

TEST_F(AddressBlocks, BlockingTheOwnAddressRefusesNewConnections) {
    auto bia = telnet_login(ts, "Bia senha1");
    auto ana = telnet_login(ts, "ana");
    bia->take_until(ts, "\r\n", 2);

    EXPECT_EQ(type(*bia, "/10.20.30.40+bloq", "\r\n"), "*.Endereço bloqueado: 10.20.30.40 (por Bia)\r\n");
    EXPECT_EQ(ana->take_until(ts, "Bia)\r\n"), "*.Endereço bloqueado: 10.20.30.40 (por Bia)\r\n");
    EXPECT_NE(ts.dir().read("tarvo.conf").find("*proibido0 10.20.30.40\n"), std::string::npos);
    // Ana is no operator, so the same block command is unknown to her.
    EXPECT_EQ(type(*ana, "/10.20.30.40+bloq", "\r\n"), "> Comando inexistente: /10.20.30.40+bloq\r\n");

    EXPECT_EQ(type(*bia, "/127.0.0.+bloq", "\r\n"), "*.Endereço bloqueado: 127.0.0. (por Bia)\r\n");
    ts.advance(11);
    TestClient late(ts.line_port());
    EXPECT_EQ(late.take_until(ts, "\r\n"), "-O endereço de sua máquina está bloqueado\r\n");
    EXPECT_TRUE(late.closed());
    EXPECT_EQ(type(*bia, "/127.0.0.+bloq", "\r\n"), "*.Endereço desbloqueado: 127.0.0. (por Bia)\r\n");
    ts.advance(11);
    TestClient again(ts.line_port());
    EXPECT_EQ(again.take_until(ts, "\r\n"), "+OK Para telnet pressione ENTER\r\n");
}

TEST_F(AddressBlocks, ProviderBlockFinishesWhenTheLookupAnswers) {
    ts.resolver().names[ip("10.20.30.40")] = "a1.dsl.isp.example.net";
    ts.resolver().hang.push_back(ip("10.80.70.60"));
    auto bia = telnet_login(ts, "Bia senha1");
    auto ana = telnet_login(ts, "ana");
    bia->take_until(ts, "\r\n", 2);

    // The lookup answers "a1.dsl.isp.example.net", and the ban names "isp.example.net"; the file
    // keeps the provider with the typed address.
    EXPECT_EQ(type(*bia, "/10.20.30.40+hbloq", "net\r\n"), "*.Provedor banido: isp.example.net\r\n");
    EXPECT_EQ(ana->take_until(ts, "net\r\n"), "*.Provedor banido: isp.example.net\r\n");
    EXPECT_NE(ts.dir().read("tarvo.conf").find("*pbloqisp.example.net 10.20.30.40\n"), std::string::npos);

    // While one lookup hangs everybody is served.
    EXPECT_EQ(type(*bia, "/10.80.70.60+hbloq", "\r\n"), "");
    // The hung lookup gave Bia no answer, yet Ana's private line still reaches her on the next
    // turns.
    type(*ana, "/bia ainda aqui", "");
    EXPECT_EQ(bia->take_until(ts, "aqui\r\n"), " ana(pvt). ainda aqui\r\n");

    // Repeating "+hbloq" for the same address lifts the ban and drops every "*pbloq" line from the
    // file.
    EXPECT_EQ(type(*bia, "/10.20.30.40+hbloq", "net\r\n"), "*.Provedor desbanido: isp.example.net\r\n");
    EXPECT_EQ(ts.dir().read("tarvo.conf").find("*pbloq"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
