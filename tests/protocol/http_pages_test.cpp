// The pages: home, frameset, the simple message form, and the five screens
// of the form frame driven by a browser user next to a Telnet user.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <regex>

#include "chat/registration.h"
#include "chat/user_list.h"
#include "protocol/http_client.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::ask;
using test::get_request;
using test::kHeader;
using test::post_request;
using test::TestClient;
using test::TestServer;

// Short integer-to-string helper for building expected ports and counts.
std::string n(int v) { return std::to_string(v); }

// The server name is HTML-escaped into the page: <, >, & and " become entities. The domain and
// HTTP port build both links. Every lines listener's port is listed for Telnet.
TEST(HttpPages, HomePageNamesTheServerAndThePorts) {
    TestServer ts("*servidor Bate-papo <Teste> & \"amigos\"\n*dominio chat.example\n*maxhconec 10\n");
    // The added lines listener on port 4000 shows up only in the port list, after the test's own
    // lines port.
    ts.srv().listeners.push_back({-1, 4000, Serves::lines, tls::Wrap::plain});
    const std::string hp = n(ts.http_port());
    EXPECT_EQ(ask(ts, get_request("/")),
              kHeader +
                  "<HTML><HEAD><TITLE>Bate-papo</TITLE>"
                  "<META NAME=\"viewport\" CONTENT=\"width=device-width, initial-scale=1\">"
                  "</HEAD>\r\n<SCRIPT LANGUAGE=\"JavaScript1.1\"> <!--\r\n"
                  "function chat() {\r\n  var data=new Date();\r\n  window.open(\"http://chat.example:" + hp +
                  "/chat.html\",data.getTime(),\"toolbar=no,location=no,directories=no,status=yes,menubar=no,"
                  "scrollbars=yes,resizable=yes,menubar=no\");\r\n}\r\n // --> </script>\r\n<body bgcolor=\"#B08060\" "
                  "text=\"#FFFFFF\" link=\"#FFFF80\" vlink=\"FFFF80\">\r\n<CENTER><BR><H1><P>"
                  "Bate-papo &lt;Teste&gt; &amp; &quot;amigos&quot;"
                  "</p></H1>\r\n<H2><P>Escolha uma das opções:</p></H2><BR><TABLE BORDER=4 BGCOLOR=\"#206040\" "
                  "CELLPADDING=5 CELLSPACING=1>\r\n<TR><TD ALIGN=CENTER><A HREF=\"javascript:chat()\">Entrar na "
                  "conversação via navegador</A></TD><TR>\r\n"
                  "<TR><TD ALIGN=CENTER><A HREF=\"/web\">Bate-papo para celular e leitores de tela</A></TD></TR>\r\n"
                  "<TR><TD ALIGN=CENTER><A HREF=\"http://chat.example:" +
                  hp +
                  "/mens.html\">Escrever mensagens,<br>\r\nantes você deve estar na conversação</A></TD></TR>\r\n"
                  "<TR><TD ALIGN=CENTER>Endereço para entrar via Telnet e Quendil<br>\r\nchat.example   Porta(s): " +
                  n(ts.line_port()) + ", 4000</TD></TR>\r\n</TABLE></CENTER></BODY></HTML>\r\n");
}

// Each frameset request carries a key of seven uppercase hex digits, the same one in the chat and
// mens frame URLs.
TEST(HttpPages, FramesetGivesBothFramesOneFreshKey) {
    TestServer ts("*maxhconec 10\n");
    const std::string at = "http://127.0.0.1:" + n(ts.http_port());
    const std::regex key_re("/chat([0-9A-F]{7})\\.html");
    std::string keys;
    for (int i = 0; i < 2; ++i) {
        std::string got = ask(ts, get_request("/chat.html"));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(got, m, key_re)) << got;
        const std::string key = m[1];
        EXPECT_EQ(got, kHeader +
                           "<HTML><HEAD><TITLE>Bate-papo</TITLE></HEAD>\r\n<FRAMESET ROWS=\"*,90\" BORDER=3>\r\n"
                           "<FRAME NAME=\"chat\" SRC=\"" + at + "/chat" + key +
                           ".html\" SCROLLING=YES marginwidth=0 marginheight=0 FRAMEBORDER=0>\r\n"
                           "<FRAME NAME=\"mens\" SRC=\"" + at + "/mens" + key +
                           ".html\" SCROLLING=NO marginwidth=0 marginheight=0 FRAMEBORDER=0>\r\n</FRAMESET></HTML>\r\n");
        // keys holds the previous key. It starts empty, so the first check always passes and the
        // second compares the two requests.
        EXPECT_NE(keys, key);
        keys = key;
    }
}

// focus names the field the page focuses on load: "nome" when no nickname was accepted, "senha"
// after a post. nick prefills the nickname box.
std::string simple_form(const std::string& focus, int port, const std::string& nick) {
    return kHeader +
           "<HTML><HEAD><TITLE>Escrever mensagem</TITLE></HEAD>\r\n<SCRIPT LANGUAGE=\"JavaScript\"> <!--\r\n"
           "function inic() {  document.forms[0]." + focus + ".focus(); }\r\n// --> </script>\r\n"
           "<body bgcolor=\"#408080\" text=\"#FFFFFF\" OnLoad=\"inic()\">\r\n<CENTER><FORM METHOD=POST "
           "ACTION=\"http://127.0.0.1:" + n(port) + "/mens.html\">\r\n<FONT SIZE=3>Apelido que você está usando: "
           "\r\n<INPUT TYPE=text NAME=\"nome\" VALUE=\"" + nick + "\" SIZE=12 MAXLENGTH=\"12\">\r\nSenha: \r\n"
           "<INPUT TYPE=\"password\" NAME=\"senha\" VALUE=\"\" SIZE=12 MAXLENGTH=12>\r\n<br>Mensagem: "
           "\r\n<INPUT TYPE=text NAME=\"msg\" VALUE=\"\" SIZE=45 MAXLENGTH=\"300\">\r\n<INPUT TYPE=submit "
           "name=\"msg2\" value=\"Enviar\">\r\n</FONT></FORM>\r\n</CENTER></BODY></HTML>";
}

// The simple form only writes for a registered nickname with its password, matched on the folded
// password. "Segredo1" at Telnet login and "ANA"/"Segredo1" in the post both pass against the
// digest of "segredo1".
TEST(HttpPages, SimpleMessageFormWritesForARegisteredUserWithItsPassword) {
    // ana registered herself (the record holds the digest of the folded
    // password); bia is not registered. Both share the loopback address
    // with whoever posts the form.
    TestServer ts("*maxhconec 10\nana ana - " + password_digest("segredo1") + " 14/11/2023\n");
    // With no user at the poster's address, even the GET is refused.
    EXPECT_EQ(ask(ts, get_request("/mens.html")),
              kHeader + "<HTML>Não posso enviar mensagem: você não está na conversação</HTML>\r\n");
    auto ana = test::telnet_login(ts, "ana Segredo1");
    auto bia = test::telnet_login(ts, "bia");
    ana->take_until(ts, "bia  Entra na conversação\r\n");
    // Once users are connected from loopback, the GET shows the empty form focused on the
    // nickname.
    EXPECT_EQ(ask(ts, get_request("/mens.html")), simple_form("nome", ts.http_port(), ""));

    const std::string refused =
        kHeader + "<HTML>Para escrever por esta página o apelido deve estar registrado e a senha correta</HTML>\r\n";
    const char* bodies[] = {
        "nome=ana&msg=%2Fsenha&msg2=Enviar",                  // no password: the takeover tried
        "nome=ana&senha=&msg=bom+dia+a+todos&msg2=Enviar",     // empty password
        "nome=ana&senha=segredo2&msg=bom+dia+a+todos",         // wrong password
        "nome=ana&senha=segredo1+x&msg=bom+dia+a+todos",       // a blank inside, refused at login too
        "nome=ana&senha=segredo1x&msg=bom+dia+a+todos",        // longer than the password
        "nome=bia&senha=segredo1&msg=bom+dia+a+todos",         // unregistered nickname
        "nome=bia&msg=bom+dia+a+todos&msg2=Enviar",            // unregistered, no password
        "nome=caio&senha=segredo1&msg=bom+dia+a+todos",        // nobody of that name here
    };
    // Each refused post returns the same refusal page. Two turns later neither Telnet user has
    // received anything.
    for (const char* body : bodies) {
        EXPECT_EQ(ask(ts, post_request("/mens.html", body)), refused) << body;
        ts.turn(2);
        EXPECT_EQ(ana->take(20), "") << body;
        EXPECT_EQ(bia->take(20), "") << body;
    }
    // A dlg_step of 0 for every user shows that the refused "/senha" started no password dialog.
    for (const User& u : ts.srv().users) EXPECT_EQ(u.dlg_step, 0) << u.nick;

    // With the password, in any case, the line is interpreted as ana's.
    EXPECT_EQ(ask(ts, post_request("/mens.html", "nome=ANA&senha=Segredo1&msg=bom+dia+a+todos&msg2=Enviar")),
              simple_form("senha", ts.http_port(), "ana"));
    // The line reaches both users under the stored lowercase nickname, the sender included.
    EXPECT_EQ(bia->take_until(ts, "\r\n", 3), " ana. bom dia a todos\r\n");
    EXPECT_EQ(ana->take_until(ts, "\r\n", 3), " ana. bom dia a todos\r\n");
    ts.advance(60);  // "/senha" waits "*regtempo" seconds after the login
    // Past the wait, "/senha" is accepted and starts the dialog on ana's Telnet connection. The
    // form page returns focused on the password.
    EXPECT_EQ(ask(ts, post_request("/mens.html", "nome=ana&senha=segredo1&msg=%2Fsenha")),
              simple_form("senha", ts.http_port(), "ana"));
    EXPECT_EQ(ana->take_until(ts, "\r\n", 3), "*.Digite uma senha para o apelido ou / para cancelar\r\n");
    // A post without a message sends nothing and asks for no password.
    EXPECT_EQ(ask(ts, post_request("/mens.html", "nome=bia&msg2=Enviar")), simple_form("senha", ts.http_port(), "bia"));
    // The post without msg that came before is checked here: two turns deliver nothing to bia.
    ts.turn(2);
    EXPECT_EQ(bia->take(20), "");
}

// A chat with rooms of every kind, a Telnet user "ana" in room 1 and a
// browser whose stream page has key 0000ABC.
class HttpFormScreens : public ::testing::Test {
protected:
    // Rooms of several kinds are configured. The "f0" room B never appears in the room lists
    // below. Room C is reported as room 12 in User::room.
    HttpFormScreens()
        : ts("*sala1 a0 Geral & <cia>\n*sala5 d0\n*sala7 p0 Privada\n*sala8 s0\n*salaB f0 Fechada\n"
             "*salaC a1 Com c\n*maxhconec 10\n*maxconec 5\n") {
        // ana is moved into room 1 directly with user_set_room rather than through chat commands.
        ana = test::telnet_login(ts, "ana");
        for (User& u : ts.srv().users)
            if (u.nick == "ana") user_set_room(ts.srv(), u, 1);
        // The stream page with key 0000ABC creates the browser user that the form posts of this
        // fixture act on.
        stream = test::open_stream(ts, "0000ABC");
        // Two seconds and a read drain the stream greeting, so each test starts with an empty
        // stream.
        ts.advance(2);
        test::stream_text(ts, *stream);  // the greeting
        at = "http://127.0.0.1:" + n(ts.http_port());
    }

    User& browser_user() {
        // The browser user is found by loopback address plus key 0xABC, the numeric value of
        // 0000ABC.
        User* u = user_by_http_key(ts.srv(), ::htonl(INADDR_LOOPBACK), 0xABC);
        EXPECT_NE(u, nullptr);
        return *u;
    }

    // Every form post goes to the mens page of this fixture's key.
    std::string post(std::string_view body) { return ask(ts, post_request("/mens0000ABC.html", body)); }

    std::string form_action() { return "<CENTER><FORM METHOD=POST ACTION=\"" + at + "/mens0000ABC.html\">\r\n"; }

    // options lists the "//nickname" choices of users in the sender's room. mark is "CHECKED " or
    // empty, following the post's autoscroll field.
    std::string message_screen(const std::string& options, const std::string& mark) {
        return kHeader +
               "<HTML><HEAD><TITLE>Escrever</TITLE></HEAD>\r\n<body bgcolor=\"#80A8E0\" text=\"#000000\" "
               "OnLoad=\"document.forms[0].msg.focus()\">\r\n" + form_action() +
               "<TABLE><TR><TD>Mensagem </TD><TD BGCOLOR=\"#0\">\r\n<SELECT NAME=\"usr\"><OPTION> </OPTION>\r\n" +
               options +
               "</SELECT><INPUT TYPE=text NAME=\"msg\" VALUE=\"\" SIZE=45 MAXLENGTH=\"300\">\r\n</TD></TR></TABLE>\r\n"
               "<INPUT TYPE=submit name=\"msg2\" value=\"Enviar\">\r\n"
               "<INPUT TYPE=submit NAME=\"regnome\" VALUE=\"Cadastrar apelido\">\r\n"
               "<INPUT TYPE=submit NAME=\"ign\" VALUE=\"Ignorar\">\r\n"
               "<INPUT TYPE=submit NAME=\"ignpvt\" VALUE=\"Ignorar PVT\">\r\n"
               "<INPUT TYPE=submit NAME=\"nign\" VALUE=\"Não ignorar\">\r\n"
               "<INPUT TYPE=submit NAME=\"subpvt\" VALUE=\"Recebimento de PVT\">\r\n"
               "<INPUT TYPE=submit NAME=\"salas\" VALUE=\"Salas\">\r\n"
               "<INPUT TYPE=submit NAME=\"novoapel\" VALUE=\"Apelido\">\r\n"
               "<INPUT TYPE=submit NAME=\"ajuda\" VALUE=\"Ajuda\">\r\n"
               "<INPUT TYPE=checkbox " + mark +
               "NAME=autoscroll onClick=\"parent.chat.rolar(this.checked)\" value=\"OK\">Rolagem automática\r\n"
               "</FORM></CENTER></BODY></HTML>";
    }

    // The room list with `selected` chosen and the users per room.
    static std::string rooms(char selected, int in0, int in1, int inC) {
        // Each caller's text already ends with "(count" or "(kind,count". opt appends the closing
        // ")" and marks the selected room: opt('1', "Geral &amp; &lt;cia&gt; (2") gives "1 Geral
        // &amp; &lt;cia&gt; (2)".
        auto opt = [&](char r, const std::string& text) {
            return std::string("<OPTION") + (r == selected ? " SELECTED=1" : "") + ">" + r + " " + text +
                   ")</OPTION>\r\n";
        };
        // Rooms 5, 7 and 8 always show a count of 0 in these tests. Only rooms 0, 1 and C take
        // counts from the caller.
        return "<SELECT NAME=\"sala\">\r\n" + opt('0', " (" + n(in0)) + opt('1', "Geral &amp; &lt;cia&gt; (" + n(in1)) +
               opt('5', " (deb,0") + opt('7', "Privada (pvt,0") + opt('8', " (spvt,0") + opt('C', "Com c (" + n(inC)) +
               "</SELECT>";
    }

    // ts is declared first, so it is constructed from the initializer list before the constructor
    // body uses it to log ana in.
    TestServer ts;
    std::unique_ptr<TestClient> ana;
    std::unique_ptr<TestClient> stream;
    std::string at;
};

TEST_F(HttpFormScreens, LoginScreenComesFirstAndLogsIn) {
    const std::string login =
        kHeader +
        "<HTML><HEAD><TITLE>Entrar</TITLE></HEAD>\r\n<BODY bgcolor=\"#A8C870\" text=\"#000000\" "
        "OnLoad=\"document.forms[0].nome.focus()\">\r\n" + form_action() +
        "<TABLE VSPACE=0 CELLPADDING=0 CELLSPACING=0><TR>\r\n<TD ALIGN=CENTER VALIGN=TOP>" + rooms('0', 0, 1, 0) +
        "\r\n<BR>Sala</TD><TD></TD>\r\n<TD ALIGN=CENTER VALIGN=TOP><INPUT TYPE=\"text\" NAME=\"nome\" VALUE=\"\" "
        "SIZE=12 MAXLENGTH=12>\r\n<BR>Apelido<br>ou opção de ajuda</TD><TD></TD>\r\n<TD ALIGN=CENTER "
        "VALIGN=TOP><INPUT TYPE=\"password\" NAME=\"senha\" VALUE=\"\" SIZE=12 MAXLENGTH=12>\r\n<BR>Senha,<BR>se o "
        "apelido exigir</TD>\r\n<TD></TD><TD VALIGN=TOP><INPUT TYPE=submit name=\"msg2\" value=\"Entrar\">\r\n"
        "<INPUT TYPE=submit name=\"ajuda\" value=\"Ajuda\"></TD>\r\n</TR></TABLE>\r\n</FORM></CENTER></BODY>"
        "</HTML>\r\n";
    // The lowercase key in the URL still yields a form action with the uppercase key 0000ABC. Room
    // 1 counts only ana, since the browser user has not entered.
    EXPECT_EQ(ask(ts, get_request("/mens0000abc.html")), login);
    // Without a stream user of this key and address, posts only show it.
    EXPECT_EQ(ask(ts, post_request("/mens0000ABD.html", "sala=0&nome=Bia&senha=&msg2=Entrar")),
              login.substr(0, login.find("/mens0000ABC")) + "/mens0000ABD" + login.substr(login.find(".html\">")));

    // Entering room 1 as Bia answers with the message screen listing ana and Bia. Its checkbox is
    // checked although this post has no autoscroll field.
    EXPECT_EQ(post("sala=1&nome=Bia&senha=&msg2=Entrar"),
              message_screen("<OPTION>//ana</OPTION>\r\n<OPTION>//Bia</OPTION>\r\n", "CHECKED "));
    EXPECT_TRUE(user_in_chat(browser_user()));
    EXPECT_EQ(browser_user().nick, "Bia");
    EXPECT_EQ(browser_user().room, 1);
    // A GET shows the login screen even to a user in the chat.
    EXPECT_EQ(ask(ts, get_request("/mens0000ABC.html")).substr(kHeader.size(), 40),
              "<HTML><HEAD><TITLE>Entrar</TITLE></HEAD>");
}

TEST_F(HttpFormScreens, MessagesGoBothWays) {
    post("sala=1&nome=Bia&senha=&msg2=Entrar");
    test::stream_text(ts, *stream);
    // Waiting until ana has seen Bia makes the next take_until read the message line itself.
    ana->take_until(ts, "Bia", 3);
    // A usr of "+" decodes to a blank, the empty option, so the line goes to the room. The post
    // omits autoscroll, so the box comes back unchecked.
    EXPECT_EQ(post("usr=+&msg=ola+pessoal&msg2=Enviar"),
              message_screen("<OPTION>//ana</OPTION>\r\n<OPTION>//Bia</OPTION>\r\n", ""));
    EXPECT_EQ(ana->take_until(ts, "\r\n", 3), " Bia. ola pessoal\r\n");
    ana->send("oi Bia, tudo <bem>?\r\n");
    std::string seen = test::stream_text(ts, *stream);
    // ana's text reaches the stream HTML-escaped and is followed by a rola() call that scrolls the
    // page.
    EXPECT_NE(seen.find("ana. oi Bia, tudo &lt;bem&gt;?"), std::string::npos) << seen;
    EXPECT_NE(seen.find("rola();"), std::string::npos);
}

TEST_F(HttpFormScreens, ChosenNicknameStaysSelected) {
    post("sala=1&nome=Bia&senha=&msg2=Entrar");
    // The "//ana" option chosen for Ignorar stays selected on the returned screen. It is selected
    // again after Não ignorar.
    EXPECT_EQ(post("usr=%2F%2Fana&msg=&ign=Ignorar&autoscroll=OK"),
              message_screen("<OPTION SELECTED=1>//ana</OPTION>\r\n<OPTION>//Bia</OPTION>\r\n", "CHECKED "));
    EXPECT_EQ(post("usr=%2F%2Fana&msg=&nign=N%E3o+ignorar"),
              message_screen("<OPTION SELECTED=1>//ana</OPTION>\r\n<OPTION>//Bia</OPTION>\r\n", ""));
    // A message posted with the blank choice clears the selection.
    EXPECT_EQ(post("usr=+&msg=%2F12&msg2=Enviar"),
              message_screen("<OPTION>//ana</OPTION>\r\n<OPTION>//Bia</OPTION>\r\n", ""));
}

TEST_F(HttpFormScreens, RoomsScreenChangesRoom) {
    post("sala=1&nome=Bia&senha=&msg2=Entrar");
    const std::string rooms_head = kHeader +
                                   "<HTML><HEAD><TITLE>Escrever</TITLE></HEAD>\r\n<body bgcolor=\"#A8C870\" "
                                   "text=\"#000000\">\r\n" + form_action() +
                                   "<INPUT TYPE=hidden NAME=\"salas\" VALUE=\"\">\r\nSala: ";
    const std::string rooms_tail =
        "<INPUT TYPE=submit NAME=\"entrar\" VALUE=\"Entrar\">\r\n<INPUT TYPE=submit NAME=\"quem\" VALUE=\"Quem "
        "está\">\r\n<br><INPUT TYPE=submit NAME=\"voltar\" VALUE=\"Voltar\">\r\n<INPUT TYPE=checkbox "
        "CHECKED NAME=autoscroll onClick=\"parent.chat.rolar(this.checked)\" value=\"OK\">Rolagem automática\r\n"
        "</FORM></CENTER></BODY></HTML>";
    // The rooms screen preselects Bia's room 1 and now counts her there: 2 in room 1.
    EXPECT_EQ(post("usr=+&msg=&salas=Salas&autoscroll=OK"), rooms_head + rooms('1', 0, 2, 0) + rooms_tail);
    ts.advance(2);
    // Entering room C moves Bia to room 12. The message screen lists only her, since ana stayed in
    // room 1.
    EXPECT_EQ(post("salas=&sala=C&entrar=Entrar&autoscroll=OK"),
              message_screen("<OPTION>//Bia</OPTION>\r\n", "CHECKED "));
    EXPECT_EQ(browser_user().room, 12);
    // A refused entry shows the rooms screen again.
    ts.advance(2);
    // Entry to private room 7 is refused. The rooms screen returns with C selected and counts 0,
    // 1, 1, and the room is unchanged.
    EXPECT_EQ(post("salas=&sala=7&entrar=Entrar&autoscroll=OK"), rooms_head + rooms('C', 0, 1, 1) + rooms_tail);
    EXPECT_EQ(browser_user().room, 12);
}

TEST_F(HttpFormScreens, NicknameScreenRenames) {
    post("sala=1&nome=Bia&senha=&msg2=Entrar");
    // The nickname screen carries a hidden "apelido" field. The box is checked because this post
    // carried autoscroll=OK.
    EXPECT_EQ(post("usr=+&msg=&novoapel=Apelido&autoscroll=OK"),
              kHeader +
                  "<HTML><HEAD><TITLE>Entrar</TITLE></HEAD>\r\n<BODY bgcolor=\"#A8C870\" text=\"#000000\" "
                  "OnLoad=\"document.forms[0].nome.focus()\">\r\n" + form_action() +
                  "<INPUT TYPE=HIDDEN NAME=\"apelido\" VALUE=>\r\n<TABLE BORDER=0 CELLPADDING=3 CELLSPACING=0><TR>\r\n"
                  "<TD ALIGN=CENTER>Mensagem </TD>\r\n<TD ALIGN=CENTER BGCOLOR=\"#0\">a<FONT COLOR=\"#FFFFFF\">/nome"
                  "</FONT></TD>\r\n<TD ALIGN=CENTER BGCOLOR=\"#0\">.<INPUT TYPE=\"text\" NAME=\"nome\" VALUE=\"\" "
                  "SIZE=12 MAXLENGTH=12></TD>\r\n<TD ALIGN=CENTER BGCOLOR=\"#0\">a<INPUT TYPE=\"password\" "
                  "NAME=\"senha\" VALUE=\"\" SIZE=12 MAXLENGTH=12>a</TD>\r\n<TD><INPUT TYPE=submit name=\"msg1\" "
                  "value=\"Enviar\">\r\n<INPUT TYPE=submit name=\"msg2\" value=\"Voltar\"></TD>\r\n</TR><TR><TD></TD>"
                  "<TD></TD>\r\n<TD ALIGN=CENTER>Novo apelido</TD>\r\n<TD ALIGN=CENTER>Senha, se necessário</TD>\r\n"
                  "<TD><INPUT TYPE=checkbox CHECKED NAME=autoscroll onClick=\"\r\nparent.chat.rolar(this.checked)\" "
                  "value=\"OK\">Rolagem automática</TD>\r\n</TR></TABLE></FORM></CENTER></BODY></HTML>");
    // Posting the hidden field with a new name renames the user. The message screen lists Clara in
    // place of Bia.
    EXPECT_EQ(post("apelido=&nome=Clara&senha=&msg1=Enviar"),
              message_screen("<OPTION>//ana</OPTION>\r\n<OPTION>//Clara</OPTION>\r\n", ""));
    EXPECT_EQ(browser_user().nick, "Clara");
}

// The busy note set directly on the user is HTML-escaped into the menspvt value.
TEST_F(HttpFormScreens, ReceptionScreenShowsTheEscapedNoteAndSetsIt) {
    post("sala=1&nome=Bia&senha=&msg2=Entrar");
    browser_user().busy_mode = 1;
    browser_user().busy_note = "volto <já> \"logo\"";
    const std::string reception =
        kHeader +
        "<HTML><HEAD><TITLE>Escrever</TITLE></HEAD>\r\n<BODY bgcolor=\"#A8C870\" text=\"#000000\" "
        "OnLoad=\"document.forms[0].menspvt.focus()\">\r\n" + form_action() +
        "<INPUT TYPE=HIDDEN NAME=\"controlepvt\" VALUE=>\r\n<TABLE BORDER=0 CELLPADDING=3 CELLSPACING=0><TR>\r\n"
        "<TD ALIGN=CENTER>Mensagem </TD>\r\n<TD ALIGN=CENTER BGCOLOR=\"#0\">a<FONT COLOR=\"#FFFFFF\">Mensagem que "
        "será enviada</FONT></TD>\r\n<TD ALIGN=CENTER BGCOLOR=\"#0\">:<INPUT TYPE=\"text\" NAME=\"menspvt\" "
        "VALUE=\"volto &lt;já&gt; &quot;logo&quot;\" SIZE=61 MAXLENGTH=61></TD>\r\n<TD><SELECT NAME=\"tiporec\">\r\n"
        "<OPTION VALUE=\"rec0\">Receber PVT normalmente</OPTION>\r\n<OPTION VALUE=\"rec1\">Receber PVT</OPTION>\r\n"
        "<OPTION VALUE=\"rec2\">Não receber PVT de ninguém</OPTION></SELECT>\r\n<br><INPUT TYPE=submit "
        "name=\"pvtrec\" value=\"Enviar\">\r\n<INPUT TYPE=submit name=\"cancelou\" value=\"Voltar\"></TD>\r\n"
        "<TD><INPUT TYPE=checkbox NAME=autoscroll onClick=\"\r\nparent.chat.rolar(this.checked)\" value=\"OK\">"
        "Rolagem automática</TD>\r\n</TR><TR><TD></TD><TD></TD>\r\n<TD ALIGN=CENTER>Mensagem que os usuários "
        "receberão como resposta</TD>\r\n<TD ALIGN=CENTER>Tipo de recebimento</TD>\r\n</TR></TABLE></FORM>"
        "</CENTER></BODY></HTML>";
    EXPECT_EQ(post("usr=+&msg=&subpvt=Recebimento+de+PVT"), reception);
    // An empty note sends nothing and shows the screen again.
    EXPECT_EQ(post("controlepvt=&menspvt=&tiporec=rec0&pvtrec=Enviar"), reception);
    EXPECT_EQ(browser_user().busy_mode, 1);
    // A non-empty note with rec2 sets busy_mode to 2, stores the decoded note and goes back to the
    // message screen.
    EXPECT_EQ(post("controlepvt=&menspvt=ocupado+agora&tiporec=rec2&pvtrec=Enviar"),
              message_screen("<OPTION>//ana</OPTION>\r\n<OPTION>//Bia</OPTION>\r\n", ""));
    EXPECT_EQ(browser_user().busy_mode, 2);
    EXPECT_EQ(browser_user().busy_note, "ocupado agora");
}

}  // namespace
}  // namespace tarvo
