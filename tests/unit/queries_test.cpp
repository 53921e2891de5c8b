// The '?' queries: the exact bytes each one queues for the asking user, its
// refusals, and the gate of a private site. The text handed to query() is
// what the interpreter leaves after the '?': trimmed and lower-cased.
#include <gtest/gtest.h>

#include "bans/bans.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "core/settings.h"
#include "support/harness.h"
#include "users_fixture.h"

namespace tarvo {
namespace {

class QueryTest : public test::ChatTest {
protected:
    // Writes tarvo.conf and loads the settings and rooms from it.
    void conf(std::string_view text) {
        // Writes the file, points config_path at it and only then loads, since settings_load reads
        // from config_path. Each call replaces the whole file, so a later conf() drops every
        // record of an earlier one, as in the registro checks below.
        dir_.write("tarvo.conf", text);
        srv().config_path = dir_.file("tarvo.conf");
        settings_load(srv());
    }
    // Runs one query and returns what it queued for u. Tests call this many times on the same user
    // and expect only the latest answer, so the returned text covers this query alone.
    std::string ask(User& u, std::string_view text) {
        query(srv(), u, text);
        return take(u);
    }

    // Holds tarvo.conf for the life of the fixture.
    test::TempDir dir_;
};

// Operator rank grows as the number falls: level 10 gets the plain menu, while level 9 also gets
// the "?o" line just before "Fim da ajuda". Empty text, a bare '?', is what asks for the menu.
TEST_F(QueryTest, MainMenuShowsTheOperatorLineToOperatorsOnly) {
    const std::string menu =
        "Tecle sua opção:\r\n"
        "?m  Mandar mensagens, privativas ou não\r\n"
        "?t  Modos de entrar\r\n"
        "?n  Normas\r\n"
        "?a  Mudar de apelido\r\n"
        "?r  Ser o único a usar seu apelido\r\n"
        "?b  Não receber mensagens de alguém\r\n"
        "?c  Ignorar mensagens de quem saiu\r\n"
        "?x  Suas preferências no bate-papo\r\n"
        "?z  Recebimento de mensagens privativas (PVT)\r\n"
        "?u  Informações sobre usuários\r\n"
        "?s  Salas de bate-papo\r\n"
        "?p  Conversas privativas sem usar pvt\r\n"
        "?d  Administrar salas\r\n"
        "?hora  Informa a Data/Hora corrente do servidor\r\n";
    User& ana = join("ana");
    ana.op_level = 10;
    EXPECT_EQ(ask(ana, ""), menu + "Fim da ajuda\r\n");
    ana.op_level = 9;
    EXPECT_EQ(ask(ana, ""), menu + "?o  Opções extras, operadores\r\nFim da ajuda\r\n");
}

TEST_F(QueryTest, QuemListsTheOwnRoomOrTheRoomNamedAndRefusesBadRooms) {
    conf("*sala3 a0 Bate-papo livre\n*sala9 a0\n");
    User& ana = join("ana", 0);
    join("bia", 3);
    // With no number the header names the asker's own room. Room 0 answers even though the
    // configuration never declares it.
    EXPECT_EQ(ask(ana, "quem"), "*.Você está na sala 0\r\nana\r\n");
    EXPECT_EQ(ask(ana, "quem3"), "*.Sala 3, Bate-papo livre\r\nbia\r\n");
    // Blanks between the word and the room character are skipped, so "quem   3" gives the same
    // answer as "quem3".
    EXPECT_EQ(ask(ana, "quem   3"), "*.Sala 3, Bate-papo livre\r\nbia\r\n");
    // A declared room without a title shows only "Sala 9", and an empty room adds "Ninguém na
    // sala" instead of names.
    EXPECT_EQ(ask(ana, "quem9"), "*.Sala 9\r\nNinguém na sala\r\n");
    // A character that names no room is refused with the usage hint. A valid but undeclared room,
    // such as 5, is refused as inactive.
    EXPECT_EQ(ask(ana, "quem !"), "> Opção inválida, digite o número da sala após ?quem\r\n");
    EXPECT_EQ(ask(ana, "quem5"), "> Sala não está ativa\r\n");
}

TEST_F(QueryTest, QuantosIsAnExactWord) {
    User& ana = join("ana", 0);
    join("bia", 0);
    join("caio", 9);
    // The asker's room comes first as "Nesta sala" (ana and bia make 2), then each other occupied
    // room by number (caio alone in 9).
    EXPECT_EQ(ask(ana, "quantos"), "Nesta sala:  2\r\nNa sala 9:  1\r\n");
    // Trailing text turns the word into an unknown query, and the whole text is echoed back.
    EXPECT_EQ(ask(ana, "quantos x"), "> Comando de ajuda desconhecido: quantos x\r\n");
}

// The level is the first character of the third word: "1AB" is level 1, '-' is a plain user.
// Groups are printed in rising level order. The kaiu record counts as the one user, and the
// *regmail line is not counted as a record.
TEST_F(QueryTest, RegistroGroupsOperatorsByLevelAndCountsEveryRecord) {
    conf("*maxusr 20\n"
         "fulanu fulano 1AB zGaF 14/11/2023\n"
         "bia Bia 0 x 14/11/2023\n"
         "kaiu Caio - y \n"
         "zeka zeca 5 z 01/01/2023\n"
         "*regmailfulanu f@x.com\n");
    User& ana = join("ana");
    // The name shown is the nickname of the record, not its phonetic key.
    EXPECT_EQ(ask(ana, "registro"),
              "Operadores 0:\r\nBia\r\n"
              "Operadores 1:\r\nfulano\r\n"
              "Operadores 5:\r\nzeca\r\n"
              "Ao todo: 3 operadores + um usuário\r\n");
}

// Seven operators of level 6, each named with 12 letters. After four names the line is 4*12 + 3*2
// = 54 characters, not yet past 59; the fifth makes it 68, so the line goes out and f and g start
// a new one.
TEST_F(QueryTest, RegistroWrapsLongListsAndSpellsTheTotals) {
    std::string text;
    for (char c = 'a'; c <= 'g'; ++c) {
        const std::string name(12, c);
        text += name + " " + name + " 6 x 14/11/2023\n";
    }
    conf(text);
    User& ana = join("ana");
    // A line goes out once it has grown past 59 characters: five names of 12.
    EXPECT_EQ(ask(ana, "registro"),
              "Operadores 6:\r\n"
              "aaaaaaaaaaaa, bbbbbbbbbbbb, cccccccccccc, dddddddddddd, eeeeeeeeeeee\r\n"
              "ffffffffffff, gggggggggggg\r\n"
              "Ao todo: 7 operadores + nenhum usuário\r\n");

    // No operator records means no "Operadores" groups at all. Zero is spelled "nenhum", one "um",
    // and higher counts are written as digits.
    conf("ana ana - x 14/11/2023\nbia bia - x 14/11/2023\n");
    EXPECT_EQ(ask(ana, "registro"), "Ao todo: nenhum operador + 2 usuários\r\n");
    conf("ana ana 2 x 14/11/2023\n");
    EXPECT_EQ(ask(ana, "registro"), "Operadores 2:\r\nana\r\nAo todo: um operador + nenhum usuário\r\n");
}

// config_path is never set here. Room 3 is made open so that adm cannot be refused as a bad room:
// the silence comes only from the missing file.
TEST_F(QueryTest, RegistroAndAdmSayNothingWithoutAConfigurationFile) {
    User& ana = join("ana", 3);
    srv().settings.room_props[3] = kRoomOpen;
    EXPECT_EQ(ask(ana, "registro"), "");
    EXPECT_EQ(ask(ana, "adm"), "");
}

// Records give room 3 to fulano (word "1A3") and to bia (word "-3"), and room A to zeca (word
// "-A"), whatever their level.
TEST_F(QueryTest, AdmNamesRecordsAndConnectedAdministrators) {
    conf("*sala3 a0\n*sala4 a4\n"
         "fulanu fulano 1A3 x 14/11/2023\n"
         "bia bia -3 x 14/11/2023\n"
         "zeka zeca -A x 14/11/2023\n");
    User& ana = join("ana", 3);
    User& bia = join("bia", 3);
    bia.registered = 1;
    bia.rooms_admin.set(3);  // registered: already listed from its record
    User& caio = join("caio", 3);
    caio.rooms_admin.set(3);  // unregistered: found only among the users
    User& dora = join("dora", 4);
    dora.registered = 1;
    dora.rooms_admin.set(4);  // public room: never in a record

    // Bare adm uses the asker's room. Records come first in file order, then connected
    // administrators who are unregistered; bia is registered and is not listed twice.
    EXPECT_EQ(ask(ana, "adm"), "*.Administrando a sala 3:\r\nfulano, bia, caio\r\n");
    EXPECT_EQ(ask(ana, "adm 4"), "*.Administrando a sala 4:\r\ndora\r\n");
    // The text arrives lower-cased, so "a" must still name room A.
    EXPECT_EQ(ask(ana, "adma"), "*.Administrando a sala A:\r\nfulano, zeca\r\n");
    // Unlike quem, an undeclared room is not refused here: it just has no administrators.
    EXPECT_EQ(ask(ana, "adm5"), "*.Ninguém administra a sala 5\r\n");
    EXPECT_EQ(ask(ana, "adm 0"), "> Salas 0 e 9 não permitem administradores\r\n");
    EXPECT_EQ(ask(ana, "adm9"), "> Salas 0 e 9 não permitem administradores\r\n");
    EXPECT_EQ(ask(ana, "adm #"), "> Opção inválida, digite o número da sala após ?adm\r\n");
    // Once ana stands in room 0, the bare form is refused like an explicit 0.
    user_set_room(srv(), ana, 0);
    EXPECT_EQ(ask(ana, "adm"), "> Salas 0 e 9 não permitem administradores\r\n");
}

// Bans take codes in the order they are added (0, 1, 2) and are listed newest first. Time left is
// shown as minutes:seconds: 3600 becomes 60:00 and 65 becomes 1:05. Where a code is shown, it is
// printed as the code plus 10, so code 2 appears as "12=".
TEST_F(QueryTest, BanidoShowsCodesOnlyToThoseWhoMayLiftTheBan) {
    User& ana = join("ana");
    EXPECT_EQ(ask(ana, "banido"), "*.Nenhum usuário banido\r\n");

    ASSERT_TRUE(ban_add(srv(), 0x0500000a, "longo", 3600, "h"));  // code 0
    ASSERT_TRUE(ban_add(srv(), 0x0600000a, "curto", 65, "h"));    // code 1
    ASSERT_TRUE(ban_add(srv(), 0xffffffff, "ze", 0, "h"));         // code 2, name ban
    struct Case {
        int level;
        const char* expected;
    } cases[] = {
        {11, "*.Usuários banidos\r\nze, apelido banido\r\ncurto, por 1:05\r\nlongo, por 60:00\r\n"},
        {6, "*.Usuários banidos\r\nze, apelido banido\r\ncurto, por 1:05\r\nlongo, por 60:00\r\n"},
        {5, "*.Usuários banidos\r\nze, apelido banido\r\n11= curto, por 1:05\r\nlongo, por 60:00\r\n"},
        {3, "*.Usuários banidos\r\n12= ze, apelido banido\r\n11= curto, por 1:05\r\n10= longo, por 60:00\r\n"},
    };
    // Levels 11 and 6 see no codes; level 5 sees only the 65-second ban's code; level 3 sees all
    // three. The level goes into the failure message.
    for (const Case& c : cases) {
        ana.op_level = static_cast<std::uint8_t>(c.level);
        EXPECT_EQ(ask(ana, "banido"), c.expected) << c.level;
    }
    // Nine seconds later both timed bans count down: 65-9=56 gives 0:56, and 3600-9=3591 gives
    // 59:51.
    clock_.advance(9);
    ana.op_level = 11;
    EXPECT_EQ(ask(ana, "banido"),
              "*.Usuários banidos\r\nze, apelido banido\r\ncurto, por 0:56\r\nlongo, por 59:51\r\n");
}

// Below level 1 the query does not exist: level 2 gets the unknown-word refusal, not a permission
// refusal. Each *pbloq key lists its provider and address in file order, while the ".x" entry and
// the bare "*pbloq" line are left out.
TEST_F(QueryTest, HbloqIsForTheTwoHighestLevelsAndListsProviderKeys) {
    conf("*pbloqexemplo.com.br 200.1.2.3\n*pbloq.x 1\n*pbloq\n*pbloqprov.net 10.0.0.1\n");
    User& ana = join("ana");
    ana.op_level = 2;
    EXPECT_EQ(ask(ana, "hbloq"), "> Comando de ajuda desconhecido: hbloq\r\n");
    ana.op_level = 1;
    EXPECT_EQ(ask(ana, "hbloq"),
              "*.Provedores bloqueados\r\nexemplo.com.br 200.1.2.3\r\nprov.net 10.0.0.1\r\n");
    // With no *pbloq keys left, a distinct empty-list sentence is sent.
    conf("*maxusr 20\n");
    EXPECT_EQ(ask(ana, "hbloq"), "*.Nenhum provedor bloqueado até o momento\r\n");
}

// Slots are listed in index order (0 before 7). Only the used flag counts, so slot 3's leftover
// text is never shown. The two lists are kept apart.
TEST_F(QueryTest, BloqAndSbloqListTheirSlotsInOrder) {
    User& ana = join("ana");
    EXPECT_EQ(ask(ana, "bloq"), "*.Nenhum endereço bloqueado\r\n");
    EXPECT_EQ(ask(ana, "sbloq"), "*.Nenhum endereço bloqueado\r\n");
    srv().bloq_list.entries[0] = "200.1.2.";
    srv().bloq_list.used[0] = true;
    srv().bloq_list.entries[7] = "10.0.0.1";
    srv().bloq_list.used[7] = true;
    srv().bloq_list.entries[3] = "stale";  // slot not in use
    srv().sbloq_list.entries[2] = "192.168.";
    srv().sbloq_list.used[2] = true;
    EXPECT_EQ(ask(ana, "bloq"), "*.Endereços bloqueados:\r\n200.1.2.\r\n10.0.0.1\r\n");
    EXPECT_EQ(ask(ana, "sbloq"), "*.Endereços bloqueados:\r\n192.168.\r\n");
}

TEST_F(QueryTest, HoraAndIpWithoutASocket) {
    User& ana = join("ana");
    EXPECT_EQ(ask(ana, "hora"), "*.Data/Hora\r\n14/11/2023 - 22:13:20\r\n");
    // No socket to ask: only the transport is known.
    EXPECT_EQ(ask(ana, "ip"), "*.Conectado via telnet\r\n");
    ana.transport = kQuendil;
    // The length is given explicitly because the literal holds a zero byte, which a plain const
    // char* constructor would stop at. The 26 bytes are three leading bytes plus the 23-character
    // text, with no CRLF.
    EXPECT_EQ(ask(ana, "ip"), std::string("\x01\x17\x00*.Conectado via quendil", 26));
    ana.transport = kHttp;
    // Only the sentence is checked for HTTP, because the rest of that reply is not pinned down.
    EXPECT_NE(ask(ana, "ip").find("Conectado via HTTP"), std::string::npos);
}

// Each history query numbers its entries from 0, newest first. It also copies them into
// list_scratch in the same order, leaving kind 0 in the slot after the last entry.
TEST_F(QueryTest, HistoryListsAreNewestFirstAndFillTheNumberedList) {
    User& ana = join("ana");
    EXPECT_EQ(ask(ana, "saiu"), "*.Nenhum usuário na lista\r\n");

    User& bia = join("bia");
    User& caio = join("caio");
    record_history(srv(), bia, kHistLeft);
    record_history(srv(), caio, kHistLeftRoom);
    // saiu gathers both leave kinds, labelling them "Sai da sala" and "Sai".
    EXPECT_EQ(ask(ana, "saiu"), "*.Lista de usuários:\r\n0  Sai da sala: caio\r\n1  Sai: bia\r\n");
    EXPECT_EQ(ana.list_scratch[0].nick, "caio");
    EXPECT_EQ(ana.list_scratch[1].nick, "bia");
    EXPECT_EQ(ana.list_scratch[2].kind, 0);

    // Six writers: the ring keeps five, the oldest is gone.
    for (const char* n : {"n1", "n2", "n3", "n4", "n5", "n6"}) {
        // Renaming bia before each record gives six distinct names from one user, so the ring's
        // loss of n1 can be seen.
        bia.nick = n;
        record_history(srv(), bia, kHistWrote);
    }
    EXPECT_EQ(ask(ana, "msg"),
              "*.Lista de usuários:\r\n0  Escreveu: n6\r\n1  Escreveu: n5\r\n2  Escreveu: n4\r\n"
              "3  Escreveu: n3\r\n4  Escreveu: n2\r\n");
    EXPECT_EQ(ana.list_scratch[0].nick, "n6");

    // entrou and pvt read their own kinds, so the earlier writers do not show up in them.
    record_history(srv(), caio, kHistEnteredRoom);
    EXPECT_EQ(ask(ana, "entrou"), "*.Lista de usuários:\r\n0  Entra na sala: caio\r\n");
    record_history(srv(), caio, kHistSentPvt);
    EXPECT_EQ(ask(ana, "pvt"), "*.Lista de usuários:\r\n0  Enviou: caio\r\n");
}

// ignore_list is walked from slot 4 down to slot 0. The number printed is the visit count, so slot
// 4 shows as 0 and slot 0 as 4. list_scratch is indexed by that same visit number.
TEST_F(QueryTest, NegraWalksTheIgnoreListFromItsLastSlot) {
    User& ana = join("ana");
    EXPECT_EQ(ask(ana, "negra"), "*.Nenhum usuário na lista\r\n");
    ana.ignore_list[0].kind = kHistIgnored;
    ana.ignore_list[0].nick = "bia";
    ana.ignore_list[4].kind = kHistNoPvt;
    ana.ignore_list[4].nick = "caio";
    // The numbers are the visits: empty slots leave gaps.
    EXPECT_EQ(ask(ana, "negra"), "*.Lista de usuários:\r\n0  Sem PVT: caio\r\n4  Ignorado: bia\r\n");
    EXPECT_EQ(ana.list_scratch[4].nick, "bia");
    EXPECT_EQ(ana.list_scratch[1].kind, 0);
}

// Rooms go out in order 0-9 then the letters. Room 7, declared with f, does not appear. A title is
// followed by a comma and two blanks before the kind. The letters a, d, p and s give Aberta,
// Debate, Privativa and Super privativa.
TEST_F(QueryTest, SalasListsActiveRoomsWithTitleAndKind) {
    conf("*sala3 a0 Bate-papo livre\n*sala4 d4\n*sala5 p0\n*sala6 s2\n*sala7 f0 Fechada\n*sala9 a0\n"
         "*sala8 s1\n*salaA a1\n*salaC s5\n*salaD a2\n*salaE d3\n");
    User& ana = join("ana");
    // " Pública" marks any of p, n or m; c alone (rooms 8, A) does not.
    EXPECT_EQ(ask(ana, "salas"),
              "*.Lista de salas:\r\n"
              "0  Aberta\r\n"
              "3  Bate-papo livre,  Aberta\r\n"
              "4  Pública Debate\r\n"
              "5  Pública Privativa\r\n"
              "6  Pública Super privativa\r\n"
              "8  Super privativa\r\n"
              "9  Aberta\r\n"
              "A  Aberta\r\n"
              "C  Pública Super privativa\r\n"
              "D  Pública Aberta\r\n"
              "E  Pública Debate\r\n");
}

// Without admin_text no "Administrador(a)" line appears at all.
TEST_F(QueryTest, SobreNamesTheAdministratorWhenConfigured) {
    User& ana = join("ana");
    const std::string head = "*.Servidor de bate-papo para UNIX versão 0.95b\r\n";
    std::string out = ask(ana, "sobre");
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_EQ(out.find("Administrador(a)"), std::string::npos);
    EXPECT_NE(out.find("sem garantia"), std::string::npos);
    srv().settings.admin_text = "Maria (maria@exemplo.com)";
    out = ask(ana, "sobre");
    // The 46 extra characters are the 17-character label, two blanks, the 25-character admin_text
    // and CRLF.
    EXPECT_EQ(out.substr(0, head.size() + 46), head + "Administrador(a):  Maria (maria@exemplo.com)\r\n");
}

// On a private site a user still choosing a nickname is refused every query that reveals who is
// inside. hora, bloq and sobre still answer, and the same quem succeeds once the user reaches
// kStateChat.
TEST_F(QueryTest, PrivateSiteGatesQueriesAboutWhoIsInside) {
    srv().settings.private_site = true;
    User& ana = join("ana");
    user_set_state(srv(), ana, kStateNickname);
    for (const char* q : {"quem", "quem3", "quantos", "adm", "saiu", "entrou", "msg", "pvt", "negra", "salas"})
        EXPECT_EQ(ask(ana, q), "> Permissão negada\r\n") << q;
    EXPECT_EQ(ask(ana, "hora"), "*.Data/Hora\r\n14/11/2023 - 22:13:20\r\n");
    EXPECT_EQ(ask(ana, "bloq"), "*.Nenhum endereço bloqueado\r\n");
    EXPECT_NE(ask(ana, "sobre"), "> Permissão negada\r\n");
    user_set_state(srv(), ana, kStateChat);
    EXPECT_EQ(ask(ana, "quem"), "*.Você está na sala 0\r\nana\r\n");
}

// Only exact words count: a known word with anything appended is refused, and the full text is
// echoed back.
TEST_F(QueryTest, UnknownWordsAreEchoedInTheRefusal) {
    User& ana = join("ana");
    for (const char* q : {"xyz", "hora agora", "quantos x", "ipx", "salas 3", "sobre?"})
        EXPECT_EQ(ask(ana, q), std::string("> Comando de ajuda desconhecido: ") + q + "\r\n") << q;
}

}  // namespace
}  // namespace tarvo
