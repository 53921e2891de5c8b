// The HTTP front end: request reader and router, pages, output and streaming.
#pragma once
#include <cstdint>
#include <string_view>

#include "http/conn.h"
#include "net/socket.h"

namespace tarvo {

struct Server;

HttpConn* http_conn_init(Server& srv, int sock, std::uint32_t ip);
void http_send_page(Server& srv, HttpConn& conn, std::string_view body);
void http_finish(Server& srv, HttpConn& conn, int mode);
// True when the loop should wait only 1 second.
bool http_prepare_select(Server& srv, sock::WaitSet& set);
void http_service(Server& srv);

}  // namespace tarvo
