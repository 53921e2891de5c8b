/*
 * Tests how one text reaches a user's output for each client kind (telnet line, Quendil frames,
 * time-stamped HTTP fragment, WebSocket wording) and how room lines, notices, administration
 * broadcasts, room-9 partner talk and private messages choose their recipients and words. Each
 * test joins users through the ChatTest fixture and calls the code under test. It then drains each
 * user's pending output with take() and compares the bytes exactly, so an empty string means
 * nothing was queued. The fixture clock stands at 22:13:20, as the HTTP stamps show, and
 * clock_.advance moves it by whole seconds.
 */
#include <gtest/gtest.h>

#include <string>

#include "chat/delivery.h"
#include "core/html.h"
#include "chat/private.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "users_fixture.h"

namespace tarvo::test {
namespace {

// The fixed tail that every HTTP fragment ends with, after its body; it first closes the colour
// font tag that the fragment's head opens.
const std::string kScroll = "</font><br><SCRIPT LANGUAGE=\"JavaScript1.1\"><!--\r\nrola();//-->\r\n</SCRIPT>\r\n";

// Splits Quendil output into frames, checking the type byte and length.
std::vector<std::string> frames_of(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i + 3 <= bytes.size()) {
        EXPECT_EQ(bytes[i], '\x01');
        // The length is two bytes, low byte first, so the header "\x01\x4e\x00" announces a
        // 78-byte frame.
        const std::size_t len = static_cast<unsigned char>(bytes[i + 1]) | (static_cast<unsigned char>(bytes[i + 2]) << 8);
        out.push_back(bytes.substr(i + 3, len));
        i += 3 + len;
    }
    // A length that runs past the end makes substr return a short frame and pushes i beyond
    // size(), so this check also catches overlong lengths.
    EXPECT_EQ(i, bytes.size()) << "trailing bytes";
    return out;
}

using DeliveryTest = ChatTest;

// A telnet user gets the text with CRLF added, and the accented letter arrives as the single byte
// shown. An empty text still succeeds and queues a bare CRLF.
TEST_F(DeliveryTest, TelnetGetsCrLfLine) {
    User& u = join("ana");
    EXPECT_TRUE(deliver(srv(), u, "*.Você foi banido do tarvo"));
    EXPECT_TRUE(deliver(srv(), u, ""));
    EXPECT_EQ(take(u), "*.Voc\xea foi banido do tarvo\r\n\r\n");
}

// At the default width a frame holds 78 characters, and each continuation frame spends two of them
// on " /": 78 + 76 + 46 = 200 characters, and 213 bytes once the three 3-byte headers are added.
TEST_F(DeliveryTest, QuendilLongLineBecomesThreeFrames) {
    User& u = join("ana", 0, kQuendil);
    const std::string text(200, 'x');
    ASSERT_TRUE(deliver(srv(), u, text));
    const std::string bytes = take(u);
    ASSERT_EQ(bytes.size(), 3u + 78 + 3 + 78 + 3 + 48);
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x01\x4e\x00", 3));
    auto f = frames_of(bytes);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0], std::string(78, 'x'));
    EXPECT_EQ(f[1], " /" + std::string(76, 'x'));
    EXPECT_EQ(f[2], " /" + std::string(46, 'x'));

    // "modo 1" widens the frames to 238 characters.
    u.modes |= 0x02;
    // With mode bit 0x02 set, all 200 characters fit in one frame, so no continuation mark
    // appears.
    ASSERT_TRUE(deliver(srv(), u, text));
    f = frames_of(take(u));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0], text);
}

// quendil_frame(text, capacity, width) is called directly. Width 79 yields 78-character pieces,
// and a trailing newline adds no empty frame while an inner blank line does.
TEST_F(DeliveryTest, QuendilFrameCases) {
    const std::string a70(70, 'a'), a50(50, 'a'), b20(20, 'b'), b40(40, 'b');
    struct Case {
        std::string text;
        std::size_t capacity;
        int width;
        std::vector<std::string> frames;
    } cases[] = {
        {"oi", 1000, 79, {"oi"}},
        // A newline ends a frame; the next one is no continuation.
        {"ab\ncd", 1000, 79, {"ab", "cd"}},
        {"ab\n\ncd\n", 1000, 79, {"ab", "", "cd"}},
        // A blank near the end of a full piece is the cut; it opens the next piece.
        {a70 + " " + b20, 1000, 79, {a70, " / " + b20}},
        // A blank too far back is ignored.
        {a50 + " " + b40, 1000, 79, {a50 + " " + std::string(27, 'b'), " /" + std::string(13, 'b')}},
        // Capacity limits the output; below 10 nothing is written.
        {"abcdefghijkl", 10, 79, {"abcdefg"}},
        {"abc", 9, 79, {}},
        {"", 1000, 79, {}},
    };
    for (const auto& c : cases) {
        // For the a70 case the blank at index 70 is the cut, so the next piece starts " /"
        // followed by that blank. For the a50 case the blank at 50 is too far back, so the first
        // piece takes the full 78 characters (a50, the blank and 27 b) and leaves 13 b.
        const std::string out = quendil_frame(c.text, c.capacity, c.width);
        // Each frame must fit whole within capacity, header included: with capacity 10 the output
        // is a 3-byte header plus 7 characters, and with capacity 9 nothing is written at all.
        EXPECT_LE(out.size(), c.capacity) << c.text;
        EXPECT_EQ(frames_of(out), c.frames) << c.text;
    }
}

// Each HTTP fragment is a small-font [hh:mm:ss] stamp, a colour font tag ("#0" by default) and the
// HTML-escaped body, followed by kScroll.
TEST_F(DeliveryTest, HttpFragmentIsTimeStampedAndEscaped) {
    User& u = join("ana", 0, kHttp);
    ASSERT_TRUE(deliver(srv(), u, "a<b"));
    EXPECT_EQ(take(u), "<font size=2>[22:13:20]</font> <font color=\"#0\">a&lt;b" + kScroll);
    // 61 seconds turn 22:13:20 into 22:14:21; the chosen colour constant only changes the font
    // colour value.
    clock_.advance(61);
    ASSERT_TRUE(deliver(srv(), u, " bia(pvt). \"oi\" & tchau", kColourPrivate));
    EXPECT_EQ(take(u), "<font size=2>[22:14:21]</font> <font color=\"#004080\"> bia(pvt). &quot;oi&quot; &amp; tchau" +
                           kScroll);
    ASSERT_TRUE(deliver(srv(), u, ".bia  Entra na sala", kColourPresence));
    EXPECT_EQ(take(u), "<font size=2>[22:14:21]</font> <font color=\"#006000\">.bia  Entra na sala" + kScroll);
    // Trusted markup is not escaped.
    ASSERT_TRUE(deliver_markup(srv(), u, "<b>x</b>"));
    // deliver_markup keeps the same stamp, colour and tail and only skips escaping.
    EXPECT_EQ(take(u), "<font size=2>[22:14:21]</font> <font color=\"#0\"><b>x</b>" + kScroll);
}

TEST_F(DeliveryTest, HttpBodyIsCutToItsShare) {
    User& u = join("ana", 0, kHttp);
    // Each '<' grows to the 4-byte "&lt;", so the cut lands on a whole entity rather than in the
    // middle of one.
    ASSERT_TRUE(deliver(srv(), u, std::string(2000, '<')));
    const std::string bytes = take(u);
    const std::string head = "<font size=2>[22:13:20]</font> <font color=\"#0\">";
    ASSERT_EQ(bytes.substr(0, head.size()), head);
    ASSERT_EQ(bytes.substr(bytes.size() - kScroll.size()), kScroll);
    const std::string body = bytes.substr(head.size(), bytes.size() - head.size() - kScroll.size());
    // 998 - 48 - 75 leaves 875 bytes with the terminator: 218 whole "&lt;".
    std::string expected;
    for (int i = 0; i < 218; ++i) expected += "&lt;";
    EXPECT_EQ(body, expected);
}

// html_escape counts a terminator in capacity, so "ab" with 2 yields only "a". An entity is added
// only if it fits whole: "&" needs 6 for "&amp;", and "\"x" with 7 stops after "&quot;".
// Capacities 0 and 1 yield nothing.
TEST(HtmlEscape, Cases) {
    struct Case {
        const char* text;
        std::size_t capacity;
        const char* out;
    } cases[] = {
        {"a<b", 100, "a&lt;b"},
        {"\"&<>", 100, "&quot;&amp;&lt;&gt;"},
        {"ab", 2, "a"},
        {"ab", 3, "ab"},
        {"a<", 5, "a"},
        {"a<", 6, "a&lt;"},
        {"&", 5, ""},
        {"&", 6, "&amp;"},
        {"\"", 6, ""},
        {"\"x", 7, "&quot;"},
        {"\"x", 8, "&quot;x"},
        {"x", 1, ""},
        {"x", 0, ""},
        {"", 10, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(html_escape(c.text, c.capacity), c.out) << c.text << " " << c.capacity;
}

TEST_F(DeliveryTest, FullRingDropsWholeMessage) {
    User& u = join("ana");
    // With output held, bytes only pile up in the ring, so its fill level can be counted exactly.
    u.held = 1;  // the flush sends nothing while output is held
    const std::string line98(98, 'm');
    // Each 98-character line plus CRLF takes 100 bytes, so 40 of them fill 4000 of the 4095 usable
    // bytes.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(deliver(srv(), u, line98)) << i;  // 4000 bytes
    // A message that does not fit is refused whole; none of its bytes are queued.
    EXPECT_FALSE(deliver(srv(), u, line98));                                     // 4100 > 4095
    EXPECT_TRUE(deliver(srv(), u, std::string(93, 'z')));                       // exactly 4095
    EXPECT_EQ(u.out_busy, 0);
    // Even an empty text needs two bytes for its CRLF, so it is refused once the ring is full.
    EXPECT_FALSE(deliver(srv(), u, ""));  // not even two bytes fit now
    const std::string bytes = take(u);
    ASSERT_EQ(bytes.size(), 4095u);
    // The last 195 bytes are the final 100-byte line and the 95-byte filler; the refused lines
    // left no trace between them.
    EXPECT_EQ(bytes.substr(3900), line98 + "\r\n" + std::string(93, 'z') + "\r\n");
}

TEST_F(DeliveryTest, RingWrapsAround) {
    User& u = join("ana");
    // Starting all three indices at 4090 leaves 6 slots before the end of the ring.
    u.out_mark = u.out_read = u.out_write = 4090;
    ASSERT_TRUE(deliver(srv(), u, "abcdefgh"));
    // The 10 bytes "abcdefgh\r\n" put 6 bytes at 4090..4095 and 4 at the start, so the write index
    // wraps to 4.
    EXPECT_EQ(u.out_write, 4);
    EXPECT_EQ(take(u), "abcdefgh\r\n");
}

// A user marked as leaving is skipped, yet deliver reports success.
TEST_F(DeliveryTest, LeavingUserGetsNothingWithSuccess) {
    User& u = join("ana");
    u.leaving = Leaving::marked;
    u.idle_secs = 55;
    EXPECT_TRUE(deliver(srv(), u, "oi"));
    EXPECT_EQ(take(u), "");
    EXPECT_EQ(u.idle_secs, 0);  // the quiet-period stamp restarts all the same

    User& h = join("bia");
    h.held = 1;
    h.idle_secs = 55;
    // For a held user the message is still queued and reported as success, but its idle_secs is
    // not reset.
    EXPECT_TRUE(deliver(srv(), h, "oi"));
    EXPECT_EQ(h.idle_secs, 55);  // held output keeps its stamp
}

// A "(" typed after fewer than three printable characters is shown as "[" (and a matching ")" as
// "]"); after three or more, such as "abc" or three accented letters, it is left alone. Level 11
// writes with ". " after the name, and level 3 with ": ".
TEST_F(DeliveryTest, TagGuard) {
    struct Case {
        const char* typed;
        int op_level;
        const char* line;
    } cases[] = {
        {"(pvt) olá", 11, " ana. [pvt] olá"},
        {"abcd(e)", 11, " ana. abcd(e)"},
        {"ab(c) d", 11, " ana. ab[c] d"},
        {"abc(d)", 11, " ana. abc(d)"},
        {"   (x) y", 11, " ana.    [x] y"},  // blanks are not printable
        {"ééé(x)", 11, " ana. ééé(x)"},      // accented letters are
        {"(sem fim", 11, " ana. [sem fim"},
        {"(pvt) olá", 3, " ana: [pvt] olá"},
    };
    for (const auto& c : cases) {
        Server& s = srv();
        User& u = join("ana");
        u.op_level = static_cast<std::uint8_t>(c.op_level);
        say_in_room(s, u, c.typed);
        EXPECT_EQ(take(u), std::string(c.line) + "\r\n") << c.typed;
        // Each row joins a fresh "ana"; marking the previous one as leaving keeps it from
        // receiving the next row's line.
        u.leaving = Leaving::marked;
    }
}

// ana, bia and cai share room 2, dan is in room 3, and eva is in room 2 but still at the nickname
// stage. cai ignores everything from ana.
TEST_F(DeliveryTest, RoomLineReachesRoomButNotIgnorers) {
    User& ana = join("ana", 2, kTelnet, &addr_a_);
    User& bia = join("bia", 2, kTelnet, &addr_b_);
    User& cai = join("cai", 2, kTelnet, &addr_c_);
    User& dan = join("dan", 3, kTelnet, &addr_c_);
    User& eva = join("eva", 2, kTelnet, &addr_c_);
    user_set_state(srv(), eva, kStateNickname);  // not in the chat yet
    ignore_op(srv(), cai, "ana", 11, addr_a_.address, IgnoreOp::all);
    take(cai);

    say_in_room(srv(), ana, "oi");
    EXPECT_EQ(take(ana), " ana. oi\r\n");
    EXPECT_EQ(take(bia), " ana. oi\r\n");
    EXPECT_EQ(take(cai), "");
    EXPECT_EQ(take(dan), "");
    EXPECT_EQ(take(eva), "");
    // Each recipient also records the line in its history, with the sender's nickname.
    EXPECT_EQ(bia.hist_wrote[0].kind, kHistWrote);
    EXPECT_EQ(bia.hist_wrote[0].nick, "ana");

    // An empty text sends nothing, not even the echo to the sender.
    say_in_room(srv(), ana, "");
    EXPECT_EQ(take(ana) + take(bia), "");

    // A 400-character text is cut to a 319-character line.
    say_in_room(srv(), ana, std::string(400, 'w'));
    // The 6-character prefix " ana. " plus 313 characters gives the 319-character limit.
    EXPECT_EQ(take(bia), " ana. " + std::string(313, 'w') + "\r\n");
}

// In a room flagged kRoomDebate, a refused line only sends the notice to the writer; nobody in the
// room gets anything.
TEST_F(DeliveryTest, DebateRoomNeedsPermissionToWrite) {
    srv().settings.room_props[5] = kRoomDebate;
    User& ana = join("ana", 5);
    User& bia = join("bia", 5);
    say_in_room(srv(), ana, "oi");
    EXPECT_EQ(take(ana), "> Voc\xea n\xe3o tem permiss\xe3o para escrever para todos nesta sala\r\n");
    EXPECT_EQ(take(bia), "");

    struct Grant {
        int op_level;
        bool allowed, admin;
    } grants[] = {{1, false, false}, {0, false, false}, {11, true, false}, {6, false, true}};
    for (const auto& g : grants) {
        ana.op_level = static_cast<std::uint8_t>(g.op_level);
        // Both sets are cleared on every row so that a right granted by an earlier row cannot
        // carry over.
        ana.rooms_allowed.clear_all();
        ana.rooms_admin.clear_all();
        if (g.allowed) ana.rooms_allowed.set(5);
        if (g.admin) ana.rooms_admin.set(5);
        say_in_room(srv(), ana, "oi");
        EXPECT_NE(take(bia), "") << g.op_level;
        take(ana);
    }
}

// broadcast_notice sends "*." and the text to every room for -1, or to one room. Users still at
// the nickname stage are skipped.
TEST_F(DeliveryTest, BroadcastNotice) {
    User& ana = join("ana", 0);
    User& bia = join("bia", 4);
    User& new_user = join("?", 0);
    user_set_state(srv(), new_user, kStateNickname);
    broadcast_notice(srv(), "Chat sendo finalizado", -1);
    EXPECT_EQ(take(ana), "*.Chat sendo finalizado\r\n");
    EXPECT_EQ(take(bia), "*.Chat sendo finalizado\r\n");
    EXPECT_EQ(take(new_user), "");
    broadcast_notice(srv(), std::string(400, 'n'), 4);
    EXPECT_EQ(take(ana), "");
    // The 400 characters are cut to 297, which with "*." makes a 299-character line.
    EXPECT_EQ(take(bia), "*." + std::string(297, 'n') + "\r\n");
}

// An HTTP user gets the operator's text escaped, inside a red font and BIG markup; telnet users
// get it raw. A user in kStateNew is skipped, but one in kStateGreeting receives it.
TEST_F(DeliveryTest, AdminBroadcastEscapesTheOperatorsText) {
    User& web = join("ana", 0, kHttp);
    User& tel = join("bia", 3);
    User& fresh = join("", 0);
    user_set_state(srv(), fresh, kStateNew);
    User& greeting = join("", 0);
    user_set_state(srv(), greeting, kStateGreeting);
    admin_broadcast(srv(), "<script>x()</script> & \"ok\"");
    EXPECT_EQ(take(web),
              "<font size=2>[22:13:20]</font> <font color=\"#0\">*.<FONT COLOR=\"#CC0000\">Administra\xe7\xe3o: "
              "<BIG>&lt;script&gt;x()&lt;/script&gt; &amp; &quot;ok&quot;</BIG></FONT>" +
                  kScroll);
    EXPECT_EQ(take(tel), "*.Administra\xe7\xe3o: <script>x()</script> & \"ok\"\r\n");
    EXPECT_EQ(take(fresh), "");
    EXPECT_EQ(take(greeting), "*.Administra\xe7\xe3o: <script>x()</script> & \"ok\"\r\n");

    // A long text full of entities still closes its markup.
    admin_broadcast(srv(), std::string(300, '"'));
    const std::string bytes = take(web);
    // Three hundred quotes become 6-byte entities, so the body is cut at a whole entity and the
    // closing tags and tail still follow.
    EXPECT_NE(bytes.find("&quot;</BIG></FONT>" + kScroll), std::string::npos);
}

// send_lines breaks at each newline and after every 80 characters, so 85 x become lines of 80 and
// 5.
TEST_F(DeliveryTest, SendLinesSplitsAtNewlinesAndEightyCharacters) {
    User& u = join("ana");
    send_lines(srv(), u, "um\ndois\n\n" + std::string(85, 'x') + "\nfim");
    EXPECT_EQ(take(u), "um\r\ndois\r\n\r\n" + std::string(80, 'x') + "\r\nxxxxx\r\nfim\r\n");
    // A newline that comes right after 80 characters ends that line without adding an empty one.
    send_lines(srv(), u, std::string(80, 'y') + "\nz");
    EXPECT_EQ(take(u), std::string(80, 'y') + "\r\nz\r\n");
}

// In room 9 a typed nickname is matched regardless of case and sets partner_id to that user's
// conv_id. The reply is only to the typer until the other side names them back, and then both are
// told that the conversation starts.
TEST_F(DeliveryTest, RoomNineChoosesPartnersAndTalks) {
    User& ana = join("ana", 9);
    User& bia = join("bia", 9);
    User& cai = join("cai", 0);

    say_in_room(srv(), ana, "Bia");
    EXPECT_EQ(take(ana), "Esperando parceiro: bia\r\n");
    EXPECT_EQ(ana.partner_id, bia.conv_id);
    say_in_room(srv(), bia, "ana");
    EXPECT_EQ(take(ana), "Iniciando conversa\xe7\xe3o com bia\r\n");
    EXPECT_EQ(take(bia), "Iniciando conversa\xe7\xe3o com ana\r\n");

    say_in_room(srv(), ana, "oi bia");
    // Paired talk goes to both partners with a ".. " prefix and to nobody else in the chat.
    EXPECT_EQ(take(ana), ".. oi bia\r\n");
    EXPECT_EQ(take(bia), ".. oi bia\r\n");
    EXPECT_EQ(take(cai), "");

    // Once paired, every line is talk, even a nickname.
    say_in_room(srv(), bia, "cai");
    EXPECT_EQ(take(ana), ".. cai\r\n");
    EXPECT_EQ(take(bia), ".. cai\r\n");
    // Empty talk sends nothing to either partner.
    say_in_room(srv(), bia, "");
    EXPECT_EQ(take(ana) + take(bia), "");
}

// Each row is answered to dan alone: an unknown name, a user outside room 9 (who is still waited
// for), and dan's own name in capitals, which gets the prompt.
TEST_F(DeliveryTest, RoomNinePartnerChoiceAnswers) {
    User& dan = join("dan", 9);
    join("cai", 0);
    struct Case {
        const char* typed;
        const char* answer;
    } cases[] = {
        {"fulano", "Usu\xe1rio desconhecido: fulano"},
        {"cai", "Esperando parceiro: cai"},  // not in room 9: waited for
        {"DAN", "Para conversar tecle o apelido do parceiro"},
    };
    for (const auto& c : cases) {
        say_in_room(srv(), dan, c.typed);
        EXPECT_EQ(take(dan), std::string(c.answer) + "\r\n") << c.typed;
    }
    EXPECT_EQ(dan.partner_id, -1);
}

// ana and bia are paired while dan waits for ana.
TEST_F(DeliveryTest, EndOfConversationTellsPartnerAndWaiters) {
    User& ana = join("ana", 9);
    User& bia = join("bia", 9);
    User& dan = join("dan", 9);
    say_in_room(srv(), ana, "bia");
    say_in_room(srv(), bia, "ana");
    say_in_room(srv(), dan, "ana");
    take(ana), take(bia), take(dan);

    // Leaving room 9: the partner waits on, a waiter is not told.
    end_private_conversation(srv(), ana, false);
    EXPECT_EQ(take(bia), "*.Fim da conversa\xe7\xe3o, esperando parceiro\r\n");
    EXPECT_EQ(take(dan), "");
    EXPECT_EQ(ana.partner_id, -1);
    EXPECT_EQ(bia.partner_id, ana.conv_id);

    // Leaving the chat: both are told and released.
    say_in_room(srv(), ana, "bia");
    EXPECT_EQ(take(ana), "Iniciando conversa\xe7\xe3o com bia\r\n");
    take(bia);
    const int bia_id = bia.conv_id;
    // Removing a user ends its pairing: the partner and every waiter are told, both partner_ids
    // drop to -1, and bia keeps her conv_id.
    user_remove(srv(), ana);
    EXPECT_EQ(take(bia), "*.Fim da conversa\xe7\xe3o, tecle o apelido do parceiro\r\n");
    EXPECT_EQ(take(dan), "*.Parceiro saiu da conversa\xe7\xe3o\r\n");
    EXPECT_EQ(bia.partner_id, -1);
    EXPECT_EQ(dan.partner_id, -1);
    EXPECT_EQ(bia.conv_id, bia_id);
}

// A WebSocket user is told to send where a terminal's user is told to
// "tecle": its own name typed in room 9, the end of a conversation, the
// operators' maintenance menu.
TEST_F(DeliveryTest, RoomNineSpeaksTheWebsWordsToAWebSocketUser) {
    User& ana = join("ana", 9, kWebSocket);
    User& bia = join("bia", 9, kWebSocket);
    // Checks both that the expected wording arrived and that the terminal word "tecle" is absent.
    auto told = [&](User& u, std::string_view words) {
        const std::string got = take(u);
        EXPECT_NE(got.find(words), std::string::npos) << got;
        EXPECT_EQ(got.find("tecle"), std::string::npos) << got;
    };
    say_in_room(srv(), ana, "ana");
    told(ana, "Para conversar envie o apelido do parceiro");
    say_in_room(srv(), ana, "bia");
    say_in_room(srv(), bia, "ana");
    take(ana), take(bia);
    user_remove(srv(), ana);
    told(bia, "envie o apelido do parceiro");
    bia.op_level = 2;
    // A stamp 100 seconds old is past the waiting time, so "registro" opens the menu at once.
    bia.regmaint_at = clock_.now() - 100;
    say_in_room(srv(), bia, "registro");
    told(bia, "envie 1 para adicionar novo apelido;");
}

// The keyword is matched regardless of case. With the stamp 30 s old the answer is a 30-second
// wait, at 60 s it is 1 second, and at 61 s the menu opens.
TEST_F(DeliveryTest, RoomNineRegistroOpensMaintenanceMenuForOperators) {
    User& op = join("chefe", 9);
    op.op_level = 2;
    op.regmaint_at = clock_.now() - 30;
    say_in_room(srv(), op, "registro");
    EXPECT_EQ(take(op), "> Registre o apelido ap\xf3s 30 segundos\r\n");
    clock_.advance(30);
    say_in_room(srv(), op, "REGISTRO");
    EXPECT_EQ(take(op), "> Registre o apelido ap\xf3s 1 segundo\r\n");
    clock_.advance(1);
    say_in_room(srv(), op, "Registro");
    EXPECT_EQ(take(op),
              "*.Manuten\xe7\xe3o do registro\r\nEscolha sua op\xe7\xe3o:\r\ntecle 1 para adicionar novo apelido;\r\n"
              "tecle 2 para alterar um cadastro;\r\nou tecle / para desistir\r\n");
    // Opening the menu sets dlg_step to 255 and restamps regmaint_at, which restarts the waiting
    // time.
    EXPECT_EQ(op.dlg_step, 255);
    EXPECT_EQ(op.regmaint_at, clock_.now());

    // Not for ordinary users, nor in unlimited mode.
    User& ana = join("ana", 9);
    say_in_room(srv(), ana, "registro");
    // For a user below operator level, or in unlimited mode, the keyword is treated as an unknown
    // nickname.
    EXPECT_EQ(take(ana), "Usu\xe1rio desconhecido: registro\r\n");
    srv().settings.unlimited_mode = true;
    clock_.advance(100);
    say_in_room(srv(), op, "registro");
    EXPECT_EQ(take(op), "Usu\xe1rio desconhecido: registro\r\n");
}

// In unlimited mode a user in one of the special rooms also sees room-9 talk, shown as
// "sender(partner) text".
TEST_F(DeliveryTest, UnlimitedModeObserverSeesRoomNineTalk) {
    srv().settings.unlimited_mode = true;
    srv().special_rooms = {3, 4, 7};
    User& ana = join("ana", 9);
    User& bia = join("bia", 9);
    User& spy = join("spy", 7);
    // Setting both partner_id fields pairs the two directly, without the nickname exchange.
    ana.partner_id = bia.conv_id;
    bia.partner_id = ana.conv_id;
    say_in_room(srv(), ana, "segredo");
    EXPECT_EQ(take(bia), ".. segredo\r\n");
    EXPECT_EQ(take(spy), "ana(bia) segredo\r\n");
}

// private_message_lines builds the recipient's line and any echo for the sender. Level 4 writes
// with ": " after the name. An HTTP sender gets an echo, a telnet sender in the recipient's room
// gets none, and a Quendil sender gets none either.
TEST_F(DeliveryTest, PrivateMessageLines) {
    User& ana = join("ana", 2);
    User& bia = join("bia", 2, kHttp);
    bia.op_level = 4;
    auto same = private_message_lines(ana, bia, "oi");
    EXPECT_EQ(same.to_recipient, " ana(pvt). oi");
    EXPECT_FALSE(same.echo);
    auto from_web = private_message_lines(bia, ana, "oi");
    EXPECT_EQ(from_web.to_recipient, " bia(pvt): oi");
    EXPECT_EQ(from_web.echo, " (pvt)ana. oi");
    user_set_room(srv(), ana, 11);
    // With sender and recipient in different rooms, both lines carry a "+" after "pvt".
    from_web = private_message_lines(bia, ana, "oi");
    EXPECT_EQ(from_web.to_recipient, " bia(pvt+): oi");
    EXPECT_EQ(from_web.echo, " (pvt+B)ana. oi");
    EXPECT_EQ(from_web.echo_colour, kColourPrivate);
    // A WebSocket sender gets its own copy in a class of its own, whatever the rooms.
    User& cid = join("cid", 2, kWebSocket);
    auto from_ws = private_message_lines(cid, ana, "oi");
    EXPECT_EQ(from_ws.to_recipient, " cid(pvt+). oi");
    EXPECT_EQ(from_ws.echo, "Voc\xea para ana: oi");
    EXPECT_EQ(from_ws.echo_colour, kColourOwnPrivate);
    User& dan = join("dan", 2, kQuendil);
    EXPECT_FALSE(private_message_lines(dan, ana, "oi").echo);
}

}  // namespace
}  // namespace tarvo::test
