// A chat that remembers, in-process: a dropped WebSocket page back at its
// seat with exactly what it missed; the rooms' last lines on entry and by
// query, per transport; searches with and without accents, from memory and
// from the disk; retention, a restart and a database that cannot be used.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "chat/delivery.h"
#include "chat/history.h"
#include "chat/history_store.h"
#include "chat/resume.h"
#include "chat/user_list.h"
#include "protocol/ws_client.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::frames;
using test::latin1;
using test::own_origin;
using test::TestClient;
using test::TestServer;
using test::text_frame;
using test::upgrade;

// All clients here connect from the one loopback address, so every server starts with per-machine
// limits high enough for several pages and terminals at once.
constexpr const char* kConf = "*maxhconec 10\n*maxconec 5\n";

// The text messages of a stretch of frames, as sent.
std::vector<std::string> payloads(std::string_view bytes) {
    // Only text frames are kept, in arrival order; frames of any other opcode are dropped, so
    // callers see just the JSON messages.
    std::vector<std::string> out;
    for (const auto& f : frames(bytes))
        if (f.op == kWsText) out.push_back(f.payload);
    return out;
}
std::string field(const std::string& json, const std::string& name) {
    // Matches "name": followed by either a quoted string, where a backslash escapes the next
    // character, or a run of digits. Escapes are kept as sent, not decoded.
    const std::regex re("\"" + name + "\":(\"((?:[^\"\\\\]|\\\\.)*)\"|[0-9]+)");
    std::smatch m;
    if (!std::regex_search(json, m, re)) return {};
    // Group 2 is the string without its quotes and group 1 the bare number:
    // field("{\"i\":12,\"t\":\" ana. uma\"}", "i") gives "12" and "t" gives " ana. uma". A missing
    // name gives "", which callers read as absent.
    return m[2].matched ? m[2].str() : m[1].str();
}
// The room lines among them ("t" of class n with a nickname), in order.
std::vector<std::string> said(const std::vector<std::string>& jsons) {
    std::vector<std::string> out;
    // Only class "n" lines starting with " ana." count, so notices and anything bia's own page
    // produced are left out.
    for (const auto& j : jsons)
        if (field(j, "c") == "n" && field(j, "t").starts_with(" ana.")) out.push_back(field(j, "t"));
    return out;
}

// A page at the nickname prompt, its greeting read.
std::unique_ptr<TestClient> page(TestServer& ts) {
    // Connects to the HTTP port, lets the server accept with one turn, then upgrades with the
    // server's own origin. The greeting is awaited only after two more turns and two simulated
    // seconds.
    auto c = std::make_unique<TestClient>(ts.http_port());
    ts.turn();
    c->send(upgrade(ts.http_port(), own_origin(ts)));
    EXPECT_EQ(c->take_until(ts, "\r\n\r\n", 5), test::kSwitching);
    ts.turn(2);
    ts.advance(2);
    c->take_until(ts, "Respeite as normas", 5);
    return c;
}

// On a missing nickname the failure is recorded without stopping the test, and the first user is
// returned so the caller can go on.
User& user_named(TestServer& ts, std::string_view nick) {
    for (User& u : ts.srv().users)
        if (u.nick == nick) return u;
    ADD_FAILURE() << "no user " << nick;
    return ts.srv().users.front();
}

// A page that entered the chat, with the resume token the server handed it on entry.
struct Seat {
    std::unique_ptr<TestClient> page;
    std::string token;
};

// "bia" enters from a page and is given its token.
Seat bia_enters(TestServer& ts) {
    // The clock moves three seconds before the nickname is sent; the other sends to a page in this
    // file are likewise preceded by an advance.
    Seat s{page(ts), {}};
    ts.advance(3);
    s.page->send(text_frame("bia"));
    // Frames are read up to the one carrying "segundos"; any frame with a "retomar" field supplies
    // the token, and the last such frame wins.
    for (const auto& j : payloads(s.page->take_until(ts, "\"segundos\"", 5)))
        if (!field(j, "retomar").empty()) s.token = field(j, "retomar");
    EXPECT_EQ(s.token.size(), 32u);
    // Thirty simulated seconds, a turn and a drain leave the page idle and its socket empty before
    // the test begins.
    ts.advance(30);
    ts.turn();
    s.page->take(20);
    return s;
}

// Builds {"retomar":"<token>","i":<last>}; last goes in unquoted, so it must be number text, e.g.
// token "abc" and last "7" give {"retomar":"abc","i":7}.
std::string ask_back(const std::string& token, const std::string& last) {
    return "{\"retomar\":\"" + token + "\",\"i\":" + last + "}";
}

// The id of the room line `text` among the frames.
std::string id_of(const std::vector<std::string>& jsons, std::string_view text) {
    // Gives the "i" of the first frame whose "t" equals text exactly; when none does, it reports
    // every frame and returns "0".
    for (const auto& j : jsons)
        if (field(j, "t") == text) return field(j, "i");
    std::string all;
    for (const auto& j : jsons) all += j + "\n";
    ADD_FAILURE() << "no frame for " << text << " in\n" << all;
    return "0";
}

// Members are built in declaration order: the server first, then ana's telnet login, then bia's
// page, since each later one needs the earlier. "*retomar 120" sets how long a dropped seat is
// held, which the expiry test passes with 121 seconds.
class Resume : public ::testing::Test {
  protected:
    TestServer ts{std::string(kConf) + "*retomar 120\n"};
    std::unique_ptr<TestClient> ana = test::telnet_login(ts, "ana");
    Seat bia = bia_enters(ts);
    std::string last;  // the id of the last line bia's page showed

    // Ana's "uma" sets the point every resume asks to continue from: the id of that line as bia's
    // page received it.
    void SetUp() override {
        ana->take(20);
        test::type_line(ts, *ana, "uma", "\r\n");
        last = id_of(payloads(bia.page->take_until(ts, " ana. uma", 5)), " ana. uma");
    }
    void ana_says(std::string_view line) { test::type_line(ts, *ana, line, std::string(line) + "\r\n"); }
    // Destroying the client closes its socket; three turns give the server time to see the close
    // and hold the session.
    void drop_bia() {
        bia.page.reset();
        ts.turn(3);
    }
};

// Two lines are said while bia is away; the first frame of the resume reports success with nothing
// lost, then exactly those two lines follow in order.
TEST_F(Resume, WithinTheTimeTheSeatComesBackWithWhatItMissedAndNobodyIsTold) {
    drop_bia();
    ASSERT_EQ(ts.srv().held_sessions.size(), 1u);
    ana_says("dois");
    ana_says("tres");
    auto back = page(ts);
    ts.advance(3);
    back->send(text_frame(ask_back(bia.token, last)));
    const auto got = payloads(back->take_until(ts, " ana. tres", 5));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "{\"retomada\":1,\"perdidas\":0}");
    EXPECT_EQ(said(got), (std::vector<std::string>{" ana. dois", " ana. tres"}));

    // Live again: the next line once, and the seat is bia's as before.
    ana_says("quatro");
    EXPECT_EQ(said(payloads(back->take_until(ts, " ana. quatro", 5))), std::vector<std::string>{" ana. quatro"});
    ts.turn(2);
    EXPECT_EQ(ts.srv().user_count(), 2u);
    EXPECT_TRUE(ts.srv().held_sessions.empty());
    // Nothing ana hears mentions bia: the drop and the return were never announced.
    const std::string heard = ana->take(50);
    EXPECT_EQ(heard.find("bia"), std::string::npos) << heard;
}

// Here bia's first page is never closed, so the server still counts it as connected. Resuming from
// a new page replays what was sent after "uma" and closes the old connection.
TEST_F(Resume, AGhostConnectionIsClosedAndWhatItWasSentAfterTheLastShownLineComesAgain) {
    // The server still holds bia's first connection: what went to it after
    // "um" never reached the page.
    ana_says("dois");
    auto back = page(ts);
    ts.advance(3);
    back->send(text_frame(ask_back(bia.token, last)));
    const auto got = payloads(back->take_until(ts, " ana. dois", 5));
    EXPECT_EQ(said(got), std::vector<std::string>{" ana. dois"});
    ts.turn(3);
    bia.page->take(20);
    EXPECT_TRUE(bia.page->closed());
    EXPECT_EQ(ts.srv().user_count(), 2u);
    EXPECT_EQ(ana->take(50).find("bia"), std::string::npos);
}

// Both pages ask with the same token; the second to ask keeps the seat, the first is closed, and
// only the second receives later lines.
TEST_F(Resume, TwoConnectionsWithOneTokenTheLaterKeepsTheSeat) {
    auto first = page(ts);
    auto second = page(ts);
    ts.advance(3);
    first->send(text_frame(ask_back(bia.token, last)));
    first->take_until(ts, "retomada", 5);
    second->send(text_frame(ask_back(bia.token, last)));
    EXPECT_EQ(payloads(second->take_until(ts, "retomada", 5)).front(), "{\"retomada\":1,\"perdidas\":0}");
    ts.turn(3);
    first->take(20);
    EXPECT_TRUE(first->closed());
    ana_says("dois");
    EXPECT_EQ(said(payloads(second->take_until(ts, " ana. dois", 5))), std::vector<std::string>{" ana. dois"});
    EXPECT_EQ(ts.srv().user_count(), 2u);
    EXPECT_EQ(ana->take(50).find("bia"), std::string::npos);
}

// At 121 seconds the 120-second hold has ended, so bia's leaving is announced, the token is
// answered with {"retomada":0}, and the same page can then enter by nickname as a new user.
TEST_F(Resume, AfterTheTimeTheUserHasLeftAndThePageEntersAsUsual) {
    drop_bia();
    ts.advance(121);
    ts.turn(2);
    EXPECT_NE(ana->take_until(ts, "Sai", 5).find(".bia  Sai da conversa"), std::string::npos);
    auto back = page(ts);
    ts.advance(3);
    back->send(text_frame(ask_back(bia.token, last)));
    EXPECT_EQ(payloads(back->take_until(ts, "retomada", 5)).back(), "{\"retomada\":0}");
    ts.advance(3);
    back->send(text_frame("bia"));
    EXPECT_NE(ana->take_until(ts, "Entra", 5).find(".bia  Entra na conversa"), std::string::npos);
}

TEST_F(Resume, AWrongTokenTakesNoSeat) {
    drop_bia();
    std::string other = bia.token;
    // Swapping the first character for 'b' if it is 'a', else 'a', makes a token that differs
    // whatever the original starts with.
    other[0] = other[0] == 'a' ? 'b' : 'a';
    const std::string asks[] = {
        ask_back(other, last),                             // another token
        ask_back(bia.token.substr(0, 31), last),           // too short
        ask_back(bia.token, last) + " ",                   // more after it
        "{\"retomar\":\"" + bia.token + "\",\"i\":-1}",    // no id
    };
    // Every malformed ask is refused, and none of them consumes the held session or makes bia's
    // name appear to ana.
    for (const std::string& ask : asks) {
        auto back = page(ts);
        ts.advance(3);
        back->send(text_frame(ask));
        EXPECT_EQ(payloads(back->take_until(ts, "retomada", 5)).back(), "{\"retomada\":0}") << ask;
    }
    EXPECT_EQ(ts.srv().held_sessions.size(), 1u);
    EXPECT_EQ(ana->take(50).find("bia"), std::string::npos);
}

TEST_F(Resume, ABacklogThatOverflowedSaysHowManyLinesWereLost) {
    drop_bia();
    User& a = user_named(ts, "ana");
    const int said_lines = static_cast<int>(kKeptFrames) + 44;
    // The lines go straight into the room, not through ana's socket; her echo of them is drained
    // afterwards.
    for (int i = 1; i <= said_lines; ++i) say_in_room(ts.srv(), a, "linha " + std::to_string(i));
    ts.turn(2);
    ana->take(50);
    auto back = page(ts);
    ts.advance(3);
    back->send(text_frame(ask_back(bia.token, last)));
    // The closing quote pins the wait to the end of the JSON string for the very last line.
    const auto got = payloads(back->take_until(ts, " ana. linha " + std::to_string(said_lines) + "\"", 40));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "{\"retomada\":1,\"perdidas\":44}");
    const auto lines = said(got);
    ASSERT_EQ(lines.size(), kKeptFrames);
    EXPECT_EQ(lines.front(), " ana. linha 45");
}

// The rooms' history, in memory and on disk.
struct Store {
    // Text the terminal greeting must contain for this kind of store.
    const char* name;
    // Extra configuration; empty means history is kept only in memory.
    const char* conf;
};
class History : public ::testing::TestWithParam<Store> {
  protected:
    // Flushes pending writes to disk; with no store, as in the in-memory run, it does nothing.
    void sync(TestServer& ts) {
        if (ts.srv().history.store) ts.srv().history.store->sync();
    }
};

// Splits at each CRLF; a trailing piece without one is dropped, so "a\r\nb" gives {"a"}.
std::vector<std::string> lines_of(std::string_view bytes) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string_view::npos) break;
        out.emplace_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

TEST_P(History, LinesShownOnEntryToAPageAndListedForEveryTransport) {
    TestServer ts(std::string(kConf) + "*historico 5\n" + GetParam().conf);
    auto ana = test::telnet_login(ts, "ana");
    ts.turn(2);
    for (int i = 1; i <= 7; ++i) test::type_line(ts, *ana, "linha " + std::to_string(i), "linha " + std::to_string(i));
    test::type_line(ts, *ana, "/ana segredo", "segredo");

    Seat bia{page(ts), {}};
    ts.advance(3);
    bia.page->send(text_frame("bia"));
    const auto entry = payloads(bia.page->take_until(ts, "Entra na conversa", 5));
    std::vector<std::string> shown;
    for (const auto& j : entry)
        if (field(j, "h") == "1") shown.push_back(field(j, "t"));
    EXPECT_EQ(shown, (std::vector<std::string>{" ana. linha 3", " ana. linha 4", " ana. linha 5", " ana. linha 6",
                                              " ana. linha 7"}));

    // A terminal is told the room keeps its lines, and lists them by query.
    auto carla = test::telnet_login(ts, "carla");
    const std::string greeting = carla->transcript();
    EXPECT_NE(greeting.find(latin1(GetParam().name)), std::string::npos) << greeting;
    ts.advance(3);
    carla->take(20);
    // The listing ends with a header and the five kept lines, so the last six lines are checked
    // and anything before them is ignored.
    const auto listed = lines_of(test::type_line(ts, *carla, "?ultimas", "linha 7\r\n"));
    ASSERT_GE(listed.size(), 6u);
    EXPECT_EQ(listed[listed.size() - 6], latin1("Últimas linhas da sala 0:"));
    // Each listed line is a bracketed day/month and hour:minute stamp, then the nickname and the
    // text.
    const std::regex dated(R"(\[\d\d/\d\d \d\d:\d\d\] ana\. linha [3-7])");
    for (std::size_t i = listed.size() - 5; i < listed.size(); ++i) EXPECT_TRUE(std::regex_match(listed[i], dated)) << listed[i];

    // The queries are on the help page where the others are.
    EXPECT_NE(test::type_line(ts, *carla, "?u", "?busca").find(latin1("?ultimas      as últimas mensagens da sala")),
              std::string::npos);

    // A page gets them as answers, with their ids and times.
    ts.advance(3);
    // Answers to a page's query carry h=2 and an id, unlike the h=1 lines shown on entry.
    bia.page->take(20);
    bia.page->send(text_frame("?ultimas"));
    std::vector<std::string> answered;
    for (const auto& j : payloads(bia.page->take_until(ts, "linha 7", 5)))
        if (field(j, "h") == "2" && !field(j, "i").empty()) answered.push_back(field(j, "t"));
    EXPECT_EQ(answered.size(), 5u);
}

TEST_P(History, SearchesFoldCaseAndAccents) {
    TestServer ts(std::string(kConf) + "*historico 50\n" + GetParam().conf);
    auto ana = test::telnet_login(ts, "ana");
    for (const char* line : {"uma ação rápida", "Fui a São Paulo ontem", "nada aqui", "AÇÃO de novo"})
        test::type_line(ts, *ana, latin1(line), latin1(line));
    // In the on-disk run the memory copy is emptied after syncing, so any hit must come from the
    // database.
    sync(ts);
    if (ts.srv().history.store) ts.srv().history.rooms[0].clear();  // the disk answers alone

    struct Case {
        const char* words;
        std::vector<std::string> found;
    };
    // Words fold case and accents and may come in any order; "rapid" finds "rápida" as a prefix,
    // and "paulista" finds nothing.
    const Case cases[] = {
        {"acao", {"uma ação rápida", "AÇÃO de novo"}},
        {"AÇÃO", {"uma ação rápida", "AÇÃO de novo"}},
        {"sao paulo", {"Fui a São Paulo ontem"}},
        {"paulo são", {"Fui a São Paulo ontem"}},
        {"rapid", {"uma ação rápida"}},
        {"paulista", {}},
    };
    for (const Case& c : cases) {
        ts.advance(3);
        ana->take(20);
        ana->send("?busca " + latin1(c.words) + "\r\n");
        // The wait ends at the last expected line, or at the no-match notice when nothing should
        // be found.
        const std::string end = c.found.empty() ? "> Nenhuma linha encontrada\r\n" : latin1(c.found.back()) + "\r\n";
        const auto got = lines_of(ana->take_until(ts, end, 5));
        std::vector<std::string> texts;
        for (const auto& l : got)
            if (const auto at = l.find("] ana. "); at != std::string::npos) texts.push_back(l.substr(at + 7));
        std::vector<std::string> want;
        for (const auto& f : c.found) want.push_back(latin1(f));
        EXPECT_EQ(texts, want) << c.words;
    }
}

// A parameter with empty conf is named InMemory, any other OnDisk.
INSTANTIATE_TEST_SUITE_P(InMemoryAndOnDisk, History,
                         ::testing::Values(Store{"até o servidor reiniciar", ""},
                                           Store{"ficam guardadas por 7 dias", "*historicodias 7\n"}),
                         [](const auto& info) { return info.param.conf[0] ? "OnDisk" : "InMemory"; });

TEST(HistoryOnDisk, OldLinesAreDeletedAndARestartKeepsLinesAndIdsIncreasing) {
    const std::string conf = std::string(kConf) + "*historico 50\n*historicodias 7\n";
    std::string db;
    std::uint64_t last_id = 0;
    {
        TestServer ts(conf);
        auto ana = test::telnet_login(ts, "ana");
        test::type_line(ts, *ana, "velha demais", "velha demais");
        // Eight days make "velha demais" older than the seven kept, so the hourly deletion that
        // follows removes it.
        ts.advance(8 * 86400);
        ts.turn(2);
        test::type_line(ts, *ana, "antes de reiniciar", "antes de reiniciar");
        last_id = ts.srv().last_message_id;
        ts.srv().history.store->sync();
        ts.advance(3601);  // the hourly deletion
        ts.turn(2);
        ts.srv().history.store.reset();  // closed: the WAL is folded into the file
        db = ts.dir().read("tarvo-historico.db");
        struct stat st{};
        ASSERT_EQ(stat(ts.dir().file("tarvo-historico.db").c_str(), &st), 0);
        // The database file is readable and writable by its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    TestServer ts(std::string(kConf) + "*historico 50\n");
    ts.dir().write("tarvo-historico.db", db);
    // The file is in place before the days setting is turned on and the next turn runs, so the
    // store works on the copied file.
    ts.srv().settings.history_days = 7;
    ts.turn();
    auto carla = test::telnet_login(ts, "carla");
    const std::string listed = test::type_line(ts, *carla, "?ultimas", "antes de reiniciar");
    EXPECT_EQ(listed.find("velha demais"), std::string::npos) << listed;
    test::type_line(ts, *carla, "depois", "depois");
    // Ids keep rising after the restart, going past the last one given before it.
    EXPECT_GT(ts.srv().last_message_id, last_id);
}

TEST(HistoryOnDisk, ADamagedOrLockedFileIsReportedAndTheChatGoesOn) {
    struct Case {
        const char* name;
        bool lock;
    };
    // One case is a file of 8192 'x' bytes; the other is a valid file held under an exclusive
    // transaction by a second connection.
    for (const Case c : {Case{"damaged", false}, Case{"locked", true}}) {
        TestServer ts(std::string(kConf) + "*historico 50\n");
        std::vector<std::string> log;
        ts.srv().activity_sink = [&](std::string_view line) { log.emplace_back(line); };
        sqlite3* holder = nullptr;
        if (c.lock) {
            ASSERT_EQ(sqlite3_open(ts.dir().file("tarvo-historico.db").c_str(), &holder), SQLITE_OK);
            // The transaction stays open, and keeps its lock, until holder is closed at the end of
            // the loop; sqlite3_close on a null handle does nothing, which covers the damaged
            // case.
            ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE x(a); BEGIN EXCLUSIVE; INSERT INTO x VALUES (1);", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
        } else {
            ts.dir().write("tarvo-historico.db", std::string(8192, 'x'));
        }
        ts.srv().settings.history_days = 7;
        ts.turn();
        // The store stays absent, the log reports it cannot be used, and chat and search still
        // work from memory.
        EXPECT_EQ(ts.srv().history.store, nullptr) << c.name;
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
            return l.find("cannot be used") != std::string::npos;
        })) << c.name;
        auto ana = test::telnet_login(ts, "ana");
        test::type_line(ts, *ana, "ainda aqui", "ainda aqui");
        EXPECT_NE(test::type_line(ts, *ana, "?busca ainda", "] ana. ainda aqui").find("ainda aqui"), std::string::npos)
            << c.name;
        sqlite3_close(holder);
    }
}

}  // namespace
}  // namespace tarvo
