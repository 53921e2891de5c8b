// The real binary: command line, exit statuses, start-up log, ports, pid file
// and signals.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include "net/charset.h"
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

// The operator's options print on standard output (UTF-8, like the
// start-up errors), exit 0, and leave the start-up log alone.
TEST(CommandLine, VersionAndHelp) {
    TempDir dir;
    dir.write("tarvo-Win-debug.log", "log of the running server\n");
    for (const char* option : {"--version", "-v"}) {
        auto r = run_binary(dir, {option});
        EXPECT_EQ(r.exit_status, 0) << option;
        EXPECT_EQ(r.out.rfind("tarvo 0.95b\nOpenSSL ", 0), 0u) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    }
    for (const char* option : {"--help", "-h"}) {
        auto r = run_binary(dir, {option});
        EXPECT_EQ(r.exit_status, 0) << option;
        EXPECT_EQ(r.out.rfind(latin1_to_utf8("Uso: " + dir.file("tarvo") + " OPÇÃO\n-papo "), 0), 0u) << r.out;
        EXPECT_NE(r.out.find(latin1_to_utf8("-admin APELIDO             registra APELIDO como operador de nível 0")),
                  std::string::npos)
            << r.out;
    }
    EXPECT_EQ(run_binary(dir, {"-admin"}).exit_status, 1);
    EXPECT_EQ(dir.read("tarvo-Win-debug.log"), "log of the running server\n");
}

TEST(CommandLine, ConfigurationCheckTouchesNothing) {
    TempDir dir;
    const std::string path = dir.file("tarvo.conf");
    struct Case {
        std::string conf;
        int status;
        std::string out;
    } cases[] = {
        {"*porta 2323\n*hporta abc\n", 1,
         path + ": codificação ISO-8859-1\n" + path +
             ":2: *hporta: Porta inválida no arquivo de configuracao (tarvo.conf)\n"},
        {"*porta 2323\n*hporta 8080\n*servidor Ol\xC3\xA1\n", 0,
         path + ": codificação UTF-8\nconfiguração OK\n"},
    };
    for (const auto& c : cases) {
        dir.write("tarvo.conf", c.conf);
        auto r = run_binary(dir, {"-teste"});
        EXPECT_EQ(r.exit_status, c.status) << c.conf;
        EXPECT_EQ(r.out, latin1_to_utf8(c.out));
        EXPECT_FALSE(dir.exists("tarvo-Win-debug.log"));
        EXPECT_EQ(dir.read("tarvo.conf"), c.conf);
    }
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
    using Ports = std::vector<int>;
    // Each start binds the ports before the refused one, so each runs on fresh
    // ports (and again on new ones if another program took one meanwhile).
    struct Case {
        std::function<std::string(const Ports&)> conf;
        const char* log;
    } cases[] = {
        {[](const Ports& p) {
             return "*porta " + std::to_string(std::max(p[0], p[1])) + " " + std::to_string(std::min(p[0], p[1])) +
                    "\n*hporta 1\n";
         },
         "Defina as portas em ordem crescente no arquivo de configuracao"},
        {[](const Ports&) { return std::string("*porta abc\n*hporta 1\n"); }, "Nenhuma porta definida"},
        {[](const Ports&) { return std::string("*porta 0\n*hporta 1\n"); }, "Nenhuma porta definida"},
        {[](const Ports& p) { return "*porta " + std::to_string(p[0]) + "\n*hporta\n"; },
         "Porta inválida no arquivo de configuracao (tarvo.conf)"},
        {[](const Ports& p) { return "*porta " + std::to_string(p[0]) + "\n*hporta 0\n"; },
         "Porta inválida no arquivo de configuracao (tarvo.conf)"},
    };
    for (const auto& c : cases) {
        auto r = test::run_binary_on_ports(dir, 2, c.conf);
        EXPECT_EQ(r.exit_status, 1) << dir.read("tarvo.conf");
        EXPECT_EQ(r.log, c.log) << dir.read("tarvo.conf");
    }
    // The same port twice: its second bind fails (or its first, if another
    // program holds it now), with the same log either way.
    int port = test::free_port();
    dir.write("tarvo.conf", "*porta " + std::to_string(port) + "\n*hporta " + std::to_string(port) + "\n");
    auto r = run_binary(dir, {"-papo"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.log, "Erro em bind(): Address already in use");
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

TEST(StartUp, ListensWritesPidAndEndsCleanlyOnSigterm) {
    TempDir dir;
    test::ServingBinary server(dir, "*pid " + dir.file("tarvo.pid") + "\n");
    auto& c = server.connect(server.line_port());
    EXPECT_EQ(test::read_until(c, "\r\n"), "+OK Para telnet pressione ENTER\r\n");
    server.connect(server.http_port());

    std::string pid = std::to_string(server.pid());
    EXPECT_EQ(dir.read("tarvo.pid"), pid + "\n");
    EXPECT_EQ(server.log(), "Tarvo[PID " + pid + "]\nBate-papo inicializado com sucesso, nenhum erro encontrado.\n");

    // Past the first line the user receives the final broadcast.
    c.send("\r\n");
    EXPECT_NE(test::read_until(c, "ENTER antes de escrever\r\n").find("- OK entrando via Telnet"), std::string::npos);
    server.signal(SIGTERM);
    EXPECT_EQ(test::read_until(c, "finalizado\r\n"), "*.Administração: Chat sendo finalizado\r\n");
    EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0);
    EXPECT_TRUE(c.closed(5000));
}

// The first administrator written while the server runs: the password on
// standard input, then a login with it on the running server.
TEST(StartUp, FirstAdministratorWhileTheServerRuns) {
    TempDir dir;
    test::ServingBinary server(dir, "*maxconec 5\n");
    const std::string log = server.log();
    auto r = test::run_binary_with_input(dir, {"-admin", "Chefe"}, "segredo1\n");
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, latin1_to_utf8("Apelido chefe registrado como operador de nível 0 em " + dir.file("tarvo.conf") + "\n"));
    r = test::run_binary_with_input(dir, {"-admin", "chefe"}, "outra123\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(server.log(), log) << "the start-up log is the server's";

    auto& c = server.connect(server.line_port());
    test::read_until(c, "ENTER\r\n");
    c.send("\r\n");
    test::read_until(c, "?n\r\n");
    c.send("Chefe segredo1\r\n");
    const std::string entered = test::read_until(c, "(op0)\r\n");
    EXPECT_NE(entered.find("(op0)\r\n"), std::string::npos) << entered;
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0);
}

// An open-file limit too small for "*maxusr": the server says so, keeps what
// the limit holds as its maximum (the limit less 128 files of its own), and
// starts; a limit that holds the setting says nothing.
TEST(StartUp, OpenFileLimitLowersTheMostUsers) {
    struct Case {
        int limit;
        std::string conf;
        std::string notice;
    };
    const Case cases[] = {
        {200, "*maxusr 1000\n",
         test::latin1("*maxusr: o limite de arquivos abertos comporta só 72 usuários; vale 72 em vez de 1000\n")},
        {200, "*maxusr 60\n", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        test::limit_child_files(c.limit);
        std::unique_ptr<test::ServingBinary> server;
        try {
            server = std::make_unique<test::ServingBinary>(dir, c.conf);
        } catch (...) {
            test::limit_child_files(0);
            throw;
        }
        test::limit_child_files(0);
        EXPECT_EQ(server->log(), c.notice + "Bate-papo inicializado com sucesso, nenhum erro encontrado.\n") << c.conf;
        auto& u = server->connect(server->line_port());
        EXPECT_EQ(test::read_until(u, "\r\n"), "+OK Para telnet pressione ENTER\r\n");
        server->signal(SIGTERM);
        EXPECT_EQ(server->wait(std::chrono::seconds(30)), 0);
    }
}

TEST(StartUp, SighupReloadsTheEntryMessage) {
    TempDir dir;
    test::ServingBinary server(dir, "*titulo Antes\n");
    test::read_until(server.connect(server.line_port()), "\r\n");
    dir.write("tarvo.conf", server.conf_head() + "*titulo Depois\n");
    server.signal(SIGHUP);
    // The signal is taken before the server's next step and the reload done
    // in the loop turn after it, before the connection below is greeted.
    auto& c = server.connect(server.line_port());
    test::read_until(c, "ENTER\r\n");
    c.send("\r\n");
    std::string greeting = test::read_until(c, "Depois\r\n");
    EXPECT_NE(greeting.find("Depois\r\n"), std::string::npos) << greeting;
    EXPECT_EQ(greeting.find("Antes"), std::string::npos);
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace tarvo
