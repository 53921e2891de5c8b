// The registration dialogues over loopback: an operator's maintenance menu
// in room 9 and a user's own registration, then logins that use (or fail to
// use) the new records.
#include <gtest/gtest.h>

#include <regex>

#include "chat/user_list.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::TestClient;
using test::TestServer;

// Fixture whose base configuration caps connections at 10 and makes room 9 active, the room the
// operator's maintenance menu is entered from.
class RegistrationProtocol : public ::testing::Test {
protected:
    void start(std::string_view conf) {
        ts = std::make_unique<TestServer>(std::string("*maxconec 10\n*sala9 a0\n") + std::string(conf));
    }
    std::unique_ptr<TestClient> at_prompt() { return test::telnet_at_prompt(*ts); }
    std::string type(TestClient& c, std::string_view line, std::string_view needle) {
        return test::type_line(*ts, c, line, needle);
    }
    // Finds a user on the server by exact nickname; on a miss it records a failure and returns the
    // first user so the test can go on, which needs users to be non-empty.
    User& record_of(std::string_view nick) {
        for (User& u : ts->srv().users)
            if (u.nick == nick) return u;
        ADD_FAILURE() << "no user " << nick;
        return ts->srv().users.front();
    }
    // Reads back the configuration file from the server's directory, where registrations are
    // written.
    std::string conf() const { return ts->dir().read("tarvo.conf"); }

    std::unique_ptr<TestServer> ts;
};

TEST_F(RegistrationProtocol, OperatorRegistersANicknameFromRoomNine) {
    // The record makes op a level-1 operator with the password "senha1".
    start("op op 1 senha1 14/11/2023\n");
    auto op = test::telnet_login(*ts, "op senha1");
    // Moves op into room 9 directly on the server, so "registro" opens the menu.
    user_set_room(ts->srv(), record_of("op"), 9);
    ts->advance(60);  // the menu waits "*regregtempo" seconds after entering
    EXPECT_EQ(type(*op, "registro", "desistir\r\n"),
              "*.Manutenção do registro\r\n"
              "Escolha sua opção:\r\n"
              "tecle 1 para adicionar novo apelido;\r\n"
              "tecle 2 para alterar um cadastro;\r\n"
              "ou tecle / para desistir\r\n");
    EXPECT_EQ(type(*op, "1", "\r\n"), "*.Digite o apelido a cadastrar ou / para desistir\r\n");
    EXPECT_EQ(type(*op, "Fulano", "\r\n"), "*.Digite uma senha para o apelido ou / para desistir\r\n");
    EXPECT_EQ(type(*op, "abc123", "\r\n"), "*.Repita a senha digitada\r\n");
    EXPECT_EQ(type(*op, "abc123", "\r\n"),
              "*.Digite + para registrar apelido como permanente, ou / para registro normal\r\n");
    // "/" here picks a normal registration; "+" would have made it permanent.
    EXPECT_EQ(type(*op, "/", "\r\n"), "*.Apelido registrado sem permanência\r\n");
    // The new record keeps a lower-cased name, "-" in the field where op's record has its level,
    // an argon2id hash, and the date.
    EXPECT_TRUE(std::regex_search(conf(), std::regex(R"(\nfulanu fulano - \$argon2id\$v=19\$m=8,t=1,p=1\$[^ ]+ 14/11/2023\n)")))
        << conf();

    // A fresh connection at the nickname prompt must now give the registered password.
    auto wrong = at_prompt();
    EXPECT_EQ(type(*wrong, "fulano abc124", "\r\n"),
              "> Nome está registrado, para usá-lo acrescente um espaço e a senha após o nome\r\n");
    // The right password enters under the name as typed at login.
    EXPECT_NE(type(*wrong, "fulano abc123", "conversação\r\n").find(".fulano  Entra na conversação\r\n"),
              std::string::npos);
}

// With "*registro" set, a user registers her own nickname through "/senha"; no line typed in the
// dialogue is sent to the room.
TEST_F(RegistrationProtocol, OwnRegistrationKeepsTheRoomOutOfTheDialogue) {
    start("*registro\n");
    auto bia = test::telnet_login(*ts, "bia");
    // The client is called ana, but it logs in as Fulano.
    auto ana = test::telnet_login(*ts, "Fulano");
    // Drains bia's input past Fulano's arrival, so the later empty read proves nothing else came.
    bia->take_until(*ts, "conversação\r\n");
    ts->advance(60);  // "/senha" waits "*regtempo" seconds
    EXPECT_EQ(type(*ana, "/senha", "\r\n"), "*.Digite uma senha para o apelido ou / para cancelar\r\n");

    EXPECT_EQ(type(*ana, "Yihb87", "\r\n"), "*.Repita a senha digitada\r\n");
    // A query is still answered during the dialogue.
    EXPECT_EQ(type(*ana, "?hbloq", "\r\n"), "> Comando de ajuda desconhecido: hbloq\r\n");
    // The same password typed again is accepted: both entries are folded.
    EXPECT_EQ(type(*ana, "Yihb87", "terminar\r\n"),
              "*.Apelido registrado; digite um endereço de e-mail válido, para\r\n"
              "recuperação de sua senha caso a perca (opcional) ou / para terminar\r\n");
    // The optional e-mail is stored on its own "*regmail" line right after the record.
    EXPECT_EQ(type(*ana, "fulano@exemplo.com", "\r\n"), "*.E-mail foi registrado\r\n");
    EXPECT_TRUE(std::regex_search(conf(), std::regex(R"(\nfulanu Fulano - \$argon2id\$[^ ]+ 14/11/2023\n)"
                                                     R"(\*regmailfulanu fulano@exemplo.com\n)")))
        << conf();
    // Nothing typed in the dialogue reached the room.
    ts->turn(2);
    EXPECT_EQ(bia->take(), "");

    // Logs out; the two turns let the server close the connection before the next login.
    type(*ana, "+sair", "");
    ts->turn(2);
    auto again = at_prompt();
    // A password one character off is refused.
    EXPECT_EQ(type(*again, "fulano Yihb88", "\r\n"),
              "> Nome está registrado, para usá-lo acrescente um espaço e a senha após o nome\r\n");
    EXPECT_NE(type(*again, "Fulano Yihb87", "conversação\r\n").find(".Fulano  Entra na conversação\r\n"),
              std::string::npos);
    type(*again, "+sair", "");
    ts->turn(2);
    auto folded = at_prompt();
    // The password with its first letter lower-cased also enters.
    EXPECT_NE(type(*folded, "Fulano yihb87", "conversação\r\n").find(".Fulano  Entra na conversação\r\n"),
              std::string::npos);
}

// A self-registration in progress ends when an operator registers the same name first, and the
// operator's record is the one kept.
TEST_F(RegistrationProtocol, OwnRegistrationCannotTakeOverAnOperatorsRecord) {
    start("*registro\nop op 1 senha1 14/11/2023\n");
    auto op = test::telnet_login(*ts, "op senha1");
    auto holder = test::telnet_login(*ts, "Fulano");
    ts->advance(60);
    EXPECT_EQ(type(*holder, "/senha", "\r\n"), "*.Digite uma senha para o apelido ou / para cancelar\r\n");
    EXPECT_EQ(type(*holder, "intruso1", "\r\n"), "*.Repita a senha digitada\r\n");

    // Meanwhile an operator registers the name for its owner.
    user_set_room(ts->srv(), record_of("op"), 9);
    type(*op, "registro", "desistir\r\n");
    type(*op, "1", "\r\n");
    type(*op, "Fulano", "\r\n");
    type(*op, "abc123", "\r\n");
    type(*op, "abc123", "\r\n");
    EXPECT_EQ(type(*op, "/", "\r\n"), "*.Apelido registrado sem permanência\r\n");
    // Snapshot of the file after the operator's record, to show that the cancelled dialogue writes
    // nothing.
    const std::string conf_before = conf();
    EXPECT_TRUE(std::regex_search(conf_before, std::regex(R"(\nfulanu fulano - \$argon2id\$[^ ]+ 14/11/2023\n)")))
        << conf_before;

    // The repeated password arrives after the name was taken, so the dialogue stops instead of
    // registering it.
    EXPECT_EQ(type(*holder, "intruso1", "\r\n"), "> Cancelado porque alguém registrou o nome\r\n");
    EXPECT_EQ(conf(), conf_before);
    // The dialogue is over: the next line goes to the room.
    EXPECT_EQ(record_of("Fulano").dlg_step, 0);

    // The password typed in the cancelled dialogue never became valid.
    auto intruder = at_prompt();
    EXPECT_EQ(type(*intruder, "fulano intruso1", "\r\n"),
              "> Nome está registrado, para usá-lo acrescente um espaço e a senha após o nome\r\n");
    auto owner = at_prompt();
    EXPECT_NE(type(*owner, "fulano abc123", "conversação\r\n").find(".fulano  Entra na conversação\r\n"),
              std::string::npos);
}

TEST_F(RegistrationProtocol, SlashCancelsTheMaintenanceMenu) {
    // Here op is a level-0 operator.
    start("op op 0 senha1 14/11/2023\n");
    auto op = test::telnet_login(*ts, "op senha1");
    user_set_room(ts->srv(), record_of("op"), 9);
    ts->advance(60);  // the menu waits "*regregtempo" seconds after entering
    type(*op, "registro", "desistir\r\n");
    type(*op, "2", "\r\n");
    // The wait restarts at the cancel; the 57 is the 60-second wait less the 3 seconds the clock
    // moved before the next line.
    EXPECT_EQ(type(*op, "/", "\r\n"), "*.Cancelado\r\n");
    // The menu waits "*regregtempo" (60 s by default) after a cancel.
    EXPECT_EQ(type(*op, "registro", "\r\n"), "> Registre o apelido após 57 segundos\r\n");
}

}  // namespace
}  // namespace tarvo
