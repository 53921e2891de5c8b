#include <gtest/gtest.h>

#include "core/startup.h"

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
    };
    for (const auto& c : cases) {
        std::vector<int> ports;
        EXPECT_EQ(parse_line_ports(c.value, ports), c.error) << c.value;
        EXPECT_EQ(ports, c.ports) << c.value;
    }
}

}  // namespace
}  // namespace tarvo
