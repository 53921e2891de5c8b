// Orders addressed to a nickname that change somebody's rights: room
// permission and administration, kicks and bans, operator rank and the
// registration rights. Each refusal changes nothing.
#include <gtest/gtest.h>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "unit/usercmd_fixture.h"

namespace tarvo {
namespace {

using test::UserCmdTest;

using Permission = UserCmdTest;

// ana is level 1 in room 3, so "+perm" with no room character means her own room 3. The letter A
// in "+permA" stands for room 10. Each change is announced to bia with "(por ana)".
TEST_F(Permission, GiveAndTake) {
    User& ana = join("ana", 3, 1, &addr_a_);
    User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);
    EXPECT_EQ(type(ana, "/bia+perm"), "*.Usuário tem permissão sala 3\r\n");
    EXPECT_EQ(take(bia), "*.Você tem permissão sala 3 (por ana)\r\n");
    EXPECT_TRUE(bia.rooms_allowed.has(3));
    // bia's ring is not taken here, so her notices pile up and are read together after the
    // removal.
    EXPECT_EQ(type(ana, "/bia+permA"), "*.Usuário tem permissão sala A\r\n");
    EXPECT_TRUE(bia.rooms_allowed.has(10));
    EXPECT_EQ(type(ana, "/bia+depermA"), "*.Usuário não tem permissão sala A\r\n");
    // Both notices, the grant and the removal of room A, are waiting in order because the ring was
    // last emptied after the first grant.
    EXPECT_EQ(take(bia), "*.Você tem permissão sala A (por ana)\r\n*.Você não tem permissão sala A (por ana)\r\n");
    EXPECT_FALSE(bia.rooms_allowed.has(10));

    // A target who ignores the caller is not told, unless it must leave.
    ignore_op(srv(), bia, "ana", 1, ana.ip, IgnoreOp::all);
    // Discards bia's ignore confirmation, so the empty check below proves that the permission
    // notice itself was withheld.
    take(bia);
    EXPECT_EQ(type(ana, "/bia+perm4"), "*.Usuário tem permissão sala 4\r\n");
    EXPECT_EQ(take(bia), "");
    EXPECT_TRUE(bia.rooms_allowed.has(4));
}

// bia administers room 5 and is allowed in room 3, and each row must hit a different refusal. None
// of them may tell bia anything, and the room checks after the loop prove her permissions did not
// change.
TEST_F(Permission, Refusals) {
    conf("markos Marcos 3AB senha 01/01/2020\n");
    User& ana = join("ana", 3, 1, &addr_a_);
    User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);
    User& eva = join("eva", 3, kLevelOrdinary, &addr_c_);
    bia.rooms_admin.set(5);
    bia.rooms_allowed.set(3);
    const struct {
        User* caller;
        const char* line;
        const char* answer;
    } cases[] = {
        {&ana, "/marcos+perm", "> Usuário não está no tarvo: Marcos"},
        {&ana, "/bia+perm0", "> Sala não permite usuários com permissão"},
        {&ana, "/bia+perm9", "> Sala não permite usuários com permissão"},
        {&eva, "/bia+perm3", "> Você não administra essa sala"},
        {&ana, "/bia+perm5", "> Usuário já administra a sala"},
        {&ana, "/bia+perm3", "> Usuário já tem permissão"},
        {&ana, "/bia+deperm4", "> Usuário não tem permissão"},
        // More than one room character is not this command at all.
        {&ana, "/bia+perm34", "> Comando inexistente: /bia+perm34"},
    };
    // eva is the caller only for room 3, which she sits in but does not administer yet.
    for (const auto& c : cases) {
        EXPECT_EQ(type(*c.caller, c.line), std::string(c.answer) + "\r\n") << c.line;
        EXPECT_EQ(take(bia), "") << c.line;
    }
    EXPECT_TRUE(bia.rooms_allowed.has(3));
    EXPECT_FALSE(bia.rooms_allowed.has(4));
    // The administrator of a room gives permission for it.
    eva.rooms_admin.set(3);
    EXPECT_EQ(type(eva, "/bia+perm3"), "> Usuário já tem permissão\r\n");
    EXPECT_EQ(type(eva, "/bia+deperm3"), "*.Usuário não tem permissão sala 3\r\n");
    // A level-0 operator at 127.0.0.1 counts as administering every room.
    User& zeus = join("zeus", 0, 0, &addr_a_);
    // zeus already counts as administering room 4, so no permission is added to his rooms_allowed.
    EXPECT_EQ(type(ana, "/zeus+perm4"), "> Usuário já administra a sala\r\n");
    EXPECT_FALSE(zeus.rooms_allowed.has(4));
}

// Room 3 is private, and bia sits in it with permission while ignoring ana. Losing the permission
// moves her to room 0: ana, in room 0, sees her enter, and eva, left in room 3, sees her leave.
TEST_F(Permission, TakingAPrivateRoomSendsTheTargetToRoomZero) {
    open_room(3, kRoomPrivate);
    User& ana = join("ana", 0, 1, &addr_a_);
    User& bia = join("bia", 3, kLevelOrdinary, &addr_b_);
    User& eva = join("eva", 3, kLevelOrdinary, &addr_c_);
    bia.rooms_allowed.set(3);
    ignore_op(srv(), bia, "ana", 1, ana.ip, IgnoreOp::all);
    take(bia);
    // The entry notice reaches ana because ana is in room 0, where bia is sent.
    EXPECT_EQ(type(ana, "/bia+deperm3"), "*.Usuário não tem permissão sala 3\r\n.bia  Entra na sala\r\n");
    EXPECT_EQ(bia.room, 0);
    // Even though she ignores ana, bia is told, followed by her new room and the lines bia and ana
    // for the users now in room 0.
    EXPECT_EQ(take(bia), "*.Você não tem permissão sala 3 (por ana)\r\n*.Você está na sala 0\r\nbia\r\nana\r\n");
    EXPECT_EQ(take(eva), ".bia  Sai da sala\r\n");
}

using Administration = UserCmdTest;

TEST_F(Administration, GiveAndTakeARoomAndItsRecord) {
    conf("bia Bia 5 senha 01/01/2020\nmarkos Marcos 3AB senha 01/01/2020\n*sala4 a4\n");
    User& ana = join("ana", 0, 0, &addr_a_);
    User& bia = join("Bia", 2, 5, &addr_b_);
    bia.registered = 1;
    bia.rooms_allowed.set(3);
    // The notice to ana and to bia is the same text.
    EXPECT_EQ(type(ana, "/bia+adm3"), "*.Usuário Bia administra sala 3 (por ana)\r\n");
    EXPECT_EQ(take(bia), "*.Usuário Bia administra sala 3 (por ana)\r\n");
    EXPECT_TRUE(bia.rooms_admin.has(3));
    EXPECT_FALSE(bia.rooms_allowed.has(3));
    // Public rooms are not written in the record.
    type(ana, "/bia+adm4");
    // Room 3 is written after the level field, turning "5" into "53", while room 4 from the same
    // sequence is not written.
    EXPECT_NE(conf_text().find("bia Bia 53 senha 01/01/2020\n"), std::string::npos) << conf_text();
    EXPECT_EQ(type(ana, "/bia+deadm3"), "*.Usuário Bia não administra sala 3 (por ana)\r\n");
    EXPECT_TRUE(bia.rooms_allowed.has(3));
    // Removing administration of room 3 restores the record's field to "5".
    EXPECT_NE(conf_text().find("bia Bia 5 senha 01/01/2020\n"), std::string::npos) << conf_text();
    // An absent registered name: only its record changes.
    EXPECT_EQ(type(ana, "/marcos+adm5"), "*.Usuário Marcos administra sala 5 (por ana)\r\n");
    // For the absent Marcos only the record changes: room 5 goes into "3AB" in order, giving
    // "35AB".
    EXPECT_NE(conf_text().find("markos Marcos 35AB senha 01/01/2020\n"), std::string::npos) << conf_text();
}

// ana is an ordinary user administering room 4 (public in the config) and room 5 (not public), and
// she sits in room 4. Without a room character, "+adm" means her room. An ordinary administrator
// may pass on only a public room, and only to someone in the same room.
TEST_F(Administration, PublicRoomAdministratorsHandTheirRoomOn) {
    conf("markos Marcos 3AB senha 01/01/2020\n*sala4 a4\n*sala5 a0\n");
    User& ana = join("ana", 4, kLevelOrdinary, &addr_a_);
    User& bia = join("bia", 4, kLevelOrdinary, &addr_b_);
    User& eva = join("eva", 0, kLevelOrdinary, &addr_c_);
    ana.rooms_admin.set(4);
    ana.rooms_admin.set(5);
    const struct {
        const char* line;
        const char* answer;
    } refused[] = {
        {"/eva+adm", "> Usuário deve estar na mesma sala"},  // the caller's room: 4
        {"/eva+adm4", "> Usuário deve estar na mesma sala"},
        {"/marcos+adm4", "> Usuário não está no bate-papo"},
        {"/bia+adm5", "> Você não administra a sala"},  // not public
        {"/bia+adm6", "> Você não administra a sala"},
        {"/bia+adm0", "> Esta sala não permite administradores"},
        {"/bia+deadm4", "> Usuário não administra a sala"},
    };
    // None of the refusals gives bia any room, which the empty rooms_admin check confirms.
    for (const auto& c : refused) EXPECT_EQ(type(ana, c.line), std::string(c.answer) + "\r\n") << c.line;
    EXPECT_TRUE(bia.rooms_admin.empty());
    // The notice of a public room stays in the room.
    EXPECT_EQ(type(ana, "/bia+adm"), "*.Usuário bia administra sala 4 (por ana)\r\n");
    EXPECT_EQ(take(bia), "*.Usuário bia administra sala 4 (por ana)\r\n");
    EXPECT_EQ(take(eva), "");
    EXPECT_TRUE(bia.rooms_admin.has(4));
    EXPECT_EQ(type(ana, "/bia+adm4"), "> Usuário já administra a sala\r\n");
    User& op = join("Caio", 4, 1, &addr_c_);
    // Caio is a level-1 operator, so he is refused outright and his rooms_admin stays empty.
    EXPECT_EQ(type(ana, "/caio+adm4"), "> Usuário administra o tarvo\r\n");
    EXPECT_TRUE(op.rooms_admin.empty());
}

using Kick = UserCmdTest;

// ana is level 5, and bia in room 3 is kicked. cid shares bia's address and sits in ana's room 0;
// he gets the notice but stays, and no ban entry is made.
TEST_F(Kick, KickRemovesOnlyTheTarget) {
    User& ana = join("ana", 0, 5, &addr_a_);
    User& bia = join("bia", 3, kLevelOrdinary, &addr_b_);
    User& cid = join("cid", 0, kLevelOrdinary, &addr_b_);
    EXPECT_EQ(type(ana, "/bia+chutar"), "*.Usuário expulso: bia (por ana)\r\n");
    EXPECT_EQ(take(cid), "*.Usuário expulso: bia (por ana)\r\n");
    EXPECT_EQ(bia.leaving, Leaving::marked);
    EXPECT_EQ(cid.leaving, Leaving::no);
    EXPECT_TRUE(srv().ban_list.empty());
}

// Banning removes every user on bia's address whose level number is higher than the caller's. bia
// and cid (level 6) are removed, while duda at ana's own level 5 stays. The default for level 5 is
// 10 minutes, stored as 600 seconds.
TEST_F(Kick, BanRemovesTheAddressBelowTheCallersRank) {
    User& ana = join("ana", 0, 5, &addr_a_);
    User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);
    User& cid = join("cid", 0, 6, &addr_b_);
    User& duda = join("duda", 0, 5, &addr_b_);
    bia.host = "b.isp.example.net";
    // The users swept with the address are named in separate notices after the ban notice.
    EXPECT_EQ(type(ana, "/bia+banir"),
              "*.Usuário banido por 10 minutos: bia (por ana)\r\n*.Expulso pelo tarvo: cid\r\n");
    EXPECT_EQ(bia.leaving, Leaving::marked);
    EXPECT_EQ(cid.leaving, Leaving::marked);
    EXPECT_EQ(duda.leaving, Leaving::no);  // same rank as the caller
    ASSERT_EQ(srv().ban_list.size(), 1u);
    const BanEntry& e = srv().ban_list.front();
    EXPECT_EQ(e.kind, BAN_ADDRESS);
    EXPECT_EQ(e.ip, addr_b_.address);
    EXPECT_EQ(e.duration, 600);
    EXPECT_EQ(e.nick, "bia");
    EXPECT_EQ(e.host, "b.isp.example.net");
}

// Each row gives the caller's level, the mode, the line, the answer and the seconds of the ban
// made, which are minutes times 60. Levels 5 and 4 may ban for 1 to 10 minutes, and levels 3 and 0
// for 1 to 1440. Unlimited mode allows 1 or 2 minutes, defaulting to 1. Level 6 has no ban word at
// all.
TEST_F(Kick, BanMinutesByRank) {
    const struct {
        int level;
        bool unlimited;
        const char* line;
        const char* answer;
        int seconds;  // of the ban made, 0 for none
    } cases[] = {
        {5, false, "/bia+banir1", "*.Usuário banido por 1 minuto: bia (por ana)", 60},
        {4, false, "/bia+banir 30", "> Tempo de banimento deve ser de 1 a 10 minutos", 0},
        {3, false, "/bia+banir 30", "*.Usuário banido por 30 minutos: bia (por ana)", 1800},
        {3, false, "/bia+banir1440", "*.Usuário banido por 1440 minutos: bia (por ana)", 86400},
        {3, false, "/bia+banir1441", "> Tempo de banimento deve ser de 1 a 1440 minutos", 0},
        {0, false, "/bia+banir0", "> Tempo de banimento deve ser de 1 a 1440 minutos", 0},
        {5, false, "/bia+banir-3", "> Tempo de banimento deve ser de 1 a 10 minutos", 0},
        // Level 4 reads "+banirnome" as minutes "nome".
        {4, false, "/bia+banirnome", "> Tempo de banimento deve ser de 1 a 10 minutos", 0},
        {0, true, "/bia+banir", "*.Usuário banido por 1 minuto: bia (por ana)", 60},
        {0, true, "/bia+banir2", "*.Usuário banido por 2 minutos: bia (por ana)", 120},
        {0, true, "/bia+banir3", "> Tempo de banimento deve ser 1 ou 2 minutos", 0},
        {0, true, "/bia+banir0", "> Tempo de banimento deve ser 1 ou 2 minutos", 0},
        {6, false, "/bia+banir", "> Comando inexistente: /bia+banir", 0},
    };
    // Each pass sets the mode and empties ban_list so front() can only be this pass's ban. It then
    // joins a new pair and marks them leaving at the end.
    for (const auto& c : cases) {
        srv().settings.unlimited_mode = c.unlimited;
        srv().ban_list.clear();
        User& ana = join("ana", 0, c.level, &addr_a_);
        User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);
        EXPECT_EQ(type(ana, c.line), std::string(c.answer) + "\r\n") << c.level << c.line;
        EXPECT_EQ(bia.leaving, c.seconds ? Leaving::marked : Leaving::no) << c.level << c.line;
        // The front entry's duration is compared, or 0 when no ban was made.
        EXPECT_EQ(srv().ban_list.empty() ? 0 : srv().ban_list.front().duration, c.seconds) << c.level << c.line;
        ana.leaving = bia.leaving = Leaving::marked;
    }
}

// A level-3 name ban works on a registered name that is absent. The entry is BAN_NAME with every
// address bit set, lasts 86400 seconds, and carries the caller's host rather than a target's.
TEST_F(Kick, NameBanAlsoOfAnAbsentRegisteredName) {
    conf("markos Marcos 5 senha 01/01/2020\n");
    User& ana = join("ana", 0, 3, &addr_a_);
    ana.host = "a.example.net";
    EXPECT_EQ(type(ana, "/marcos+banirnome"), "*.Apelido banido: Marcos (por ana)\r\n");
    ASSERT_EQ(srv().ban_list.size(), 1u);
    const BanEntry& e = srv().ban_list.front();
    EXPECT_EQ(e.kind, BAN_NAME);
    // A name ban is not tied to any address, so the ip field holds the all-ones value instead.
    EXPECT_EQ(e.ip, 0xFFFFFFFFu);
    EXPECT_EQ(e.duration, 86400);
    EXPECT_EQ(e.host, "a.example.net");
    EXPECT_EQ(type(ana, "/marcos+banirnome"), "> Apelido já está banido\r\n");
    EXPECT_EQ(type(ana, "/marcos+chutar"), "> Usuário não está no tarvo: Marcos\r\n");
    EXPECT_EQ(type(ana, "/marcos+banir"), "> Usuário não está no tarvo: Marcos\r\n");
    // Not in the unlimited mode.
    srv().settings.unlimited_mode = true;
    // In unlimited mode "nome" is read as minutes, so the line fails the 1-or-2-minute rule
    // instead of banning the name.
    EXPECT_EQ(type(ana, "/marcos+banirnome"), "> Tempo de banimento deve ser 1 ou 2 minutos\r\n");
}

// ana is level 3, and each target is protected differently. Caio shares her level, duda
// administers a room, eva is allowed in no-kick room 4, and the last two lines are aimed at ana
// herself and at a name ban of Caio.
TEST_F(Kick, Denied) {
    open_room(4, kRoomOpen | kRoomNoKick);
    User& ana = join("ana", 0, 3, &addr_a_);
    User& op = join("Caio", 0, 3, &addr_b_);
    User& adm = join("duda", 5, kLevelOrdinary, &addr_b_);
    User& kept = join("eva", 4, kLevelOrdinary, &addr_c_);
    adm.rooms_admin.set(5);
    kept.rooms_allowed.set(4);
    // Every line, whether kick, ban or name ban, gets the same refusal.
    for (const char* line : {"/caio+chutar", "/duda+banir", "/eva+chutar", "/ana+chutar", "/caio+banirnome"})
        EXPECT_EQ(type(ana, line), "> Permissão negada para chutar usuário\r\n") << line;
    for (const User* u : {&op, &adm, &kept, &ana}) EXPECT_EQ(u->leaving, Leaving::no);
    EXPECT_TRUE(srv().ban_list.empty());
    // Below level 9 there is no kick at all.
    User& bia = join("bia", 0, kLevelRegistered, &addr_c_);
    EXPECT_EQ(type(bia, "/eva+chutar"), "> Comando inexistente: /eva+chutar\r\n");
}

// ban_add fills the list with kMaxBans entries on consecutive addresses, each of which must
// succeed, so the next ban has no room.
TEST_F(Kick, FullBanList) {
    User& ana = join("ana", 0, 3, &addr_a_);
    User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);
    // 0x01010101 plus i keeps the filler addresses distinct from the fixture's three.
    for (int i = 0; i < kMaxBans; ++i) ASSERT_TRUE(ban_add(srv(), 0x01010101u + i, "x", 60, "h"));
    EXPECT_EQ(type(ana, "/bia+banir"), "> Não consegui banir, muitos usuários banidos\r\n");
    EXPECT_EQ(bia.leaving, Leaving::no);
}

using Rank = UserCmdTest;

// ana is level 3. "+op" with no number makes cid level 4, and "+op 6" changes his level in place.
// For the registered Bia, the record's "-" field becomes "5". Levels 3 and 2 are refused because
// they are not below ana's, 6 is already cid's, and 7 or a letter is not a command.
TEST_F(Rank, MakeOperators) {
    conf("bia Bia - senha 01/01/2020\n");
    User& ana = join("ana", 0, 3, &addr_a_);
    User& bia = join("Bia", 0, kLevelRegistered, &addr_b_);
    bia.registered = 1;
    User& cid = join("cid", 0, kLevelOrdinary, &addr_c_);
    EXPECT_EQ(type(ana, "/cid+op"), "*.Usuário cid é operador nível 4 (por ana)\r\n");
    EXPECT_EQ(cid.op_level, 4);
    EXPECT_EQ(take(bia), "*.Usuário cid é operador nível 4 (por ana)\r\n");
    // An existing operator gets a different wording, "Operador cid é nível 6".
    EXPECT_EQ(type(ana, "/cid+op 6"), "*.Operador cid é nível 6 (por ana)\r\n");
    EXPECT_EQ(cid.op_level, 6);
    EXPECT_EQ(type(ana, "/bia+op5"), "*.Usuário Bia é operador nível 5 (por ana)\r\n");
    // Only registered users get their record rewritten; cid has no record.
    EXPECT_NE(conf_text().find("bia Bia 5 senha 01/01/2020\n"), std::string::npos) << conf_text();

    const struct {
        const char* line;
        const char* answer;
    } refused[] = {
        {"/cid+op 3", "> Permissão negada para tornar operador"},
        {"/cid+op2", "> Permissão negada para tornar operador"},
        {"/cid+op6", "> Usuário já é operador de nível 6"},
        {"/cid+op7", "> Comando inexistente: /cid+op7"},
        {"/cid+opx", "> Comando inexistente: /cid+opx"},
    };
    // None of the refusals changes cid's level 6.
    for (const auto& c : refused) EXPECT_EQ(type(ana, c.line), std::string(c.answer) + "\r\n") << c.line;
    EXPECT_EQ(cid.op_level, 6);

    User& dan = join("dan", 0, 2, &addr_c_);
    // dan at level 2 outranks ana at level 3, so he cannot be made level 4.
    EXPECT_EQ(type(ana, "/dan+op4"), "> Usuário tem hierarquia maior ou igual\r\n");
    EXPECT_EQ(dan.op_level, 2);
    // Only level 5 or better makes operators.
    take(cid);
    EXPECT_EQ(type(cid, "/dan+op"), "> Comando inexistente: /dan+op\r\n");
}

// ana can move herself to level 5, a lower rank. Once her name is registered, both op and deop of
// herself are refused, and "+deop" leaves her at kLevelRegistered.
TEST_F(Rank, OwnRank) {
    User& ana = join("ana", 0, 3, &addr_a_);
    // The self-change is answered in the second person, without "(por ana)".
    EXPECT_EQ(type(ana, "/ana+op5"), "*.Você é operador nível 5\r\n");
    EXPECT_EQ(ana.op_level, 5);
    ana.registered = 1;
    EXPECT_EQ(type(ana, "/ana+op6"), "> Seu apelido está registrado\r\n");
    EXPECT_EQ(type(ana, "/ana+deop"), "> Seu apelido está registrado\r\n");
    ana.registered = 0;
    EXPECT_EQ(type(ana, "/ana+deop"), "*.Você não é operador\r\n");
    // Deop lands on kLevelRegistered rather than kLevelOrdinary.
    EXPECT_EQ(ana.op_level, kLevelRegistered);
}

// ana is level 2. Deop takes Bia from level 4 to kLevelRegistered and writes "-" over her record's
// level. "+reg" raises cid to kLevelRegistered, and "+dereg" drops him back to kLevelOrdinary.
TEST_F(Rank, DeopRegDereg) {
    conf("bia Bia 4 senha 01/01/2020\n");
    User& ana = join("ana", 0, 2, &addr_a_);
    User& bia = join("Bia", 0, 4, &addr_b_);
    bia.registered = 1;
    User& cid = join("cid", 0, kLevelOrdinary, &addr_c_);
    EXPECT_EQ(type(ana, "/bia+deop"), "*.Usuário Bia não operador (por ana)\r\n");
    EXPECT_EQ(bia.op_level, kLevelRegistered);
    // The record's level field goes from "4" to "-".
    EXPECT_NE(conf_text().find("bia Bia - senha 01/01/2020\n"), std::string::npos) << conf_text();

    EXPECT_EQ(type(ana, "/cid+reg"), "*.Usuário pode registrar apelido\r\n");
    // cid also holds the tarvo-wide deop notice about Bia, queued before his own reg notice.
    EXPECT_EQ(take(cid), "*.Usuário Bia não operador (por ana)\r\n*.Você pode registrar apelido (por ana)\r\n");
    EXPECT_EQ(cid.op_level, kLevelRegistered);
    EXPECT_EQ(type(ana, "/cid+dereg"), "*.Usuário não pode registrar apelido\r\n");
    EXPECT_EQ(take(cid), "*.Você não pode registrar apelido (por ana)\r\n");
    EXPECT_EQ(cid.op_level, kLevelOrdinary);

    const struct {
        const char* line;
        const char* answer;
    } refused[] = {
        {"/cid+deop", "> Usuário não é operador"},
        {"/cid+dereg", "> Usuário não pode registrar apelido"},
        {"/bia+reg", "> Usuário já está registrado"},
        {"/bia+dereg", "> Usuário já está registrado"},
        {"/ana+reg", "> Usuário é operador"},
        {"/ana+dereg", "> Usuário é operador"},
        {"/cid+dedereg", "> Comando inexistente: /cid+dedereg"},  // level 2
        {"/cid+xyz", "> Comando inexistente: /cid+xyz"},
    };
    for (const auto& c : refused) EXPECT_EQ(type(ana, c.line), std::string(c.answer) + "\r\n") << c.line;
    cid.op_level = kLevelRegistered;
    // cid already has kLevelRegistered, so "+reg" is refused with nothing changed.
    EXPECT_EQ(type(ana, "/cid+reg"), "> Usuário já pode registrar-se\r\n");
    User& dan = join("dan", 0, 1, &addr_c_);
    EXPECT_EQ(type(ana, "/dan+deop"), "> Usuário tem hierarquia maior ou igual\r\n");
    EXPECT_EQ(dan.op_level, 1);
    srv().settings.open_registration = true;
    // With open_registration both words are refused, since nothing would change.
    EXPECT_EQ(type(ana, "/cid+reg"), "> Neste tarvo todos tem permissão para registrar apelido\r\n");
    EXPECT_EQ(type(ana, "/cid+dereg"), "> Neste tarvo todos tem permissão para registrar apelido\r\n");
    // Above level 6 these words do not exist.
    EXPECT_EQ(type(cid, "/bia+deop"), "> Comando inexistente: /bia+deop\r\n");
}

// A level-1 "+dedereg" deletes Bia's record together with her "*regmailbia" and "*debloqbia"
// lines. Her level 3 stays and her registered flag is cleared. The absent Marcos's record can be
// deleted the same way.
TEST_F(Rank, DederegRemovesTheRegistrationButNotTheRank) {
    conf("bia Bia 3 senha 01/01/2020\n*regmailbia bia@example.net\n*debloqbia bia\nmarkos Marcos - x 01/01/2020\n");
    User& ana = join("ana", 0, 1, &addr_a_);
    User& bia = join("Bia", 0, 3, &addr_b_);
    bia.registered = 1;
    EXPECT_EQ(type(ana, "/bia+dedereg"), "*.Nome excluído do registro: Bia\r\n");
    EXPECT_EQ(bia.op_level, 3);
    EXPECT_EQ(bia.registered, 0);
    // Only Marcos's line is left after the three bia lines are removed.
    EXPECT_EQ(conf_text(), "markos Marcos - x 01/01/2020\n");
    EXPECT_EQ(type(ana, "/marcos+dedereg"), "*.Nome excluído do registro: Marcos\r\n");
    // With Marcos's record gone the file is empty.
    EXPECT_EQ(conf_text(), "");

    // A level-10 user without a record loses the right to register.
    User& cid = join("cid", 0, kLevelRegistered, &addr_c_);
    // Without a record, "+dedereg" on a kLevelRegistered user acts like "+dereg", dropping him to
    // kLevelOrdinary and telling him so.
    EXPECT_EQ(type(ana, "/cid+dedereg"), "*.Usuário não pode registrar apelido\r\n");
    EXPECT_EQ(take(cid), "*.Você não pode registrar apelido (por ana)\r\n");
    EXPECT_EQ(cid.op_level, kLevelOrdinary);
    EXPECT_EQ(type(ana, "/cid+dedereg"), "> Usuário não pode registrar apelido\r\n");
    // Bia is now level 3 without a record, so nothing can be deleted.
    EXPECT_EQ(type(ana, "/bia+dedereg"), "> Usuário é operador não registrado\r\n");
    srv().settings.open_registration = true;
    // Under open registration the refusal changes, and unlimited mode refuses the word altogether.
    EXPECT_EQ(type(ana, "/cid+dedereg"), "> Usuário não está registrado\r\n");
    srv().settings.unlimited_mode = true;
    EXPECT_EQ(type(ana, "/cid+dedereg"), "> Ninguém pode ser descadastrado\r\n");
}

}  // namespace
}  // namespace tarvo
