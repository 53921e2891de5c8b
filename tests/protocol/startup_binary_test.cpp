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

// No option at all is a request for the help; wrong arguments are refused
// with exit 1 and leave the log of a running server alone.
TEST(CommandLine, HelpWithoutOptionAndMalformedLines) {
    TempDir dir;
    dir.write("tarvo-Win-debug.log", "log of the running server\n");
    const auto help = run_binary(dir, {"--help"});
    auto r = run_binary(dir, {});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, help.out);
    EXPECT_NE(r.out.find("-teste"), std::string::npos) << r.out;
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-papo", "1", "2"}, "A opção -papo leva no máximo um número\n"},
        {{"-papo", "2", "x"}, "A opção -papo leva no máximo um número\n"},
        {{"-papo", "abc"}, "-papo abc: \"abc\" não é um número de horas\n"},
        {{"-reg", "5m"}, "-reg 5m: \"5m\" não é um número de minutos\n"},
        {{"-unreg", "5"}, "A opção -unreg não leva parâmetros\n"},
        {{"-teste", "-c"}, "A opção -c pede o arquivo de configuração: -c ARQUIVO\n"},
    };
    for (const auto& c : cases) {
        auto m = run_binary(dir, c.args);
        EXPECT_EQ(m.exit_status, 1) << c.args[0];
        EXPECT_EQ(m.out, latin1_to_utf8(c.out));
    }
    EXPECT_EQ(dir.read("tarvo-Win-debug.log"), "log of the running server\n");
}

// "-c FILE" names the file for any option, in any place.
TEST(CommandLine, ConfigurationNamedOnTheCommandLine) {
    TempDir dir;
    dir.write("tarvo.conf", "*porta 2323\n*hporta abc\n");
    dir.write("other.conf", "*porta 2323\n*hporta 8080\n");
    const std::string other = dir.file("other.conf");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-c", other, "-teste"},
                                                 std::vector<std::string>{"-teste", "-c", other}}) {
        auto r = run_binary(dir, args);
        EXPECT_EQ(r.exit_status, 0) << r.out;
        EXPECT_EQ(r.out, latin1_to_utf8(other + ": codificação ISO-8859-1\nconfiguração OK\n"));
    }
    auto r = run_binary(dir, {"-c", dir.file("absent.conf"), "-papo"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.log, "Erro ao abrir o arquivo de configuracao (tarvo.conf): No such file or directory");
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
             ":2: *hporta: Porta inválida: \"abc\" (vale de 1 a 65535)\n"},
        {"*porta 2323\n*hporta 8080\n*servidor Ol\xC3\xA1\n", 0,
         path + ": codificação UTF-8\nconfiguração OK\n"},
        // The mark is said, and skipped: "*porta" is read.
        {"\xEF\xBB\xBF*porta 2323\n*hporta 8080\n*servidor Ol\xC3\xA1\n", 1,
         path + ": codificação UTF-8\n" + path +
             ":1: *porta: marca de ordem de bytes (BOM) no começo do arquivo: ignorada\n"},
        {"*porta 2323\n*hporta 8080\n*servidor Ol\xC3\xA1\n*titulo Ol\xE1\n*maxusers 10\n", 1,
         path + ": codificação ISO-8859-1\n" + path +
             ":4: *titulo: arquivo com as duas codificações: ISO-8859-1 aqui e UTF-8 na linha 3; lido todo como "
             "ISO-8859-1, o texto em UTF-8 aparece trocado (salve-o todo em UTF-8)\n" +
             path + ":5: *maxusers: chave desconhecida: não é lida; a mais próxima é *maxusr\n"},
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
    for (const char* hours : {"0", "-3", "99999999999999999999"}) {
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
    // The log names the file, the line and the key before the message.
    struct Case {
        std::function<std::string(const Ports&)> conf;
        std::function<std::string(const Ports&)> log;
    } cases[] = {
        {[](const Ports& p) {
             return "*porta " + std::to_string(std::max(p[0], p[1])) + " " + std::to_string(std::min(p[0], p[1])) +
                    "\n*hporta 1\n";
         },
         [](const Ports& p) {
             return ":1: *porta: Defina as portas em ordem crescente: " + std::to_string(std::min(p[0], p[1])) +
                    " depois de " + std::to_string(std::max(p[0], p[1]));
         }},
        {[](const Ports&) { return std::string("*porta abc\n*hporta 1\n"); },
         [](const Ports&) { return std::string(":1: *porta: Nenhuma porta definida: \"abc\" (até quatro portas de 1 a 65535)"); }},
        {[](const Ports&) { return std::string("# portas\n*porta 0\n*hporta 1\n"); },
         [](const Ports&) { return std::string(":2: *porta: Nenhuma porta definida: \"0\" (até quatro portas de 1 a 65535)"); }},
        {[](const Ports& p) { return "*porta " + std::to_string(p[0]) + "\n*hporta\n"; },
         [](const Ports&) { return std::string(":2: *hporta: Porta inválida: \"\" (vale de 1 a 65535)"); }},
        {[](const Ports& p) { return "*porta " + std::to_string(p[0]) + "\n*hporta 0\n"; },
         [](const Ports&) { return std::string(":2: *hporta: Porta inválida: \"0\" (vale de 1 a 65535)"); }},
    };
    for (const auto& c : cases) {
        Ports used;
        auto r = test::run_binary_on_ports(dir, 2, [&](const Ports& p) {
            used = p;
            return c.conf(p);
        });
        EXPECT_EQ(r.exit_status, 1) << dir.read("tarvo.conf");
        EXPECT_EQ(r.log, dir.file("tarvo.conf") + c.log(used)) << dir.read("tarvo.conf");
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
    for (const char* number : {"70000", "99999999999"}) {
        const std::string conf = std::string("*porta ") + number + "\n*hporta 1\n";
        dir.write("tarvo.conf", conf);
        auto r = run_binary(dir, {"-papo"});
        EXPECT_EQ(r.exit_status, 1) << conf;
        EXPECT_EQ(r.log, dir.file("tarvo.conf") + ":1: *porta: Porta inválida: \"" + number + "\" (vale de 1 a 65535)")
            << conf;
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
// A key the server never reads is said in the start-up log (ISO-8859-1, like
// its other lines), with its line; the start goes on.
TEST(StartUp, LogWarnsOfUnknownKeys) {
    TempDir dir;
    test::ServingBinary server(dir, "*maxusers 10\nporta 23\n");
    const std::string path = dir.file("tarvo.conf");
    EXPECT_EQ(server.log(),
              path + ":3: *maxusers: chave desconhecida: não é lida; a mais próxima é *maxusr\n" + path +
                  ":4: porta: linha sem \"*\": não é lida; a chave mais próxima é *porta\n"
                  "Bate-papo inicializado com sucesso, nenhum erro encontrado.\n");
}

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
