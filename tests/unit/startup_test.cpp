#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/startup.h"

namespace tarvo {
namespace {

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

TEST(ConfigPath, TooLongDirectoryIsRefused) {
    std::string dir287 = "/" + std::string(285, 'd') + "/";  // 287 bytes: 287 + 10 = 297 fits
    EXPECT_EQ(config_path_from_argv0(dir287 + "tarvo"), dir287 + "tarvo.conf");
    std::string dir288 = "/" + std::string(286, 'd') + "/";
    EXPECT_EQ(config_path_from_argv0(dir288 + "tarvo"), "");
}

TEST(LinePorts, ListRules) {
    struct Case {
        const char* value;
        std::vector<int> ports;
        const char* error;
    } cases[] = {
        {"23 4000 4001 4002 4003", {23, 4000, 4001, 4002}, ""},
        {"4000 23", {4000}, "Defina as portas em ordem crescente no arquivo de configuracao"},
        {"4000 4000", {4000}, "Defina as portas em ordem crescente no arquivo de configuracao"},
        {"0", {}, "Nenhuma porta definida"},
        {"abc", {}, "Nenhuma porta definida"},
        {"", {}, "Nenhuma porta definida"},
        {"23 x 25", {23}, ""},
        {"2323", {2323}, ""},
        {"23   24", {23, 24}, ""},
        // A number too big for a port is refused, never wrapped (70000 would
        // be port 4464); the list still ends at the first non-number.
        {"65535", {65535}, ""},
        {"70000", {}, "Porta inválida no arquivo de configuracao (tarvo.conf)"},
        {"65536", {}, "Porta inválida no arquivo de configuracao (tarvo.conf)"},
        {"99999999999999999999", {}, "Porta inválida no arquivo de configuracao (tarvo.conf)"},
        {"23 70000", {23}, "Porta inválida no arquivo de configuracao (tarvo.conf)"},
        {"23 0 70000", {23}, ""},
        {"1 2 3 4 70000", {1, 2, 3, 4}, ""},
        {"70000 23", {}, "Porta inválida no arquivo de configuracao (tarvo.conf)"},
    };
    for (const auto& c : cases) {
        std::vector<int> ports;
        EXPECT_EQ(parse_line_ports(c.value, ports), c.error) << c.value;
        EXPECT_EQ(ports, c.ports) << c.value;
    }
}

TEST(HttpPort, OneNumberFromOneTo65535) {
    const char* const invalid = "Porta inválida no arquivo de configuracao (tarvo.conf)";
    struct Case {
        std::optional<std::string> value;
        int port;
        const char* error;
    } cases[] = {
        {"8080", 8080, ""},
        {"1", 1, ""},
        {"65535", 65535, ""},
        {"8080 x", 8080, ""},
        {std::nullopt, 0, invalid},
        {"", 0, invalid},
        {"0", 0, invalid},
        {"-80", 0, invalid},
        {"abc", 0, invalid},
        {"65536", 0, invalid},
        {"70000", 0, invalid},
        {"99999999999999999999", 0, invalid},
    };
    for (const auto& c : cases) {
        int port = -1;
        EXPECT_EQ(parse_http_port(c.value, port), c.error) << c.value.value_or("(none)");
        EXPECT_EQ(port, c.port) << c.value.value_or("(none)");
    }
}

}  // namespace
}  // namespace tarvo
