// The message stream: an HTML page that is never finished. Its beginning is
// sent here; two seconds later, once the client's address has a reverse name,
// its socket is handed to a new User with transport HTTP, and the chat core
// writes the rest of the page through the user's output ring.
#include "chat/delivery.h"
#include "conn/admission.h"
#include "conn/connection.h"
#include "conn/user_io.h"
#include "http/http.h"
#include "http/pages.h"
#include "http/websocket_session.h"
#include "http/http_state.h"

namespace tarvo {

namespace {

constexpr std::time_t kHandoffDelay = 2;

constexpr std::string_view kPageHeadRest =
    "</TITLE></HEAD>\r\n<SCRIPT LANGUAGE=\"JavaScript1.1\"> <!--\r\nvar autoScrollOn=1;\r\nfunction rola( )\r\n"
    "{\r\n    if ( autoScrollOn != 0 )\r\n        this.scroll(0, 2000000);\r\n}\r\nfunction rolar(rolar)\r\n"
    "{\r\n    autoScrollOn=rolar;\r\n}\r\n  // --> </script>\r\n"
    "<body bgcolor=\"#E0C0B0\" text=\"#000000\"><font size=3><br>\r\n";

// Refusals from the hand-off on continue the page already begun.
void refuse(HttpState& srv, HttpConn& c, const Admission& a) {
    http_queue(c, refusal_bytes(*a.refusal, Framing::stream, a.figure));
    http_finish(srv, c, kCloseNow);
}

}  // namespace

void stream_start(HttpState& srv, HttpConn& c) {
    const Admission a = admit(srv, Arrival::stream, Stage::page_start, c.peer_ip, c.page_key);
    if (a.refusal) {
        http_send_page(srv, c, refusal_bytes(*a.refusal, Framing::page, a.figure));
        http_finish(srv, c, kCloseAfterOutput);
        return;
    }
    http_send_page(srv, c, "<HTML><HEAD><TITLE>Mensagens");  // the title stays open
    c.timer_start = srv.now();
    c.state = kHttpStreaming;
}

void stream_handoff(HttpState& srv, HttpConn& c) {
    if (c.resolve_ticket != 0) return;  // the reverse lookup has not answered yet
    if (srv.now() - c.timer_start < kHandoffDelay) return;
    const Admission a = admit(srv, Arrival::stream, Stage::arrival, c.peer_ip);
    if (a.refusal) return refuse(srv, c, a);
    // The rest runs when the resolver answers; meanwhile everybody else is
    // served.
    c.resolve_ticket = srv.next_ticket++;
    srv.resolver->begin(c.resolve_ticket, c.peer_ip);
}

// The lookup answered: the connection's socket becomes a user of transport
// HTTP, which writes the rest of the page through its output ring.
void stream_named(HttpState& srv, HttpConn& c, const std::optional<std::string>& name) {
    const Admission a = admit(srv, Arrival::stream, Stage::named, c.peer_ip, c.page_key, name);
    if (a.refusal) return refuse(srv, c, a);
    User& u = *a.user;
    http_queue(c, kPageHeadRest);
    // What the socket did not take goes first in the user's ring, so that no
    // byte of the page head is lost with the record.
    if (!c.out_data.empty()) {
        queue_output(srv, u, c.out_data.data(), c.out_data.size());
        c.out_data.clear();
    }
    u.http_key = c.page_key;
    set_transport(srv, u, kHttp);
    attach_link(u, std::move(c.link));
    http_finish(srv, c, kCloseNow);
}

bool http_resolver_answer(HttpState& srv, const ResolverAnswer& answer) {
    for (HttpConn& c : srv.http_conns) {
        if (c.resolve_ticket != answer.ticket || answer.ticket == 0) continue;
        c.resolve_ticket = 0;
        if (c.state == kHttpStreaming) stream_named(srv, c, answer.name);
        else if (c.state == kHttpUpgraded) ws_upgrade_answer(srv, c, answer.name);
        return true;
    }
    return false;
}

}  // namespace tarvo
