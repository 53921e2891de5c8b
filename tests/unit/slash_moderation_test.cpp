// Moderation by list number (/N+chutar, /N+banir, /N?ip, /N+0..2) and by
// ban code (/NN+banir, /NN?ip).
#include <gtest/gtest.h>

#include "bans/bans.h"
#include "commands/interpreter.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "unit/users_fixture.h"

namespace tarvo {
namespace {

// Fixture for moderation by list number: chefe (level 3) is the caller, bia and caio (level 11)
// each join room 0 from their own address, and entry 2 of chefe's last list is filled by hand as a
// snapshot of bia. Across these tests a lower level number outranks a higher one, and 11 is an
// ordinary user.
class ListNumber : public test::ChatTest {
protected:
    // Each snapshot field is set to match bia's live User, so the commands can resolve the same
    // person from either source; single tests then change one field (op_level, transport) to tell
    // the two apart.
    ListNumber() {
        op = &user("chefe", 3, 0, &addr_a_);
        bia = &user("bia", 11, 0, &addr_b_);
        bia->host = "b.example";
        caio = &user("caio", 11, 0, &addr_c_);
        // Entry 2 of the operator's last list is bia.
        UserSnapshot& e = op->list_scratch[2];
        e.kind = 4;
        e.nick = "bia";
        e.op_level = 11;
        // The snapshot's address is the one later checked on the ban entry, so a ban made from the
        // list carries this value rather than anything looked up afresh.
        e.ip = addr_b_.address;
        e.transport = kTelnet;
        e.host = "b.example";
    }

    // Clears the speaker's flood score first so the many lines sent in one test never add up, then
    // returns only the output the speaker received.
    std::string say(User& u, std::string_view line) {
        if (u.host_entry) u.host_entry->flood_score = 0;
        interpret_line(srv(), u, line);
        return take(u);
    }

    // Joins a user and sets its level. The host entry's connect count is cleared because several
    // users can join through the same address, as rui, lia and par do.
    User& user(std::string_view nick, int level, int room, HostEntry* addr) {
        User& u = join(nick, room, kTelnet, addr);
        u.op_level = static_cast<std::uint8_t>(level);
        if (u.host_entry) u.host_entry->connect_count = 0;
        return u;
    }

    // Non-owning pointers to users that the base fixture created in the constructor; they stay
    // valid for the whole test.
    User* op = nullptr;
    User* bia = nullptr;
    User* caio = nullptr;
};

// A kick only marks the entry's user as leaving. The announcement goes to the caller and to caio,
// and no ban is recorded.
TEST_F(ListNumber, KickRemovesTheUserOfTheEntry) {
    EXPECT_EQ(say(*op, "/2+chutar"), "*.Usuário expulso: bia (por chefe)\r\n");
    EXPECT_EQ(take(*caio), "*.Usuário expulso: bia (por chefe)\r\n");
    EXPECT_EQ(bia->leaving, Leaving::marked);
    EXPECT_EQ(caio->leaving, Leaving::no);
    EXPECT_EQ(op->leaving, Leaving::no);
    EXPECT_TRUE(srv().ban_list.empty());
}

// Limits taken from the table: level 3 may ban for 1 to 1440 minutes, and levels 4 and 5 only for
// 1 to 10. Unlimited mode allows 1 or 2. With no number the ban lasts 10 minutes, or 1 minute in
// unlimited mode. Text and negative values are refused. A space before the number is accepted.
// Duration in seconds is minutes times 60, so 1440 gives 86400. One minute is written in the
// singular.
TEST_F(ListNumber, BanMinutesByLevelAndMode) {
    const struct {
        int level;
        bool unlimited;
        const char* line;
        std::string answer;  // to the caller
        int seconds;         // of the ban made; 0 = none
    } cases[] = {
        {4, false, "/2+banir30", "> Tempo de banimento deve ser de 1 a 10 minutos\r\n", 0},
        {5, false, "/2+banir11", "> Tempo de banimento deve ser de 1 a 10 minutos\r\n", 0},
        {3, false, "/2+banir0", "> Tempo de banimento deve ser de 1 a 1440 minutos\r\n", 0},
        {3, false, "/2+banir1441", "> Tempo de banimento deve ser de 1 a 1440 minutos\r\n", 0},
        {3, false, "/2+banirnome", "> Tempo de banimento deve ser de 1 a 1440 minutos\r\n", 0},
        {3, false, "/2+banir-5", "> Tempo de banimento deve ser de 1 a 1440 minutos\r\n", 0},
        {3, true, "/2+banir3", "> Tempo de banimento deve ser 1 ou 2 minutos\r\n", 0},
        // Zero minutes would be a 24-hour name ban.
        {3, true, "/2+banir0", "> Tempo de banimento deve ser 1 ou 2 minutos\r\n", 0},
        {3, false, "/2+banir30", "*.Usuário banido por 30 minutos: bia (por chefe)\r\n", 1800},
        {3, false, "/2+banir 1440", "*.Usuário banido por 1440 minutos: bia (por chefe)\r\n", 86400},
        {5, false, "/2+banir10", "*.Usuário banido por 10 minutos: bia (por chefe)\r\n", 600},
        {4, false, "/2+banir", "*.Usuário banido por 10 minutos: bia (por chefe)\r\n", 600},
        {3, false, "/2+banir1", "*.Usuário banido por 1 minuto: bia (por chefe)\r\n", 60},
        {3, true, "/2+banir", "*.Usuário banido por 1 minuto: bia (por chefe)\r\n", 60},
        {3, true, "/2+banir2", "*.Usuário banido por 2 minutos: bia (por chefe)\r\n", 120},
    };
    // State carries from one case to the next, so the ban list, bia's leaving flag, the caller's
    // level and the mode are reset before each line.
    for (const auto& c : cases) {
        srv().ban_list.clear();
        bia->leaving = Leaving::no;
        op->op_level = static_cast<std::uint8_t>(c.level);
        srv().settings.unlimited_mode = c.unlimited;
        EXPECT_EQ(say(*op, c.line), c.answer) << c.line << " level " << c.level;
        // Zero seconds marks a refused command: no ban may exist and bia must still be present.
        if (c.seconds == 0) {
            EXPECT_TRUE(srv().ban_list.empty()) << c.line;
            EXPECT_EQ(bia->leaving, Leaving::no) << c.line;
            continue;
        }
        // The ban is always by address and copies the address, nick and host of the entry, not
        // those of the caller.
        ASSERT_EQ(srv().ban_list.size(), 1u) << c.line;
        const BanEntry& b = srv().ban_list.front();
        EXPECT_EQ(b.kind, BAN_ADDRESS);
        EXPECT_EQ(b.ip, addr_b_.address);
        EXPECT_EQ(b.nick, "bia");
        EXPECT_EQ(b.host, "b.example");
        EXPECT_EQ(b.duration, c.seconds) << c.line;
        EXPECT_EQ(bia->leaving, Leaving::marked) << c.line;
        // Bystanders in the room get the same announcement text as the caller.
        EXPECT_EQ(take(*caio), c.answer) << c.line;
    }
}

// Once bia has left, kicking has no one to act on. Banning still works from the snapshot and uses
// the wording for a user who left. Entries 4 and 0 were never filled and are reported as not in
// the list.
TEST_F(ListNumber, EntryWhoseUserLeft) {
    bia->leaving = Leaving::marked;
    user_set_state(srv(), *bia, kStateNew);
    EXPECT_EQ(say(*op, "/2+chutar"), "> Usuário não está no tarvo\r\n");
    EXPECT_EQ(say(*op, "/2+banir30"), "*.Usuário que saiu banido por 30 minutos: bia (por chefe)\r\n");
    EXPECT_EQ(srv().ban_list.front().host, "b.example");
    // Without this clear, the 30-minute ban would already be longer than 1 minute and the next ban
    // would be refused, as in AddressAlreadyBannedForLong.
    srv().ban_list.clear();
    EXPECT_EQ(say(*op, "/2+banir1"), "*.Usuário que saiu banido por 1 minuto: bia (por chefe)\r\n");
    // An empty entry.
    EXPECT_EQ(say(*op, "/4+chutar"), "> Usuário não está na lista\r\n");
    EXPECT_EQ(say(*op, "/0+banir"), "> Usuário não está na lista\r\n");
}

// When several users share the entry's address, the one with the lowest level number becomes the
// target. Here that is rui or lia at 4, ahead of bia at 11. The rest are kicked by the server
// itself, and lia's notice comes before bia's.
TEST_F(ListNumber, TheStrongestUserAtTheAddressIsTheTargetAndTheOthersGoToo) {
    User& rui = user("rui", 4, 0, &addr_b_);
    User& lia = user("lia", 4, 0, &addr_b_);
    // rui and lia tie at level 4: the later in the list (rui) is the target.
    EXPECT_EQ(say(*op, "/2+banir30"),
              "*.Usuário banido por 30 minutos: rui (por chefe)\r\n"
              "*.Expulso pelo tarvo: lia\r\n*.Expulso pelo tarvo: bia\r\n");
    // The ban records the real target's nick, not the nick stored in the list entry.
    EXPECT_EQ(srv().ban_list.front().nick, "rui");
    EXPECT_EQ(rui.leaving, Leaving::marked);
    EXPECT_EQ(lia.leaving, Leaving::marked);
    EXPECT_EQ(bia->leaving, Leaving::marked);
    EXPECT_EQ(caio->leaving, Leaving::no);
}

// If anyone at the address has a rank equal to the caller's, the whole action is refused and
// nobody there is touched. Dropping par to 4 makes par the target, and bia is kicked along with
// par.
TEST_F(ListNumber, AnEqualRankAtTheAddressProtectsEverybodyThere) {
    User& par = user("par", 3, 0, &addr_b_);
    EXPECT_EQ(say(*op, "/2+chutar"), "> Permissão negada para chutar usuário\r\n");
    EXPECT_EQ(par.leaving, Leaving::no);
    EXPECT_EQ(bia->leaving, Leaving::no);
    par.op_level = 4;
    EXPECT_EQ(say(*op, "/2+chutar"), "*.Usuário expulso: par (por chefe)\r\n*.Expulso pelo tarvo: bia\r\n");
    EXPECT_EQ(par.leaving, Leaving::marked);
    EXPECT_EQ(bia->leaving, Leaving::marked);
}

// Refusal cases: the entry level or the live level does not outrank the caller, the target
// administers its room, or the room has property c and the target has permission there. Room
// administration protects the target even from level 0. Property c alone, or permission alone,
// does not.
TEST_F(ListNumber, PermissionDenied) {
    const struct {
        int caller;
        int entry_level;
        int target_level;
        bool target_admin;
        std::uint8_t room_props;
        bool target_allowed;
        bool denied;
    } cases[] = {
        {3, 3, 11, false, 0x01, false, true},   // entry level not outranked
        {3, 11, 3, false, 0x01, false, true},   // target level not outranked
        {3, 11, 11, true, 0x01, false, true},   // target administers its room
        {3, 11, 11, false, 0x11, true, true},   // room c and permission
        {0, 11, 11, true, 0x01, false, true},   // even for level 0
        {3, 11, 11, false, 0x11, false, false}, // room c without permission
        {3, 11, 11, false, 0x01, true, false},  // permission without c
        {3, 4, 4, false, 0x01, false, false},
    };
    // bia is moved to room 5 so that the room's properties and her per-room bits are the ones
    // being checked; both bit sets are cleared every round.
    for (const auto& c : cases) {
        bia->leaving = Leaving::no;
        user_set_room(srv(), *bia, 5);
        bia->op_level = static_cast<std::uint8_t>(c.target_level);
        bia->rooms_admin.clear_all();
        bia->rooms_allowed.clear_all();
        if (c.target_admin) bia->rooms_admin.set(5);
        if (c.target_allowed) bia->rooms_allowed.set(5);
        srv().settings.room_props[5] = c.room_props;
        op->op_level = static_cast<std::uint8_t>(c.caller);
        // The snapshot level and the live level are set separately, so each check can fail on its
        // own.
        op->list_scratch[2].op_level = static_cast<std::uint8_t>(c.entry_level);
        const std::string answer = say(*op, "/2+chutar");
        if (c.denied) {
            // The pointer difference prints the index of the failing case.
            EXPECT_EQ(answer, "> Permissão negada para chutar usuário\r\n") << &c - cases;
            EXPECT_EQ(bia->leaving, Leaving::no);
        } else {
            EXPECT_EQ(answer, "*.Usuário expulso: bia (por chefe)\r\n") << &c - cases;
            EXPECT_EQ(bia->leaving, Leaving::marked);
        }
    }
}

// The existing ban lasts 301 s and a 5-minute ban is 300 s, so both ban and kick are refused as
// already covered. One second later only 300 s remain, which is no longer more than 5 minutes, and
// the kick goes through.
TEST_F(ListNumber, AddressAlreadyBannedForLong) {
    ban_add(srv(), addr_b_.address, "bia", 301, "b.example");
    EXPECT_EQ(say(*op, "/2+banir5"), "> Usuário já está banido por mais de 5 minutos\r\n");
    EXPECT_EQ(say(*op, "/2+chutar"), "> Usuário já está banido por mais de 5 minutos\r\n");
    EXPECT_EQ(bia->leaving, Leaving::no);
    clock_.advance(1);
    EXPECT_EQ(say(*op, "/2+chutar"), "*.Usuário expulso: bia (por chefe)\r\n");
}

// Filling the list with kMaxBans distinct addresses leaves no room for another ban. The refusal
// reaches only the caller: bia stays and caio hears nothing.
TEST_F(ListNumber, FullBanList) {
    for (int i = 0; i < kMaxBans; ++i) ban_add(srv(), 0x09000000u + static_cast<std::uint32_t>(i), "x", 600, "h");
    EXPECT_EQ(say(*op, "/2+banir"), "> Não conseguir banir, muitos usuários banidos\r\n");
    EXPECT_EQ(bia->leaving, Leaving::no);
    EXPECT_EQ(take(*caio), "");
}

// The transport stored in the entry picks the protocol name; the address and host come from the
// snapshot.
TEST_F(ListNumber, AddressOfTheEntry) {
    const struct {
        std::uint8_t transport;
        const char* answer;
    } cases[] = {
        {kTelnet, "*.Usuário bia, via Telnet, é 127.0.0.2 (b.example)\r\n"},
        {kQuendil, "*.Usuário bia, via Quendil, é 127.0.0.2 (b.example)\r\n"},
        {kHttp, "*.Usuário bia, via HTTP, é 127.0.0.2 (b.example)\r\n"},
        {kWebSocket, "*.Usuário bia, via WebSocket, é 127.0.0.2 (b.example)\r\n"},
    };
    // Level 1 is enough to query the address of an entry.
    op->op_level = 1;
    for (const auto& c : cases) {
        op->list_scratch[2].transport = c.transport;
        EXPECT_EQ(say(*op, "/2?ip"), c.answer);
    }
}

// Ignore settings need no rank. caio copies the entry into slot 1 of his own list. Then +0 ignores
// everything, +1 ignores private messages only and +2 clears the setting. Each result is confirmed
// by querying by bia's address.
TEST_F(ListNumber, IgnoreSettingsForAnybody) {
    caio->list_scratch[1] = op->list_scratch[2];
    EXPECT_EQ(say(*caio, "/1+0"), "*.Você não recebe mensagens de bia\r\n");
    EXPECT_EQ(ignore_op(srv(), *caio, {}, 0, addr_b_.address, IgnoreOp::query), Ignoring::all);
    EXPECT_EQ(say(*caio, "/1+1"), "*.Você não recebe pvt de bia\r\n");
    EXPECT_EQ(ignore_op(srv(), *caio, {}, 0, addr_b_.address, IgnoreOp::query), Ignoring::pvt);
    EXPECT_EQ(say(*caio, "/1+2"), "*.Você recebe mensagens de bia\r\n");
    EXPECT_EQ(ignore_op(srv(), *caio, {}, 0, addr_b_.address, IgnoreOp::query), Ignoring::none);
}

// When the speaker's level is too low, as for caio at 11 or chefe at 6 for banning, the line is
// read as a room-property command for room 2 instead, and bia is untouched.
TEST_F(ListNumber, LevelsTooLowGoOnToTheRoomCommands) {
    // Without the level the line is a room-property command for room 2.
    EXPECT_EQ(say(*caio, "/2+chutar"), "> Você não administra a sala 2\r\n");
    EXPECT_EQ(say(*caio, "/2+banir"), "> Você não administra a sala 2\r\n");
    op->op_level = 6;
    EXPECT_EQ(say(*op, "/2+banir"), "> Você não administra a sala 2\r\n");
    EXPECT_EQ(bia->leaving, Leaving::no);
}

// In unlimited mode the kick counts as a demotion step. With demote_count at 2 it is the third
// step, so chefe drops from 3 to 4. The rank notice is printed before the kick announcement.
TEST_F(ListNumber, UnlimitedModeCostsTheCallerAStep) {
    srv().settings.unlimited_mode = true;
    op->demote_count = 2;
    EXPECT_EQ(say(*op, "/2+chutar"), "*.Você é operador nível 4\r\n*.Usuário expulso: bia (por chefe)\r\n");
    EXPECT_EQ(op->op_level, 4);
}

// Bans are addressed by their code plus 10, so /10 is ban 0. The fixture is reused for its users
// and addresses.
class BanCode : public ListNumber {};

// Code 1 is a name ban with no address to show, and code 2 does not exist. A line for an unknown
// code fails the same way for ?ip and +banir.
TEST_F(BanCode, AddressOfABan) {
    op->op_level = 5;
    ban_add(srv(), addr_b_.address, "bia", 1800, "b.example");  // code 0, typed 10
    ban_add(srv(), 0xFFFFFFFFu, "caio", 0, "c.example");          // code 1: a name ban
    EXPECT_EQ(say(*op, "/10?ip"), "*.Usuário bia é 127.0.0.2 (b.example)\r\n");
    EXPECT_EQ(say(*op, "/11?ip"), "> Endereço desconhecido\r\n");
    EXPECT_EQ(say(*op, "/12?ip"), "> Usuário desconhecido\r\n");
    EXPECT_EQ(say(*op, "/99+banir"), "> Usuário desconhecido\r\n");
}

// At level 5 a ban can be lifted only once less than 10 minutes remain. After 1200 s of a 1800 s
// ban, 600 s remain and the lift is refused. After 1201 s, 599 s remain and the lift succeeds. The
// refusal reads as an unknown user.
TEST_F(BanCode, LiftingABan) {
    ban_add(srv(), addr_b_.address, "bia", 1800, "b.example");
    ban_add(srv(), addr_c_.address, "caio", 1800, "c.example");
    op->op_level = 5;
    EXPECT_EQ(say(*op, "/12+banir"), "> Usuário desconhecido\r\n");
    EXPECT_EQ(say(*op, "/10+banir"), "> Usuário desconhecido\r\n");
    clock_.advance(1800 - 600);
    EXPECT_EQ(say(*op, "/10+banir"), "> Usuário desconhecido\r\n");
    clock_.advance(1);
    EXPECT_EQ(say(*op, "/10+banir"), "*.Não mais banido: bia (por chefe)\r\n");
    // bia is still connected, so she also gets the notice that her ban was lifted.
    EXPECT_EQ(take(*bia), "*.Não mais banido: bia (por chefe)\r\n");
    ASSERT_EQ(srv().ban_list.size(), 1u);
    EXPECT_EQ(srv().ban_list.front().nick, "caio");
    // Level 3 lifts at any time.
    ban_add(srv(), addr_b_.address, "bia", 86400, "b.example");  // code 2
    op->op_level = 3;
    EXPECT_EQ(say(*op, "/12+banir"), "*.Não mais banido: bia (por chefe)\r\n");
    // Only caio's ban remains after level 3 lifted the 24-hour ban at once.
    EXPECT_EQ(srv().ban_list.size(), 1u);
}

}  // namespace
}  // namespace tarvo
