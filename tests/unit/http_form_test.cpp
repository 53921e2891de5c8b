// Every button of the form page turned into at most one typed line: bodies
// encoded as a browser sends them, decoded by the request decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/user.h"
#include "http/pages.h"
#include "http/request.h"

namespace tarvo {
namespace {

enum class Effect { none, enters_chat, changes_room };

// A form post and what it must produce: the lines typed, in order; the next page number; the
// nickname remembered for the form; and the user's room afterwards.
struct Case {
    const char* name;
    bool in_chat;
    std::string body;
    std::vector<std::string> typed;
    int next_page;
    std::string remembered;
    int room_after;
    Effect effect = Effect::none;
};

struct Outcome {
    std::vector<std::string> typed;
    FormPost post;
    int room;
};

// Wraps the body in an HTTP/1.0 POST whose Content-Length is the body's size, so that the decoder
// reports a complete request. The decoded body then goes to form_post for a user in room 2, who is
// either in the chat or at the nickname stage.
Outcome post(const Case& k) {
    HttpConn c;
    std::string req = "POST /mens0000001.html HTTP/1.0\r\nContent-Length: " + std::to_string(k.body.size()) +
                      "\r\n\r\n" + k.body;
    FeedResult r = request_feed(c, req);
    EXPECT_EQ(r.event, RequestEvent::answer);
    User u;
    u.state = k.in_chat ? kStateChat : kStateNickname;
    u.room = 2;
    Outcome o;
    // Called once for each line the form types; applying the effect inside the call makes the
    // change visible to form_post before it chooses next_page.
    form_post(u, c.line.data(), o.post, [&](std::string_view line) {
        o.typed.emplace_back(line);
        if (k.effect == Effect::enters_chat) u.state = kStateChat;
        if (k.effect == Effect::changes_room) u.room = 5;
    });
    o.room = u.room;
    return o;
}

// Long enough to pass every length cut in the cases below.
const std::string k400a(400, 'a');

std::vector<Case> cases() {
    // Cuts shown by the cases: nickname and password at 21 characters each, a message at 301, a
    // remembered nickname at 14 and a reception note at 62. Entering succeeds only when the
    // callback changes the state or room; otherwise the same page stays.
    return {
        // Login screen: the user is not in the chat yet.
        {"login", false, "sala=3&nome=Ana&senha=x&msg2=Entrar", {"Ana x"}, 0, "", 3},
        {"login_enters", false, "sala=3&nome=Ana&senha=x&msg2=Entrar", {"Ana x"}, 1, "", 3, Effect::enters_chat},
        {"login_blank_nick", false, "sala=z&nome=&senha=x&msg2=Entrar", {" x"}, 0, "", 35},
        {"login_nick_first_word", false, "sala=%3F&nome=++Ana+Maria&senha=&msg2=Entrar", {"Ana "}, 0, "", 2},
        {"login_cut_at_21", false, "nome=abcdefghijklmnopqrstuvwxyz&senha=12345678901234567890XYZ&msg2=Entrar",
         {"abcdefghijklmnopqrstu 12345678901234567890X"}, 0, "", 2},
        {"login_help", false, "sala=3&nome=Ana&senha=&ajuda=Ajuda", {"?"}, 0, "", 2},
        // Message screen.
        {"message_to_user", true, "usr=%2F%2FAna&msg=oi&msg2=Enviar", {"//Ana oi"}, 1, "Ana", 2},
        {"message_to_room", true, "usr=+&msg=oi+gente&msg2=Enviar", {"oi gente"}, 1, "", 2},
        {"message_enter_key", true, "usr=+&msg=oi", {"oi"}, 1, "", 2},
        {"message_empty", true, "usr=+&msg=&msg2=Enviar", {""}, 1, "", 2},
        {"message_cut_at_301", true, "usr=+&msg=" + k400a + "&msg2=Enviar", {std::string(301, 'a')}, 1, "", 2},
        {"message_typed_command", true, "usr=+&msg=%2FAna+oi&msg2=Enviar", {"/Ana oi"}, 1, "Ana", 2},
        {"message_remembered_stops", true, "usr=+&msg=+%2F+Bia%3Fx&msg2=Enviar", {" / Bia?x"}, 1, "Bia", 2},
        {"message_remembered_14", true, "usr=+&msg=%2Fabcdefghijklmnopq+x", {"/abcdefghijklmnopq x"}, 1,
         "abcdefghijklmn", 2},
        {"ignore", true, "usr=%2F%2FAna&msg=x&ign=Ignorar", {"//Ana +0"}, 1, "Ana", 2},
        {"ignore_pvt", true, "usr=%2F%2FAna&msg=x&ignpvt=Ignorar+PVT", {"//Ana +1"}, 1, "Ana", 2},
        {"stop_ignoring", true, "usr=%2F%2FAna&msg=x&nign=N%E3o+ignorar", {"//Ana +2"}, 1, "Ana", 2},
        {"ignore_without_user_sends_text", true, "usr=+&msg=oi&ign=Ignorar", {"oi"}, 1, "", 2},
        {"help", true, "usr=%2F%2FAna&msg=x&ajuda=Ajuda", {"?"}, 1, "", 2},
        {"register", true, "usr=+&msg=x&regnome=Cadastrar+apelido", {"/senha"}, 1, "senha", 2},
        {"nickname_screen", true, "usr=+&msg=x&novoapel=Apelido", {}, 3, "", 2},
        {"reception_screen", true, "usr=+&msg=x&subpvt=Recebimento+de+PVT", {}, 4, "", 2},
        {"rooms_screen", true, "usr=+&msg=x&salas=Salas", {}, 2, "", 2},
        // Rooms screen: the hidden field "salas" comes first.
        {"rooms_enter", true, "salas=&sala=5&entrar=Entrar&autoscroll=OK", {"/5"}, 1, "", 5, Effect::changes_room},
        {"rooms_enter_refused", true, "salas=&sala=7&entrar=Entrar", {"/7"}, 2, "", 2},
        {"rooms_who", true, "salas=&sala=b&quem=Quem+est%E1", {"?quemB"}, 2, "", 2},
        {"rooms_who_invalid_room", true, "salas=&sala=%3F&quem=Quem+est%E1", {"?quem2"}, 2, "", 2},
        {"rooms_back", true, "salas=&sala=5&voltar=Voltar", {}, 1, "", 2},
        {"rooms_none", true, "salas=&sala=5", {}, 2, "", 2},
        // Nickname screen.
        {"nickname_send", true, "apelido=&nome=+Bia&senha=s&msg1=Enviar", {"/nome Bia s"}, 1, "", 2},
        {"nickname_empty", true, "apelido=&nome=&senha=s&msg1=Enviar", {}, 1, "", 2},
        {"nickname_back", true, "apelido=&nome=Bia&senha=&msg2=Voltar", {}, 1, "", 2},
        // Reception screen.
        {"reception_normal", true, "controlepvt=&menspvt=ocupado&tiporec=rec0&pvtrec=Enviar", {"/pvt+"}, 1, "", 2},
        {"reception_note", true, "controlepvt=&menspvt=ocupado&tiporec=rec1&pvtrec=Enviar", {"/pvt+ocupado"}, 1, "",
         2},
        {"reception_refuse", true, "controlepvt=&menspvt=ocupado&tiporec=rec2&pvtrec=Enviar", {"/pvt ocupado"}, 1, "",
         2},
        {"reception_empty_note", true, "controlepvt=&menspvt=&tiporec=rec0&pvtrec=Enviar", {}, 4, "", 2},
        {"reception_blank_second", true, "controlepvt=&menspvt=a+b&tiporec=rec1&pvtrec=Enviar", {}, 4, "", 2},
        {"reception_cut_at_62", true, "controlepvt=&menspvt=" + k400a + "&tiporec=rec2&pvtrec=Enviar",
         {"/pvt " + std::string(62, 'a')}, 1, "", 2},
        {"reception_back", true, "controlepvt=&menspvt=x&tiporec=rec0&cancelou=Voltar", {}, 1, "", 2},
    };
}

TEST(HttpFormPost, EachButtonTypesAtMostOneLine) {
    for (const Case& k : cases()) {
        // Names the failing case in every message from this iteration.
        SCOPED_TRACE(k.name);
        Outcome o = post(k);
        EXPECT_EQ(o.typed, k.typed);
        EXPECT_EQ(o.post.next_page, k.next_page);
        EXPECT_EQ(o.post.remembered_nick, k.remembered);
        EXPECT_EQ(o.room, k.room_after);
    }
}

TEST(HttpFormPost, LoginTurnsAutoscrollOn) {
    Outcome o = post({"login", false, "sala=0&nome=Ana&senha=&msg2=Entrar", {}, 0, "", 0});
    // A login post sets autoscroll_on even though the body has no autoscroll field.
    EXPECT_TRUE(o.post.autoscroll_on);
    o = post({"message", true, "usr=+&msg=oi", {}, 0, "", 0});
    EXPECT_FALSE(o.post.autoscroll_on);  // page_form reads the checkbox
}

}  // namespace
}  // namespace tarvo
