// Lines addressed to a nickname: finding the user, private messages, the
// questions, the ignore settings and the clone command.
#include <gtest/gtest.h>

#include "chat/presence.h"
#include "chat/user_list.h"
#include "chat/delivery.h"
#include "unit/usercmd_fixture.h"

namespace tarvo {
namespace {

using test::UserCmdTest;

using Pvt = UserCmdTest;

// The reported name is cut at the first '+', ' ' or '?', so each command word and text after it is
// dropped, and the name keeps its case as typed ("Fulano" is not folded like the nickname keys).
TEST_F(Pvt, UnknownNameIsReportedWithTheWordAsTyped) {
    User& ana = join("ana");
    EXPECT_EQ(type(ana, "/naoexiste+chutar"), "> Usuário inexistente: naoexiste\r\n");
    EXPECT_EQ(type(ana, "/Fulano oi"), "> Usuário inexistente: Fulano\r\n");
    EXPECT_EQ(type(ana, "/Fulano?"), "> Usuário inexistente: Fulano\r\n");
}

// Each user has its own fixture address so the host entries stay apart; Caio is level 2 in room 3,
// so every message to or from him crosses rooms and is marked "pvt+".
TEST_F(Pvt, BothSidesOfAPrivateMessage) {
    User& ana = join("ana", 0, kLevelOrdinary, &addr_a_);
    User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);
    User& op = join("Caio", 3, 2, &addr_c_);
    // Each case names the sender, the typed line, the recipient and the exact bytes the recipient
    // must hold afterwards, always starting with a space and ending in CRLF.
    const struct {
        User* from;
        const char* line;
        User* to;
        const char* received;
    } cases[] = {
        {&ana, "/bia oi, tudo bem?", &bia, " ana(pvt). oi, tudo bem?\r\n"},
        {&ana, "+BIA  Olá", &bia, " ana(pvt). Olá\r\n"},        // any case, "+" as well as "/"
        {&ana, "++//bia   oi", &bia, " ana(pvt). oi\r\n"},
        {&ana, "/caio oi", &op, " ana(pvt+). oi\r\n"},          // another room
        {&op, "/ana já volto", &ana, " Caio(pvt+): já volto\r\n"},  // an operator's ':'
        {&ana, "/ana eu mesma", &ana, " ana(pvt). eu mesma\r\n"},
    };
    // For another recipient the sender's echo must be empty and the text lands in the recipient's
    // ring; when ana writes to herself, echo and delivery are the same ring, so only the echo is
    // checked. With "++//bia   oi", the repeated prefix characters and the extra spaces are both
    // dropped, giving " ana(pvt). oi".
    for (const auto& c : cases) {
        const std::string echo = type(*c.from, c.line);
        if (c.from == c.to) {
            EXPECT_EQ(echo, c.received) << c.line;
        } else {
            EXPECT_EQ(echo, "") << c.line;
            EXPECT_EQ(take(*c.to), c.received) << c.line;
        }
    }
    // The history is folded before it is read; after that, bia's first private-history slot names
    // ana, and its kind is kHistSentPvt.
    history_fold(srv(), bia);
    EXPECT_EQ(bia.hist_pvt[0].nick, "ana");
    EXPECT_EQ(bia.hist_pvt[0].kind, kHistSentPvt);
    // An empty text sends nothing.
    EXPECT_EQ(type(ana, "/bia"), "");
    // A bare nickname with no text neither echoes to ana nor queues anything for bia.
    EXPECT_EQ(take(bia), "");
}

// The HTTP sender gets an HTML echo instead of silence: the manual clock read in the fixture's UTC
// zone gives the [22:13:20] stamp, "(pvt+3)" names the recipient's room 3, and a script line
// follows the text.
TEST_F(Pvt, HttpSenderGetsAnEchoWithTheRecipientsRoom) {
    User& ana = join("ana", 0, kLevelOrdinary, &addr_a_, kHttp);
    User& bia = join("bia", 3, 1, &addr_b_);
    EXPECT_EQ(type(ana, "/bia oi"),
              "<font size=2>[22:13:20]</font> <font color=\"#004080\"> (pvt+3)bia: oi</font><br>"
              "<SCRIPT LANGUAGE=\"JavaScript1.1\"><!--\r\nrola();//-->\r\n</SCRIPT>\r\n");
    // The Telnet recipient still gets the plain form, with "pvt+" because the rooms differ.
    EXPECT_EQ(take(bia), " ana(pvt+). oi\r\n");
}

TEST_F(Pvt, BusyNotesAndIgnoring) {
    User& ana = join("ana", 0, kLevelOrdinary, &addr_a_);
    User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);

    // Busy but taking messages: the note goes back, the message goes on.
    bia.busy_mode = 1;
    // With busy_mode 1 the note goes back to the sender and the message is still delivered.
    bia.busy_note = "almoço";
    EXPECT_EQ(type(ana, "/bia oi"), "*.Usuário está ocupado; almoço\r\n");
    EXPECT_EQ(take(bia), " ana(pvt). oi\r\n");

    // Busy and refusing: only the note.
    bia.busy_mode = 2;
    // With busy_mode 2 only the note goes back and bia's ring stays empty.
    bia.busy_note = "volto já";
    EXPECT_EQ(type(ana, "/bia oi"), "*.Usuário está ocupado; volto já\r\n");
    EXPECT_EQ(take(bia), "");

    // A busy sender is reminded of its own note and sends nothing.
    bia.busy_mode = 0;
    // Now ana is the busy one: she gets her own note and bia gets nothing.
    ana.busy_mode = 1;
    ana.busy_note = "fora";
    EXPECT_EQ(type(ana, "/bia oi"), "*.Você está ocupado; fora\r\n");
    EXPECT_EQ(take(bia), "");
    // Reset so that the later sends are not stopped by ana's own note.
    ana.busy_mode = 0;

    // A recipient who ignores the sender gets nothing; the sender is not told.
    ignore_op(srv(), bia, "ana", ana.op_level, ana.ip, IgnoreOp::pvt);
    // Discards whatever ignore_op queued for bia, so the empty check after the send sees only the
    // effect of the message.
    take(bia);
    history_fold(srv(), bia);
    // hist_next is sampled after a fold, so if it is unchanged after the next send and fold, the
    // ignored message left no history entry either.
    const auto recorded = bia.hist_next;
    EXPECT_EQ(type(ana, "/bia oi"), "");
    EXPECT_EQ(take(bia), "");
    history_fold(srv(), bia);
    EXPECT_EQ(bia.hist_next, recorded);

    // The sender ignoring the recipient is told so.
    ignore_op(srv(), ana, "bia", bia.op_level, bia.ip, IgnoreOp::all);
    // Discards ana's own ignore confirmation before the send is checked.
    take(ana);
    // Unlike the previous case, ana now gets an answer, because she is the one ignoring bia.
    EXPECT_EQ(type(ana, "/bia oi"), "> Usuário está sendo ignorado por você\r\n");
}

// Room 5 is a debate room and room 6 is super-private. A user counts as bound only when sitting in
// such a room with that room's bit set in rooms_allowed. The rows show refusal when exactly one of
// the two is bound, delivery when neither or both are bound, and delivery from a level-1 sender
// whatever the rooms.
TEST_F(Pvt, UsersBoundToDebateAndSuperPrivateRooms) {
    open_room(5, kRoomDebate);
    open_room(6, kRoomSuper);
    const std::string refused = "> Você não pode escrever em pvt para essa pessoa\r\n";
    const struct {
        int ana_room;
        bool ana_allowed;
        int bia_room;
        bool bia_allowed;
        int ana_level;
        bool sent;
    } cases[] = {
        {5, true, 0, false, 11, false},  // apart, one bound
        {0, false, 6, true, 11, false},
        {5, false, 0, false, 11, true},  // in a debate room without permission: not bound
        {5, true, 5, false, 11, false},  // same room, exactly one bound
        {5, true, 5, true, 11, true},    // same room, both bound
        {5, false, 5, false, 11, true},
        {5, true, 0, false, 1, true},    // a level-1 operator writes to anybody
    };
    // Every pass joins a new pair with the same nicknames and ends by marking both leaving, so
    // each pass deals only with its own pair.
    for (const auto& c : cases) {
        User& ana = join("ana", c.ana_room, c.ana_level, &addr_a_);
        User& bia = join("bia", c.bia_room, kLevelOrdinary, &addr_b_);
        if (c.ana_allowed) ana.rooms_allowed.set(c.ana_room);
        if (c.bia_allowed) bia.rooms_allowed.set(c.bia_room);
        // A refused send answers ana with the refusal and queues nothing for bia; a delivered one
        // echoes nothing and leaves bia's ring non-empty.
        EXPECT_EQ(type(ana, "/bia oi"), c.sent ? "" : refused) << c.ana_room << c.bia_room;
        EXPECT_EQ(take(bia).empty(), !c.sent) << c.ana_room << c.bia_room;
        // Marks the pair leaving before the next pass joins new users with the same nicknames.
        ana.leaving = bia.leaving = Leaving::marked;
    }
    // Administering the other's room lifts the rule.
    User& ana = join("ana", 0, kLevelOrdinary, &addr_a_);
    User& bia = join("bia", 6, kLevelOrdinary, &addr_b_);
    bia.rooms_allowed.set(6);
    ana.rooms_admin.set(6);
    EXPECT_EQ(type(ana, "/bia oi"), "");
    EXPECT_EQ(take(bia), " ana(pvt+). oi\r\n");
}

// Room 7 is one of special_rooms, and eva sits there. In unlimited mode, a private message between
// two other users is also copied to her as "sender(recipient) text".
TEST_F(Pvt, UnlimitedModeCopiesToTheObservationRoom) {
    srv().settings.unlimited_mode = true;
    srv().special_rooms = {1, 2, 7};
    User& ana = join("ana", 0, kLevelOrdinary, &addr_a_);
    User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);
    User& eva = join("eva", 7, kLevelOrdinary, &addr_c_);
    type(ana, "/bia segredo");
    EXPECT_EQ(take(bia), " ana(pvt). segredo\r\n");
    // The copy has no leading space and no "pvt" mark, unlike the recipient's line.
    EXPECT_EQ(take(eva), "ana(bia) segredo\r\n");
    // Not when one of the two is in that room.
    type(eva, "/ana oi");
    EXPECT_EQ(take(ana), " eva(pvt+). oi\r\n");
    EXPECT_EQ(take(eva), "");
}

// The record makes "Marcos" a registered name while nobody with it is in the chat. Lookup ignores
// case ("Marcos" and "marcos" both match), and a message, "+1", "?pvt" and "?perm" each get their
// own wording of the absence.
TEST_F(Pvt, MessagesToAnAbsentRegisteredName) {
    conf("markos Marcos 3AB senha 01/01/2020\n");
    User& ana = join("ana");
    EXPECT_EQ(type(ana, "/Marcos oi"), "> Usuário não está no tarvo: Marcos\r\n");
    EXPECT_EQ(type(ana, "/marcos+1"), "> Usuário Marcos não está no tarvo\r\n");
    EXPECT_EQ(type(ana, "/marcos?pvt"), "> Usuário não está no tarvo\r\n");
    EXPECT_EQ(type(ana, "/marcos?perm"), "> Usuário não está no tarvo\r\n");
}

using Questions = UserCmdTest;

// ana is a level-1 operator, so "?ip" shows the target's transport, the dotted form of addr_b_ and
// bia.host. The command word ignores case ("?IP"), and only the transport name changes with
// bia.transport.
TEST_F(Questions, AddressBusyAndPermissions) {
    open_room(3, kRoomOpen);
    User& ana = join("ana", 0, 1, &addr_a_);
    User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);
    bia.host = "b.isp.example.net";
    EXPECT_EQ(type(ana, "/bia?ip"), "*.Usuário bia, via Telnet, é 10.0.0.2 (b.isp.example.net)\r\n");
    bia.transport = kQuendil;
    EXPECT_EQ(type(ana, "/bia?IP"), "*.Usuário bia, via Quendil, é 10.0.0.2 (b.isp.example.net)\r\n");
    bia.transport = kWebSocket;
    EXPECT_EQ(type(ana, "/bia?ip"), "*.Usuário bia, via WebSocket, é 10.0.0.2 (b.isp.example.net)\r\n");
    bia.transport = kQuendil;
    // Below level 1 "?ip" is only the information answer.
    User& caio = join("caio", 0, 2, &addr_c_);
    EXPECT_EQ(type(caio, "/bia?ip"), "*.Usuário bia nesta sala, não pode registrar nome, bloqueado\r\n");

    // "?pvt" reports that bia takes private messages, or gives her busy note instead once she is
    // busy.
    EXPECT_EQ(type(ana, "/bia?pvt"), "*.Usuário bia recebe PVT\r\n");
    bia.busy_mode = 2;
    bia.busy_note = "volto já";
    EXPECT_EQ(type(ana, "/bia?pvt"), "*.Usuário bia está ocupado; volto já\r\n");

    // "?perm" joins rooms_admin and rooms_allowed. Admin of 3 alone gives "sala 3". Adding allowed
    // 10 and 3 gives "salas 3 A": room 3 is listed once, room 10 is written as A, the list rises,
    // and the plural is used.
    EXPECT_EQ(type(ana, "/bia?perm"), "*.Usuário bia, não tem permissão para sala\r\n");
    bia.rooms_admin.set(3);
    EXPECT_EQ(type(ana, "/bia?perm"), "*.Usuário bia, permissão sala 3\r\n");
    bia.rooms_allowed.set(10);
    bia.rooms_allowed.set(3);
    // Room 3 is set in both rooms_admin and rooms_allowed, yet appears only once in the answer.
    EXPECT_EQ(type(ana, "/bia?perm"), "*.Usuário bia, permissão salas 3 A\r\n");
    // Asking about herself at level 1, ana is told she administers every room, not given a room
    // list.
    EXPECT_EQ(type(ana, "/ana?perm"), "*.Você administra todas as salas (operador nível 1)\r\n");
}

TEST_F(Questions, AddressInUnlimitedModeShowsTheCallersOwn) {
    srv().settings.unlimited_mode = true;
    User& ana = join("ana", 0, 0, &addr_a_);
    ana.host = "localhost";
    join("bia", 0, kLevelOrdinary, &addr_b_);
    EXPECT_EQ(type(ana, "/bia?ip"), "*.Usuário bia, via Telnet, é 127.0.0.1 (localhost)\r\n");
}

// The config adds a registered record for Marcos plus two more lines, and the answers show what
// they contribute. "3AB" is read as operator level 3 administering rooms A and B, and the
// "*debloqbia bia" line is what later makes bia "desbloqueado".
TEST_F(Questions, InformationAnswer) {
    conf("markos Marcos 3AB senha 01/01/2020\n*debloqbia bia\n*sala3 a0\n");
    User& ana = join("ana", 0, kLevelOrdinary, &addr_a_);
    User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);
    const struct {
        const char* line;
        const char* answer;
    } plain[] = {
        {"/bia?", "*.Usuário bia nesta sala, não pode registrar nome"},
        {"/bia?quem", "*.Usuário bia nesta sala, não pode registrar nome"},
        {"/ana?", "*.Você na sala 0, não pode registrar nome"},
        {"/marcos?", "*.Usuário Marcos está ausente, operador nível 3, administra salas A B"},
    };
    for (const auto& c : plain) EXPECT_EQ(type(ana, c.line), std::string(c.answer) + "\r\n") << c.line;

    // While bia shared ana's room the answer said "nesta sala"; in another room it gives the
    // number instead.
    user_set_room(srv(), bia, 3);
    EXPECT_EQ(type(ana, "/bia?"), "*.Usuário bia na sala 3, não pode registrar nome\r\n");
    // The registration tail follows op_level and the registered flag. kLevelOrdinary says the name
    // cannot be registered, kLevelRegistered without the flag says "não registrado", and with the
    // flag it says "registrado". An operator level then adds the rank and administered rooms.
    bia.op_level = kLevelRegistered;
    EXPECT_EQ(type(ana, "/bia?"), "*.Usuário bia na sala 3, não registrado\r\n");
    bia.registered = 1;
    EXPECT_EQ(type(ana, "/bia?"), "*.Usuário bia na sala 3, registrado\r\n");
    bia.op_level = 4;
    bia.rooms_admin.set(3);
    EXPECT_EQ(type(ana, "/bia?"), "*.Usuário bia na sala 3, registrado, operador nível 4, administra sala 3\r\n");
    // Operators also learn whether the name may use a blocked provider.
    ana.op_level = 9;
    EXPECT_EQ(type(ana, "/bia?"),
              "*.Usuário bia na sala 3, registrado, operador nível 4, administra sala 3, desbloqueado\r\n");
    EXPECT_EQ(type(ana, "/marcos?"),
              "*.Usuário Marcos está ausente, operador nível 3, administra salas A B, bloqueado\r\n");

    // Open registration: everybody is registered or not.
    srv().settings.open_registration = true;
    ana.op_level = kLevelOrdinary;
    EXPECT_EQ(type(ana, "/ana?"), "*.Você na sala 0, não registrado\r\n");
    // With every room but 0 closed nobody's room is told.
    srv().settings.room_props.fill(0);
    srv().settings.room_props[0] = kRoomOpen;
    EXPECT_EQ(type(ana, "/ana?"), "*.Você não registrado\r\n");
}

// "+0" ignores everything from Bia and stores her ip and level 5 in the entry the test reads at
// index 4. "+1" narrows it to private messages, and "+2" clears it, as the IgnoreOp::query calls
// confirm.
TEST_F(Questions, IgnoreSettings) {
    User& ana = join("ana", 0, kLevelOrdinary, &addr_a_);
    User& bia = join("Bia", 0, 5, &addr_b_);
    EXPECT_EQ(type(ana, "/bia+0"), "*.Você não recebe mensagens de Bia\r\n");
    EXPECT_EQ(ana.ignore_list[4].ip, bia.ip);
    EXPECT_EQ(ana.ignore_list[4].op_level, 5);
    EXPECT_EQ(type(ana, "/bia+1"), "*.Você não recebe pvt de Bia\r\n");
    // A query passes an empty name and level 0, and is matched by bia's address alone.
    EXPECT_EQ(ignore_op(srv(), ana, {}, 0, bia.ip, IgnoreOp::query), Ignoring::pvt);
    EXPECT_EQ(type(ana, "/bia+2"), "*.Você recebe mensagens de Bia\r\n");
    EXPECT_EQ(ignore_op(srv(), ana, {}, 0, bia.ip, IgnoreOp::query), Ignoring::none);
}

using Clone = UserCmdTest;

// In unlimited mode "/name+letter text" makes bia say the text when the letter matches her
// session_letter 'q'. The refusals cover a wrong letter, text containing '+', the /sair option,
// and text starting with "quit", which is reported as /quit.
TEST_F(Clone, LineTypedInTheNameOfAUserWhoseLetterIsKnown) {
    srv().settings.unlimited_mode = true;
    User& ana = join("ana", 0, kLevelOrdinary, &addr_a_);
    User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);
    bia.session_letter = 'q';
    const struct {
        const char* line;
        const char* answer;
    } refused[] = {
        {"/bia+x oi", "> Senha incorreta"},
        {"/bia+q a+b", "> Não é permitido mensagens clonadas que tenham +"},
        {"/bia+q /SAIR", "> Opção proibida: /sair"},
        {"/bia+q quitando", "> Opção proibida: /quit"},
    };
    // None of the refusals marks bia leaving or queues anything for her, as the next two checks
    // confirm.
    for (const auto& c : refused) EXPECT_EQ(type(ana, c.line), std::string(c.answer) + "\r\n") << c.line;
    EXPECT_EQ(bia.leaving, Leaving::no);
    EXPECT_EQ(take(bia), "");

    // The letter matches in either case ("Q" against 'q'). The spaces after it are dropped, and
    // the same " bia. text" line reaches both ana and bia, as in an ordinary room message.
    EXPECT_EQ(type(ana, "/bia+Q   olá a todos"), " bia. olá a todos\r\n");
    EXPECT_EQ(take(bia), " bia. olá a todos\r\n");
    // Outside the unlimited mode the same line is not a command.
    srv().settings.unlimited_mode = false;
    // With unlimited_mode off, the whole line is reported as an unknown command rather than as a
    // wrong letter.
    EXPECT_EQ(type(ana, "/bia+q oi"), "> Comando inexistente: /bia+q oi\r\n");
}

}  // namespace
}  // namespace tarvo
