// Passwords over loopback: old records upgraded at the first login, the
// loop never waiting for a hash, wrong guesses counted and locked (at the
// prompt and on the stand-alone form), nothing of a password in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "chat/password_hash.h"
#include "chat/registration.h"
#include "server/loop.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::TestClient;
using test::TestServer;

constexpr const char* kNeedsPassword =
    "> Nome está registrado, para usá-lo acrescente um espaço e a senha após o nome\r\n";

class PasswordProtocol : public ::testing::Test {
protected:
    void start(std::string_view records, test::Loopback on = test::Loopback::ipv4) {
        ts = std::make_unique<TestServer>(std::string("*maxconec 10\n*maxusr 100\n") + std::string(records),
                                          TestServer::kDefaultStart, on);
        ts->srv().activity_sink = [this](std::string_view line) { log.emplace_back(line); };
    }
    std::unique_ptr<TestClient> at_prompt() { return test::telnet_at_prompt(*ts); }
    std::string type(TestClient& c, std::string_view line, std::string_view needle) {
        return test::type_line(*ts, c, line, needle);
    }
    std::string conf() const { return ts->dir().read("tarvo.conf"); }
    bool logged(std::string_view part) const {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::string whole_log() const {
        std::string all;
        for (const std::string& l : log) all += l + "\n";
        return all;
    }

    std::unique_ptr<TestServer> ts;
    std::vector<std::string> log;
};

// The word of the record under `key` in the file.
std::string password_word_of(const std::string& conf, std::string_view key) {
    const std::size_t at = conf.find("\n" + std::string(key) + " ");
    if (at == std::string::npos) return {};
    const std::string line = conf.substr(at + 1, conf.find('\n', at + 1) - at - 1);
    std::size_t b = 0;
    for (int i = 0; i < 3; ++i) b = line.find(' ', b) + 1;
    return line.substr(b, line.find(' ', b) - b);
}

// An old record accepted as before, then rewritten once: only its password
// word changes, to the new form, and the log says so.
TEST_F(PasswordProtocol, OldRecordsAreUpgradedAtTheFirstLogin) {
    const std::string digest = password_digest("segredo1");
    struct Case {
        std::string record;  // its date is today: the login itself changes nothing else
        const char* key;
        const char* login;
    } cases[] = {
        {"fulanu fulano 1AB " + digest + " 14/11/2023", "fulanu", "fulano segredo1"},
        {"bia bia - Plano1 14/11/2023", "bia", "bia Plano1"},
        {"siRu ciro 2 " + password_digest("yihb87") + " 14/11/2023", "siRu", "ciro Yihb87"},
    };
    for (const Case& c : cases) {
        start("*sala3 a0\n" + c.record + "\n*fim 1\n");
        const std::string before = conf();
        auto u = at_prompt();
        EXPECT_NE(type(*u, c.login, "conversação\r\n").find("Entra na conversa"), std::string::npos) << c.login;
        const std::string after = conf();
        const std::string word = password_word_of(after, c.key);
        ASSERT_TRUE(is_modern_password(word)) << after;
        std::string expected = before;
        expected.replace(expected.find(password_word_of(before, c.key)), password_word_of(before, c.key).size(), word);
        EXPECT_EQ(after, expected);
        EXPECT_TRUE(logged(std::string("password of ") + c.key + " upgraded")) << whole_log();

        // The new word keeps the same password working, and nothing is rewritten again.
        log.clear();
        auto again = at_prompt();
        type(*u, "+sair", "\r\n");
        EXPECT_NE(type(*again, c.login, "conversação\r\n").find("Entra na conversa"), std::string::npos) << c.login;
        EXPECT_EQ(conf(), after);
        EXPECT_FALSE(logged("upgraded")) << whole_log();
    }
}

// After the nickname, the rest of the line is the password: a passphrase
// with blanks for a new-form record; after any other nickname the blanks
// still make the line a mistake.
TEST_F(PasswordProtocol, PassphraseAfterTheNicknameOnlyForNewFormRecords) {
    start("fulanu fulano - " + password_hash_new("uma frase de senha", kCheapCost) + " 14/11/2023\n"
          "bia bia - " + password_digest("segredo1") + " 14/11/2023\n");
    struct Case {
        const char* line;
        const char* until;
        const char* answer;
    } cases[] = {
        {"fulano uma frase de senha  ", "conversação\r\n", "Entra na conversa"},
        {"fulano uma frase", "\r\n", kNeedsPassword},
        {"bia segredo1 mais", "\r\n", "> Apelido inválido, digite até 12 letras, números, ~ e/ou @\r\n"},
        {"ciro oi tudo", "\r\n", "> Apelido inválido, digite até 12 letras, números, ~ e/ou @\r\n"},
    };
    for (const Case& c : cases) {
        auto u = at_prompt();
        const std::string got = type(*u, c.line, c.until);
        EXPECT_NE(got.find(c.answer), std::string::npos) << c.line << ": " << got;
    }
}

// The hash runs on the worker: while 50 checks (and a login) wait for it,
// a third user's room message goes through in the same turns as ever.
TEST_F(PasswordProtocol, LoginDuringFiftyChecksDelaysNobodyElse) {
    start("fulanu fulano - " + password_hash_new("segredo1", kCheapCost) + " 14/11/2023\n");
    auto ana = test::telnet_login(*ts, "ana");
    auto bia = test::telnet_login(*ts, "bia");
    auto ful = at_prompt();
    ts->hold_passwords(true);
    for (int i = 0; i < 50; ++i) ts->srv().passwords.submit(PasswordJobKind::check, "x", "y");
    ts->advance(3);
    ful->send("fulano segredo1\r\n");
    ts->turn(2);
    EXPECT_EQ(ts->srv().passwords.waiting(), 51u);

    ana->send("oi bia\r\n");
    ts->turn();
    EXPECT_EQ(bia->take(), " ana. oi bia\r\n");
    EXPECT_EQ(ful->take(0), "");  // the login waits, as for a reverse lookup

    // A line typed meanwhile waits in the socket and is read after the answer.
    ful->send("ola todos\r\n");
    ts->turn();
    EXPECT_EQ(bia->take(0), "");
    ts->hold_passwords(false);
    const std::string seen = bia->take_until(*ts, "ola todos\r\n");
    EXPECT_NE(seen.find(".fulano  Entra na conversa"), std::string::npos) << seen;
    EXPECT_NE(seen.find(" fulano. ola todos\r\n"), std::string::npos) << seen;
    EXPECT_EQ(ts->srv().passwords.waiting(), 0u);
}

// Five wrong passwords lock the nickname (from any address) and the address
// (for any nickname); the right one afterwards works once the lock ends.
TEST_F(PasswordProtocol, WrongGuessesLockAndAreLoggedWithoutThePassword) {
    start("fulanu fulano - " + password_hash_new("segredo1", kCheapCost) + " 14/11/2023\n"
          "bia bia - " + password_hash_new("outra22", kCheapCost) + " 14/11/2023\n");
    auto u = at_prompt();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(type(*u, "fulano chute" + std::to_string(i), "\r\n"), kNeedsPassword) << i;
    EXPECT_EQ(type(*u, "fulano segredo1", "\r\n"), "> Muitas senhas erradas, tente de novo em 27 segundos\r\n");
    EXPECT_EQ(type(*u, "bia outra22", "\r\n"), "> Muitas senhas erradas, tente de novo em 24 segundos\r\n");
    EXPECT_TRUE(logged("wrong password for fulanu from 127.0.0.1")) << whole_log();
    EXPECT_TRUE(logged("nickname fulanu locked for 30 seconds")) << whole_log();
    EXPECT_TRUE(logged("address 127.0.0.1 locked for 30 seconds")) << whole_log();
    EXPECT_FALSE(logged("chute")) << whole_log();
    EXPECT_FALSE(logged("segredo1")) << whole_log();

    // An unregistered nickname needs no password and is not held back.
    EXPECT_NE(type(*u, "ciro", "conversação\r\n").find("Entra na conversa"), std::string::npos);
    ts->advance(30);
    auto again = at_prompt();
    EXPECT_NE(type(*again, "fulano segredo1", "conversação\r\n").find("Entra na conversa"), std::string::npos);
}

// Guesses sent together from several connections are all on the worker when
// the fifth failure locks the nickname: the ones still waiting come back
// under the lock, are refused like a later guess and are not counted. The
// lock lets five guesses through, not one more per connection.
TEST_F(PasswordProtocol, GuessesWaitingForTheWorkerWhenTheLockBeginsAreRefusedByIt) {
    start("fulanu fulano - " + password_hash_new("segredo1", kCheapCost) + " 14/11/2023\n");
    std::vector<std::unique_ptr<TestClient>> guessers;
    for (int i = 0; i < 8; ++i) guessers.push_back(at_prompt());
    ts->turn();
    for (auto& g : guessers) g->take(20);  // the reminders of the first ones' long wait
    ts->hold_passwords(true);
    for (int i = 0; i < 8; ++i) guessers[static_cast<std::size_t>(i)]->send("fulano chute" + std::to_string(i) + "\r\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ts->srv().passwords.waiting() < 8 && std::chrono::steady_clock::now() < deadline) ts->turn();
    ASSERT_EQ(ts->srv().passwords.waiting(), 8u);
    ts->hold_passwords(false);
    int wrong = 0, locked = 0;
    for (auto& g : guessers) {
        const std::string got = g->take_until(*ts, "\r\n");
        if (got == kNeedsPassword) ++wrong;
        else if (got.find("> Muitas senhas erradas, tente de novo em 30 segundos") == 0) ++locked;
        else ADD_FAILURE() << got;
    }
    EXPECT_EQ(wrong, 5);
    EXPECT_EQ(locked, 3);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("wrong password for fulanu") != std::string::npos; }),
              5)
        << whole_log();
}

// An IPv6 client is counted under its /64 and logged by its address text.
TEST_F(PasswordProtocol, AnIpv6ClientsGuessesLockItsSlash64) {
    start("fulanu fulano - " + password_hash_new("segredo1", kCheapCost) + " 14/11/2023\n"
          "bia bia - " + password_hash_new("outra22", kCheapCost) + " 14/11/2023\n",
          test::Loopback::ipv6);
    auto u = at_prompt();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(type(*u, "fulano chute" + std::to_string(i), "\r\n"), kNeedsPassword) << i;
    EXPECT_NE(type(*u, "bia outra22", "\r\n").find("> Muitas senhas erradas, tente de novo em"), std::string::npos);
    EXPECT_TRUE(logged("wrong password for fulanu from ::1 (login)")) << whole_log();
    EXPECT_TRUE(logged("address ::/64 locked for 30 seconds")) << whole_log();
}

// "/mens.html" checks on the worker and counts like the prompt does.
TEST_F(PasswordProtocol, StandAloneFormUsesTheWorkerAndTheSameCounters) {
    start("fulanu fulano - " + password_hash_new("segredo1", kCheapCost) + " 14/11/2023\n");
    auto ful = test::telnet_login(*ts, "fulano segredo1");
    auto bia = test::telnet_login(*ts, "bia");
    auto post = [&](std::string_view senha) {
        const std::string body = "nome=fulano&senha=" + std::string(senha) + "&msg=pelo+form";
        TestClient web(ts->http_port());
        web.send("POST /mens.html HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        std::string page = web.take_until(*ts, "</HTML>");
        return page;
    };
    EXPECT_NE(post("segredo1").find("Senha:"), std::string::npos);
    EXPECT_NE(bia->take_until(*ts, "pelo form\r\n").find(" fulano. pelo form\r\n"), std::string::npos);
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(post("chute" + std::to_string(i)).find("a senha correta"), std::string::npos) << i;
    const std::string locked = post("segredo1");
    EXPECT_NE(locked.find("Muitas senhas erradas, tente de novo em"), std::string::npos) << locked;
    EXPECT_EQ(bia->take(0), "");
    EXPECT_TRUE(logged("wrong password for fulanu from 127.0.0.1")) << whole_log();
}

}  // namespace
}  // namespace tarvo
