/*
 * Checks how settings_load reads the config file into Settings, and how save_room,
 * store_room_title and set_entry_message write values back into it. Each case builds a Loaded,
 * which gives a Server a manual clock, a table resolver and a temporary tarvo.conf, writes the
 * case's text there and loads it. The test then reads srv.settings or the file's bytes. Cases
 * cover room lines, integer ranges and their defaults, options set by presence, text caps, rule
 * lines, a reload that resets removed keys, and defaults when the file cannot be read.
 */
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/settings.h"
#include "net/resolver.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::TempDir;

// Members are built in declaration order, so dir and clock exist before srv's constructor takes
// the clock and the config path. The path is handed over before the file is written; only the
// settings_load call reads it, and load false skips that call.
struct Loaded {
    TempDir dir;
    ManualClock clock;
    Server srv;
    explicit Loaded(std::string_view conf, bool load = true)
        : srv(clock, std::make_unique<TableResolver>(), dir.file("tarvo.conf")) {
        dir.write("tarvo.conf", conf);
        if (load) settings_load(srv);
    }
    const Settings& s() const { return srv.settings; }
    std::string bytes() const { return dir.read("tarvo.conf"); }
};

// Every field is dirtied first, so each check shows settings_init resetting it. Room 5 closes
// again, and only rooms 0 and 9 end with 0x01.
TEST(Settings, InitOpensOnlyRoomsZeroAndNine) {
    Settings s;
    s.max_users = 7;
    s.rules_text = "x";
    s.room_props[5] = 0x01;
    s.entry_message = "oi";
    settings_init(s);
    for (int r = 0; r < kRooms; ++r) EXPECT_EQ(s.room_props[r], (r == 0 || r == 9) ? 0x01 : 0x00) << r;
    EXPECT_EQ(s.max_users, 0);
    EXPECT_FALSE(s.rules_text.has_value());
    EXPECT_EQ(s.entry_message, "");
    EXPECT_FALSE(s.reload_requested);
}

TEST(Settings, RoomLines) {
    // Keys 0 to 9 are rooms 0 to 9, and upper-case A to Z are rooms 10 to 35. A letter, read
    // without case, sets the low nibble: a 0x01, d 0x02, p 0x04, s 0x08, f nothing. A following
    // digit goes to the high nibble, so 's7' gives 0x08 | 0x70 = 0x78 and '3' alone gives 0x30,
    // while 'a8', 'ad' and 'x9' keep no digit.
    struct Case {
        std::string line;
        int room;
        int props;
        std::string title;
        std::string saved;  // the value save_room writes back
    } cases[] = {
        {"*salaA A3 Sala de teste", 10, 0x31, "Sala de teste", "*salaA a3 Sala de teste"},
        {"*salaB 3 Sala", 11, 0x30, "Sala", "*salaB f3 Sala"},
        {"*salaC x9 Abc", 12, 0x00, "Abc", "*salaC f0 Abc"},
        {"*salaD a8 x", 13, 0x01, "x", "*salaD a0 x"},
        {"*salaE d", 14, 0x02, "", "*salaE d0"},
        {"*salaF P4 Praça", 15, 0x44, "Praça", "*salaF p4 Praça"},
        {"*salaG s7", 16, 0x78, "", "*salaG s7"},
        {"*salaH f1   Fechada  ", 17, 0x10, "Fechada  ", "*salaH f1 Fechada  "},
        {"*salaI", 18, 0x00, "", "*salaI f0"},
        {"*salaJ a " + std::string(40, 't'), 19, 0x01, std::string(30, 't'), "*salaJ a0 " + std::string(30, 't')},
        {"*salaZ ad Dois", 35, 0x01, "Dois", "*salaZ a0 Dois"},
        {"*sala1 a2Nome", 1, 0x21, "", "*sala1 a2"},
        {"*salak a Minúscula", 20, 0x00, "", "*salaK f0"},  // keys are upper-case room characters
        // Room 0 always open without properties; room 9 open or closed only.
        {"*sala0 f7 Entrada", 0, 0x01, "Entrada", "*sala0 a0 Entrada"},
        {"*sala9 p7", 9, 0x01, "", "*sala9 a0"},
        {"*sala9 f3", 9, 0x00, "", "*sala9 f0"},
        {"*outro 1", 9, 0x00, "", "*sala9 f0"},
    };
    // A title follows the spaces after the code, keeps its trailing spaces and is cut to 30
    // characters; text glued to the code, as in 'a2Nome', is no title. Saving writes a lower-case
    // letter and a digit, with 'f' when no flag is set.
    for (const auto& c : cases) {
        Loaded l(c.line + "\n");
        EXPECT_EQ(l.s().room_props[c.room], c.props) << c.line;
        EXPECT_EQ(l.s().room_title[c.room], c.title) << c.line;
        save_room(l.srv, c.room);
        EXPECT_EQ(config_get(l.srv, c.saved.substr(0, 6)).value_or("<none>"), c.saved.size() > 7 ? c.saved.substr(7) : "")
            << c.line;
    }
}

// save_room replaces only its own line in place and keeps the other lines. 0x08 | 0x40 saves as
// 's4', and an empty title leaves no trailing space. Rooms 36 and -1 lie outside 0 to 35 and leave
// the file as it was.
TEST(Settings, SaveRoomWritesTheWholeLine) {
    Loaded l("*salaA A3 Sala de teste\n*x 1\n");
    save_room(l.srv, 10);
    EXPECT_EQ(l.bytes(), "*salaA a3 Sala de teste\n*x 1\n");
    l.srv.settings.room_props[10] = 0x08 | 0x40;
    l.srv.settings.room_title[10].clear();
    save_room(l.srv, 10);
    EXPECT_EQ(l.bytes(), "*salaA s4\n*x 1\n");
    save_room(l.srv, 36);
    save_room(l.srv, -1);
    EXPECT_EQ(l.bytes(), "*salaA s4\n*x 1\n");
}

TEST(Settings, IntegerLimits) {
    struct Case {
        std::string line;
        int Settings::*field;
        int expected;
    } cases[] = {
        {"*maxusr 5", &Settings::max_users, 50},
        {"*maxusr 10", &Settings::max_users, 10},
        {"*maxusr 362", &Settings::max_users, 362},
        {"*maxusr 363", &Settings::max_users, 363},
        {"*maxusr 50000", &Settings::max_users, 50000},
        {"*maxusr 50001", &Settings::max_users, 50},
        {"*maxusr abc", &Settings::max_users, 50},
        {"*maxusr -20", &Settings::max_users, 50},
        {"*maxusr 99999999999999999999", &Settings::max_users, 50},
        {"*maxusr 80 usuarios", &Settings::max_users, 80},
        {"*maxusr", &Settings::max_users, 50},
        {"", &Settings::max_users, 50},
        {"*maxconec 0", &Settings::max_per_host, 2},
        {"*maxconec 10", &Settings::max_per_host, 10},
        {"*maxhconec 1", &Settings::max_http_per_host, 3},
        {"*maxhconec 20", &Settings::max_http_per_host, 20},
        {"*tmpapel abc", &Settings::nick_change_delay, 0},
        {"*tmpapel 60", &Settings::nick_change_delay, 60},
        {"*tmpapel 61", &Settings::nick_change_delay, 0},
        {"*regtempo 3600", &Settings::register_delay, 3600},
        {"*regtempo 29", &Settings::register_delay, 60},
        {"*regregtempo 30", &Settings::regmaint_delay, 30},
        {"*bloqtempo 3601", &Settings::debloq_delay, 60},
        {"*tmpalertas 24", &Settings::alert_interval_hours, 24},
        {"*tmpalertas 0", &Settings::alert_interval_hours, 1},
        {"*tmpsala 7x", &Settings::room_change_delay, 7},
        {"*tmpFlooder 1440", &Settings::flood_ban_minutes, 1440},
        {"*tmpflooder 20", &Settings::flood_ban_minutes, 10},  // the key is case-sensitive
        {"", &Settings::pause_ms, 100},
        {"*pausa 9", &Settings::pause_ms, 100},
        {"*pausa 0", &Settings::pause_ms, 0},  // the adaptive pause
        {"*pausa 00", &Settings::pause_ms, 0},
        {"*pausa x", &Settings::pause_ms, 100},
        {"*pausa 10", &Settings::pause_ms, 10},
        {"*pausa 55", &Settings::pause_ms, 55},
        {"*pausa 100", &Settings::pause_ms, 100},
        {"*pausa 101", &Settings::pause_ms, 100},
        {"*pausa -50", &Settings::pause_ms, 100},
        {"*pausa abc", &Settings::pause_ms, 100},
    };
    // A value outside its range falls back to the default instead of being clamped: for *maxusr,
    // 10 and 50000 are kept while 5 and 50001 give 50. Digits are read up to the first non-digit,
    // so '80 usuarios' gives 80. Keys match case-sensitively, and *pausa keeps 0 while 9 falls
    // back to 100.
    for (const auto& c : cases) {
        Loaded l(c.line + "\n");
        EXPECT_EQ(l.s().*c.field, c.expected) << c.line;
    }
    // setting_int applies the same rule with a range and a default chosen by the caller. 61 is
    // above 60 and gives 5, 20 lies in 10 to 362, and a missing key gives its default.
    Loaded l("*tmpregistro 61\n*maxusr 20\n");
    EXPECT_EQ(setting_int(l.srv, "*tmpregistro", 1, 60, 5), 5);
    EXPECT_EQ(setting_int(l.srv, "*maxusr", 10, 362, 50), 20);
    EXPECT_EQ(setting_int(l.srv, "*nada", 1, 60, 9), 9);
}

// An option is on when its key is present, whatever follows it, so '*aceitalocal 0' still turns
// accept_local on. The 'off' fixture holds an unrelated key, so each field's default shows as
// false.
TEST(Settings, OptionsArePresence) {
    struct Case {
        std::string line;
        bool Settings::*field;
    } cases[] = {
        {"*registro", &Settings::open_registration}, {"*aceitalocal 0", &Settings::accept_local},
        {"*avisaentrou", &Settings::announce_all},   {"*avisatitulo", &Settings::announce_titles},
        {"*comEfeitos", &Settings::effects_allowed}, {"*comalertas", &Settings::alerts_enabled},
        {"*priv", &Settings::private_site},          {"*semlimite", &Settings::unlimited_mode},
    };
    for (const auto& c : cases) {
        Loaded on(c.line + "\n");
        EXPECT_TRUE(on.s().*c.field) << c.line;
        Loaded off("*x\n");
        EXPECT_FALSE(off.s().*c.field) << c.line;
    }
}

TEST(Settings, UnlimitedModeForcesItsOptions) {
    // *semlimite comes after the other lines and still overrides them: *priv and *comalertas are
    // dropped, effects are forced on, and room 9 is opened although '*sala9 f' closes it.
    Loaded l("*priv\n*comalertas\n*sala9 f\n*semlimite\n");
    EXPECT_TRUE(l.s().unlimited_mode);
    EXPECT_FALSE(l.s().private_site);
    EXPECT_FALSE(l.s().alerts_enabled);
    EXPECT_TRUE(l.s().effects_allowed);
    EXPECT_EQ(l.s().room_props[9], 0x01);
    // The lucky names are drawn from the loaded file: 12 candidate lines.
    Loaded m("*semlimite\n*a 1\n*b 1\n*c 1\n*d 1\n*e 1\n*f 1\n*g 1\n*h 1\n*i 1\n*j 1\nana Carro\n");
    ASSERT_EQ(m.srv.lucky_names.size(), 1u);
}

// Texts are cut to fixed lengths: 120 characters for *servidor, 60 for *adm and 50 for *dominio. A
// short *titulo is kept whole.
TEST(Settings, Texts) {
    const std::string long_text(150, 'x');
    Loaded l("*titulo Bem-vindo ao tarvo\n*servidor " + long_text + "\n*adm " + long_text + "\n*dominio " + long_text +
             "\n");
    EXPECT_EQ(l.s().entry_message, "Bem-vindo ao tarvo");
    EXPECT_EQ(l.s().server_text, std::string(120, 'x'));
    EXPECT_EQ(l.s().admin_text, std::string(60, 'x'));
    EXPECT_EQ(l.s().site_domain, std::string(50, 'x'));
}

TEST(Settings, Rules) {
    struct Case {
        std::string conf;
        std::optional<std::string> rules;
    } cases[] = {
        {"*normasA Seja gentil\n*normasC Sem spam\n", "Seja gentil"},
        {"*normasA Um\n*normasB Dois\n*normasC Três\n", "Um\nDois\nTrês"},
        {"*normasB Dois\n", std::nullopt},
        {"*normasa Um\n", std::nullopt},
        {"*normasA\n*normasB b\n", "\nb"},
        {"*normasA " + std::string(100, 'r') + "\n", std::string(76, 'r')},
    };
    // Rules need *normasA. The lines then join with newlines in letter order up to the first
    // missing letter, so A and C give only A's line. Keys are case-sensitive, an empty line still
    // counts, and each line is cut to 76 characters.
    for (const auto& c : cases) {
        Loaded l(c.conf);
        EXPECT_EQ(l.s().rules_text, c.rules) << c.conf;
    }
    std::string all;
    for (char letter = 'A'; letter <= 'Z'; ++letter) all += "*normas" + std::string(1, letter) + " " + letter + "\n";
    Loaded l(all);
    ASSERT_TRUE(l.s().rules_text.has_value());
    EXPECT_EQ(*l.s().rules_text, "A\nB\nC\nD\nE\nF\nG\nH\nI\nJ\nK\nL\nM\nN\nO\nP\nQ\nR\nS\nT\nU\nV\nW\nX\nY\nZ");
}

TEST(Settings, ReloadForgetsRemovedKeys) {
    Loaded l("*maxusr 80\n*priv\n*salaA a1 Sala\n*titulo Oi\n*normasA R\n*dominio x.br\n");
    EXPECT_EQ(l.s().max_users, 80);
    // The reload starts from defaults, so keys gone from the file lose their old values instead of
    // keeping them.
    l.dir.write("tarvo.conf", "*x\n");
    settings_load(l.srv);
    EXPECT_EQ(l.s().max_users, 50);
    EXPECT_FALSE(l.s().private_site);
    EXPECT_EQ(l.s().room_props[10], 0);
    EXPECT_EQ(l.s().room_title[10], "");
    EXPECT_EQ(l.s().entry_message, "");
    EXPECT_FALSE(l.s().rules_text.has_value());
    EXPECT_EQ(l.s().site_domain, "");
}

TEST(Settings, UnreadableFileGivesDefaults) {
    Loaded l("", false);
    l.srv.config_path = l.dir.file("missing.conf");
    // Room 9 is closed first, so the check shows that the failed load leaves it closed, with only
    // room 0 open.
    l.srv.settings.room_props[9] = 0;
    settings_load(l.srv);
    for (int r = 0; r < kRooms; ++r) EXPECT_EQ(l.s().room_props[r], (r == 0) ? 0x01 : 0x00) << r;
    EXPECT_EQ(l.s().max_users, 50);
    EXPECT_EQ(l.s().max_per_host, 2);
    EXPECT_EQ(l.s().max_http_per_host, 3);
    EXPECT_EQ(l.s().register_delay, 60);
    EXPECT_EQ(l.s().flood_ban_minutes, 10);
    EXPECT_EQ(l.s().alert_interval_hours, 1);
}

TEST(Settings, TitleAndEntryMessageAreSaved) {
    Loaded l("*salaB d3 Velho\n");
    // The title is cut to 30 characters and written into the room's existing line, which keeps its
    // 'd3' code. An empty title drops the text and its space, and room 36 changes nothing.
    store_room_title(l.srv, 11, "Novo título " + std::string(40, 'x'));
    EXPECT_EQ(l.s().room_title[11], "Novo título " + std::string(18, 'x'));
    EXPECT_EQ(l.bytes(), "*salaB d3 Novo título " + std::string(18, 'x') + "\n");
    store_room_title(l.srv, 11, "");
    EXPECT_EQ(l.bytes(), "*salaB d3\n");
    store_room_title(l.srv, 36, "x");
    EXPECT_EQ(l.bytes(), "*salaB d3\n");

    // The file has no *titulo line, so set_entry_message appends one after the existing lines, cut
    // to 120 characters; the reload below reads back 'd3' as 0x02 | 0x30 = 0x32.
    set_entry_message(l.srv, std::string(130, 'm'));
    EXPECT_EQ(l.s().entry_message, std::string(120, 'm'));
    EXPECT_EQ(l.bytes(), "*salaB d3\n*titulo " + std::string(120, 'm') + "\n");
    settings_load(l.srv);
    EXPECT_EQ(l.s().entry_message, std::string(120, 'm'));
    EXPECT_EQ(l.s().room_props[11], 0x32);
}

TEST(Settings, AnyRoomOpenIgnoresRoomZero) {
    struct Case {
        int room;
        int props;
        bool open;
    } cases[] = {
        {0, 0x01, false}, {9, 0x01, true}, {35, 0x08, true}, {1, 0x04, true},
        {2, 0x02, true},  {3, 0x70, false}, {-1, 0, false},
    };
    // Any low-nibble flag counts as open, but 0x70 holds only digit bits and is false. Room 9 is
    // closed before each case, so the one room that is set decides the result. With -1 nothing is
    // set, and every room but 0 stays closed.
    for (const auto& c : cases) {
        Settings s;
        settings_init(s);
        s.room_props[9] = 0;
        if (c.room >= 0) s.room_props[c.room] = static_cast<std::uint8_t>(c.props);
        EXPECT_EQ(any_room_open(s), c.open) << c.room;
    }
}

}  // namespace
}  // namespace tarvo
