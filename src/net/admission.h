#pragma once

namespace tarvo {

struct Server;

void accept_line_connections(Server& srv, int listener);
void accept_http_connections(Server& srv, int listener);
// Serves answers of reverse lookups for users waiting in the resolving state.
void admission_resolver_pass(Server& srv);

}  // namespace tarvo
