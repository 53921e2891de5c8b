// The form frame: five screens (login, message, rooms, nickname, private
// message reception). Each post is turned into at most one typed line for
// the stream user, as if typed on a Telnet client, and the next screen is
// chosen from what was posted.
#include <string>

#include "chat/delivery.h"
#include "core/html.h"
#include "commands/interpreter.h"
#include "chat/user_list.h"
#include "core/room.h"
#include "core/text.h"
#include "http/http.h"
#include "http/pages.h"
#include "http/request.h"
#include "net/charset.h"
#include "net/unicode.h"
#include "http/http_state.h"

namespace tarvo {

namespace {

// Size limit given to bounded_format for each head, tail or whole page that render builds.
constexpr std::size_t kPageSize = 4000;
constexpr std::size_t kTypedLineMax = 4000;  // a line the form types for its user

// Login screen head, formatted with scheme, host, port and page key into the form's ACTION. It
// stops inside the first table cell so render can write the room list there before kLoginTail.
constexpr std::string_view kLoginHead =
    "<HTML><HEAD><TITLE>Entrar</TITLE></HEAD>\r\n"
    "<BODY bgcolor=\"#A8C870\" text=\"#000000\" OnLoad=\"document.forms[0].nome.focus()\">\r\n"
    "<CENTER><FORM METHOD=POST ACTION=\"%s://%s:%d/mens%s.html\">\r\n"
    "<TABLE VSPACE=0 CELLPADDING=0 CELLSPACING=0><TR>\r\n"
    "<TD ALIGN=CENTER VALIGN=TOP>";
// Queued as it stands, not formatted, because the login screen has no autoscroll box. Its "ajuda"
// and "msg2" buttons are what post_login tells apart, and its "nome" and "senha" fields feed
// login_line.
constexpr std::string_view kLoginTail =
    "\r\n"
    "<BR>Sala</TD><TD></TD>\r\n"
    "<TD ALIGN=CENTER VALIGN=TOP><INPUT TYPE=\"text\" NAME=\"nome\" VALUE=\"\" SIZE=12 MAXLENGTH=12>\r\n"
    "<BR>Apelido<br>ou opção de ajuda</TD><TD></TD>\r\n"
    "<TD ALIGN=CENTER VALIGN=TOP><INPUT TYPE=\"password\" NAME=\"senha\" VALUE=\"\" SIZE=12 MAXLENGTH=12>\r\n"
    "<BR>Senha,<BR>se o apelido exigir</TD>\r\n"
    "<TD></TD><TD VALIGN=TOP><INPUT TYPE=submit name=\"msg2\" value=\"Entrar\">\r\n"
    "<INPUT TYPE=submit name=\"ajuda\" value=\"Ajuda\"></TD>\r\n"
    "</TR></TABLE>\r\n"
    "</FORM></CENTER></BODY></HTML>\r\n";
// Message screen head, taking the same four ACTION arguments. render writes the nickname list
// between it and kMessageTail.
constexpr std::string_view kMessageHead =
    "<HTML><HEAD><TITLE>Escrever</TITLE></HEAD>\r\n"
    "<body bgcolor=\"#80A8E0\" text=\"#000000\" OnLoad=\"document.forms[0].msg.focus()\">\r\n"
    "<CENTER><FORM METHOD=POST ACTION=\"%s://%s:%d/mens%s.html\">\r\n"
    "<TABLE><TR><TD>Mensagem </TD><TD BGCOLOR=\"#0\">\r\n";
// Formatted with one argument, the mark that checks the autoscroll box. Each named button here
// selects one branch of post_message.
constexpr std::string_view kMessageTail =
    "<INPUT TYPE=text NAME=\"msg\" VALUE=\"\" SIZE=45 MAXLENGTH=\"300\">\r\n"
    "</TD></TR></TABLE>\r\n"
    "<INPUT TYPE=submit name=\"msg2\" value=\"Enviar\">\r\n"
    "<INPUT TYPE=submit NAME=\"regnome\" VALUE=\"Cadastrar apelido\">\r\n"
    "<INPUT TYPE=submit NAME=\"ign\" VALUE=\"Ignorar\">\r\n"
    "<INPUT TYPE=submit NAME=\"ignpvt\" VALUE=\"Ignorar PVT\">\r\n"
    "<INPUT TYPE=submit NAME=\"nign\" VALUE=\"Não ignorar\">\r\n"
    "<INPUT TYPE=submit NAME=\"subpvt\" VALUE=\"Recebimento de PVT\">\r\n"
    "<INPUT TYPE=submit NAME=\"salas\" VALUE=\"Salas\">\r\n"
    "<INPUT TYPE=submit NAME=\"novoapel\" VALUE=\"Apelido\">\r\n"
    "<INPUT TYPE=submit NAME=\"ajuda\" VALUE=\"Ajuda\">\r\n"
    "<INPUT TYPE=checkbox %sNAME=autoscroll onClick=\"parent.chat.rolar(this.checked)\" value=\"OK\">Rolagem automática\r\n"
    "</FORM></CENTER></BODY></HTML>";
// Rooms screen head. Its hidden "salas" field is what form_post checks to send this screen's posts
// back to post_rooms, which reads the chosen room from "sala".
constexpr std::string_view kRoomsHead =
    "<HTML><HEAD><TITLE>Escrever</TITLE></HEAD>\r\n"
    "<body bgcolor=\"#A8C870\" text=\"#000000\">\r\n"
    "<CENTER><FORM METHOD=POST ACTION=\"%s://%s:%d/mens%s.html\">\r\n"
    "<INPUT TYPE=hidden NAME=\"salas\" VALUE=\"\">\r\n"
    "Sala: ";
// Takes the autoscroll mark. "entrar", "quem" and "voltar" are the three actions post_rooms
// checks, in the reverse of this order.
constexpr std::string_view kRoomsTail =
    "<INPUT TYPE=submit NAME=\"entrar\" VALUE=\"Entrar\">\r\n"
    "<INPUT TYPE=submit NAME=\"quem\" VALUE=\"Quem está\">\r\n"
    "<br><INPUT TYPE=submit NAME=\"voltar\" VALUE=\"Voltar\">\r\n"
    "<INPUT TYPE=checkbox %sNAME=autoscroll onClick=\"parent.chat.rolar(this.checked)\" value=\"OK\">Rolagem automática\r\n"
    "</FORM></CENTER></BODY></HTML>";
// The whole nickname screen in one format: four ACTION arguments, then the autoscroll mark. The
// hidden "apelido" routes its posts to post_nickname, where only "msg1" acts.
constexpr std::string_view kNicknamePage =
    "<HTML><HEAD><TITLE>Entrar</TITLE></HEAD>\r\n"
    "<BODY bgcolor=\"#A8C870\" text=\"#000000\" OnLoad=\"document.forms[0].nome.focus()\">\r\n"
    "<CENTER><FORM METHOD=POST ACTION=\"%s://%s:%d/mens%s.html\">\r\n"
    "<INPUT TYPE=HIDDEN NAME=\"apelido\" VALUE=>\r\n"
    "<TABLE BORDER=0 CELLPADDING=3 CELLSPACING=0><TR>\r\n"
    "<TD ALIGN=CENTER>Mensagem </TD>\r\n"
    "<TD ALIGN=CENTER BGCOLOR=\"#0\">a<FONT COLOR=\"#FFFFFF\">/nome</FONT></TD>\r\n"
    "<TD ALIGN=CENTER BGCOLOR=\"#0\">.<INPUT TYPE=\"text\" NAME=\"nome\" VALUE=\"\" SIZE=12 MAXLENGTH=12></TD>\r\n"
    "<TD ALIGN=CENTER BGCOLOR=\"#0\">a<INPUT TYPE=\"password\" NAME=\"senha\" VALUE=\"\" SIZE=12 MAXLENGTH=12>a</TD>\r\n"
    "<TD><INPUT TYPE=submit name=\"msg1\" value=\"Enviar\">\r\n"
    "<INPUT TYPE=submit name=\"msg2\" value=\"Voltar\"></TD>\r\n"
    "</TR><TR><TD></TD><TD></TD>\r\n"
    "<TD ALIGN=CENTER>Novo apelido</TD>\r\n"
    "<TD ALIGN=CENTER>Senha, se necessário</TD>\r\n"
    "<TD><INPUT TYPE=checkbox %sNAME=autoscroll onClick=\"\r\n"
    "parent.chat.rolar(this.checked)\" value=\"OK\">Rolagem automática</TD>\r\n"
    "</TR></TABLE></FORM></CENTER></BODY></HTML>";
// The whole reception screen: four ACTION arguments, the escaped note placed in the "menspvt"
// VALUE, then the autoscroll mark. The hidden "controlepvt" routes its posts to post_reception,
// which decodes the three "tiporec" values.
constexpr std::string_view kReceptionPage =
    "<HTML><HEAD><TITLE>Escrever</TITLE></HEAD>\r\n"
    "<BODY bgcolor=\"#A8C870\" text=\"#000000\" OnLoad=\"document.forms[0].menspvt.focus()\">\r\n"
    "<CENTER><FORM METHOD=POST ACTION=\"%s://%s:%d/mens%s.html\">\r\n"
    "<INPUT TYPE=HIDDEN NAME=\"controlepvt\" VALUE=>\r\n"
    "<TABLE BORDER=0 CELLPADDING=3 CELLSPACING=0><TR>\r\n"
    "<TD ALIGN=CENTER>Mensagem </TD>\r\n"
    "<TD ALIGN=CENTER BGCOLOR=\"#0\">a<FONT COLOR=\"#FFFFFF\">Mensagem que será enviada</FONT></TD>\r\n"
    "<TD ALIGN=CENTER BGCOLOR=\"#0\">:<INPUT TYPE=\"text\" NAME=\"menspvt\" VALUE=\"%s\" SIZE=61 MAXLENGTH=61></TD>\r\n"
    "<TD><SELECT NAME=\"tiporec\">\r\n"
    "<OPTION VALUE=\"rec0\">Receber PVT normalmente</OPTION>\r\n"
    "<OPTION VALUE=\"rec1\">Receber PVT</OPTION>\r\n"
    "<OPTION VALUE=\"rec2\">Não receber PVT de ninguém</OPTION></SELECT>\r\n"
    "<br><INPUT TYPE=submit name=\"pvtrec\" value=\"Enviar\">\r\n"
    "<INPUT TYPE=submit name=\"cancelou\" value=\"Voltar\"></TD>\r\n"
    "<TD><INPUT TYPE=checkbox %sNAME=autoscroll onClick=\"\r\n"
    "parent.chat.rolar(this.checked)\" value=\"OK\">Rolagem automática</TD>\r\n"
    "</TR><TR><TD></TD><TD></TD>\r\n"
    "<TD ALIGN=CENTER>Mensagem que os usuários receberão como resposta</TD>\r\n"
    "<TD ALIGN=CENTER>Tipo de recebimento</TD>\r\n"
    "</TR></TABLE></FORM></CENTER></BODY></HTML>";

// A submit button or hidden marker was posted: its value's first byte is
// not the end of the body.
bool given(const char* value) { return value[0] != 0; }

// "nome" without leading blanks, up to its first blank.
std::string login_nick(const char* nome) {
    while (*nome == ' ') ++nome;
    // Copying stops at the end or at the first blank, so "  Ana Bia" gives "Ana" and an all-blank
    // field gives an empty nickname.
    std::string out;
    while (*nome != 0 && *nome != ' ') out.push_back(*nome++);
    return out;
}

// "nome" and "senha", both cut at 20, as "<nick> <password>"; the nickname
// alone is answered through `nick`.
std::string login_line(char* line, std::string* nick = nullptr) {
    // Both pointers lead into the posted body itself; the cuts below shorten the fields there,
    // since their results are not kept.
    char* nome = form_field(line, "nome");
    char* senha = form_field(line, "senha");
    form_cut(nome, 20);
    form_cut(senha, 20);
    std::string n = login_nick(nome);
    if (nick) *nick = n;
    // With nome " Ana" and senha "pw" this gives "Ana pw". An empty password still leaves the
    // separating blank, as in "Ana ".
    return bounded_format(kTypedLineMax, "%s %s", n, std::string_view(senha));
}

// The nickname a typed command names, to pre-select it next time.
std::string remembered_from(std::string_view line) {
    // Only a line whose first non-blank is '+' or '/' names someone. The run of blanks, '+' and
    // '/' after it is skipped, then up to 14 bytes are kept, stopping at a blank, '+' or '?'.
    // "//Ana +0" gives "Ana"; "oi" and "?" give nothing.
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || (line[i] != '+' && line[i] != '/')) return {};
    while (i < line.size() && (line[i] == ' ' || line[i] == '+' || line[i] == '/')) ++i;
    std::string out;
    while (i < line.size() && out.size() < 14 && line[i] != ' ' && line[i] != '+' && line[i] != '?') out.push_back(line[i++]);
    return out;
}

// The "usr" choice of the message screen: "//Ana" gives "//Ana ".
std::string nick_prefix(const char* usr) {
    // Copying stops at the end, a 0x01 byte or a blank, keeping at most 30 bytes. An empty choice
    // gives an empty prefix with no blank, so post_message types the message alone.
    std::string out;
    while (out.size() < 30 && usr[0] != 0 && usr[0] != 0x01 && usr[0] != ' ') out.push_back(*usr++);
    if (!out.empty()) out.push_back(' ');
    return out;
}

void post_login(User& u, char* line, FormPost& post, const TypeLine& type_line) {
    std::string typed;
    if (given(form_field(line, "ajuda"))) {
        typed = "?";
    } else {
        // A negative room_index leaves the user's room as it was. The type_line of page_form
        // applies the chosen room to the room lists before the line is interpreted.
        int room = room_index(static_cast<unsigned char>(form_field(line, "sala")[0]));
        if (room >= 0) u.room = static_cast<std::uint8_t>(room);
        typed = login_line(line);
    }
    // The line runs at once, so the check below sees whether it brought the user into the chat. A
    // user in the chat goes to the message screen, anyone else back to login, unless page_form
    // waits for a password check instead.
    type_line(typed);
    post.next_page = user_in_chat(u) ? kScreenMessage : kScreenLogin;
    // The login screen has no autoscroll box, so the first message screen always starts with it
    // checked.
    post.autoscroll_on = true;
}

void post_rooms(User& u, char* line, FormPost& post, const TypeLine& type_line) {
    // This stays the result when none of the three buttons was posted, as when the message
    // screen's "Salas" button first opens this screen.
    post.next_page = kScreenRooms;
    int room = room_index(static_cast<unsigned char>(form_field(line, "sala")[0]));
    // An unknown room choice falls back to the current room, so "Quem está" with no choice lists
    // the user's own room.
    if (room < 0) room = u.room;
    if (given(form_field(line, "voltar"))) {
        post.next_page = kScreenMessage;
    } else if (given(form_field(line, "quem"))) {
        type_line(bounded_format(kTypedLineMax, "?quem%c", static_cast<char>(room_char(room))));
    } else if (given(form_field(line, "entrar"))) {
        type_line(bounded_format(kTypedLineMax, "/%c", static_cast<char>(room_char(room))));
        // type_line has already run the move, so the message screen follows only when the user
        // ended up in the chosen room. Otherwise the rooms screen is shown again.
        if (u.room == room) post.next_page = kScreenMessage;
    }
}

void post_nickname(User& u, char* line, FormPost& post, const TypeLine& type_line) {
    // Any post from this screen ends on the message screen; "Voltar" (msg2) types nothing.
    post.next_page = kScreenMessage;
    if (!given(form_field(line, "msg1"))) return;
    std::string nick;
    std::string typed = login_line(line, &nick);
    // An empty or all-blank "nome" types nothing. With nome "Bia" and senha "x" the typed line is
    // "/nome Bia x".
    if (!nick.empty()) type_line("/nome " + typed);
}

void post_reception(User& u, char* line, FormPost& post, const TypeLine& type_line) {
    post.next_page = kScreenMessage;
    // Only "Enviar" (pvtrec) acts; "Voltar" returns to the message screen without typing.
    if (!given(form_field(line, "pvtrec"))) return;
    char* note = form_field(line, "menspvt");
    char* kind = form_field(line, "tiporec");
    form_cut_chars(note, 61);
    form_cut(kind, 20);
    // An empty note, or one whose second byte is a blank, shows this screen again and types
    // nothing. This holds for every reception type, even rec0, whose line carries no note.
    if (note[0] == 0 || note[1] == ' ') {
        post.next_page = kScreenReception;
        return;
    }
    const std::string_view k(kind);
    // plus puts '+' after /pvt and text appends the note. rec0 gives "/pvt+", rec1 gives "/pvt+"
    // and the note, rec2 gives "/pvt " and the note, and any other value gives "/pvt " alone. With
    // rec1 and note "volto já" the line is "/pvt+volto já".
    const bool plus = k == "rec0" || k == "rec1";
    const bool text = k == "rec1" || k == "rec2";
    type_line(bounded_format(kTypedLineMax, "/pvt%s%s", plus ? "+" : " ", text ? std::string_view(note) : ""));
}

void post_message(User& u, char* line, FormPost& post, const TypeLine& type_line) {
    post.next_page = kScreenMessage;
    // The selected nickname's prefix. It is put before a plain message, and the three ignore
    // buttons require it.
    const std::string prefix = nick_prefix(form_field(line, "usr"));
    std::string typed;
    // The ignore buttons act only when a nickname is chosen: with usr "//Ana", "Ignorar" types
    // "//Ana +0". With no choice they fall through to the later branches and, at the end, to the
    // message field.
    if (!prefix.empty() && given(form_field(line, "ign"))) {
        typed = prefix + "+0";
    } else if (!prefix.empty() && given(form_field(line, "ignpvt"))) {
        typed = prefix + "+1";
    } else if (!prefix.empty() && given(form_field(line, "nign"))) {
        typed = prefix + "+2";
    } else if (given(form_field(line, "ajuda"))) {
        typed = "?";
    } else if (given(form_field(line, "regnome"))) {
        typed = "/senha";
    } else if (given(form_field(line, "novoapel"))) {
        // Opens the nickname screen and types nothing, since the type_line below runs only for the
        // message screen.
        post.next_page = kScreenNickname;
    } else {
        char* msg = form_field(line, "msg");
        form_cut_chars(msg, 300);
        // usr "//Ana" and msg "oi" type "//Ana oi".
        typed = prefix + msg;
    }
    // Worked out for every branch, so the next nickname list pre-selects "Ana" after "//Ana oi" or
    // "//Ana +0", and selects nothing after "?".
    post.remembered_nick = remembered_from(typed);
    if (post.next_page == kScreenMessage) type_line(typed);
}

void render(HttpState& srv, HttpConn& c, const PageHost& at, User* u, const FormPost& post) {
    // The page key goes into every form's ACTION, so the next post reaches page_form with the same
    // key and user_by_http_key finds the same user.
    const std::string key = page_key_text(c.page_key);
    // Inserted just before NAME=autoscroll: "CHECKED " ticks the box, and an empty mark leaves it
    // clear.
    const char* mark = post.autoscroll_on ? "CHECKED " : "";
    switch (post.next_page) {
        case kScreenLogin:
            // Screens with a list are written in three pieces: header and head, the list written
            // straight to the connection, then the tail. All go through the same queue, so they
            // leave in that order.
            http_send_page(srv, c, bounded_format(kPageSize, kLoginHead, at.scheme, at.host, at.port, key));
            // u may be null here, and the list then starts at room 0. The message, rooms and
            // reception cases read u with no check, so they need a found user.
            room_select_list(srv, c, u ? u->room : 0);
            http_queue(c, kLoginTail);
            break;
        case kScreenMessage:
            http_send_page(srv, c, bounded_format(kPageSize, kMessageHead, at.scheme, at.host, at.port, key));
            nick_select_list(srv, c, u->room, post.remembered_nick);
            http_queue(c, bounded_format(kPageSize, kMessageTail, mark));
            break;
        case kScreenRooms:
            http_send_page(srv, c, bounded_format(kPageSize, kRoomsHead, at.scheme, at.host, at.port, key));
            room_select_list(srv, c, u->room);
            http_queue(c, bounded_format(kPageSize, kRoomsTail, mark));
            break;
        case kScreenNickname:
            http_send_page(srv, c, bounded_format(kPageSize, kNicknamePage, at.scheme, at.host, at.port, key, mark));
            break;
        case kScreenReception: {
            // The note is the user's own text inside a VALUE attribute.
            const std::string note = (u->busy_mode == 1 || u->busy_mode == 2) ? html_escape(u->busy_note, 400) : "";
            http_send_page(srv, c, bounded_format(kPageSize, kReceptionPage, at.scheme, at.host, at.port, key, note, mark));
            break;
        }
        // An unknown screen sends nothing, but the connection is still finished below.
        default: break;
    }
    // An empty queue marks the connection for destruction; pending output is drained first.
    http_finish(srv, c, kCloseAfterOutput);
}

}  // namespace

// The order decides the screen. A user not yet in the chat is always handled as a login, whatever
// was posted. The "subpvt" button only opens the reception screen. The hidden markers salas,
// apelido and controlepvt identify the rooms, nickname and reception screens, and anything else is
// a message-screen post.
void form_post(User& u, char* line, FormPost& post, const TypeLine& type_line) {
    if (!user_in_chat(u)) post_login(u, line, post, type_line);
    else if (given(form_field(line, "subpvt"))) post.next_page = kScreenReception;
    else if (given(form_field(line, "salas"))) post_rooms(u, line, post, type_line);
    else if (given(form_field(line, "apelido"))) post_nickname(u, line, post, type_line);
    else if (given(form_field(line, "controlepvt"))) post_reception(u, line, post, type_line);
    else post_message(u, line, post, type_line);
}

void page_form(HttpState& srv, HttpConn& c, const PageHost& at) {
    // The request body as one terminated line. The helpers cut fields inside it, so it is passed
    // as a mutable char*.
    char* line = c.line.data();
    // Found by peer address and the key the page carried in its ACTION. A null result skips
    // handling the post.
    User* u = user_by_http_key(srv, c.peer_ip, c.page_key);
    FormPost post;
    // Read from the checkbox before the post is handled; post_login overrides it to checked.
    post.autoscroll_on = ci_prefix_equal(form_field(line, "autoscroll"), "OK", 2);
    // An empty body types nothing and only renders.
    if (u && line[0] != 0) {
        // The user may be marked leaving by its line; the record stays valid
        // until housekeeping.
        form_post(*u, line, post, [&](std::string_view typed) {
            user_set_room(srv, *u, u->room);  // the room the form chose, in the room lists too
            interpret_line(srv, *u, typed_from_form(typed));
        });
        // A login whose password is being checked: the page follows the answer.
        if (u->password_ticket != 0 && !user_in_chat(*u)) return http_wait_password(srv, c, at, u->password_ticket);
    }
    render(srv, c, at, u, post);
}

void page_form_answer(HttpState& srv, HttpConn& c, const PageHost& at) {
    User* u = user_by_http_key(srv, c.peer_ip, c.page_key);
    FormPost post;
    post.autoscroll_on = true;
    // Renders without reading any post. A user in the chat gets the message screen; anyone else,
    // including an unknown key, gets the login screen, with autoscroll checked.
    post.next_page = u && user_in_chat(*u) ? kScreenMessage : kScreenLogin;
    render(srv, c, at, u, post);
}

}  // namespace tarvo
