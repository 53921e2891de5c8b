// The ports the server answers on, in one list that the loop watches, and
// the server's TLS side: the certificate pair and its reload, and refused
// connections of TLS ports finishing their handshake. The engine itself is
// net/tls.h; a connection's socket and session are a net/link.h Link.
#pragma once
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "net/link.h"
#include "net/socket.h"
#include "net/tls.h"

namespace tarvo {

struct ConnState;

// What a port serves: Telnet and Quendil lines, or HTTP (pages, the
// message stream and the WebSocket upgrade).
// The metrics port is HTTP with one page.
enum class Serves : std::uint8_t { lines, http, metrics };

struct Listener {
    int fd = -1;
    int port = 0;
    Serves serves = Serves::lines;
    tls::Wrap wrap = tls::Wrap::plain;
};

// A refused connection on a TLS port: the handshake, the refusal text, the
// close; at most tls::kHandshakeLimit seconds in all.
struct Farewell {
    Link link;
    std::string text;
};

// Owned by the connection layer's floor of the server record (conn/conn_state.h).
struct TlsState {
    TlsState() = default;
    ~TlsState();
    TlsState(const TlsState&) = delete;
    TlsState& operator=(const TlsState&) = delete;

    tls::ContextPtr context;
    std::string cert_path;
    std::string key_path;
    std::list<Farewell> farewells;
    // "*hsts": max-age of Strict-Transport-Security on HTTPS answers; 0 = none.
    long hsts_seconds = 0;
};

enum class Reach : std::uint8_t { every_address, loopback };

// How the activity log names a port's service ("telnet and quendil over TLS").
const char* listener_name(const Listener& l);
// Opens a listener on every local address and adds it to srv.listeners;
// on failure the failed step and the error text ("Erro em bind(): ...").
std::string open_listener(ConnState& srv, int port, Serves serves, tls::Wrap wrap,
                          Reach reach = Reach::every_address);
// The ports of one kind, in the order they were opened.
std::vector<int> listener_ports(const ConnState& srv, Serves serves, tls::Wrap wrap);
bool any_tls_listener(const ConnState& srv);
// Closes every listener and the refusals under way.
void close_listeners(ConnState& srv);

// Takes "*certificado", "*chave" and "*hsts" from the loaded settings into srv.tls.
void tls_read_settings(ConnState& srv);
// Loads the pair named by the settings; on failure the context in use (if
// any) stays and the answer names the file and the reason.
std::string tls_load_pair(ConnState& srv);
// The reload of SIGHUP and "/update": settings, then the pair when a TLS port
// is open. A bad new pair keeps the old one and says so on standard error.
void tls_reload(ConnState& srv);

// The refusal `text` to a connection of a TLS port, sent once its handshake
// ends; the link is kept in srv.tls until then.
void tls_refuse(ConnState& srv, Link link, std::string_view text);

// Every listener in the readiness set, the refusals under way in `others`.
void listeners_prepare_wait(ConnState& srv, sock::WaitSet& others);
// Moves the refusals of TLS ports on: handshake, text, close.
void farewell_pass(ConnState& srv);

}  // namespace tarvo
