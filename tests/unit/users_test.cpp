/*
 * Tests the user list of a bare Server: creating and removing users, ordering by nickname key,
 * refusals at room entry, the wait between room changes, presence notices, the ignore list, counts
 * and room listings, expulsion, the history rings and lookups. Each test puts users straight into
 * the chat with the fixture's join, then reads and empties a user's output ring with take, so
 * every check compares the exact bytes queued for that one user. New users are linked at the head
 * of srv().users, so list order and each head-first walk put the user who joined last first.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "chat/delivery.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "users_fixture.h"

namespace tarvo::test {
namespace {

using UsersTest = ChatTest;

// Returns the nicknames in list order, front first. New users go in at the front, so three joins
// in a row come out newest first.
std::vector<std::string> nicks_in_order(Server& s) {
    std::vector<std::string> out;
    for (const User& u : s.users) out.push_back(u.nick);
    return out;
}

// Checks one created user's defaults field by field. A second user on the same address record
// raises that record's user_refs, and because the second user sits at the front of the list,
// creation is shown to link at the head.
TEST_F(UsersTest, CreateLinksAtHeadWithDefaults) {
    User* a = user_create(srv(), &addr_a_);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->conv_id, 0);
    EXPECT_EQ(a->partner_id, -1);
    EXPECT_EQ(a->op_level, 11);
    EXPECT_EQ(a->modes & 0x01, 1);
    EXPECT_EQ(a->ip, addr_a_.address);
    EXPECT_EQ(a->host_entry, &addr_a_);
    EXPECT_EQ(a->connected_at, clock_.now());
    EXPECT_GE(a->session_letter, 'a');
    EXPECT_LE(a->session_letter, 'z');
    EXPECT_EQ(addr_a_.user_refs, 1);
    User* b = user_create(srv(), &addr_a_);
    EXPECT_EQ(&srv().users.front(), b);
    EXPECT_EQ(addr_a_.user_refs, 2);
    EXPECT_EQ(srv().user_count(), 2u);
}

// Conversation ids are handed out as 0, 1 and 2. Removing u1 frees 1 and drops the address
// record's count from 3 to 2, so the next join gets 1 back and the join after it gets 3, not 2.
// The list then reads u2, u0, because head insertion put u2 in front.
TEST_F(UsersTest, ConvIdTakesSmallestFreeNumber) {
    User& u0 = join("u0");
    User& u1 = join("u1");
    User& u2 = join("u2");
    EXPECT_EQ(u0.conv_id, 0);
    EXPECT_EQ(u1.conv_id, 1);
    EXPECT_EQ(u2.conv_id, 2);
    user_remove(srv(), u1);
    EXPECT_EQ(addr_a_.user_refs, 2);
    EXPECT_EQ(nicks_in_order(srv()), (std::vector<std::string>{"u2", "u0"}));
    EXPECT_EQ(join("again").conv_id, 1);
    EXPECT_EQ(join("next").conv_id, 3);
}

// Each joined user is linked at the head and then moved into key order by user_sort_insert. The
// user created after that is left at the head, with its nickname set but no key, and
// user_sort_insert is never called on it, so it stays ahead of the sorted names.
TEST_F(UsersTest, SortInsertOrdersByKeyAfterUnnamedHead) {
    for (const char* n : {"mel", "ana", "zeca", "bia"}) user_sort_insert(srv(), join(n));
    User& fresh = *user_create(srv(), &addr_b_);
    fresh.nick = "(new)";
    EXPECT_EQ(nicks_in_order(srv()), (std::vector<std::string>{"(new)", "ana", "bia", "mel", "zeca"}));
    // Keys compare as unsigned bytes: an accented key sorts after 'z'.
    User& acc = join("\xe9va");
    user_sort_insert(srv(), acc);
    EXPECT_EQ(srv().users.back().nick, "\xe9va");
    // Re-inserting after a rename moves the record.
    User& ana = *std::next(srv().users.begin());
    ana.nick = "nina";
    user_set_nick_keys(srv(), ana, "nina", {});
    user_sort_insert(srv(), ana);
    EXPECT_EQ(nicks_in_order(srv()), (std::vector<std::string>{"(new)", "bia", "mel", "nina", "zeca", "\xe9va"}));
}

// Each case sets the user's rank, state and room permission bits, then checks the refusal text for
// the room. value_or("") turns "no refusal" into an empty string, so an empty expectation means
// entry is allowed.
TEST_F(UsersTest, RoomEntryRefusals) {
    auto& props = srv().settings.room_props;
    props[3] = 0;                            // closed
    props[4] = kRoomPublic;                  // public, closed kind bits
    props[5] = kRoomOpen | kRoomPrivate;     // private
    props[6] = kRoomOpen | kRoomSuper;       // super-private
    props[7] = kRoomPublic | kRoomPrivate;   // public and private
    const std::string closed3 = "> Sala 3 n\xe3o est\xe1 ativa";
    const std::string closed4 = "> Sala 4 n\xe3o est\xe1 ativa";
    const std::string denied = "> Permiss\xe3o negada, contate administrador da sala";

    User& u = join("ana", 0);
    // With room_change_delay at 0, ten seconds since the last move keeps the delay check from
    // refusing, so only the room rules decide each case.
    u.room_changed_at = clock_.now() - 10;
    struct Case {
        int room, op_level;
        bool allowed, admin;
        UserState state;
        std::string refusal;
    } cases[] = {
        {3, 0, false, false, kStateChat, closed3},
        {4, 11, false, false, kStateChat, ""},  // nobody inside: no holder
        {5, 0, false, false, kStateChat, ""},
        {5, 1, false, false, kStateChat, denied},
        {5, 1, true, false, kStateChat, ""},
        {6, 1, false, true, kStateChat, ""},
        {6, 11, false, false, kStateChat, denied},
        {6, 0, false, false, kStateNickname, denied},  // rank counts only in the chat
        {7, 11, false, false, kStateChat, ""},  // empty public room: anyone
    };
    // The permission sets are cleared on every pass, so each case sees only its own allowed or
    // admin bit.
    for (const auto& c : cases) {
        u.op_level = static_cast<std::uint8_t>(c.op_level);
        u.state = c.state;
        u.rooms_allowed.clear_all();
        u.rooms_admin.clear_all();
        if (c.allowed) u.rooms_allowed.set(c.room);
        if (c.admin) u.rooms_admin.set(c.room);
        EXPECT_EQ(room_entry_check(srv(), u, c.room, true).value_or(""), c.refusal)
            << "room " << c.room << " level " << c.op_level;
    }
    // The loop wrote u.state directly, so the user is put back in the chat through user_set_state
    // before the occupied-room checks below.
    user_set_state(srv(), u, kStateChat);
    u.op_level = 11;

    // Somebody inside a public room: the closed check applies, and a private
    // one needs permission.
    join("bia", 4);
    // Once bia is inside room 4, the closed check applies. With the room empty, the second case
    // gave no refusal at the same rank.
    EXPECT_EQ(room_entry_check(srv(), u, 4, true).value_or(""), closed4);
    join("cai", 7);
    EXPECT_EQ(room_entry_check(srv(), u, 7, true).value_or(""), denied);
}

// Shows that the wait is refused while elapsed is at most the delay, and the seconds shown are
// delay minus elapsed but never less than 1. For delay 5 and elapsed 3 the text says 2; at elapsed
// 5 it says 1; at elapsed 6 the user may enter. Delay 0 with elapsed 0 still says 1. The singular
// form is used for exactly 1.
TEST_F(UsersTest, RoomChangeDelay) {
    srv().settings.room_props[1] = kRoomOpen;
    User& u = join("ana", 0);
    struct Case {
        int delay, elapsed;
        std::string refusal;
    } cases[] = {
        {0, 0, "> Mude de sala ap\xf3s 1 segundo"},
        {0, 1, ""},
        {5, 3, "> Mude de sala ap\xf3s 2 segundos"},
        {5, 4, "> Mude de sala ap\xf3s 1 segundo"},
        {5, 5, "> Mude de sala ap\xf3s 1 segundo"},
        {5, 6, ""},
        {60, 0, "> Mude de sala ap\xf3s 60 segundos"},
    };
    for (const auto& c : cases) {
        srv().settings.room_change_delay = c.delay;
        // The last change is set into the past by `elapsed` seconds against the fixed clock, so no
        // time has to pass.
        u.room_changed_at = clock_.now() - c.elapsed;
        EXPECT_EQ(room_entry_check(srv(), u, 1, true).value_or(""), c.refusal) << c.delay << "/" << c.elapsed;
        // With the delay check turned off, the same timing never yields a refusal.
        EXPECT_FALSE(room_entry_check(srv(), u, 1, false)) << "no delay test asked";
    }
    // Turbo users of the unlimited mode skip the delay.
    srv().settings.room_change_delay = 60;
    u.room_changed_at = clock_.now();
    user_set_invisible(srv(), u, 2);
    // An optional that holds a value is a refusal: invisibility level 2 alone still waits, and
    // only unlimited mode lets it skip.
    EXPECT_TRUE(room_entry_check(srv(), u, 1, true));
    srv().settings.unlimited_mode = true;
    EXPECT_FALSE(room_entry_check(srv(), u, 1, true));
}

// ana and bia share room 2 while cai is in room 3. Each check reads and empties the rings, so a
// later check sees only the bytes queued after it. History is read only after history_fold has
// brought in the shared entries.
TEST_F(UsersTest, PresenceNotices) {
    User& ana = join("ana", 2, kTelnet, &addr_a_);
    User& bia = join("bia", 2, kTelnet, &addr_b_);
    User& cai = join("cai", 3, kTelnet, &addr_b_);

    announce_presence(srv(), ana, kEntersChat);
    // At the default op_level 11 no "(opN)" suffix is added; once the level is 3, the notices
    // below carry "(op3)".
    EXPECT_EQ(take(ana), ".ana  Entra na conversa\xe7\xe3o\r\n");
    EXPECT_EQ(take(bia), ".ana  Entra na conversa\xe7\xe3o\r\n");
    EXPECT_EQ(take(cai), "");
    history_fold(srv(), bia);
    history_fold(srv(), cai);
    EXPECT_EQ(bia.hist_entered[0].kind, kHistEntered);
    EXPECT_EQ(cai.hist_entered[0].kind, kHistEntered);  // every user records chat entries

    ana.op_level = 3;
    announce_presence(srv(), ana, kLeavesRoom);
    EXPECT_EQ(take(ana), "");  // only the chat entry is echoed to oneself
    EXPECT_EQ(take(bia), ".ana  Sai da sala (op3)\r\n");
    history_fold(srv(), bia);
    history_fold(srv(), cai);
    EXPECT_EQ(bia.hist_left[0].kind, kHistLeftRoom);
    // A slot whose kind is 0 has never been written.
    EXPECT_EQ(cai.hist_left[0].kind, 0);  // other rooms do not record room moves

    // "modo 3" listeners elsewhere see chat entries with the room, when the
    // setting is on.
    cai.modes |= 0x08;
    announce_presence(srv(), ana, kEntersChat);
    EXPECT_EQ(take(cai), "");
    srv().settings.announce_all = true;
    announce_presence(srv(), ana, kEntersChat);
    EXPECT_EQ(take(cai), ".ana  Entra na conversa\xe7\xe3o (op3) sala 2\r\n");
    announce_presence(srv(), ana, kEntersRoom);
    EXPECT_EQ(take(cai), "");
    // ... but not inside a super-private room.
    srv().settings.room_props[3] = kRoomOpen | kRoomSuper;
    announce_presence(srv(), ana, kEntersChat);
    EXPECT_EQ(take(cai), "");
    // Both rings are emptied so that the ignore checks below start with nothing queued.
    take(ana), take(bia);

    // Nobody hears a user it ignores.
    ignore_op(srv(), bia, "ana", 3, addr_a_.address, IgnoreOp::all);
    // This discards ignore_op's own confirmation line to bia, so only the notice is checked.
    take(bia);
    announce_presence(srv(), ana, kEntersRoom);
    EXPECT_EQ(take(bia), "");
    ignore_op(srv(), bia, "ana", 3, addr_a_.address, IgnoreOp::pvt);  // only pvt now
    take(bia);
    announce_presence(srv(), ana, kEntersRoom);
    EXPECT_EQ(take(bia), ".ana  Entra na sala (op3)\r\n");

    // Leaving the chat marks the user; a second announcement does nothing.
    announce_presence(srv(), ana, kLeavesChat);
    // Marking happens before the notice goes out; because the user is already marked, the second
    // call returns without announcing anything.
    EXPECT_EQ(ana.leaving, Leaving::marked);
    EXPECT_EQ(take(bia), ".ana  Sai da conversa\xe7\xe3o (op3)\r\n");
    announce_presence(srv(), ana, kLeavesChat);
    EXPECT_EQ(take(bia), "");
}

// Room 5 is a debate room: no notice of any kind reaches anyone inside it, the actor included. The
// "modo 3" listener in room 0 still gets the chat entry, tagged "sala 5". There is no op suffix
// because op_level is still 11.
TEST_F(UsersTest, NoPresenceNoticesInDebateRooms) {
    srv().settings.room_props[5] = kRoomOpen | kRoomDebate;
    srv().settings.announce_all = true;
    User& ana = join("ana", 5, kTelnet, &addr_a_);
    User& bia = join("bia", 5, kTelnet, &addr_b_);
    User& far = join("far", 0, kTelnet, &addr_b_);
    far.modes |= 0x08;
    for (PresenceKind kind : {kEntersChat, kEntersRoom, kLeavesRoom}) {
        announce_presence(srv(), ana, kind);
        EXPECT_EQ(take(ana), "") << kind;
        EXPECT_EQ(take(bia), "") << kind;
    }
    EXPECT_EQ(take(far), ".ana  Entra na conversa\xe7\xe3o sala 5\r\n");
    // A "modo 3" listener inside a debate room does not hear other rooms.
    std::swap(ana.room, far.room);
    announce_presence(srv(), ana, kEntersChat);
    EXPECT_EQ(take(far), "");
    EXPECT_EQ(take(ana), ".ana  Entra na conversa\xe7\xe3o\r\n");
}

// A user not yet in the chat causes no notices, but leaving still marks it. With unlimited mode
// on, an invisible user's room entry is silent while its chat entry is still heard.
TEST_F(UsersTest, PresenceSkipsUsersNotInChatAndInvisibles) {
    User& ana = join("ana", 0, kTelnet, &addr_a_);
    User& bia = join("bia", 0, kTelnet, &addr_b_);
    user_set_state(srv(), ana, kStateNickname);
    announce_presence(srv(), ana, kEntersChat);
    EXPECT_EQ(take(bia), "");
    announce_presence(srv(), ana, kLeavesChat);
    EXPECT_EQ(ana.leaving, Leaving::marked);  // marked even when not in the chat
    EXPECT_EQ(take(bia), "");

    User& hid = join("hid", 0, kTelnet, &addr_c_);
    user_set_invisible(srv(), hid, 1);
    srv().settings.unlimited_mode = true;
    announce_presence(srv(), hid, kEntersRoom);
    EXPECT_EQ(take(bia), "");
    announce_presence(srv(), hid, kEntersChat);
    EXPECT_EQ(take(bia), ".hid  Entra na conversa\xe7\xe3o\r\n");
}

// Querying an empty list returns none. The list keeps five entries matched by address, and each
// change queues one confirmation line for the owner.
TEST_F(UsersTest, IgnoreList) {
    User& me = join("me");
    EXPECT_EQ(ignore_op(srv(), me, "u1", 11, 1, IgnoreOp::query), Ignoring::none);
    for (std::uint32_t ip = 1; ip <= 5; ++ip) ignore_op(srv(), me, "u" + std::to_string(ip), 11, ip, IgnoreOp::all);
    EXPECT_EQ(take(me), "*.Voc\xea n\xe3o recebe mensagens de u1\r\n*.Voc\xea n\xe3o recebe mensagens de u2\r\n"
                        "*.Voc\xea n\xe3o recebe mensagens de u3\r\n*.Voc\xea n\xe3o recebe mensagens de u4\r\n"
                        "*.Voc\xea n\xe3o recebe mensagens de u5\r\n");
    EXPECT_EQ(me.ignore_list[0].nick, "u1");
    EXPECT_EQ(me.ignore_list[4].nick, "u5");

    // A sixth drops the oldest; the newest sits last.
    ignore_op(srv(), me, "u6", 4, 6, IgnoreOp::pvt);
    EXPECT_EQ(take(me), "*.Voc\xea n\xe3o recebe pvt de u6\r\n");
    EXPECT_EQ(ignore_op(srv(), me, "", 0, 1, IgnoreOp::query), Ignoring::none);
    EXPECT_EQ(ignore_op(srv(), me, "", 0, 6, IgnoreOp::query), Ignoring::pvt);
    EXPECT_EQ(me.ignore_list[4].op_level, 4);
    EXPECT_EQ(me.ignore_list[0].nick, "u2");

    // The same address again changes its entry in place.
    ignore_op(srv(), me, "outro", 11, 3, IgnoreOp::pvt);
    take(me);
    EXPECT_EQ(me.ignore_list[1].nick, "outro");
    EXPECT_EQ(me.ignore_list[1].kind, kHistNoPvt);
    EXPECT_EQ(ignore_op(srv(), me, "", 0, 3, IgnoreOp::query), Ignoring::pvt);

    // Stop: the entry's own name is shown, older entries move up.
    ignore_op(srv(), me, "xyz", 11, 4, IgnoreOp::stop);
    EXPECT_EQ(take(me), "*.Voc\xea recebe mensagens de u4\r\n");
    EXPECT_EQ(me.ignore_list[0].kind, 0);
    EXPECT_EQ(me.ignore_list[1].nick, "u2");
    EXPECT_EQ(me.ignore_list[2].nick, "outro");
    EXPECT_EQ(me.ignore_list[3].nick, "u5");
    EXPECT_EQ(ignore_op(srv(), me, "", 0, 4, IgnoreOp::query), Ignoring::none);
    // With no entry for address 99, the confirmation uses the name given in the call.
    ignore_op(srv(), me, "xyz", 11, 99, IgnoreOp::stop);
    EXPECT_EQ(take(me), "*.Voc\xea recebe mensagens de xyz\r\n");
}

// In unlimited mode the ignored user is sent one line for each change (all, pvt, stop), in the
// order they were made; third parties get nothing.
TEST_F(UsersTest, IgnoredSideIsToldInUnlimitedMode) {
    srv().settings.unlimited_mode = true;
    User& me = join("me", 0, kTelnet, &addr_a_);
    User& him = join("him", 4, kTelnet, &addr_b_);
    User& other = join("other", 0, kTelnet, &addr_c_);
    ignore_op(srv(), me, "him", 11, addr_b_.address, IgnoreOp::all);
    ignore_op(srv(), me, "him", 11, addr_b_.address, IgnoreOp::pvt);
    ignore_op(srv(), me, "him", 11, addr_b_.address, IgnoreOp::stop);
    EXPECT_EQ(take(him), "*.Usu\xe1rio me ignorando voc\xea\r\n*.Usu\xe1rio me ignorando seus pvts\r\n"
                         "*.Usu\xe1rio me recebe mensagens suas\r\n");
    EXPECT_EQ(take(other), "");
}

// The total line words one and two ("uma", "duas") and uses digits from three on. The users added
// in each case are removed afterwards, so every case counts from ana alone.
TEST_F(UsersTest, CountTotalLine) {
    User& ana = join("ana");
    srv().settings.max_users = 50;
    struct Case {
        int extra;
        std::string line;
    } cases[] = {
        {0, "Ao todo: uma pessoa de 50"},
        {1, "Ao todo: duas pessoas de 50"},
        {2, "Ao todo: 3 pessoas de 50"},
    };
    for (const auto& c : cases) {
        std::vector<User*> added;
        for (int i = 0; i < c.extra; ++i) added.push_back(&join("x" + std::to_string(i)));
        count_users(srv(), ana, CountWhich::total_line);
        EXPECT_EQ(take(ana), c.line + "\r\n");
        for (User* u : added) user_remove(srv(), *u);
    }
    // Somebody not yet in the chat is told how to learn more; leaving users
    // still count while in the chat.
    user_set_state(srv(), ana, kStateNickname);
    count_users(srv(), ana, CountWhich::total_line);
    // Out of the chat, ana is not counted, so the total is nobody, and a hint is added.
    EXPECT_EQ(take(ana), "Ao todo: ningu\xe9m de 50, para detalhes tecle ?quantos\r\n");
}

// ana is in room 7 with eva, who is leaving; eva still counts in the room and also in the leaving
// line. Rooms above 9 print as letters: room 11 shows as "B". The caller's own room is printed as
// "Nesta sala" and not repeated. The invisible hid is counted in room 3.
TEST_F(UsersTest, CountPerRoom) {
    User& ana = join("ana", 7);
    join("bia", 0);
    join("cai", 11);
    join("dan", 11);
    join("eva", 7).leaving = Leaving::marked;
    User& arriving = join("", 0);
    user_set_state(srv(), arriving, kStateNickname);
    user_set_invisible(srv(), join("hid", 3), 1);
    count_users(srv(), ana, CountWhich::per_room);
    EXPECT_EQ(take(ana),
              "Nesta sala:  2\r\nNa sala 0:  1\r\nNa sala 3:  1\r\nNa sala B:  2\r\nEntrando no tarvo: 1\r\n"
              "Saindo do tarvo: 1\r\n");
    srv().settings.unlimited_mode = true;  // invisible users are not counted
    // arriving has no room line of its own and is not counted in room 0. Room 7 now appears by
    // number, and with unlimited mode on, room 3 disappears.
    count_users(srv(), arriving, CountWhich::per_room);
    EXPECT_EQ(take(arriving), "Na sala 0:  1\r\nNa sala 7:  2\r\nNa sala B:  2\r\nEntrando no tarvo: 1\r\n"
                              "Saindo do tarvo: 1\r\n");
}

// Listings walk the list head first, so names appear newest first. Users who are leaving are left
// out, and a user in room 255 is shown only with kListRoomZeroAndBetween, next to room 0.
TEST_F(UsersTest, ListRoom) {
    srv().settings.room_title[4] = "Papo livre";
    User& ana = join("ana", 4);
    join("bia", 4);
    join("cai", 0);
    User& moving = join("mov", 0);
    user_set_room(srv(), moving, 255);
    join("gone", 4).leaving = Leaving::marked;
    User& web = join("web", 4, kHttp);

    list_room(srv(), ana, kListOwnRoom);
    EXPECT_EQ(take(ana), "*.Voc\xea est\xe1 na sala 4, Papo livre\r\nweb\r\nbia\r\nana\r\n");
    list_room(srv(), ana, 0);
    EXPECT_EQ(take(ana), "*.Sala 0\r\ncai\r\n");
    list_room(srv(), ana, kListRoomZeroAndBetween);
    EXPECT_EQ(take(ana), "*.Voc\xea est\xe1 na sala 0\r\nmov\r\ncai\r\n");
    // Room 12 prints as "C", and an empty room gets a line saying nobody is there.
    list_room(srv(), ana, 12);
    EXPECT_EQ(take(ana), "*.Sala C\r\nNingu\xe9m na sala\r\n");

    // Browsers see who is in their room in another frame.
    const std::string http_nobody =
        "Para saber quem est\xe1 nesta sala clique em salas/quem est\xe1; Para mais informa\xe7\xf5"
        "es, consulte a ajuda.";
    // For an HTTP user's own room the names are replaced by a pointer to the other frame. Another
    // room's names come wrapped in font markup.
    list_room(srv(), web, kListOwnRoom);
    std::string bytes = take(web);
    EXPECT_NE(bytes.find("*.Voc\xea est\xe1 na sala 4, Papo livre"), std::string::npos);
    EXPECT_NE(bytes.find(http_nobody), std::string::npos);
    EXPECT_EQ(bytes.find("bia"), std::string::npos);
    list_room(srv(), web, 0);
    bytes = take(web);
    EXPECT_NE(bytes.find(">cai</font>"), std::string::npos);
}

// Only users in the chat hear the expulsion: bia in another room is told and her history records
// ana, while ana herself gets nothing. With the ban flag false, the address's other users are not
// touched.
TEST_F(UsersTest, ExpelWithoutBan) {
    User& ana = join("ana", 0, kTelnet, &addr_a_);
    User& bia = join("bia", 3, kTelnet, &addr_b_);
    User& newbie = join("zzz", 0, kTelnet, &addr_a_);
    user_set_state(srv(), newbie, kStateNickname);
    user_expel(srv(), ana, false);
    EXPECT_EQ(ana.leaving, Leaving::marked);
    EXPECT_EQ(take(bia), "*.Usu\xe1rio expulso pelo tarvo: ana\r\n");
    EXPECT_EQ(take(ana), "");
    history_fold(srv(), bia);
    EXPECT_EQ(bia.hist_left[0].nick, "ana");
    EXPECT_EQ(newbie.leaving, Leaving::no);  // no ban, no sweep of the address

    // A user not yet in the chat is renamed "?" and nobody is told.
    user_expel(srv(), newbie, false);
    EXPECT_EQ(newbie.nick, "?");
    EXPECT_EQ(take(bia), "");
}

// Level 2 spares boss at op_level 1 and marks peer at 2, luser at the default 11, and the user
// still logging in. Users on other addresses are not touched. The user logging in is told of the
// ban, and the chat hears only about users who were in it.
TEST_F(UsersTest, ExpelAddressSparesHigherRanks) {
    User& boss = join("boss", 0, kTelnet, &addr_a_);
    boss.op_level = 1;
    User& peer = join("peer", 0, kTelnet, &addr_a_);
    peer.op_level = 2;
    User& luser = join("luser", 0, kTelnet, &addr_a_);
    User& login = join("", 0, kTelnet, &addr_a_);
    user_set_state(srv(), login, kStateNickname);
    User& other = join("other", 5, kTelnet, &addr_b_);

    expel_address(srv(), 2, addr_a_.address);
    EXPECT_EQ(boss.leaving, Leaving::no);
    EXPECT_EQ(peer.leaving, Leaving::marked);
    EXPECT_EQ(luser.leaving, Leaving::marked);
    EXPECT_EQ(login.leaving, Leaving::marked);
    EXPECT_EQ(other.leaving, Leaving::no);
    EXPECT_EQ(take(login), "*.Voc\xea foi banido do tarvo\r\n");
    // Users are visited head first: luser was created after peer.
    EXPECT_EQ(take(other), "*.Expulso pelo tarvo: luser\r\n*.Expulso pelo tarvo: peer\r\n");
}

// Writes go only to users in the actor's room; a private message reaches every user; a new name is
// seen in the same room. The actor never records its own entries, and the 150-byte host is cut to
// 99.
TEST_F(UsersTest, HistoryRingsByKind) {
    User& actor = join("act", 2, kHttp, &addr_b_);
    actor.host = std::string(150, 'h');
    actor.op_level = 5;
    User& same = join("same", 2);
    User& far = join("far", 6);
    for (int i = 0; i < 6; ++i) record_history(srv(), actor, kHistWrote);
    // Read before any fold: same-room writes fill the ring directly, and 6 mod 5 leaves the next
    // slot at 1.
    EXPECT_EQ(same.hist_next[2], 1);  // six writes wrap the five slots
    EXPECT_EQ(far.hist_wrote[0].kind, 0);
    record_history(srv(), actor, kHistSentPvt);
    record_history(srv(), actor, kHistNewName);
    for (User* u : {&actor, &same, &far}) history_fold(srv(), *u);
    EXPECT_EQ(far.hist_pvt[0].kind, kHistSentPvt);
    EXPECT_EQ(far.hist_left[0].kind, 0);
    const UserSnapshot& s = same.hist_left[0];
    EXPECT_EQ(s.kind, kHistNewName);
    EXPECT_EQ(s.nick, "act");
    EXPECT_EQ(s.op_level, 5);
    EXPECT_EQ(s.ip, addr_b_.address);
    EXPECT_EQ(s.transport, kHttp);
    EXPECT_EQ(s.host, std::string(99, 'h'));
    EXPECT_EQ(actor.hist_left[0].kind, 0);  // never oneself
}

TEST_F(UsersTest, LookupsAndMarkAll) {
    User& web = join("web", 0, kHttp, &addr_b_);
    web.http_key = 1234;
    User& tel = join("Jo\xe3o", 0, kTelnet, &addr_b_);
    User& login = join("", 0, kTelnet, &addr_c_);
    user_set_state(srv(), login, kStateNickname);
    // A lookup by HTTP key needs both the address and the key to match.
    EXPECT_EQ(user_by_http_key(srv(), addr_b_.address, 1234), &web);
    EXPECT_EQ(user_by_http_key(srv(), addr_a_.address, 1234), nullptr);
    EXPECT_EQ(user_by_http_key(srv(), addr_b_.address, 99), nullptr);
    // tel joined after web, so the head-first walk finds tel first. The user from addr_c is not in
    // the chat, so no user is found.
    EXPECT_EQ(user_in_chat_from(srv(), addr_b_.address, std::nullopt), &tel);  // head first
    EXPECT_EQ(user_in_chat_from(srv(), addr_b_.address, "web"), &web);
    EXPECT_EQ(user_in_chat_from(srv(), addr_c_.address, std::nullopt), nullptr);

    mark_all_leaving(srv());
    for (const User& u : srv().users) EXPECT_EQ(u.leaving, Leaving::marked);
}

// Entries everybody records are kept once and folded into each user's rings
// later: whatever the order of recording, joining, moving and reading, every
// ring must hold what a ring written one entry at a time would.
TEST_F(UsersTest, SharedHistoryMatchesRingsWrittenOneByOne) {
    // The expected state of one user: five (kind, op level) slots for each of the four rings and
    // the next slot to write in each, filled as one entry at a time would fill them.
    struct Model {
        User* user;
        std::array<std::array<std::pair<int, int>, 5>, 4> rings{};  // (kind, op level) per slot
        std::array<int, 4> next{};
    };
    // Kinds up to kHistNewName go to the left ring (0), writes to 2, private messages to 3, and
    // the rest to the entered ring (1). ring_of below must use the same numbering.
    const auto ring_number = [](int kind) { return kind <= kHistNewName ? 0 : kind == kHistWrote ? 2 : kind == kHistSentPvt ? 3 : 1; };
    const auto ring_of = [](User& u, int r) -> std::array<UserSnapshot, 5>& {
        return r == 0 ? u.hist_left : r == 1 ? u.hist_entered : r == 2 ? u.hist_wrote : u.hist_pvt;
    };
    const int kinds[] = {kHistLeft, kHistLeftRoom, kHistNewName, kHistEntered, kHistEnteredRoom, kHistWrote, kHistSentPvt};
    // The fixed seed makes the 3000 steps repeat the same way on every run.
    std::mt19937 random(7);
    std::vector<Model> people;
    for (int step = 0; step < 3000; ++step) {
        const unsigned roll = random() % 100;
        // There are always at least three users. After that a roll under 3 adds one, up to 40;
        // rolls 3 to 7 move a user, 8 to 19 fold, and the rest record an entry.
        if (people.size() < 3 || (roll < 3 && people.size() < 40)) {
            people.push_back({&join("u" + std::to_string(people.size()), static_cast<int>(random() % 3))});
            continue;
        }
        Model& actor = people[random() % people.size()];
        if (roll < 8) {
            user_set_room(srv(), *actor.user, static_cast<int>(random() % 3));
            continue;
        }
        if (roll < 20) {
            history_fold(srv(), *actor.user);  // a read in the middle changes nothing
            continue;
        }
        // A long run of one actor's own entries must not push the others' out of its rings.
        const int kind = roll < 30 ? kHistSentPvt : kinds[random() % std::size(kinds)];
        // step % 250 fits in the uint8 level and marks each entry, so a slot filled in the wrong
        // order compares unequal.
        actor.user->op_level = static_cast<std::uint8_t>(step % 250);
        record_history(srv(), *actor.user, static_cast<HistoryKind>(kind));
        // Chat entries, chat exits and private messages reach every user; other kinds reach only
        // the actor's current room, read at the moment of recording, so later moves must not
        // change them.
        const bool everyone = kind == kHistLeft || kind == kHistEntered || kind == kHistSentPvt;
        const int r = ring_number(kind);
        for (Model& m : people) {
            if (&m == &actor || (!everyone && m.user->room != actor.user->room)) continue;
            m.rings[static_cast<std::size_t>(r)][static_cast<std::size_t>(m.next[static_cast<std::size_t>(r)])] = {kind, step % 250};
            m.next[static_cast<std::size_t>(r)] = (m.next[static_cast<std::size_t>(r)] + 1) % 5;
        }
    }
    // Each user is folded once more, so entries recorded since its last read are brought in before
    // comparing both the next-slot index and every slot.
    for (Model& m : people) {
        history_fold(srv(), *m.user);
        for (int r = 0; r < 4; ++r) {
            const auto ru = static_cast<std::size_t>(r);
            EXPECT_EQ(m.user->hist_next[ru], m.next[ru]) << m.user->nick << " ring " << r;
            for (std::size_t i = 0; i < 5; ++i) {
                const UserSnapshot& got = ring_of(*m.user, r)[i];
                EXPECT_EQ(std::make_pair(static_cast<int>(got.kind), static_cast<int>(got.op_level)), m.rings[ru][i])
                    << m.user->nick << " ring " << r << " slot " << i;
            }
        }
    }
}

}  // namespace
}  // namespace tarvo::test
