/*
 * Checks the startup helpers that turn the program path and arguments into a configuration file
 * path and that parse port settings. Each parser returns an error message, empty on success, and
 * writes its result through a reference argument, so every case compares both the message and the
 * value left behind. Error texts are compared word for word, so any change to their wording must
 * be made here too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/startup.h"

namespace tarvo {
namespace {

// The result is the directory of argv0 followed by tarvo.conf: a bare name gives a bare file name,
// and a backslash path keeps its separators and drops the .exe.
TEST(ConfigPath, DirectoryOfArgumentZero) {
    struct Case {
        const char* argv0;
        const char* path;
    } cases[] = {
        {"./tarvo", "./tarvo.conf"},
        {"/opt/tarvo/bin/tarvo", "/opt/tarvo/bin/tarvo.conf"},
        {"tarvo", "tarvo.conf"},
        {"C:\\chat\\tarvo.exe", "C:\\chat\\tarvo.conf"},
    };
    for (const auto& c : cases) EXPECT_EQ(config_path_from_argv0(c.argv0), c.path) << c.argv0;
}

// Installed among the system's programs, the file is the system's one.
TEST(ConfigPath, SystemProgramReadsEtc) {
    // Only /usr/sbin and /usr/bin map to the system directory; /usr/local/sbin still follows the
    // directory rule.
    for (const char* argv0 : {"/usr/sbin/tarvo", "/usr/bin/tarvo"})
        EXPECT_EQ(config_path_from_argv0(argv0), "/etc/tarvo/tarvo.conf") << argv0;
    EXPECT_EQ(config_path_from_argv0("/usr/local/sbin/tarvo"), "/usr/local/sbin/tarvo.conf");
}

// The -c pair is removed wherever it appears and the other arguments keep their order; a -c with
// no following value, or with an empty one, removes nothing, leaves the path empty and returns the
// error.
TEST(ConfigOption, TakenFromAnywhereAmongTheArguments) {
    struct Case {
        std::vector<std::string_view> args;
        std::vector<std::string_view> rest;
        std::string path;
        std::string error;
    } cases[] = {
        {{"-c", "/x/a.conf", "-teste"}, {"-teste"}, "/x/a.conf", ""},
        {{"-papo", "2", "-c", "a.conf"}, {"-papo", "2"}, "a.conf", ""},
        {{"-c", "a.conf"}, {}, "a.conf", ""},
        {{"-teste"}, {"-teste"}, "", ""},
        {{"-teste", "-c"}, {"-teste", "-c"}, "", "A opção -c pede o arquivo de configuração: -c ARQUIVO"},
        {{"-c", ""}, {"-c", ""}, "", "A opção -c pede o arquivo de configuração: -c ARQUIVO"},
    };
    for (auto& c : cases) {
        std::string path;
        // args is edited in place, so it is compared with rest afterwards.
        EXPECT_EQ(take_config_option(c.args, path), c.error);
        EXPECT_EQ(c.args, c.rest);
        EXPECT_EQ(path, c.path);
    }
}

// The limit sits between 297 and 298 bytes of result: a 288-byte directory gives 298 and the empty
// string means refused.
TEST(ConfigPath, TooLongDirectoryIsRefused) {
    std::string dir287 = "/" + std::string(285, 'd') + "/";  // 287 bytes: 287 + 10 = 297 fits
    EXPECT_EQ(config_path_from_argv0(dir287 + "tarvo"), dir287 + "tarvo.conf");
    std::string dir288 = "/" + std::string(286, 'd') + "/";
    EXPECT_EQ(config_path_from_argv0(dir288 + "tarvo"), "");
}

// Up to four ports are read, so 4003 is dropped. Reading stops quietly at the first word that is
// not a port (x, or 0), and runs of spaces are skipped. An error comes only when no port is read
// at all, when the order is not strictly increasing, or when a number above 65535 is read. The
// ports read before the error are kept. A fifth number is never read, so "1 2 3 4 70000" gives no
// error.
TEST(LinePorts, ListRules) {
    struct Case {
        const char* value;
        std::vector<int> ports;
        const char* error;
    } cases[] = {
        {"23 4000 4001 4002 4003", {23, 4000, 4001, 4002}, ""},
        {"4000 23", {4000}, "Defina as portas em ordem crescente: 23 depois de 4000"},
        {"4000 4000", {4000}, "Defina as portas em ordem crescente: 4000 depois de 4000"},
        {"0", {}, "Nenhuma porta definida: \"0\" (até quatro portas de 1 a 65535)"},
        {"abc", {}, "Nenhuma porta definida: \"abc\" (até quatro portas de 1 a 65535)"},
        {"", {}, "Nenhuma porta definida: \"\" (até quatro portas de 1 a 65535)"},
        {"23 x 25", {23}, ""},
        {"2323", {2323}, ""},
        {"23   24", {23, 24}, ""},
        // A number too big for a port is refused, never wrapped (70000 would
        // be port 4464); the list still ends at the first non-number.
        {"65535", {65535}, ""},
        {"70000", {}, "Porta inválida: \"70000\" (vale de 1 a 65535)"},
        {"65536", {}, "Porta inválida: \"65536\" (vale de 1 a 65535)"},
        {"99999999999999999999", {}, "Porta inválida: \"99999999999999999999\" (vale de 1 a 65535)"},
        {"23 70000", {23}, "Porta inválida: \"70000\" (vale de 1 a 65535)"},
        {"23 0 70000", {23}, ""},
        {"1 2 3 4 70000", {1, 2, 3, 4}, ""},
        {"70000 23", {}, "Porta inválida: \"70000\" (vale de 1 a 65535)"},
    };
    // A fresh vector per case, so the ports kept on error are exactly what the parser pushed.
    for (const auto& c : cases) {
        std::vector<int> ports;
        EXPECT_EQ(parse_line_ports(c.value, ports), c.error) << c.value;
        EXPECT_EQ(ports, c.ports) << c.value;
    }
}

// Words after the first number are ignored, and a missing value is reported like an empty one.
TEST(HttpPort, OneNumberFromOneTo65535) {
    const auto invalid = [](const char* word) {
        return "Porta inválida: \"" + std::string(word) + "\" (vale de 1 a 65535)";
    };
    struct Case {
        std::optional<std::string> value;
        int port;
        std::string error;
    } cases[] = {
        {"8080", 8080, ""},
        {"1", 1, ""},
        {"65535", 65535, ""},
        {"8080 x", 8080, ""},
        {std::nullopt, 0, invalid("")},
        {"", 0, invalid("")},
        {"0", 0, invalid("0")},
        {"-80", 0, invalid("-80")},
        {"abc", 0, invalid("abc")},
        {"65536", 0, invalid("65536")},
        {"70000", 0, invalid("70000")},
        {"99999999999999999999", 0, invalid("99999999999999999999")},
    };
    for (const auto& c : cases) {
        // Starting at -1 shows that a failed parse writes 0 rather than leaving the port
        // untouched.
        int port = -1;
        // value_or gives the trace a printable name, since an empty optional cannot be streamed.
        EXPECT_EQ(parse_http_port(c.value, port), c.error) << c.value.value_or("(none)");
        EXPECT_EQ(port, c.port) << c.value.value_or("(none)");
    }
}

}  // namespace
}  // namespace tarvo
