// The real binary: command line, exit statuses, start-up log, ports, pid file
// and signals.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "support/harness.h"

namespace tarvo {
namespace {

using test::run_binary;
using test::TempDir;

std::string usage_for(const TempDir& dir) {
    return "Uso:  " + dir.file("tarvo") +
           "  [-papo] [-reg] [-unreg] [-logon] [-logoff]\n"
           "-papo       Coloca o tarvo em funcionamento\n"
           "-papo duracao  Coloca o tarvo em funcionamento por um certo tempo\n"
           "            duracao=por quanto tempo, em horas\n"
           "-reg        Cadastra tarvo no servidor de nomes\n"
           "-reg duracao  Cadastra de tempos em tempos\n"
           "            duracao=por quanto tempo cadastrar, em minutos\n"
           "            se for 0 registrara indefinidamente\n"
           "-reg2       Cadastra de tempos em tempos, em segundo plano\n"
           "-unreg      Descadastra do servidor de nomes\n"
           "-logon      Registra presenca\n"
           "-logoff     Registra saida\n"
           "Use uma unica opcao de cada vez\n"
           "\n";
}

TEST(CommandLine, UsageTextForMalformedLines) {
    TempDir dir;
    const std::vector<std::vector<std::string>> lines = {{}, {"-papo", "2", "x"}, {"-unreg", "5"}};
    for (const auto& args : lines) {
        auto r = run_binary(dir, args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, usage_for(dir));
    }
}

TEST(CommandLine, InvalidOption) {
    TempDir dir;
    auto r = run_binary(dir, {"-x"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "Opcao invalida:  -x; tente " + dir.file("tarvo") + " sem parametros para obter ajuda.\n");
}

TEST(CommandLine, RunLimitNotAboveZeroFails) {
    TempDir dir;
    dir.write("tarvo.conf", "*porta 1\n*hporta 2\n");
    // A number beyond int reads as the C library's atoi reads it (here -1), never an overflow.
    for (const char* hours : {"0", "-3", "abc", "99999999999999999999"}) {
        auto r = run_binary(dir, {"-papo", hours});
        EXPECT_EQ(r.exit_status, 1) << hours;
        EXPECT_EQ(r.log, "Tempo de execução menor que zero!\n") << hours;
        EXPECT_EQ(r.out, "");
    }
}

TEST(StartUp, MissingConfigurationFile) {
    TempDir dir;
    auto r = run_binary(dir, {"-papo"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.log, "Erro ao abrir o arquivo de configuracao (tarvo.conf): No such file or directory");
}

TEST(StartUp, RequiredKeysInOrder) {
    TempDir dir;
    struct Case {
        const char* conf;
        std::vector<std::string> args;
        const char* log;
    } cases[] = {
        {"*hporta 8080\n", {"-papo"},
         "Nao foi possivel ler opcao  *porta  do arquivo de configuracao (tarvo.conf)\n"},
        {"*porta 23\n *hporta 8080\n", {"-papo"},
         "Nao foi possivel ler opcao  *hporta  do arquivo de configuracao (tarvo.conf)\n"},
        {"*serv x\n*email y\n*info1\n", {"-reg"},
         "Nao foi possivel ler opcao  *nome  do arquivo de configuracao (tarvo.conf)\n"},
        {"*serv x\n*email y\n*nome\n*info1\n*info2\n", {"-logoff"},
         "Nao foi possivel ler opcao  *info3  do arquivo de configuracao (tarvo.conf)\n"},
    };
    for (const auto& c : cases) {
        dir.write("tarvo.conf", c.conf);
        auto r = run_binary(dir, c.args);
        EXPECT_EQ(r.exit_status, 1) << c.conf;
        EXPECT_EQ(r.log, c.log) << c.conf;
    }
}

TEST(StartUp, PortErrors) {
    TempDir dir;
    int a = test::free_port();
    int b = test::free_port();
    if (a > b) std::swap(a, b);
    if (a == b) GTEST_SKIP() << "no two distinct free ports";
    struct Case {
        std::string conf;
        const char* log;
    } cases[] = {
        {"*porta " + std::to_string(b) + " " + std::to_string(a) + "\n*hporta 1\n",
         "Defina as portas em ordem crescente no arquivo de configuracao"},
        {"*porta abc\n*hporta 1\n", "Nenhuma porta definida"},
        {"*porta 0\n*hporta 1\n", "Nenhuma porta definida"},
        {"*porta " + std::to_string(a) + "\n*hporta\n", "Porta inválida no arquivo de configuracao (tarvo.conf)"},
        {"*porta " + std::to_string(a) + "\n*hporta 0\n", "Porta inválida no arquivo de configuracao (tarvo.conf)"},
        {"*porta " + std::to_string(a) + "\n*hporta " + std::to_string(a) + "\n",
         "Erro em bind(): Address already in use"},
    };
    for (const auto& c : cases) {
        dir.write("tarvo.conf", c.conf);
        auto r = run_binary(dir, {"-papo"});
        EXPECT_EQ(r.exit_status, 1) << c.conf;
        EXPECT_EQ(r.log, c.log) << c.conf;
    }
}

// A port number above 65535 stops start-up before any listener opens.
TEST(StartUp, PortAboveTheLimitIsInvalid) {
    TempDir dir;
    for (const char* conf : {"*porta 70000\n*hporta 1\n", "*porta 99999999999\n*hporta 1\n"}) {
        dir.write("tarvo.conf", conf);
        auto r = run_binary(dir, {"-papo"});
        EXPECT_EQ(r.exit_status, 1) << conf;
        EXPECT_EQ(r.log, "Porta inválida no arquivo de configuracao (tarvo.conf)") << conf;
    }
}

// Connects with retries while the binary starts.
std::unique_ptr<test::TestClient> connect_when_ready(int port) {
    for (int i = 0; i < 200; ++i) {
        try {
            return std::make_unique<test::TestClient>(port);
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    return nullptr;
}

std::string read_until(test::TestClient& c, std::string_view needle, int ms = 5000) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        got += c.take(50);
        if (c.saw_close()) break;
    }
    return got;
}

TEST(StartUp, ListensWritesPidAndEndsCleanlyOnSigterm) {
    TempDir dir;
    int line = test::free_port();
    int http = test::free_port();
    dir.write("tarvo.conf", "*porta " + std::to_string(line) + "\n*hporta " + std::to_string(http) +
                                "\n*pid " + dir.file("tarvo.pid") + "\n");
    test::BinaryProcess p(dir, {"-papo"});
    auto c = connect_when_ready(line);
    ASSERT_TRUE(c);
    EXPECT_EQ(read_until(*c, "\r\n"), "+OK Para telnet pressione ENTER\r\n");
    auto h = connect_when_ready(http);
    ASSERT_TRUE(h);

    std::string pid = std::to_string(p.pid());
    EXPECT_EQ(dir.read("tarvo.pid"), pid + "\n");
    EXPECT_EQ(dir.read("tarvo-Win-debug.log"),
              "Tarvo[PID " + pid + "]\nBate-papo inicializado com sucesso, nenhum erro encontrado.\n");

    // Past the first line the user receives the final broadcast.
    c->send("\r\n");
    EXPECT_NE(read_until(*c, "ENTER antes de escrever\r\n").find("- OK entrando via Telnet"), std::string::npos);
    p.signal(SIGTERM);
    EXPECT_EQ(read_until(*c, "finalizado\r\n"), "*.Administração: Chat sendo finalizado\r\n");
    EXPECT_EQ(p.wait(std::chrono::seconds(10)), 0);
    EXPECT_TRUE(c->closed(500));
}

TEST(StartUp, SighupReloadsTheEntryMessage) {
    TempDir dir;
    int line = test::free_port();
    int http = test::free_port();
    std::string base = "*porta " + std::to_string(line) + "\n*hporta " + std::to_string(http) + "\n";
    dir.write("tarvo.conf", base + "*titulo Antes\n");
    test::BinaryProcess p(dir, {"-papo"});
    auto first = connect_when_ready(line);
    ASSERT_TRUE(first);
    read_until(*first, "\r\n");
    dir.write("tarvo.conf", base + "*titulo Depois\n");
    p.signal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The reload is served at the next loop turn; a connection wakes the loop.
    auto c = connect_when_ready(line);
    ASSERT_TRUE(c);
    read_until(*c, "ENTER\r\n");
    c->send("\r\n");
    std::string greeting = read_until(*c, "Depois\r\n", 8000);
    EXPECT_NE(greeting.find("Depois\r\n"), std::string::npos) << greeting;
    EXPECT_EQ(greeting.find("Antes"), std::string::npos);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace tarvo
