// The HTTP front end: request reader and router, pages, output and streaming.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_connection.h"
#include "net/resolver.h"
#include "net/socket.h"

namespace tarvo {

struct HttpState;
struct Listener;

// Close modes of http_finish.
enum HttpClose { kCloseNow = 0, kCloseAfterOutput = 1, kCloseLinger = 2 };

// Takes the connections waiting on an HTTP listener; TLS ones get a session.
void accept_http_connections(HttpState& srv, const Listener& listener);
// Links a fresh record at the head of srv.http_conns; nullptr when memory
// runs out (the link is closed then).
HttpConn* http_conn_init(HttpState& srv, Link link, const Address& ip);
// Sends at once what the socket takes; the rest stays pending.
void http_queue(HttpConn& conn, std::string_view text);
// Status line and header block, then `body`.
void http_send_page(HttpState& srv, HttpConn& conn, std::string_view body);
void http_flush(HttpConn& conn);
void http_finish(HttpState& srv, HttpConn& conn, HttpClose mode);
// True when the loop should wait only 1 second.
bool http_prepare_wait(HttpState& srv, sock::WaitSet& set);
void http_service(HttpState& srv);
// An answer of srv.resolver for a stream hand-off; false when the ticket is
// not one of ours. Whoever takes the resolver's answers passes on those it
// does not own.
bool http_resolver_answer(HttpState& srv, const ResolverAnswer& answer);
// The pages waiting for the password check `ticket` are answered.
// `locked`: the check came back under a lock that began meanwhile; the page
// gives its refusal instead of the answer.
void http_password_answer(HttpState& srv, std::uint64_t ticket, bool accepted,
                          const std::optional<std::string>& locked = std::nullopt);

}  // namespace tarvo
