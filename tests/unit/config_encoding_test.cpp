// The configuration file as people really edit it: in a UTF-8 editor, with
// lines longer than the reader takes, and beside the leftovers of rewrites
// that were interrupted.
#include <gtest/gtest.h>

#include "net/unicode.h"
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "chat/registration.h"
#include "core/config.h"
#include "core/settings.h"
#include "net/charset.h"
#include "net/resolver.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::latin1;
using test::TempDir;

struct Conf {
    TempDir dir;
    ManualClock clock{1700000000};
    std::string path = dir.file("tarvo.conf");
    std::unique_ptr<Server> srv;
    std::vector<std::string> log;
    explicit Conf(std::string_view bytes) {
        dir.write("tarvo.conf", bytes);
        srv = std::make_unique<Server>(clock, std::make_unique<TableResolver>(), path);
        srv->activity_sink = [this](std::string_view line) { log.emplace_back(line.substr(26)); };
    }
    std::string bytes() const { return dir.read("tarvo.conf"); }
};

TEST(ConfigEncoding, WholeFileDecidesTheEncoding) {
    struct Case {
        std::string bytes;
        ConfigEncoding encoding;
    } cases[] = {
        {"*servidor Ol\xC3\xA1, bem-vindo \xC3\xA0 a\xC3\xA7\xC3\xA3o\n", ConfigEncoding::utf8},
        {"*servidor Ol\xE1, bem-vindo \xE0 a\xE7\xE3o\n", ConfigEncoding::latin1},
        {"*servidor only ascii\n", ConfigEncoding::latin1},
        {"*a \xE2\x82\xAC\n", ConfigEncoding::utf8},                      // the euro sign
        {"*a \xC3\xA1\n*b \xE9\n", ConfigEncoding::latin1},                // one Latin-1 byte anywhere
        {"*a \xC3\xA1\n*b \xC3", ConfigEncoding::latin1},                  // a sequence cut at the end
        {"*a \xC0\xAF\n", ConfigEncoding::latin1},                         // overlong
        {"*a \xED\xA0\x80\n", ConfigEncoding::latin1},                     // a UTF-16 surrogate
        {"", ConfigEncoding::latin1},
    };
    for (const auto& c : cases) EXPECT_EQ(config_encoding_of(c.bytes), c.encoding) << test::printable(c.bytes);
}

TEST(ConfigEncoding, Utf8FileKeepsItsCharactersBeyondLatin1) {
    Conf f("*servidor Ol\xC3\xA1, bem-vindo \xC3\xA0 a\xC3\xA7\xC3\xA3o\n*titulo 5 \xE2\x82\xAC e \xE2\x98\x83\n");
    EXPECT_EQ(config_get(*f.srv, "*servidor"), latin1("Olá, bem-vindo à ação"));
    // Kept whole for UTF-8 readers; Latin-1 readers get plain forms and names.
    EXPECT_EQ(render_utf8(*config_get(f.path, "*titulo")), "5 \xE2\x82\xAC e \xE2\x98\x83");
    EXPECT_EQ(render_latin1(*config_get(f.path, "*titulo")), "5 EUR e :boneco de neve:");
    settings_load(*f.srv);
    EXPECT_EQ(f.srv->settings.server_text, latin1("Olá, bem-vindo à ação"));
    // Said once per load, with the count of characters beyond Latin-1.
    EXPECT_EQ(f.log, (std::vector<std::string>{f.path + " read as UTF-8; 2 characters outside ISO-8859-1 reach Latin-1 "
                                                        "readers in a plain form, by name or as '?'\n"}));
    settings_load(*f.srv);
    EXPECT_EQ(f.log.size(), 2u);

    // A Latin-1 file is read exactly as before, and silently.
    Conf l("*servidor Ol\xE1\n");
    settings_load(*l.srv);
    EXPECT_EQ(l.srv->settings.server_text, latin1("Olá"));
    EXPECT_TRUE(l.log.empty());
}

// The server's own rewrites write in the encoding the file had; the lines
// they do not change stay byte for byte.
TEST(ConfigEncoding, RewritesKeepTheEncodingOfTheFile) {
    const std::string utf8_rest = "# coment\xC3\xA1rio\n*servidor Ol\xC3\xA1\n";
    const std::string latin1_rest = "# coment\xE1rio\n*servidor Ol\xE1\n";
    struct Case {
        std::string before, after;
    } cases[] = {
        {utf8_rest + "*titulo x\n", utf8_rest + "*titulo Aten\xC3\xA7\xC3\xA3o\n"},
        {latin1_rest + "*titulo x\n", latin1_rest + "*titulo Aten\xE7\xE3o\n"},
    };
    for (const auto& c : cases) {
        for (bool through_server : {true, false}) {
            Conf f(c.before);
            const std::string title = latin1("Atenção");
            EXPECT_TRUE(through_server ? config_set(*f.srv, "*titulo", title) : config_set(f.path, "*titulo", title));
            EXPECT_EQ(f.bytes(), c.after) << through_server;
            EXPECT_EQ(config_get(*f.srv, "*titulo"), title);
            EXPECT_EQ(config_get(*f.srv, "*servidor"), latin1("Olá"));
        }
    }
    // A record written by the purge under a new key is written as UTF-8 too.
    Conf f("*servidor Ol\xC3\xA1\nOLD Jo\xC3\xA3o - dig 14/11/2023\n");
    purge_registrations(*f.srv, 30);
    EXPECT_TRUE(is_utf8_text(f.bytes())) << test::printable(f.bytes());
    EXPECT_NE(f.bytes().find(" Jo\xC3\xA3o - dig 14/11/2023\n"), std::string::npos) << test::printable(f.bytes());
}

// Every line a rewrite does not change is copied as it is: a 255-byte
// comment, a 400-byte "*origem", control bytes, CR LF, a registration with
// a long tail; a set, a delete and the purge change only their own lines.
TEST(ConfigLongLines, RewritesCopyUnchangedLinesByteForByte) {
    const std::string origins = "https://a.example.org " + std::string(270, 'o');  // 292 characters
    const std::string comment = "#" + std::string(254, 'c');
    const std::string lines = comment + "\n*origem " + origins + "\n*t a\tb\r\n*servidor " + std::string(250, 's') +
                              "\nana Ana - dig 14/11/2023 " + std::string(220, 'x') + "\n*fim 1";
    Conf f(lines + "\n");
    ASSERT_TRUE(config_set(*f.srv, "*x", "1"));
    EXPECT_EQ(f.bytes(), lines + "\n*x 1\n");
    ASSERT_TRUE(config_delete(*f.srv, "*x"));
    EXPECT_EQ(f.bytes(), lines + "\n");
    purge_registrations(*f.srv, 30);
    EXPECT_EQ(f.bytes(), lines + "\n");
    ASSERT_TRUE(config_set(f.path, "*y", "2"));
    EXPECT_EQ(f.bytes(), lines + "\n*y 2\n");

    // "*origem" is read whole; the other keys are read cut, as before.
    settings_load(*f.srv);
    EXPECT_EQ(f.srv->settings.ws_origins, origins);
    EXPECT_EQ(config_get(*f.srv, "*servidor"), std::string(185, 's'));
    // The cut lines are told once per load; a comment and "*origem" (within
    // its 300 characters) are not cut lines.
    EXPECT_EQ(f.log, (std::vector<std::string>{
                         "line 4 of " + f.path + " (*servidor) is longer than 195 bytes: only its beginning is read\n",
                         "line 5 of " + f.path + " (ana) is longer than 195 bytes: only its beginning is read\n"}));
    f.log.clear();
    f.dir.write("tarvo.conf", "*origem " + std::string(301, 'o') + "\n");
    settings_load(*f.srv);
    EXPECT_EQ(f.srv->settings.ws_origins, std::string(300, 'o'));
    EXPECT_EQ(f.log.size(), 1u);
}

std::vector<std::string> names_in(const TempDir& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Only the server's own leftovers go: regular files of ours named like its
// temporary files. A link of that name (even to one of ours), a directory,
// another user's file and names of another pattern stay; a link's target
// is never touched.
TEST(ConfigStaleTemps, RemovedAtStartAndBeforeEachRewrite) {
    Conf f("*a 1\n");
    const auto make = [&](const std::string& name) { f.dir.write(name, "*senha digest\n"); };
    make("tarvo.conf~a1B2c3");
    make("tarvo.conf~ZZZZZZ");
    make("tarvo.conf~abc12");         // five characters
    make("tarvo.conf~abc-12");        // not a letter or digit
    make("tarvo.conf~abc1234");       // seven
    make("outro.conf~abc123");
    make("victim");
    ASSERT_EQ(::symlink(f.dir.file("victim").c_str(), f.dir.file("tarvo.conf~link01").c_str()), 0);
    ASSERT_EQ(::mkdir(f.dir.file("tarvo.conf~dir001").c_str(), 0700), 0);
    make("tarvo.conf~other1");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(f.dir.file("tarvo.conf~other1").c_str(), 65534, 65534), 0);
    }

    EXPECT_EQ(config_remove_stale_temps(f.path), root ? 2 : 3);
    std::vector<std::string> left = {"outro.conf~abc123", "tarvo.conf",        "tarvo.conf~abc-12",
                                     "tarvo.conf~abc1234", "tarvo.conf~abc12", "tarvo.conf~dir001",
                                     "tarvo.conf~link01",  "victim"};
    if (root) left.insert(left.begin() + 7, "tarvo.conf~other1");
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(f.dir), left);
    EXPECT_EQ(f.dir.read("victim"), "*senha digest\n");

    // Before a rewrite of the server: removed, and the activity log says how many.
    make("tarvo.conf~q9Q9q9");
    ASSERT_TRUE(config_set(*f.srv, "*a", "2"));
    EXPECT_EQ(names_in(f.dir), left);
    EXPECT_EQ(f.log, (std::vector<std::string>{"1 stale temporary files of " + f.path + " removed\n"}));
}

}  // namespace
}  // namespace tarvo
