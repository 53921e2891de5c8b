// The home page, the frameset, the stand-alone message form and the select
// lists shared by the form screens.
#include <sodium.h>
#include <sys/random.h>

#include <cstring>

#include "chat/delivery.h"
#include "core/html.h"
#include "commands/interpreter.h"
#include "chat/nickname.h"
#include "chat/password_checks.h"
#include "chat/password_hash.h"
#include "chat/registration.h"
#include "chat/user_list.h"
#include "core/settings.h"
#include "core/text.h"
#include "http/http.h"
#include "http/pages.h"
#include "http/request.h"
#include "net/charset.h"
#include "http/http_state.h"

namespace tarvo {

namespace {

// The size limit passed to bounded_format for a whole page or a whole message line, while
// kOptionSize is the limit for one select option.
constexpr std::size_t kPageSize = 4000;
constexpr std::size_t kOptionSize = 150;
// Piece queues its buffer once it holds at least this many bytes, so each queued chunk except the
// last is 450 bytes or more.
constexpr std::size_t kPieceFlush = 450;

// The home page alone declares a viewport, so a phone shows it at its own
// width; the frames chat's pages stay as they always were.
constexpr std::string_view kHomeHead =
    "<HTML><HEAD><TITLE>Bate-papo</TITLE><META NAME=\"viewport\" CONTENT=\"width=device-width, initial-scale=1\">"
    "</HEAD>\r\n<SCRIPT LANGUAGE=\"JavaScript1.1\"> <!--\r\nfunction chat() {\r\n"
    "  var data=new Date();\r\n  window.open(\"%s://%s:%d/chat.html\",data.getTime(),\"toolbar=no,location=no,"
    "directories=no,status=yes,menubar=no,scrollbars=yes,resizable=yes,menubar=no\");\r\n}\r\n // --> </script>\r\n"
    "<body bgcolor=\"#B08060\" text=\"#FFFFFF\" link=\"#FFFF80\" vlink=\"FFFF80\">\r\n<CENTER><BR><H1><P>";
// The placeholders are the scheme, host and port for the message-form link, then the Telnet
// address and the comma-joined port list that page_home builds.
constexpr std::string_view kHomeTail =
    "</p></H1>\r\n<H2><P>Escolha uma das opções:</p></H2><BR><TABLE BORDER=4 BGCOLOR=\"#206040\" CELLPADDING=5 "
    "CELLSPACING=1>\r\n<TR><TD ALIGN=CENTER><A HREF=\"javascript:chat()\">Entrar na conversação via navegador</A>"
    "</TD><TR>\r\n<TR><TD ALIGN=CENTER><A HREF=\"/web\">Bate-papo para celular e leitores de tela</A></TD></TR>\r\n"
    "<TR><TD ALIGN=CENTER><A HREF=\"%s://%s:%d/mens.html\">Escrever mensagens,<br>\r\nantes você "
    "deve estar na conversação</A></TD></TR>\r\n<TR><TD ALIGN=CENTER>Endereço para entrar via Telnet e Quendil"
    "<br>\r\n%s   Porta(s): %s</TD></TR>\r\n</TABLE></CENTER></BODY></HTML>\r\n";
// The same scheme, host, port and seven-hex-digit key fill both frames, chat<key>.html for the
// stream and mens<key>.html for the form; route_of in request.cpp reads the key back from either
// path.
constexpr std::string_view kFrameset =
    "<HTML><HEAD><TITLE>Bate-papo</TITLE></HEAD>\r\n<FRAMESET ROWS=\"*,90\" BORDER=3>\r\n<FRAME NAME=\"chat\" "
    "SRC=\"%s://%s:%d/chat%s.html\" SCROLLING=YES marginwidth=0 marginheight=0 FRAMEBORDER=0>\r\n<FRAME "
    "NAME=\"mens\" SRC=\"%s://%s:%d/mens%s.html\" SCROLLING=NO marginwidth=0 marginheight=0 FRAMEBORDER=0>\r\n"
    "</FRAMESET></HTML>\r\n";
// The first %s names the input that gets focus on load, and the last one is the nickname put into
// the form.
constexpr std::string_view kSimpleForm =
    "<HTML><HEAD><TITLE>Escrever mensagem</TITLE></HEAD>\r\n<SCRIPT LANGUAGE=\"JavaScript\"> <!--\r\nfunction "
    "inic() {  document.forms[0].%s.focus(); }\r\n// --> </script>\r\n<body bgcolor=\"#408080\" text=\"#FFFFFF\" "
    "OnLoad=\"inic()\">\r\n<CENTER><FORM METHOD=POST ACTION=\"%s://%s:%d/mens.html\">\r\n<FONT SIZE=3>Apelido "
    "que você está usando: \r\n<INPUT TYPE=text NAME=\"nome\" VALUE=\"%s\" SIZE=12 MAXLENGTH=\"12\">\r\n"
    "Senha: \r\n<INPUT TYPE=\"password\" NAME=\"senha\" VALUE=\"\" SIZE=12 MAXLENGTH=12>\r\n<br>"
    "Mensagem: \r\n<INPUT TYPE=text NAME=\"msg\" VALUE=\"\" SIZE=45 MAXLENGTH=\"300\">\r\n<INPUT TYPE=submit "
    "name=\"msg2\" value=\"Enviar\">\r\n</FONT></FORM>\r\n</CENTER></BODY></HTML>";

constexpr std::string_view kSimpleFormRefused =
    "<HTML>Para escrever por esta página o apelido deve estar registrado e a senha correta</HTML>\r\n";

// A select list is written in pieces of about 600 bytes.
class Piece {
public:
    explicit Piece(HttpConn& c) : c_(c) {}
    // A chunk can pass 450 by up to one addition: with 200-byte options the buffer holds 200, then
    // 400, and the third option makes it 600, which is queued whole.
    void add(std::string_view text) {
        text_.append(text);
        if (text_.size() >= kPieceFlush) flush();
    }
    void flush() {
        http_queue(c_, text_);
        text_.clear();
    }

private:
    HttpConn& c_;
    std::string text_;
};

// True only for exactly two ASCII digits such as "07"; nick_select_list never preselects such a
// remembered value.
bool two_digits(std::string_view s) { return s.size() == 2 && is_digit(s[0]) && is_digit(s[1]); }

}  // namespace

std::uint32_t new_page_key(HttpState& srv, const std::function<std::uint32_t()>& draw) {
    for (;;) {
        // The mask keeps 28 bits so that page_key_text's seven hex digits hold the whole key; a
        // draw of 0xABCDEF12 becomes 0xBCDEF12.
        const std::uint32_t key = draw() & 0xFFFFFFFu;
        bool held = false;
        for (const User& u : srv.users) {
            // Only HTTP users that are not leaving count as holders; the loop draws again until no
            // such user has the key, so a draw that always returns a held key never ends.
            if (u.transport == kHttp && !is_leaving(u) && u.http_key == key) {
                held = true;
                break;
            }
        }
        if (!held) return key;
    }
}

std::uint32_t new_page_key(HttpState& srv) {
    // Unpredictable keys: a form post is trusted for the user whose key and
    // address it carries.
    return new_page_key(srv, [&srv] {
        std::uint32_t bits = 0;
        // A failed or short getrandom read falls back to the server's own generator.
        if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits))
            bits = static_cast<std::uint32_t>(srv.rng());
        return bits;
    });
}

void page_home(HttpState& srv, HttpConn& c, const PageHost& at) {
    std::string ports;
    for (int port : listener_ports(srv, Serves::lines, tls::Wrap::plain)) {
        // Joining stops at the first non-positive entry, so listeners 23 and 2323 give "23, 2323".
        if (port <= 0) break;
        if (!ports.empty()) ports += ", ";
        ports += std::to_string(port);
    }
    http_send_page(srv, c, bounded_format(kPageSize, kHomeHead, at.scheme, at.host, at.port));
    if (!srv.settings.server_text.empty()) http_queue(c, html_escape(srv.settings.server_text, 500));
    http_queue(c, bounded_format(kPageSize, kHomeTail, at.scheme, at.host, at.port, at.address, ports));
    http_finish(srv, c, kCloseAfterOutput);
}

void page_frameset(HttpState& srv, HttpConn& c, const PageHost& at) {
    // One key is drawn for both frames, so the stream page and the form page of a frameset carry
    // the same key.
    const std::string key = page_key_text(new_page_key(srv));
    http_send_page(srv, c, bounded_format(kPageSize, kFrameset, at.scheme, at.host, at.port, key, at.scheme, at.host, at.port, key));
    http_finish(srv, c, kCloseAfterOutput);
}

namespace {

// Without a matched user the nickname field gets focus and is left empty.
void simple_form_page(HttpState& srv, HttpConn& c, const PageHost& at, const User* u) {
    // The password is asked again with every message, so it is focused next.
    http_send_page(srv, c,
                   bounded_format(kPageSize, kSimpleForm, u ? "senha" : "nome", at.scheme, at.host, at.port, u ? u->nick : ""));
    http_finish(srv, c, kCloseAfterOutput);
}

void simple_form_refused(HttpState& srv, HttpConn& c, std::string_view why) {
    http_send_page(srv, c, kSimpleFormRefused);
    if (!why.empty()) http_queue(c, bounded_format(kPageSize, "<P>%s</P>\r\n", html_escape(why, 200)));
    http_finish(srv, c, kCloseAfterOutput);
}

// Rebuilds the link target that http_wait_password stored; the Telnet address stays empty because
// only the home page uses it.
PageHost waiting_host(const HttpConn& c) { return PageHost{c.wait.scheme, c.wait.host, c.wait.port, {}}; }

// The stand-alone form's message, once its password was checked.
void simple_form_answer(HttpState& srv, HttpConn& c, bool accepted) {
    // The user is looked up again by address and stored nickname because the record can be gone by
    // the time the check answers; a missing user is refused like a wrong password.
    User* u = user_in_chat_from(srv, c.peer_ip, std::string_view(c.wait.nick));
    if (!accepted || !u) {
        simple_form_refused(srv, c, {});
    } else {
        // A record marked leaving by its own line stays valid until housekeeping.
        interpret_line(srv, *u, typed_from_form(c.wait.text));
        simple_form_page(srv, c, waiting_host(c), u);
    }
}

}  // namespace

void http_wait_password(HttpState& srv, HttpConn& c, const PageHost& at, std::uint64_t ticket) {
    // The kHttpPassword state makes http_read_request and act stop reading input until
    // http_password_answer sends the page.
    c.state = kHttpPassword;
    c.wait.ticket = ticket;
    c.wait.scheme = at.scheme;
    c.wait.host = at.host;
    c.wait.port = at.port;
}

void http_password_answer(HttpState& srv, std::uint64_t ticket, bool accepted, const std::optional<std::string>& locked) {
    for (HttpConn& c : srv.http_conns) {
        // Every connection waiting on this ticket is answered, and its time limit starts again
        // from now.
        if (c.state != kHttpPassword || c.wait.ticket != ticket) continue;
        c.timer_start = srv.now();
        if (c.route - kRouteGet == kPageSimpleForm) {
            // A lockout refusal applies only on the stand-alone form; every other route goes to
            // page_form_answer.
            if (locked) simple_form_refused(srv, c, *locked);
            else simple_form_answer(srv, c, accepted);
        } else {
            page_form_answer(srv, c, waiting_host(c));
        }
        // Clears the ticket and the stored nickname and message, so a repeated answer for the same
        // ticket matches nothing.
        c.wait = PasswordWait{};
    }
}

void page_simple_form(HttpState& srv, HttpConn& c, const PageHost& at) {
    // First the address must have some user in the chat, whatever nickname the post carries.
    if (!user_in_chat_from(srv, c.peer_ip, std::nullopt)) {
        http_send_page(srv, c, "<HTML>Não posso enviar mensagem: você não está na conversação</HTML>\r\n");
        http_finish(srv, c, kCloseAfterOutput);
        return;
    }
    // All three fields are found before any is cut, because form_cut writes a terminator where a
    // separator was, which would hide the fields after it from form_field.
    char* line = c.line.data();
    char* nome = form_field(line, "nome");
    char* senha = form_field(line, "senha");
    char* msg = form_field(line, "msg");
    // form_cut keeps up to n+1 characters, so a 25-character nickname becomes 21.
    form_cut(nome, 20);
    form_cut(senha, 20);
    // form_cut_chars counts a reference or a joined grapheme sequence as one character when it
    // cuts to 300.
    form_cut_chars(msg, 300);
    User* u = user_in_chat_from(srv, c.peer_ip, std::string_view(nome));
    // A post with no message just shows the form again, focused on the password when the nickname
    // matched a user here.
    if (msg[0] == 0) return simple_form_page(srv, c, at, u);
    // The page carries no key: the address and the nickname alone would
    // let anyone behind a shared address type as anyone there. The
    // password is checked on the worker, counted like a login's.
    std::optional<std::string> password = form_password(senha);
    // The password is wiped from the request line once form_password has taken it.
    sodium_memzero(senha, std::strlen(senha));
    const auto record = u ? registration_find(srv, u->nick_skeleton) : std::nullopt;
    // An unknown nickname, an unregistered one and an empty password all get the same refusal, so
    // the page does not show which check failed.
    if (!record || !password || password->empty()) {
        if (password) wipe_secret(*password);
        return simple_form_refused(srv, c, {});
    }
    // The lockout is checked before any work is sent to the worker.
    if (auto locked = password_lock_refusal(srv, record->key, c.peer_ip)) {
        wipe_secret(*password);
        return simple_form_refused(srv, c, *locked);
    }
    http_wait_password(srv, c, at, begin_form_check(srv, *record, c.peer_ip, std::move(*password)));
    // These fields are set after http_wait_password and are read back by simple_form_answer when
    // the ticket is answered.
    c.wait.nick = u->nick;
    c.wait.text = msg;
}

void nick_select_list(HttpState& srv, HttpConn& c, int room, std::string_view remembered_nick) {
    std::string selected;
    // A remembered nickname is used only when it is not empty, is not two digits and has a valid
    // length; options are compared by skeleton, so a differently written form of the same nickname
    // is still preselected.
    if (!remembered_nick.empty() && !two_digits(remembered_nick) && nick_length_valid(remembered_nick) > 0)
        selected = skeleton(remembered_nick);
    Piece piece(c);
    piece.add("<SELECT NAME=\"usr\"><OPTION> </OPTION>\r\n");
    for (const User& u : srv.users) {
        // Only users in the chat state and in this room are listed, after one blank first option.
        if (u.state != kStateChat || u.room != room) continue;
        const bool on = !selected.empty() && u.nick_skeleton == selected;
        piece.add(bounded_format(kOptionSize, "<OPTION%s>//%s</OPTION>\r\n", on ? " SELECTED=1" : "", u.nick));
    }
    piece.add("</SELECT>");
    piece.flush();
}

void room_select_list(HttpState& srv, HttpConn& c, int selected_room) {
    // Users whose room is kRooms or higher are not counted.
    int count[kRooms] = {};
    for (const User& u : srv.users)
        if (u.state == kStateChat && u.room < kRooms) ++count[u.room];
    Piece piece(c);
    piece.add("<SELECT NAME=\"sala\">\r\n");
    for (int r = 0; r < kRooms; ++r) {
        const std::uint8_t props = srv.settings.room_props[static_cast<std::size_t>(r)];
        // Rooms with none of the kind bits are left out of the list.
        if ((props & kRoomKindMask) == 0) continue;
        // Open comes first and gets no label; otherwise debate, then private, and any other kind
        // is labelled "spvt,".
        const char* kind = (props & kRoomOpen) ? "" : (props & kRoomDebate) ? "deb," : (props & kRoomPrivate) ? "pvt," : "spvt,";
        std::string option = bounded_format(kOptionSize, "<OPTION%s>%c ", r == selected_room ? " SELECTED=1" : "",
                                            static_cast<char>(room_char(r)));
        const std::string& title = srv.settings.room_title[static_cast<std::size_t>(r)];
        if (!title.empty()) option += html_escape(title, 100);
        // For example, a debate room with 3 users ends with " (deb,3)".
        option += bounded_format(kOptionSize, " (%s%d)</OPTION>\r\n", kind, count[r]);
        // Each whole option is cut to 149 bytes before it is added.
        piece.add(cut(option, kOptionSize - 1));
    }
    piece.add("</SELECT>");
    piece.flush();
}

}  // namespace tarvo
