// The server's use of TLS: the certificate pair and its reload, admission of
// TLS connections, their handshakes inside the loop, and refusals sent over
// TLS. The engine itself is net/tls.h.
#pragma once
#include <string>
#include <string_view>

#include "net/socket.h"

namespace tarvo {

struct Server;
struct User;

// Reads "*certificado", "*chave" and "*hsts" into srv.tls.
void tls_read_settings(Server& srv);
// Loads the pair named by the settings; on failure the context in use (if
// any) stays and the answer names the file and the reason.
std::string tls_load_pair(Server& srv);
// The reload of SIGHUP and "/update": settings, then the pair when a TLS port
// is open. A bad new pair keeps the old one and says so on standard error.
void tls_reload(Server& srv);

// A session for a freshly accepted socket; false when none could be made
// (the caller closes the connection).
bool tls_attach_user(Server& srv, User& u);
// The refusal `text` to a connection of a TLS port, sent once its handshake
// ends; the socket now belongs to srv.tls.
void tls_refuse(Server& srv, int fd, std::string_view text);

// Moves a line user's handshake on. True once the user may be read like any
// plain connection; a failed or expired handshake makes the user leave.
bool tls_user_ready(Server& srv, User& u);

// The TLS listeners and refusals in the loop's wait. True when some session
// holds decrypted bytes not yet read: the wait must not block then.
bool tls_prepare_wait(Server& srv, sock::WaitSet& set);
// Accepts on the TLS listeners and serves the refusals under way.
void tls_accept_pass(Server& srv);

}  // namespace tarvo
