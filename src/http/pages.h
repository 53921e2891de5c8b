// Page handlers and the stream of the HTTP front end, called by the request
// reader once a request is complete.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "http/http_connection.h"

namespace tarvo {

struct HttpState;
struct User;

// Where the generated URLs point: "*dominio" or the local address, and the
// local port.
struct PageHost {
    std::string scheme = "http";  // "https" on the HTTPS port
    std::string host;  // in links: "*dominio", or the local address (IPv6 in brackets)
    int port = 0;
    std::string address;  // for Telnet: "*dominio", or the local address as it is
};

void page_home(HttpState& srv, HttpConn& conn, const PageHost& at);
void page_frameset(HttpState& srv, HttpConn& conn, const PageHost& at);
void page_form(HttpState& srv, HttpConn& conn, const PageHost& at);
// The page "/web": the WebSocket chat. Opened by a name the upgrade would
// refuse (no "*dominio" for it), the page says so instead of retrying.
void page_web_chat(HttpState& srv, HttpConn& conn, const PageHost& at);

// Screens of the form page.
enum FormScreen { kScreenLogin = 0, kScreenMessage = 1, kScreenRooms = 2, kScreenNickname = 3, kScreenReception = 4 };

// What one post of the form page decided.
struct FormPost {
    int next_page = kScreenLogin;
    bool autoscroll_on = false;
    std::string remembered_nick;  // at most 14
};

// Receives the one line a post types for the stream user.
using TypeLine = std::function<void(std::string_view)>;
// Turns a post (the decoded body in `line`) into at most one typed line and
// chooses the next screen. Cuts fields inside `line`.
void form_post(User& u, char* line, FormPost& post, const TypeLine& type_line);
void page_simple_form(HttpState& srv, HttpConn& conn, const PageHost& at);
// The form page once the login it carried was checked.
void page_form_answer(HttpState& srv, HttpConn& conn, const PageHost& at);
// The request's page waits (state kHttpPassword) for the password check
// `ticket`; http_password_answer sends it.
void http_wait_password(HttpState& srv, HttpConn& conn, const PageHost& at, std::uint64_t ticket);
void nick_select_list(HttpState& srv, HttpConn& conn, int room, std::string_view remembered_nick);
void room_select_list(HttpState& srv, HttpConn& conn, int selected_room);
// A fresh frameset key: 28 random bits that no live HTTP user holds.
std::uint32_t new_page_key(HttpState& srv);
// The same with the bits drawn by `draw`.
std::uint32_t new_page_key(HttpState& srv, const std::function<std::uint32_t()>& draw);

// Stream page: begun on route 22, handed to a user record two seconds later.
void stream_start(HttpState& srv, HttpConn& conn);
void stream_handoff(HttpState& srv, HttpConn& conn);

}  // namespace tarvo
