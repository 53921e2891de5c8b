// Room commands (/ROOM, /ROOM?, /ROOM+letters, /titulo) and the
// unlimited-mode operator game on users without sockets.
#include <gtest/gtest.h>

#include <set>

#include "bans/bans.h"
#include "commands/interpreter.h"
#include "chat/unlimited.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "support/harness.h"
#include "unit/users_fixture.h"

namespace tarvo {
namespace {

// Fixture for room commands: settings are saved to an empty config file in a temporary directory
// so tests can read back what was written. Room 3 is opened, and the special rooms are placed at
// 30 to 32 so they do not interfere.
class Rooms : public test::ChatTest {
protected:
    Rooms() {
        srv().config_path = dir.file("tarvo.conf");
        dir.write("tarvo.conf", "");
        props(3) = 0x01;
        // Far away from the rooms these tests use.
        srv().special_rooms = {30, 31, 32};
    }

    // Clears the flood score so repeated lines do not add up, then returns only the speaker's
    // output.
    std::string say(User& u, std::string_view line) {
        if (u.host_entry) u.host_entry->flood_score = 0;
        interpret_line(srv(), u, line);
        return take(u);
    }

    // Users default to room 0 with no address. That can leave host_entry null, hence the check
    // before the connect count is cleared.
    User& user(std::string_view nick, int level, int room = 0, HostEntry* addr = nullptr) {
        User& u = join(nick, room, kTelnet, addr);
        u.op_level = static_cast<std::uint8_t>(level);
        if (u.host_entry) u.host_entry->connect_count = 0;
        return u;
    }

    // Returns a reference into the server settings, so a test can both set a room's property byte
    // and read it back.
    std::uint8_t& props(int room) { return srv().settings.room_props[static_cast<std::size_t>(room)]; }
    std::time_t now() { return srv().now(); }

    // Holds the config file that saving tests read back; the file starts empty.
    test::TempDir dir;
};

// room_changed_at is set 10 s back so the change delay does not apply. The mover is told the room
// and its users, with the newcomer listed last. Room 0 sees a departure, room 3 sees an arrival,
// and the change time becomes now.
TEST_F(Rooms, JoiningAnnouncesAndLists) {
    User& ana = user("ana", 11, 0);
    User& bia = user("bia", 11, 0, &addr_b_);
    User& caio = user("caio", 11, 3, &addr_c_);
    ana.room_changed_at = now() - 10;
    EXPECT_EQ(say(ana, "/3"), "*.Você está na sala 3\r\ncaio\r\nana\r\n");
    EXPECT_EQ(take(bia), ".ana  Sai da sala\r\n");
    EXPECT_EQ(take(caio), ".ana  Entra na sala\r\n");
    EXPECT_EQ(ana.room, 3);
    EXPECT_EQ(ana.room_changed_at, now());
    history_fold(srv(), caio);
    EXPECT_EQ(caio.hist_entered[0].kind, 5);

    // Advancing 5 s avoids the same-second refusal. Asking for the current room is refused with
    // nothing sent to others, and room 4 was never opened, so the user stays in 3.
    clock_.advance(5);
    EXPECT_EQ(say(ana, "/3"), "> Você já está na sala 3\r\n");
    EXPECT_EQ(take(caio), "");
    EXPECT_EQ(say(ana, "/4"), "> Sala 4 não está ativa\r\n");
    EXPECT_EQ(ana.room, 3);
}

// With a 10-second delay: a change 8 s after the last one waits 2 s, and 9 s waits 1 s. At exactly
// 10 s it still waits 1 s, so the elapsed time must exceed the delay. 11 s enters.
TEST_F(Rooms, RoomChangeDelay) {
    srv().settings.room_change_delay = 10;
    const struct {
        std::time_t ago;
        const char* answer;
        int room_after;
    } cases[] = {
        {8, "> Mude de sala após 2 segundos\r\n", 0},
        {9, "> Mude de sala após 1 segundo\r\n", 0},
        {10, "> Mude de sala após 1 segundo\r\n", 0},
        {11, "*.Você está na sala 3\r\nana\r\n", 3},
    };
    // Each case uses a fresh ana. She is marked leaving and reset to kStateNew afterwards so that
    // she is absent from the next case's room listing.
    for (const auto& c : cases) {
        User& ana = user("ana", 11, 0);
        ana.room_changed_at = now() - c.ago;
        EXPECT_EQ(say(ana, "/3"), c.answer) << c.ago;
        EXPECT_EQ(ana.room, c.room_after);
        ana.leaving = Leaving::marked;
        user_set_state(srv(), ana, kStateNew);
    }
    // With no delay, a second change in the same second is still refused.
    srv().settings.room_change_delay = 0;
    User& bia = user("bia", 11, 0);
    bia.room_changed_at = now() - 1;
    EXPECT_EQ(say(bia, "/3"), "*.Você está na sala 3\r\nbia\r\n");
    EXPECT_EQ(say(bia, "/0"), "> Mude de sala após 1 segundo\r\n");
}

// Room 7 is private. Level 0 enters, and so does level 11 with permission or administration. Level
// 1 with neither is refused.
TEST_F(Rooms, PrivateRoomsLetInLevelZeroAndPermittedUsers) {
    props(7) = 0x04;
    const struct {
        int level;
        bool allowed;
        bool admin;
        bool enters;
    } cases[] = {{0, false, false, true}, {1, false, false, false}, {11, true, false, true}, {11, false, true, true}};
    for (const auto& c : cases) {
        User& u = user("ana", c.level, 0);
        u.room_changed_at = now() - 5;
        if (c.allowed) u.rooms_allowed.set(7);
        if (c.admin) u.rooms_admin.set(7);
        const std::string answer = say(u, "/7");
        if (c.enters) EXPECT_EQ(u.room, 7) << c.level;
        else EXPECT_EQ(answer, "> Permissão negada, contate administrador da sala\r\n");
        u.leaving = Leaving::marked;
        user_set_state(srv(), u, kStateNew);
    }
}

// Entering room 9 prints a hint to type the partner's nickname. Asking for room 9 again prints
// only the hint and clears a set partner to -1.
TEST_F(Rooms, Room9HintsAtThePartner) {
    User& ana = user("ana", 11, 0);
    ana.room_changed_at = now() - 5;
    EXPECT_EQ(say(ana, "/9"), "*.Você está na sala 9\r\nana\r\nPara conversar tecle o apelido do parceiro\r\n");
    clock_.advance(5);
    ana.partner_id = 7;
    EXPECT_EQ(say(ana, "/9"), "Para conversar tecle o apelido do parceiro\r\n");
    EXPECT_EQ(ana.partner_id, -1);
}

// The first user into an empty public private room becomes its administrator. The room becomes
// public and open, and bia loses her permission there. Leaving gives up the administration but
// keeps the room open, and none of this is written to the config file.
TEST_F(Rooms, PublicRoomIsAdministeredByItsFirstUser) {
    props(5) = 0x44;  // public and private, nobody inside
    User& ana = user("ana", 11, 0);
    User& bia = user("bia", 11, 0, &addr_b_);
    bia.rooms_allowed.set(5);
    ana.room_changed_at = now() - 5;
    EXPECT_EQ(say(ana, "/5"), "*.Você está na sala 5\r\nana\r\n");
    EXPECT_EQ(props(5), 0x41);
    EXPECT_TRUE(ana.rooms_admin.has(5));
    EXPECT_FALSE(bia.rooms_allowed.has(5));
    // Leaving a public room gives up its administration.
    clock_.advance(5);
    say(ana, "/0");
    EXPECT_FALSE(ana.rooms_admin.has(5));
    EXPECT_EQ(props(5), 0x41);
    EXPECT_EQ(dir.read("tarvo.conf"), "");
}

// Room 11 is typed as b. The table shows the main state and the public flag in words, and any
// other letters in parentheses.
TEST_F(Rooms, Information) {
    const struct {
        std::uint8_t props;
        const char* answer;
    } cases[] = {
        {0x01, "*.Sala B, aberta\r\n"},
        {0x41, "*.Sala B, pública, aberta\r\n"},
        {0x02, "*.Sala B, para debates\r\n"},
        {0x04, "*.Sala B, privativa\r\n"},
        {0x08, "*.Sala B, super privativa\r\n"},
        {0x00, "*.Sala B, fechada\r\n"},
        {0x34, "*.Sala B, privativa (propriedades: p c n)\r\n"},
        {0x60, "*.Sala B, pública, fechada (propriedades: f n)\r\n"},
        {0x81, "*.Sala B, aberta (propriedades: a)\r\n"},
    };
    User& ana = user("ana", 11);
    for (const auto& c : cases) {
        props(11) = c.props;
        EXPECT_EQ(say(ana, "/b?"), c.answer);
    }
}

// Exactly one main letter from a, d, p, s and f is required. Two main letters, no main letter, or
// an unknown letter are each refused, and the property byte is unchanged. Spaces are skipped.
// Changing to the state the room already has prints nothing. Letters beyond the main state produce
// the generic notice told only to the caller, while a change of main state is announced.
TEST_F(Rooms, PropertyLetters) {
    const struct {
        int level;
        bool admin;
        std::uint8_t before;
        const char* line;
        std::string to_caller;
        std::string to_others;  // a user in room 0
        std::uint8_t after;
    } cases[] = {
        {1, false, 0x01, "/3+dnc", "*.Sala 3 aberta para debates (por ana)\r\n",
         "*.Sala 3 aberta para debates (por ana)\r\n", 0x32},
        {1, false, 0x01, "/3+ad", "> Use somente uma das opções: a d p s f\r\n", "", 0x01},
        {1, false, 0x01, "/3+cn", ">  Use uma das opções: a d p s f\r\n", "", 0x01},
        {1, false, 0x01, "/3+", ">  Use uma das opções: a d p s f\r\n", "", 0x01},
        {1, false, 0x01, "/3+ax", "> Propriedade inexistente: x\r\n", "", 0x01},
        {1, false, 0x01, "/3+a c", "*.Propriedades da sala 3 alteradas\r\n", "", 0x11},
        {1, false, 0x11, "/3+A", "*.Propriedades da sala 3 alteradas\r\n", "", 0x01},
        {1, false, 0x01, "/3+a", "", "", 0x01},
        {2, false, 0x01, "/3+p", "> Você não administra a sala 3\r\n", "", 0x01},
        {11, true, 0x01, "/3+s", "*.Sala 3 super privativa (por ana)\r\n", "*.Sala 3 super privativa (por ana)\r\n",
         0x08},
        // Only level 0 changes m.
        {1, false, 0x01, "/3+am", "", "", 0x01},
        {0, false, 0x01, "/3+am", "*.Propriedades da sala 3 alteradas\r\n", "", 0x41},
        {0, false, 0x01, "/3+pm", "*.Sala 3 privativa, pública (por ana)\r\n",
         "*.Sala 3 privativa, pública (por ana)\r\n", 0x44},
        {0, false, 0x41, "/3+f", "*.Sala 3 fechada (por ana)\r\n", "*.Sala 3 fechada (por ana)\r\n", 0x00},
        // A public room's administrator below level 1 tells only its own room,
        // and keeps the room public.
        {11, true, 0x41, "/3+f", "*.Sala 3 fechada (por ana)\r\n", "", 0x40},
        {1, false, 0x41, "/3+d", "*.Sala 3 aberta para debates, pública (por ana)\r\n",
         "*.Sala 3 aberta para debates, pública (por ana)\r\n", 0x42},
        {1, false, 0x01, "/0+p", "> Propriedades da sala 0 não podem ser mudadas\r\n", "", 0x01},
    };
    // The caller joins room 1 so that being moved out of room 3 does not mix into its output. bia
    // in room 0 stands for everyone else. Both are retired at the end of each case.
    for (const auto& c : cases) {
        // The caller stays out of the room: moving it out is another test.
        User& ana = user("ana", c.level, 1);
        User& bia = user("bia", 11, 0, &addr_b_);
        if (c.admin) ana.rooms_admin.set(3);
        props(3) = c.before;
        EXPECT_EQ(say(ana, c.line), c.to_caller) << c.line << " level " << c.level;
        EXPECT_EQ(take(bia), c.to_others) << c.line << " level " << c.level;
        EXPECT_EQ(props(3), c.after) << c.line << " level " << c.level;
        // Room 0 must never change, even after the refused /0+p.
        EXPECT_EQ(props(0), 0x01);
        ana.leaving = bia.leaving = Leaving::marked;
        user_set_state(srv(), ana, kStateNew);
        user_set_state(srv(), bia, kStateNew);
    }
}

// Each change rewrites the room's single config line rather than adding one. The title follows the
// letters while it is set, and disappears once it is cleared.
TEST_F(Rooms, PropertiesAreSaved) {
    User& ana = user("ana", 1, 0);
    srv().settings.room_title[3] = "Bate-papo livre";
    say(ana, "/3+acm");
    EXPECT_EQ(dir.read("tarvo.conf"), "*sala3 a1 Bate-papo livre\n");
    say(ana, "/3+dn");
    EXPECT_EQ(dir.read("tarvo.conf"), "*sala3 d2 Bate-papo livre\n");
    srv().settings.room_title[3].clear();
    say(ana, "/3+f");
    EXPECT_EQ(dir.read("tarvo.conf"), "*sala3 f0\n");
}

// Room 9 silently ignores p, c and n and only toggles between open and closed. In unlimited mode
// its properties cannot be changed at all.
TEST_F(Rooms, Room9IsOnlyOpenOrClosed) {
    User& ana = user("ana", 1, 0);
    EXPECT_EQ(say(ana, "/9+pcn"), "");
    EXPECT_EQ(props(9), 0x01);
    EXPECT_EQ(say(ana, "/9+f"), "*.Sala 9 fechada (por ana)\r\n");
    EXPECT_EQ(props(9), 0x00);
    EXPECT_EQ(say(ana, "/9+d"), "*.Sala 9 aberta (por ana)\r\n");
    EXPECT_EQ(props(9), 0x01);
    srv().settings.unlimited_mode = true;
    EXPECT_EQ(say(ana, "/9+f"), "> Propriedades da sala 9 não podem ser mudadas\r\n");
    EXPECT_EQ(props(9), 0x01);
}

// Making room 3 private sends out everyone without permission. bia goes to room 0 and her partner
// is cleared. caio has permission and stays. novo, still at the nickname prompt, is told the room
// it will enter. ana and rui in room 0 see bia arrive.
TEST_F(Rooms, UsersWhoMayNoLongerStayGoToRoom0) {
    User& ana = user("ana", 1, 0);  // the operator, outside the room
    User& bia = user("bia", 11, 3, &addr_b_);
    User& caio = user("caio", 11, 3, &addr_c_);
    caio.rooms_allowed.set(3);
    User& rui = user("rui", 11, 0, &addr_c_);
    User& novo = *user_create(srv(), &addr_b_);  // at the nickname prompt, room 3 chosen
    user_set_room(srv(), novo, 3);
    user_set_state(srv(), novo, kStateNickname);
    // Set only so the test can check that the forced move resets it to -1.
    bia.partner_id = 4;

    EXPECT_EQ(say(ana, "/3+p"), "*.Sala 3 privativa (por ana)\r\n.bia  Entra na sala\r\n");
    EXPECT_EQ(take(bia), "*.Sala 3 privativa (por ana)\r\n*.Você está na sala 0\r\nrui\r\nbia\r\nana\r\n");
    EXPECT_EQ(take(caio), "*.Sala 3 privativa (por ana)\r\n.bia  Sai da sala\r\n");
    EXPECT_EQ(take(rui), "*.Sala 3 privativa (por ana)\r\n.bia  Entra na sala\r\n");
    EXPECT_EQ(take(novo), "*.Você entrará na sala 0\r\n");
    EXPECT_EQ(bia.room, 0);
    EXPECT_EQ(bia.partner_id, -1);
    EXPECT_EQ(caio.room, 3);
    EXPECT_EQ(novo.room, 0);
}

// Closing a public room moves everyone inside to room 0 and strips all its administrators. The
// public flag stays on the closed room. ana is moved first, so bia sees ana arrive before her own
// move notice.
TEST_F(Rooms, ClosingAPublicRoomSendsEverybodyOutAndTakesItsAdministrationAway) {
    props(6) = 0x41;
    User& ana = user("ana", 11, 6);
    ana.rooms_admin.set(6);
    User& bia = user("bia", 11, 6, &addr_b_);
    bia.rooms_admin.set(6);
    EXPECT_EQ(say(ana, "/6+f"), "*.Sala 6 fechada (por ana)\r\n*.Você está na sala 0\r\nbia\r\nana\r\n");
    EXPECT_EQ(take(bia), "*.Sala 6 fechada (por ana)\r\n.ana  Entra na sala\r\n*.Você está na sala 0\r\nbia\r\nana\r\n");
    EXPECT_EQ(props(6), 0x40);
    EXPECT_EQ(ana.room, 0);
    EXPECT_EQ(bia.room, 0);
    EXPECT_FALSE(ana.rooms_admin.has(6));
    EXPECT_FALSE(bia.rooms_admin.has(6));
}

// Titles are cut to 29 characters, so 35 letters keep only the alphabet plus abc. A title starting
// with ? or containing # or * is refused. Setting the current title again is not broadcast. A bare
// /titulo clears the title. Notices reach only room 3, never caio in room 0.
TEST_F(Rooms, Title) {
    User& ana = user("ana", 1, 3);
    User& bia = user("bia", 11, 3, &addr_b_);
    User& caio = user("caio", 11, 0, &addr_c_);
    const struct {
        const char* line;
        std::string to_caller;
        bool room_told;
        const char* title;
    } cases[] = {
        {"/titulo Bate-papo livre", "*.Sala 3 é conhecida como Bate-papo livre (por ana)\r\n", true, "Bate-papo livre"},
        {"/titulo Bate-papo livre", "*.A sala já tem esse título\r\n", false, "Bate-papo livre"},
        {"/titulo ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghi",
         "*.Sala 3 é conhecida como ABCDEFGHIJKLMNOPQRSTUVWXYZabc (por ana)\r\n", true, "ABCDEFGHIJKLMNOPQRSTUVWXYZabc"},
        {"/titulo ?ola", "> O título não pode começar com + ou ?\r\n", false, "ABCDEFGHIJKLMNOPQRSTUVWXYZabc"},
        {"/titulo a#b", "> O Título não pode conter \"# ou *\", escolha outro\r\n", false,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabc"},
        {"/titulo a*b", "> O Título não pode conter \"# ou *\", escolha outro\r\n", false,
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabc"},
        {"/titulo", "*.Sala 3 não tem título (por ana)\r\n", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(say(ana, c.line), c.to_caller) << c.line;
        EXPECT_EQ(take(bia), c.room_told ? c.to_caller : "") << c.line;
        EXPECT_EQ(take(caio), "") << c.line;
        EXPECT_EQ(srv().settings.room_title[3], c.title) << c.line;
    }
    // The cleared title leaves only the state letters on the room's saved line.
    EXPECT_EQ(dir.read("tarvo.conf"), "*sala3 a0\n");
    // A level-2 user who does not administer the room cannot set its title until it is given the
    // room's administration.
    bia.op_level = 2;
    EXPECT_EQ(say(bia, "/titulo Meu"), "> Você não pode mudar o título desta sala\r\n");
    bia.rooms_admin.set(3);
    EXPECT_EQ(say(bia, "/titulo Meu"), "*.Sala 3 é conhecida como Meu (por bia)\r\n");
}

// With announce_titles on, a title change reaches every room, except when the room is public: then
// caio in room 0 hears nothing.
TEST_F(Rooms, TitleNoticeGoesToAllWhenAskedUnlessTheRoomIsPublic) {
    srv().settings.announce_titles = true;
    User& ana = user("ana", 1, 3);
    User& caio = user("caio", 11, 0, &addr_c_);
    EXPECT_EQ(say(ana, "/titulo Geral"), "*.Sala 3 é conhecida como Geral (por ana)\r\n");
    EXPECT_EQ(take(caio), "*.Sala 3 é conhecida como Geral (por ana)\r\n");
    props(3) = 0x41;
    EXPECT_EQ(say(ana, "/titulo Outra"), "*.Sala 3 é conhecida como Outra (por ana)\r\n");
    EXPECT_EQ(take(caio), "");
}

// Every Game test runs with unlimited mode on; NothingOutsideUnlimitedMode switches it back off.
class Game : public Rooms {
protected:
    Game() { srv().settings.unlimited_mode = true; }
};

// Promotion ladder: level 11 or 10 jumps to 6, 6 goes to 5, and 1 goes to 0. At level 0 the
// invisible counter advances: 0 gives level 2, 1 gives level 5, and 2 changes nothing.
// demote_count is reset on every step.
TEST_F(Game, PromotionSteps) {
    const struct {
        int level;
        int invisible;
        int level_after;
        int invisible_after;
        std::string to_user;
    } cases[] = {
        {11, 0, 6, 0, "*.Usuário ana é operador\r\n"},
        {10, 0, 6, 0, "*.Usuário ana é operador\r\n"},
        {6, 0, 5, 0, "*.Você é operador nível 5\r\n"},
        {1, 0, 0, 0, "*.Você é operador nível 0\r\n"},
        {0, 0, 2, 1, "*.Você é operador nível 2, modo invisível ativado\r\n"},
        {0, 1, 5, 2, "*.Você é operador nível 5, módulo turbo ativado\r\n"},
        {0, 2, 0, 2, ""},
    };
    // bia in room 4 checks that only a newly made operator is announced across rooms.
    User& bia = user("bia", 11, 4, &addr_b_);
    for (const auto& c : cases) {
        User& ana = user("ana", c.level);
        ana.invisible = static_cast<std::uint8_t>(c.invisible);
        ana.demote_count = 2;
        promote_step(srv(), ana);
        EXPECT_EQ(take(ana), c.to_user) << c.level;
        EXPECT_EQ(ana.op_level, c.level_after);
        EXPECT_EQ(ana.invisible, c.invisible_after);
        EXPECT_EQ(ana.demote_count, 0);
        // Only a new operator is announced, in every room.
        EXPECT_EQ(take(bia), c.level >= 10 ? c.to_user : "");
        ana.leaving = Leaving::marked;
    }
}

// The first two steps only count. The third raises the level number by one and resets the count.
// From 6 the step drops the user to 11, and that is announced to others. A user at 11 is not even
// counted.
TEST_F(Game, EveryThirdDemotionStepCostsARank) {
    User& ana = user("ana", 4);
    User& bia = user("bia", 11, 4, &addr_b_);
    demote_step(srv(), ana);
    demote_step(srv(), ana);
    EXPECT_EQ(ana.op_level, 4);
    EXPECT_EQ(ana.demote_count, 2);
    demote_step(srv(), ana);
    EXPECT_EQ(take(ana), "*.Você é operador nível 5\r\n");
    EXPECT_EQ(ana.op_level, 5);
    EXPECT_EQ(ana.demote_count, 0);
    ana.op_level = 6;
    ana.demote_count = 2;
    demote_step(srv(), ana);
    EXPECT_EQ(take(bia), "*.Usuário ana não é mais operador\r\n");
    EXPECT_EQ(ana.op_level, 11);
    // Nothing for users without rank.
    demote_step(srv(), bia);
    EXPECT_EQ(bia.demote_count, 0);
}

// Each operator from 0 to 6 loses one rank, and 6 falls to 11, which is announced to all. Level 10
// is left as it is.
TEST_F(Game, DemoteAllDropsEveryOperatorOneRank) {
    User& a = user("ana", 0);
    User& b = user("bia", 5);
    User& c = user("caio", 6);
    User& d = user("dani", 10);
    demote_all(srv());
    EXPECT_EQ(a.op_level, 1);
    EXPECT_EQ(b.op_level, 6);
    EXPECT_EQ(c.op_level, 11);
    EXPECT_EQ(d.op_level, 10);
    EXPECT_EQ(take(a), "*.Usuário caio não é mais operador\r\n*.Você é operador nível 1\r\n");
}

// With unlimited mode off, promote_step, demote_step and demote_all change neither the level nor
// the count, and send nothing.
TEST_F(Game, NothingOutsideUnlimitedMode) {
    srv().settings.unlimited_mode = false;
    User& a = user("ana", 3);
    a.demote_count = 2;
    promote_step(srv(), a);
    demote_step(srv(), a);
    demote_all(srv());
    EXPECT_EQ(a.op_level, 3);
    EXPECT_EQ(a.demote_count, 2);
    EXPECT_EQ(take(a), "");
}

// special_rooms[0] is the demoting room. An ordinary user entering it is kicked and banned for 60
// s by the server, and the room is redrawn. Operators entering it lose one rank instead and stay
// connected.
TEST_F(Game, DemotingRoomBansOrdinaryUsersAndDemotesOperators) {
    srv().special_rooms = {3, 4, 5};
    props(4) = props(5) = 0x01;
    User& rui = user("rui", 11, 0, &addr_b_);
    User& ana = user("ana", 11, 0);
    ana.room_changed_at = now() - 5;
    EXPECT_EQ(say(ana, "/3"), "*.Você está na sala 3\r\nana\r\n*.Expulso pelo tarvo: ana\r\n");
    EXPECT_EQ(take(rui),
              ".ana  Sai da sala\r\n*.Expulso pelo tarvo: ana\r\n*.Usuário banido por 1 minuto pelo tarvo: ana\r\n");
    EXPECT_EQ(ana.leaving, Leaving::marked);
    ASSERT_EQ(srv().ban_list.size(), 1u);
    EXPECT_EQ(srv().ban_list.front().duration, 60);
    EXPECT_NE(srv().special_rooms[0], 3);
    history_fold(srv(), rui);
    EXPECT_EQ(rui.hist_left[1].kind, 1);  // after ana's "Sai da sala"

    const struct {
        int level;
        int after;
        std::string to_user;
    } operators[] = {{2, 3, "*.Você é operador nível 3\r\n"}, {5, 6, "*.Você é operador nível 6\r\n"},
                     {6, 11, "*.Usuário bia não é operador\r\n"}};
    for (const auto& c : operators) {
        // Entering the room redraws it, so it is put back before each operator tries.
        srv().special_rooms[0] = 3;
        User& bia = user("bia", c.level, 0, &addr_c_);
        bia.room_changed_at = now() - 5;
        // With demote_count at 2, the room's step is the third one and costs a rank, as in
        // EveryThirdDemotionStep.
        bia.demote_count = 2;
        const std::string answer = say(bia, "/3");
        // Only the tail is compared, because the room listing comes before the rank notice.
        EXPECT_EQ(answer.substr(answer.size() - c.to_user.size()), c.to_user) << c.level;
        EXPECT_EQ(bia.op_level, c.after);
        EXPECT_EQ(bia.demote_count, 0);
        EXPECT_EQ(bia.leaving, Leaving::no);
        bia.leaving = Leaving::marked;
        user_set_state(srv(), bia, kStateNew);
    }
}

// Entering special_rooms[1] promotes the user, here from 11 to 6, and redraws that room.
// special_rooms[2] prints a private-message hint and stays in place until three users are inside;
// then it is redrawn.
TEST_F(Game, PromotingAndObservationRooms) {
    srv().special_rooms = {3, 4, 5};
    props(4) = props(5) = 0x01;
    User& ana = user("ana", 11, 0);
    ana.room_changed_at = now() - 5;
    EXPECT_EQ(say(ana, "/4"), "*.Você está na sala 4\r\nana\r\n*.Usuário ana é operador\r\n");
    EXPECT_EQ(ana.op_level, 6);
    EXPECT_NE(srv().special_rooms[1], 4);

    clock_.advance(5);
    EXPECT_EQ(say(ana, "/5"), "*.Você está na sala 5\r\nana\r\n*.PVT\r\n");
    EXPECT_EQ(srv().special_rooms[2], 5);
    // With three users inside the observation room moves elsewhere.
    user("bia", 11, 5, &addr_b_);
    User& caio = user("caio", 11, 0, &addr_c_);
    caio.room_changed_at = now() - 5;
    EXPECT_EQ(say(caio, "/5"), "*.Você está na sala 5\r\ncaio\r\nbia\r\nana\r\n");
    EXPECT_NE(srv().special_rooms[2], 5);
}

// Five users already fill room 3. The sixth becomes its administrator, loses the plain permission
// and is announced in room 0. Draining ana's output first leaves only what the move produces.
TEST_F(Game, TheSixthUserAdministersTheRoom) {
    for (int i = 0; i < 5; ++i) user(std::string(1, static_cast<char>('a' + i)) + "x", 11, 3, &addr_b_);
    User& rui = user("rui", 11, 0, &addr_c_);
    rui.rooms_allowed.set(3);
    rui.room_changed_at = now() - 5;
    User& ana = user("ana", 11, 0);
    take(ana);
    say(rui, "/3");
    EXPECT_TRUE(rui.rooms_admin.has(3));
    EXPECT_FALSE(rui.rooms_allowed.has(3));
    EXPECT_EQ(take(ana), ".rui  Sai da sala\r\n*.Usuário rui administra sala 3\r\n");
}

// Entering any room forces the special rooms open: private room 20 and closed room 21 both become
// open. Counting open rooms other than 9 gives 3, 20, 21 and 22, plus at most two drawn rooms,
// hence 4 to 6.
TEST_F(Game, SpecialRoomsAreKeptOpen) {
    srv().special_rooms = {20, 21, 22};
    props(20) = 0x04;
    props(21) = 0x00;
    props(22) = 0x01;
    User& ana = user("ana", 11, 0);
    ana.room_changed_at = now() - 5;
    say(ana, "/3");
    EXPECT_EQ(props(20), 0x01);
    EXPECT_EQ(props(21), 0x01);
    // Each forced opening opens one more drawn room too; none is saved.
    int open = 0;
    for (int r = 1; r < kRooms; ++r)
        if (r != 9 && (props(r) & 0x01)) ++open;
    EXPECT_GE(open, 4);
    EXPECT_LE(open, 6);
    EXPECT_EQ(dir.read("tarvo.conf"), "");
}

// Closing a room is a demotion step: with demote_count at 2, ana goes from level 1 to 2. Only the
// closed special room is redrawn; the other two keep their places.
TEST_F(Game, ClosingARoomCostsAStepAndRedrawsASpecialRoom) {
    srv().special_rooms = {6, 7, 8};
    props(6) = props(7) = props(8) = 0x01;
    User& ana = user("ana", 1, 0);
    ana.demote_count = 2;
    EXPECT_EQ(say(ana, "/7+f"), "*.Sala 7 fechada (por ana)\r\n*.Você é operador nível 2\r\n");
    EXPECT_NE(srv().special_rooms[1], 7);
    EXPECT_EQ(srv().special_rooms[0], 6);
    EXPECT_EQ(srv().special_rooms[2], 8);
}

// The draw never picks 0, 9 or a current special room, always ends, and
// prefers nearly empty rooms while there are many of them.
TEST_F(Game, DrawingASpecialRoom) {
    // Two users in each of the rooms 1..18: 15 eligible rooms keep at most one.
    for (int r = 1; r <= 18; ++r) {
        // Room 9 is excluded from the draw anyway, so it is left empty.
        if (r == 9) continue;
        for (int k = 0; k < 2; ++k) user("u", 11, r, &addr_b_);
    }
    srv().special_rooms = {19, 20, 21};
    std::set<int> seen;
    // Reseeding before every draw makes each result reproducible, and 300 seeds spread the draws
    // out.
    for (unsigned seed = 0; seed < 300; ++seed) {
        srv().rng.seed(seed);
        const int r = pick_special_room(srv());
        ASSERT_GE(r, 1);
        ASSERT_LT(r, kRooms);
        EXPECT_NE(r, 9);
        // The current special rooms 19 to 21 must never be drawn again.
        EXPECT_TRUE(r < 19 || r > 21) << r;
        seen.insert(r);
    }
    // c1 = 14 (rooms 22..35) is not above 15; c2 counts every eligible room.
    EXPECT_GT(seen.size(), 20u);

    // With more than 15 empty eligible rooms only those are drawn.
    srv().special_rooms = {1, 2, 3};
    // Now every room from 19 up is empty and eligible, so each draw must land there.
    for (unsigned seed = 0; seed < 300; ++seed) {
        srv().rng.seed(seed);
        const int r = pick_special_room(srv());
        EXPECT_TRUE(r >= 19) << r;
    }
}

// Building a server without a readable config file still draws three distinct special rooms, each
// between 1 and kRooms - 1 and never 9.
TEST(SpecialRooms, DrawnWhenTheServerIsMade) {
    ManualClock clock;
    Server srv(clock, std::make_unique<TableResolver>(), "/nonexistent/tarvo.conf");
    std::set<int> distinct(srv.special_rooms.begin(), srv.special_rooms.end());
    EXPECT_EQ(distinct.size(), 3u);
    for (int r : srv.special_rooms) {
        EXPECT_GT(r, 0);
        EXPECT_LT(r, kRooms);
        EXPECT_NE(r, 9);
    }
}

}  // namespace
}  // namespace tarvo
