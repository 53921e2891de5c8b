// Room commands and nickname changes over loopback, as other users see them.
#include <gtest/gtest.h>

#include "chat/password_hash.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::TestClient;
using test::TestServer;

// bia is a registered level-0 operator; every client is at 127.0.0.1. Her
// password is stored in the current form, so her login rewrites nothing.
const std::string kRecord = "bia Bia 0 " + password_hash_new("senha1", kCheapCost) + " 14/11/2023\n";
// Room 3 is named Geral and bia's record follows, so the whole file is known and can be compared
// after a command rewrites it.
const std::string kConf = "*maxconec 10\n*sala3 a0 Geral\n" + kRecord;

// Each test starts with bia, an operator, and ana logged in, both in room 0, and bia's input
// drained past ana's arrival.
class RoomCommands : public ::testing::Test {
protected:
    RoomCommands() : ts(kConf) {
        bia = test::telnet_login(ts, "Bia senha1");
        ana = test::telnet_login(ts, "ana");
        bia->take_until(ts, "\r\n");  // ana's arrival
    }

    // Moves the clock 20 seconds before each line, then returns what c received up to and
    // including needle.
    std::string type(TestClient& c, std::string_view line, std::string_view needle) {
        ts.advance(20);
        c.send(std::string(line) + "\r\n");
        return c.take_until(ts, needle);
    }

    TestServer ts;
    std::unique_ptr<TestClient> bia;
    std::unique_ptr<TestClient> ana;
};

TEST_F(RoomCommands, JoiningAndMakingTheRoomPrivateSendsTheGuestBack) {
    EXPECT_EQ(type(*ana, "/3", "ana\r\n"), "*.Você está na sala 3, Geral\r\nana\r\n");
    // bia, still in room 0, sees ana leave it.
    EXPECT_EQ(bia->take_until(ts, "sala\r\n"), ".ana  Sai da sala\r\n");
    EXPECT_EQ(type(*bia, "/3", "Bia\r\n"), "*.Você está na sala 3, Geral\r\nana\r\nBia\r\n");
    // The room is told the entrant's operator level.
    EXPECT_EQ(ana->take_until(ts, "sala (op0)\r\n"), ".Bia  Entra na sala (op0)\r\n");
    EXPECT_EQ(type(*ana, "/3?", "aberta\r\n"), "*.Sala 3, aberta\r\n");

    // "/3+pc" makes room 3 private; ana is sent back to room 0, and bia sees her leave.
    EXPECT_EQ(type(*bia, "/3+pc", "sala\r\n"), "*.Sala 3 privativa (por Bia)\r\n.ana  Sai da sala\r\n");
    EXPECT_EQ(ana->take_until(ts, "ana\r\n"),
              "*.Sala 3 privativa (por Bia)\r\n*.Você está na sala 0\r\nana\r\n");
    // Only the room's line changes, from "a0" to "p1"; the rest of the file is kept byte for byte.
    EXPECT_EQ(ts.dir().read("tarvo.conf"), "*maxconec 10\n*sala3 p1 Geral\n" + kRecord);
    EXPECT_EQ(type(*ana, "/3", "sala\r\n"), "> Permissão negada, contate administrador da sala\r\n");
}

TEST_F(RoomCommands, RenamingIsAnnouncedToTheRoom) {
    EXPECT_EQ(type(*ana, "/nome Clara", "Clara\r\n"), "*.Usuário ana é conhecido como Clara\r\n");
    EXPECT_EQ(bia->take_until(ts, "Clara\r\n"), "*.Usuário ana é conhecido como Clara\r\n");
    // Taking a registered nickname with "/nick" without its password is refused.
    EXPECT_EQ(type(*ana, "/nick Bia", "nome\r\n"),
              "> Nome está registrado, para usá-lo acrescente um espaço e a senha após o nome\r\n");
}

TEST_F(RoomCommands, TitleOfTheCallersRoom) {
    EXPECT_EQ(type(*bia, "/titulo Sala de Todos", "(por Bia)\r\n"), "*.Sala 0 é conhecida como Sala de Todos (por Bia)\r\n");
    EXPECT_EQ(ana->take_until(ts, "(por Bia)\r\n"), "*.Sala 0 é conhecida como Sala de Todos (por Bia)\r\n");
    // ana may not change the title bia set.
    EXPECT_EQ(type(*ana, "/titulo Minha", "sala\r\n"), "> Você não pode mudar o título desta sala\r\n");
}

}  // namespace
}  // namespace tarvo
