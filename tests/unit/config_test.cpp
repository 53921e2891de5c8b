#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "chat/registration.h"
#include "core/config.h"
#include "net/resolver.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::TempDir;

std::time_t local_time(int year, int month, int day, int hour, int min, int sec) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Names in the directory that begin with `prefix`.
std::vector<std::string> names_beginning(const TempDir& dir, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        std::string name = e.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(name);
    }
    return out;
}

struct ConfFile {
    TempDir dir;
    std::string path = dir.file("tarvo.conf");
    explicit ConfFile(std::string_view bytes) { dir.write("tarvo.conf", bytes); }
    std::string bytes() const { return dir.read("tarvo.conf"); }
    // Any temporary file of a rewrite, whatever its unique suffix.
    bool temp_left() const { return !names_beginning(dir, "tarvo.conf~").empty(); }
};

// Sets the file's modification time, seconds and nanoseconds.
void set_mtime(const std::string& path, std::time_t sec, long nsec) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

timespec mtime_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// Rewrites the file in place (same inode), as an editor saving over it does.
void write_in_place(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(ConfigGet, LineRules) {
    const std::string long_value(297, 'v');
    struct Case {
        std::string file;
        std::string key;
        std::optional<std::string> value;
    } cases[] = {
        {"*maxusr 80\n*maxusr 20\n", "*maxusr", "80"},
        {"*priv\n", "*priv", ""},
        {"*priv   \n", "*priv", ""},
        {" *porta 23\n", "*porta", std::nullopt},
        {"*Porta 23\n", "*porta", std::nullopt},
        {"*portas 23\n", "*porta", std::nullopt},
        {"*porta   23  x \n", "*porta", "23  x "},
        {"*porta\t 23\n", "*porta", "23"},       // the tab is dropped
        {"*porta\t23\n", "*porta", std::nullopt},  // ... and the key becomes "*porta23"
        {"*a 1\r\n*b 2\r\n", "*b", "2"},
        {"*a 1\n*last 5", "*last", "5"},            // final line without a line feed
        {"*k " + long_value + "\n*z 1\n", "*k", std::string(192, 'v')},
        {"*k " + long_value + "\n*z 1\n", "*z", "1"},
        {"\n\n*k v\n", "", std::nullopt},
        {"", "*k", std::nullopt},
        {"*k caf\xE9 \xFF\n", "*k", "caf\xE9 \xFF"},
    };
    ManualClock clock(1700000000);
    for (const auto& c : cases) {
        ConfFile f(c.file);
        EXPECT_EQ(config_get(f.path, c.key), c.value) << c.file;
        // The server's index answers exactly what a scan of the file answers.
        Server srv(clock, std::make_unique<TableResolver>(), f.path);
        EXPECT_EQ(config_get(srv, c.key), c.value) << "index: " << c.file;
    }
}

TEST(ConfigGet, MissingFileAnswersNothing) {
    TempDir dir;
    EXPECT_EQ(config_get(dir.file("none.conf"), "*k"), std::nullopt);
    EXPECT_FALSE(config_set(dir.file("none.conf"), "*k", "v"));
    EXPECT_FALSE(config_delete(dir.file("none.conf"), "*k"));
    EXPECT_FALSE(dir.exists("none.conf"));
    EXPECT_FALSE(dir.exists("none.conf~"));
}

TEST(ConfigRewrite, SetAndDelete) {
    const std::string line300 = "*long " + std::string(294, 'x');
    struct Case {
        std::string before;
        bool set;  // else delete
        std::string key, value;
        std::string after;
    } cases[] = {
        {"*a 1\n*maxusr 80\n*b 2\n*maxusr 20\n", true, "*maxusr", "30", "*a 1\n*maxusr 30\n*b 2\n"},
        {"*a 1\n", true, "*new", "v w", "*a 1\n*new v w\n"},
        {"", true, "*new", "v", "*new v\n"},
        {"*a 1\n*b 2", true, "*c", "3", "*a 1\n*b 2\n*c 3\n"},
        {"*a 1\n*b 2", true, "*b", "3", "*a 1\n*b 3\n"},
        {"*a 1\n*b 2\n", true, "*a", "", "*a \n*b 2\n"},
        {" *a 1\n*A 1\n", true, "*a", "2", " *a 1\n*A 1\n*a 2\n"},
        {"*a 1\n*b 2\n*b 3\n*c", false, "*b", "", "*a 1\n*c\n"},
        {"*a 1\n*b 2", false, "*x", "", "*a 1\n*b 2\n"},
        {"*a 1\n*b 2", false, "*b", "", "*a 1\n"},
        // A rewrite copies every line it does not change byte for byte:
        // control bytes and long lines stay as they are.
        {"*t a\tb\r\n" + line300 + "\n", false, "*x", "", "*t a\tb\r\n" + line300 + "\n"},
        {"*t a\tb\r\n" + line300 + "\n", true, "*x", "1", "*t a\tb\r\n" + line300 + "\n*x 1\n"},
        // A line feed in a value never splits it into a second key.
        {"*a 1\n", true, "*titulo", "oi\n*semlimite\r", "*a 1\n*titulo oi*semlimite\n"},
    };
    for (const auto& c : cases) {
        ConfFile f(c.before);
        EXPECT_TRUE(c.set ? config_set(f.path, c.key, c.value) : config_delete(f.path, c.key)) << c.before;
        EXPECT_EQ(f.bytes(), c.after) << c.before;
        EXPECT_FALSE(f.temp_left());
    }
}

TEST(ConfigRewrite, SetWord) {
    struct Case {
        std::string line;
        int n;
        std::string text;
        bool answer;
        std::string after;
    } cases[] = {
        {"*k a b c", 1, "X", true, "*k a X c\n"},
        {"*k a", 2, "X", true, "*k a  X \n"},
        {"*k a b", 0, "Z", true, "*k Z b\n"},
        {"*k a   b c", 1, "X", true, "*k a X c\n"},
        {"*k a b c d", 1, "X", true, "*k a X c d\n"},
        {"*k", 0, "X", false, "*k"},
        {"*other a", 0, "X", false, "*other a"},
    };
    for (const auto& c : cases) {
        ConfFile f(c.line);
        EXPECT_EQ(config_set_word(f.path, "*k", c.n, c.text), c.answer) << c.line;
        EXPECT_EQ(f.bytes(), c.after) << c.line;
    }
    // The new value is cut at 231 bytes.
    ConfFile f("*k a b\n");
    EXPECT_TRUE(config_set_word(f.path, "*k", 1, std::string(300, 'y')));
    EXPECT_EQ(f.bytes(), "*k a " + std::string(229, 'y') + "\n");
}

TEST(ConfigRewrite, SkipWord) {
    struct Case {
        std::string text, rest;
    } cases[] = {{"a b", "b"}, {"abc   def ghi", "def ghi"}, {"abc", ""}, {"", ""}, {"  abc", "abc"}, {"a  ", ""}};
    for (const auto& c : cases) EXPECT_EQ(skip_word(c.text), c.rest) << c.text;
}

TEST(ConfigRewrite, KeepsPermissions) {
    ConfFile f("*a 1\n");
    ASSERT_EQ(::chmod(f.path.c_str(), 0600), 0);
    ASSERT_TRUE(config_set(f.path, "*a", "2"));
    struct stat st {};
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A write that fails part-way (here: the file-size limit) must leave the old
// file byte for byte and no temporary file.
TEST(ConfigRewrite, FailedWriteKeepsTheOldFile) {
    const std::string original = "*maxusr 80\n*titulo Bem-vindo\nkaru carro - senha 01/01/2020\n";
    ConfFile f(original);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = original.size();
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
        bool written = config_set(f.path, "*servidor", std::string(150, 's'));
        ::_exit(written ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "config_set must answer false";
    EXPECT_EQ(f.bytes(), original);
    EXPECT_FALSE(f.temp_left());
}

// A stray entry named like the old fixed temporary file (a link to another
// file, a dangling link, a directory, a plain file) is never written
// through and never blocks a rewrite; the file stays a regular file.
TEST(ConfigRewrite, StrayTemporaryNameIsNeitherFollowedNorInTheWay) {
    enum class Stray { link_to_victim, dangling_link, directory, plain_file };
    ManualClock clock(1700000000);
    for (Stray stray : {Stray::link_to_victim, Stray::dangling_link, Stray::directory, Stray::plain_file}) {
        for (bool through_server : {false, true}) {
            ConfFile f("*a 1\n*b 2\n");
            f.dir.write("victim", "do not touch\n");
            const std::string temp = f.path + "~";
            switch (stray) {
                case Stray::link_to_victim: ASSERT_EQ(::symlink(f.dir.file("victim").c_str(), temp.c_str()), 0); break;
                case Stray::dangling_link: ASSERT_EQ(::symlink(f.dir.file("nowhere").c_str(), temp.c_str()), 0); break;
                case Stray::directory: ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0); break;
                case Stray::plain_file: f.dir.write("tarvo.conf~", "old leftover\n"); break;
            }
            Server srv(clock, std::make_unique<TableResolver>(), f.path);
            const int k = static_cast<int>(stray);
            for (int round = 0; round < 2; ++round) {  // a second rewrite is not blocked either
                const std::string value = "x" + std::to_string(round);
                EXPECT_TRUE(through_server ? config_set(srv, "*a", value) : config_set(f.path, "*a", value)) << k;
            }
            EXPECT_EQ(f.bytes(), "*a x1\n*b 2\n") << k;
            EXPECT_EQ(f.dir.read("victim"), "do not touch\n") << k;
            EXPECT_FALSE(f.dir.exists("nowhere")) << k;
            struct stat st {};
            ASSERT_EQ(::lstat(f.path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << k;
            ASSERT_EQ(::lstat(temp.c_str(), &st), 0) << k;
            if (stray == Stray::directory) EXPECT_TRUE(S_ISDIR(st.st_mode)) << k;
            else if (stray == Stray::plain_file) EXPECT_EQ(f.dir.read("tarvo.conf~"), "old leftover\n") << k;
            else EXPECT_TRUE(S_ISLNK(st.st_mode)) << k;
            // Nothing but the stray entry is left behind.
            EXPECT_EQ(names_beginning(f.dir, "tarvo.conf~"), std::vector<std::string>{"tarvo.conf~"}) << k;
        }
    }
}

// A rewrite that cannot even create its temporary file (here: the name would
// exceed the file system's limit) says so, and changes nothing.
TEST(ConfigRewrite, FailedRewriteIsReported) {
    TempDir dir;
    const std::string name(250, 'c');  // the file fits, name + "~XXXXXX" does not
    dir.write(name, "*a 1\n");
    const std::string path = dir.file(name);
    ManualClock clock(1700000000);
    Server srv(clock, std::make_unique<TableResolver>(), path);
    for (bool through_server : {false, true}) {
        testing::internal::CaptureStderr();
        const bool written = through_server ? config_set(srv, "*a", "2") : config_set(path, "*a", "2");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(written);
        EXPECT_NE(err.find("Erro ao regravar o arquivo de configuracao " + path), std::string::npos) << err;
        EXPECT_EQ(dir.read(name), "*a 1\n");
        EXPECT_EQ(config_get(srv, "*a"), "1");
    }
}

struct IndexedFile {
    TempDir dir;
    ManualClock clock{1700000000};
    std::string path = dir.file("tarvo.conf");
    Server srv{clock, std::make_unique<TableResolver>(), path};
    // Written with a modification time an hour back, as a file not touched
    // while the server runs.
    explicit IndexedFile(std::string_view bytes) {
        dir.write("tarvo.conf", bytes);
        set_mtime(path, std::time(nullptr) - 3600, 0);
    }
    std::uint64_t reads() const { return srv.config_index.reads; }
};

TEST(ConfigIndex, ManyLookupsReadTheFileOnce) {
    std::string conf = "*maxusr 80\n*maxusr 20\n *porta 23\n*Porta 9\n*priv\n";
    for (int i = 0; i < 5000; ++i) conf += "k" + std::to_string(i) + " Nick" + std::to_string(i) + " - dig 01/01/2020\n";
    IndexedFile f(conf);
    for (int round = 0; round < 200; ++round) {
        EXPECT_EQ(config_get(f.srv, "*maxusr"), "80");
        EXPECT_EQ(config_get(f.srv, "*porta"), std::nullopt);
        EXPECT_EQ(config_get(f.srv, "*Porta"), "9");
        EXPECT_EQ(config_get(f.srv, "*priv"), "");
        EXPECT_EQ(config_get(f.srv, "k4999"), "Nick4999 - dig 01/01/2020");
        EXPECT_EQ(config_get(f.srv, "k5000"), std::nullopt);
        EXPECT_EQ(config_get(f.srv, ""), std::nullopt);
    }
    EXPECT_EQ(f.reads(), 1u);
}

// Every way a hand edit can show up between two lookups is seen by the
// second one, including an edit of the same size that keeps the very same
// modification time (an edit within the file system's clock tick).
TEST(ConfigIndex, HandEditBetweenLookupsIsSeen) {
    enum class Edit { other_size, same_size_new_mtime, same_size_same_fresh_mtime, replaced_by_rename };
    for (Edit edit : {Edit::other_size, Edit::same_size_new_mtime, Edit::same_size_same_fresh_mtime,
                      Edit::replaced_by_rename}) {
        const int k = static_cast<int>(edit);
        IndexedFile f("*titulo Antes\n*maxusr 80\n");
        if (edit == Edit::same_size_same_fresh_mtime) set_mtime(f.path, std::time(nullptr), 123456789);
        EXPECT_EQ(config_get(f.srv, "*titulo"), "Antes") << k;
        const timespec before = mtime_of(f.path);
        switch (edit) {
            case Edit::other_size:
                write_in_place(f.path, "*titulo Depois\n*maxusr 80\n");
                set_mtime(f.path, before.tv_sec + 1, 0);
                break;
            case Edit::same_size_new_mtime:
                write_in_place(f.path, "*titulo Apres\n*maxusr 80\n");
                set_mtime(f.path, before.tv_sec, before.tv_nsec + 1);
                break;
            case Edit::same_size_same_fresh_mtime:
                write_in_place(f.path, "*titulo Apres\n*maxusr 80\n");
                set_mtime(f.path, before.tv_sec, before.tv_nsec);
                break;
            case Edit::replaced_by_rename:
                f.dir.write("new", "*titulo Apres\n*maxusr 80\n");
                set_mtime(f.dir.file("new"), before.tv_sec, before.tv_nsec);
                ASSERT_EQ(std::rename(f.dir.file("new").c_str(), f.path.c_str()), 0);
                break;
        }
        EXPECT_EQ(config_get(f.srv, "*titulo"), edit == Edit::other_size ? "Depois" : "Apres") << k;
        EXPECT_EQ(config_get(f.srv, "*maxusr"), "80") << k;
    }
}

TEST(ConfigIndex, OwnRewritesAreSeenAtOnce) {
    IndexedFile f("*titulo Antes\n*maxusr 80\nana Ana - dig 01/01/2000\n*k a b c\n");
    EXPECT_EQ(config_get(f.srv, "*titulo"), "Antes");
    ASSERT_TRUE(config_set(f.srv, "*titulo", "Depois"));
    EXPECT_EQ(config_get(f.srv, "*titulo"), "Depois");
    ASSERT_TRUE(config_set(f.srv, "*novo", std::string(300, 'n')));
    EXPECT_EQ(config_get(f.srv, "*novo"), std::string(189, 'n'));  // cut like a read of the file cuts it
    ASSERT_TRUE(config_delete(f.srv, "*maxusr"));
    EXPECT_EQ(config_get(f.srv, "*maxusr"), std::nullopt);
    ASSERT_TRUE(config_set_word(f.srv, "*k", 1, "X"));
    EXPECT_EQ(config_get(f.srv, "*k"), "a X c");
    purge_registrations(f.srv, 30);
    EXPECT_EQ(config_get(f.srv, "ana"), std::nullopt);
    // The purge copies the long line whole: only what is read of it is cut.
    EXPECT_EQ(f.dir.read("tarvo.conf"), "*titulo Depois\n*k a X c\n*novo " + std::string(300, 'n') + "\n");
    // The file written by the server is what the index holds: a hand edit
    // after it is still seen.
    write_in_place(f.path, "*titulo Outro\n");
    EXPECT_EQ(config_get(f.srv, "*titulo"), "Outro");
}

TEST(ConfigIndex, MissingOrUnreadableFileAnswersNothing) {
    IndexedFile f("*a 1\n");
    EXPECT_EQ(config_get(f.srv, "*a"), "1");
    ASSERT_EQ(::unlink(f.path.c_str()), 0);
    EXPECT_EQ(config_get(f.srv, "*a"), std::nullopt);
    EXPECT_FALSE(config_set(f.srv, "*a", "2"));
    EXPECT_FALSE(f.dir.exists("tarvo.conf"));
    ASSERT_EQ(::mkdir(f.path.c_str(), 0700), 0);  // opens, but cannot be read
    EXPECT_EQ(config_get(f.srv, "*a"), std::nullopt);
    ASSERT_EQ(::rmdir(f.path.c_str()), 0);
    f.dir.write("tarvo.conf", "*a 3\n");
    EXPECT_EQ(config_get(f.srv, "*a"), "3");
}

TEST(ConfigIndex, PinServesOneViewUntilItEnds) {
    IndexedFile f("*a 1\n");
    {
        const ConfigPin pin(config_index_of(f.srv));
        write_in_place(f.path, "*a 22\n");
        EXPECT_EQ(config_get(f.srv, "*a"), "1");
        // A rewrite always starts from the file itself, so the edit is not
        // lost, and its result is what the pinned view serves from then on.
        ASSERT_TRUE(config_set(f.srv, "*b", "2"));
        EXPECT_EQ(f.dir.read("tarvo.conf"), "*a 22\n*b 2\n");
        EXPECT_EQ(config_get(f.srv, "*a"), "22");
        EXPECT_EQ(config_get(f.srv, "*b"), "2");
    }
    write_in_place(f.path, "*a 333\n");
    EXPECT_EQ(config_get(f.srv, "*a"), "333");
}

TEST(ConfigDates, DayNumber) {
    struct Case {
        std::string date;
        long day;
    } cases[] = {
        {"01/01/1900", 693596}, {"1/1/1900", 693596},   {"01/01/2000", 730120}, {"05/03/2007", 732740},
        {"5-3-2007", 732740},   {"5.3.2007", 732740},   {"14/11/2023", 738838}, {"31/12/9999", 3652059},
        {"31/02/2007", 732738}, // no month-length check: the day of 3 March
        {"1/1/1899", 0},        {"0/1/2000", 0},        {"32/1/2000", 0},       {"1/0/2000", 0},
        {"1/13/2000", 0},       {"1/1/10000", 0},       {"", 0},                {"x", 0},
        {"1/1", 0},             {"-1/1/2000", 0},       {"01/01/2000 x", 730120},
    };
    for (const auto& c : cases) EXPECT_EQ(day_number(c.date), c.day) << c.date;
    // Leap years: divisible by 4 and not by 100, or by 400.
    EXPECT_EQ(day_number("01/03/2000") - day_number("28/02/2000"), 2);
    EXPECT_EQ(day_number("01/03/2004") - day_number("28/02/2004"), 2);
    EXPECT_EQ(day_number("01/03/1900") - day_number("28/02/1900"), 1);
    EXPECT_EQ(day_number("01/03/2007") - day_number("28/02/2007"), 1);
}

TEST(ConfigDates, LocalTexts) {
    const std::time_t t = local_time(2007, 3, 5, 8, 9, 7);
    EXPECT_EQ(today_text(t), "05/03/2007");
    EXPECT_EQ(now_text(t), "05/03/2007 - 08:09:07");
    EXPECT_EQ(today_text(local_time(2023, 11, 14, 23, 59, 59)), "14/11/2023");
}

TEST(ConfigRegistrations, RecognisesRecordLines) {
    struct Case {
        std::string line;
        bool record;
    } cases[] = {
        {"karu carro - dig 01/01/2020", true}, {"kaRu caro", true},   {"1ana x", true},  {"a", true},
        {"abcdefghijkl x", true},              {"abcdefghijklm x", false}, {"ab1 x", false},
        {"*maxusr 80", false},                 {" karu carro", false}, {"", false},     {"ka.ru x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_registration_line(c.line), c.record) << c.line;
}

struct ServerFixture {
    TempDir dir;
    ManualClock clock;
    Server srv;
    explicit ServerFixture(std::string_view conf, std::time_t now = local_time(2023, 11, 14, 12, 0, 0))
        : clock(now), srv(clock, std::make_unique<TableResolver>(), dir.file("tarvo.conf")) {
        dir.write("tarvo.conf", conf);
    }
    std::string bytes() const { return dir.read("tarvo.conf"); }
};

TEST(ConfigRegistrations, PurgeDropsStaleRecordsAndRekeys) {
    // Today is 14/11/2023.
    const std::string before =
        "*regdias 30\n"
        "ana Ana 1AB dig 14/10/2023\n"     // 31 days: dropped
        "bia Bia - dig 15/10/2023\n"       // 30 days: stays
        "lia Lia - dig \n"                 // permanent
        "rui Rui - dig x\n"                // not a date
        "OLD Carro 2 dig 14/11/2023\n"     // key recomputed
        "*outro 1\n"
        "eva Eva - dig 01/01/2000";        // no line feed: still a record
    const std::string after30 =
        "*regdias 30\n"
        "bia Bia - dig 15/10/2023\n"
        "lia Lia - dig \n"
        "rui Rui - dig x\n"
        "karu Carro 2 dig 14/11/2023\n"
        "*outro 1\n";
    const std::string after0 =
        "*regdias 30\n"
        "ana Ana 1AB dig 14/10/2023\n"
        "bia Bia - dig 15/10/2023\n"
        "lia Lia - dig \n"
        "rui Rui - dig x\n"
        "karu Carro 2 dig 14/11/2023\n"
        "*outro 1\n"
        "eva Eva - dig 01/01/2000\n";
    struct Case {
        int days;
        std::string after;
    } cases[] = {{30, after30}, {0, after0}, {-5, after0}};
    for (const auto& c : cases) {
        ServerFixture f(before);
        purge_registrations(f.srv, c.days);
        EXPECT_EQ(f.bytes(), c.after) << c.days;
        EXPECT_FALSE(f.dir.exists("tarvo.conf~"));
    }
}

TEST(ConfigRegistrations, PurgeKeepsUnterminatedLastLine) {
    ServerFixture f("ana Ana - dig 14/11/2023\n*fim 1");
    purge_registrations(f.srv, 30);
    EXPECT_EQ(f.bytes(), "ana Ana - dig 14/11/2023\n*fim 1\n");
}

std::string numbered_records(int count, std::string_view nick_prefix) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "k" + std::to_string(i) + " " + std::string(nick_prefix) + std::to_string(i) + "\n";
    return out;
}

TEST(ConfigLuckyNames, DrawnOnlyInUnlimitedMode) {
    ServerFixture f(numbered_records(30, "ana"));
    f.srv.lucky_names = {"old"};
    draw_lucky_names(f.srv);
    EXPECT_TRUE(f.srv.lucky_names.empty());
}

TEST(ConfigLuckyNames, OneNamePerTwelveCandidates) {
    struct Case {
        std::string conf;
        std::size_t names;
    } cases[] = {
        {"", 0},
        {numbered_records(12, "ana"), 1},
        {numbered_records(13, "ana"), 2},
        {numbered_records(24, "ana"), 2},
        {numbered_records(25, "ana"), 3},
        // The final line without a line feed is not a candidate.
        {numbered_records(12, "ana") + "k99 ana99", 1},
        // Lines of one character count only when they are a nickname key.
        {numbered_records(12, "ana") + "*\n" + "b\n", 2},
        {numbered_records(12, "ana") + "*\n" + ".\n", 1},
        {numbered_records(1300, "ana"), 100},
    };
    for (const auto& c : cases) {
        ServerFixture f(c.conf);
        f.srv.settings.unlimited_mode = true;
        draw_lucky_names(f.srv);
        // Two draws are always distinct; with more, an equal index may repeat.
        if (c.names <= 2) EXPECT_EQ(f.srv.lucky_names.size(), c.names) << c.conf.size();
        else EXPECT_LE(f.srv.lucky_names.size(), c.names) << c.conf.size();
        EXPECT_GE(f.srv.lucky_names.size(), c.names > 0 ? 1u : 0u);
    }
}

TEST(ConfigLuckyNames, NamesAreSkeletonsOfTheSecondWord) {
    std::string conf;
    for (int i = 0; i < 24; ++i) conf += "k" + std::to_string(i) + (i % 2 ? " Carro 1 x\n" : " Aaaaaaaaaaaaaa\n");
    ServerFixture f(conf);
    f.srv.settings.unlimited_mode = true;
    draw_lucky_names(f.srv);
    ASSERT_EQ(f.srv.lucky_names.size(), 2u);
    for (const auto& name : f.srv.lucky_names)
        EXPECT_TRUE(name == "karu" || name == "aaaaaaaaaaaa") << name;  // cut to 12

    // Different seeds reach different lines: the draw covers the file.
    std::set<std::string> seen;
    for (unsigned seed = 1; seed < 40; ++seed) {
        ServerFixture g(numbered_records(24, "nome"));
        g.srv.settings.unlimited_mode = true;
        g.srv.rng.seed(seed);
        draw_lucky_names(g.srv);
        for (const auto& name : g.srv.lucky_names) seen.insert(name);
    }
    EXPECT_GT(seen.size(), 10u);
}

}  // namespace
}  // namespace tarvo
