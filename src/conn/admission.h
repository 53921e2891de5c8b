// Admission of new connections on the line and HTTP listeners.
#pragma once
#include <string>

#include "net/tls.h"

namespace tarvo {

struct Server;

// Connections of a TLS listener get a session; every other rule is the same.
void accept_line_connections(Server& srv, int listener, tls::Wrap wrap = tls::Wrap::plain);
void accept_http_connections(Server& srv, int listener, tls::Wrap wrap = tls::Wrap::plain);
// Serves answers of reverse lookups for users waiting in the resolving state.
// Runs right after the accept calls of a turn.
void admission_resolver_pass(Server& srv);

// The ban refusal with the time left as m:ss, for a line client or a browser.
std::string ban_refusal_text(int seconds, bool http);

}  // namespace tarvo
