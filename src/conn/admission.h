// Admission of new connections: one walk of rules for the line ports, the
// message stream and the WebSocket, answering a user or a refusal; the
// refusal texts, each written once, and their framing per transport.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "net/address.h"
#include "net/resolver.h"

namespace tarvo {

struct ConnState;
struct User;
struct Listener;

// How a user arrives.
enum class Arrival : std::uint8_t { line, stream, websocket };
// When admission is asked: as a stream page starts (before its page is
// sent), as the connection arrives (line: at accept; stream: at its
// hand-off; WebSocket: once its upgrade is answered), and once the reverse
// lookup of the address answers.
enum class Stage : std::uint8_t { page_start, arrival, named };

enum class Refusal : std::uint8_t {
    user_limit,
    address_blocked,
    banned,                   // the figure: seconds left
    shutdown,                 // the figure: the ShutdownState under way
    per_address_users,        // the figure: the per-address limit
    per_address_connections,  // the figure: the per-address limit
    on_hold,
    no_name,
    private_network,
    internal_error,  // no record could be made
    page_open,       // the stream page of this key is open already
    http_limit,      // HTTP connections of one address
    http_full,       // HTTP connections of the whole server
};

// How a refusal reaches its client: a line (Telnet, Quendil), an HTTP page
// of its own, the message stream page already begun, or a WebSocket message
// and close.
enum class Framing : std::uint8_t { line, page, stream, websocket };

// The bytes of a refusal; empty when the connection is closed without a word.
// `at` is the server's clock, carried by the WebSocket message.
std::string refusal_bytes(Refusal r, Framing f, int figure = 0, std::time_t at = 0);
// The activity log's reason for a refusal ("per-address limit").
const char* refusal_reason(Refusal r);

struct Admission {
    User* user = nullptr;            // admitted (line: made on arrival; stream and WebSocket: once named)
    std::optional<Refusal> refusal;  // refused, with the text's figure
    int figure = 0;
};

// Walks the rules of (arrival, stage) in their order. `page_key`: the
// stream page asking; `name`: the lookup's answer (named stage).
Admission admit(ConnState& srv, Arrival arrival, Stage stage, const Address& ip, std::uint32_t page_key = 0,
                const std::optional<std::string>& name = std::nullopt);

// Takes the connections waiting on a line listener; TLS ones get a session.
void accept_line_connections(ConnState& srv, const Listener& listener);
// An answer of srv.resolver for a line user waiting in the resolving state;
// false when the ticket is not one of theirs.
bool line_lookup_answer(ConnState& srv, const ResolverAnswer& answer);

}  // namespace tarvo
