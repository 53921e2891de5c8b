// The message stream: an HTML page that is never finished. Its beginning is
// sent here; two seconds later, once the client's address has a reverse name,
// its socket is handed to a new User with transport HTTP, and the chat core
// writes the rest of the page through the user's output ring.
#include "chat/delivery.h"
#include "chat/users.h"
#include "server/server.h"
#include "core/text.h"
#include "http/http.h"
#include "http/pages.h"
#include "http/websocket_session.h"
#include "conn/client_name.h"
#include "conn/hosts.h"
#include "conn/user_io.h"
#include "net/socket.h"

namespace tarvo {

namespace {

constexpr std::time_t kHandoffDelay = 2;

constexpr std::string_view kPageHeadRest =
    "</TITLE></HEAD>\r\n<SCRIPT LANGUAGE=\"JavaScript1.1\"> <!--\r\nvar autoScrollOn=1;\r\nfunction rola( )\r\n"
    "{\r\n    if ( autoScrollOn != 0 )\r\n        this.scroll(0, 2000000);\r\n}\r\nfunction rolar(rolar)\r\n"
    "{\r\n    autoScrollOn=rolar;\r\n}\r\n  // --> </script>\r\n"
    "<body bgcolor=\"#E0C0B0\" text=\"#000000\"><font size=3><br>\r\n";
constexpr std::string_view kInternalError =
    "</TITLE></HEAD>Erro interno, tente novamente após alguns segundos</HTML>\r\n";
constexpr std::string_view kNoName =
    "<HTML>O bate-papo não conseguiu obter informações necessárias para sua segurança e deste servidor; "
    "provedor não pôde ser identificado.</HTML>\r\n";
constexpr std::string_view kHiddenNetwork =
    "<HTML>Algo em sua rede impede que este sistema identifique informações vitais à sua segurança e dos "
    "demais usuários, por isso não poderá entrar.</HTML>\r\n";

// Refusals continue the page already begun, inside its open title.
void refuse(Server& srv, HttpConn& c, std::string_view text) {
    http_queue(c, text);
    http_finish(srv, c, kCloseNow);
}

// The admission entry of the client when it may still get a user record.
HostEntry* handoff_entry(Server& srv, HttpConn& c) {
    HostEntry* entry = host_get(srv, c.peer_ip);
    if (!entry) {
        refuse(srv, c, kInternalError);
        return nullptr;
    }
    // Greater, not equal: the stream start already refused equality.
    if (entry->user_refs > srv.settings.max_per_host) {
        refuse(srv, c,
               bounded_format(300, "</TITLE></HEAD>Não é permitido mais de %d usuários por máquina.</HTML>\r\n",
                              srv.settings.max_per_host));
        return nullptr;
    }
    return entry;
}

// Takes a record created for the hand-off out again; the socket stays with
// the connection, which closes it.
void drop_user(Server& srv, User& u) {
    u.sock = -1;
    user_remove(srv, u);
}

void complete_handoff(Server& srv, HttpConn& c, const std::optional<std::string>& name) {
    HostEntry* entry = handoff_entry(srv, c);
    if (!entry) return;
    User* u = user_create(srv, c.sock, entry, &c.peer_ip);
    if (!u) {
        refuse(srv, c, kInternalError);
        return;
    }
    NameVerdict v = check_client_name(srv.settings, c.peer_ip, name);
    if (v.check != NameCheck::admitted) {
        drop_user(srv, *u);
        refuse(srv, c, v.check == NameCheck::no_name ? kNoName : kHiddenNetwork);
        return;
    }
    u->host = std::move(v.host);
    http_queue(c, kPageHeadRest);
    // What the socket did not take goes first in the user's ring, so that no
    // byte of the page head is lost with the record.
    if (!c.out_data.empty()) {
        queue_output(srv, *u, c.out_data.data(), c.out_data.size());
        c.out_data.clear();
    }
    u->http_key = c.page_key;
    set_transport(srv, *u, kHttp);
    u->tls = std::move(c.tls);
    c.sock = -1;
    http_finish(srv, c, kCloseNow);
}

}  // namespace

void stream_start(Server& srv, HttpConn& c) {
    const int max = srv.settings.max_per_host;
    const int probe = host_probe(srv, c.peer_ip);
    if (probe >= max) {
        http_send_page(srv, c, bounded_format(300, "<HTML>Não é permitido mais de %d conexões por máquina.</HTML>\r\n", max));
        http_finish(srv, c, kCloseAfterOutput);
    } else if (probe == -1) {
        http_send_page(srv, c, "<HTML>Anti-flooder: entre após alguns segundos</HTML>\r\n");
        http_finish(srv, c, kCloseAfterOutput);
    } else if (user_by_http_key(srv, c.peer_ip, c.page_key)) {
        http_send_page(srv, c, "<HTML>Página já está aberta, entre novamente</HTML>\r\n");
        http_finish(srv, c, kCloseAfterOutput);
    } else {
        http_send_page(srv, c, "<HTML><HEAD><TITLE>Mensagens");  // the title stays open
        c.timer_start = srv.now();
        c.state = kHttpStreaming;
    }
}

void stream_handoff(Server& srv, HttpConn& c) {
    if (c.resolve_ticket != 0) return;  // the reverse lookup has not answered yet
    if (srv.now() - c.timer_start < kHandoffDelay) return;
    if (!handoff_entry(srv, c)) return;
    // The rest runs when the resolver answers; meanwhile everybody else is
    // served.
    c.resolve_ticket = srv.next_ticket++;
    srv.resolver->begin(c.resolve_ticket, c.peer_ip);
}

bool http_resolver_answer(Server& srv, const ResolverAnswer& answer) {
    for (HttpConn& c : srv.http_conns) {
        if (c.resolve_ticket != answer.ticket || answer.ticket == 0) continue;
        c.resolve_ticket = 0;
        if (c.state == kHttpStreaming) complete_handoff(srv, c, answer.name);
        else if (c.state == kHttpUpgraded) ws_upgrade_answer(srv, c, answer.name);
        return true;
    }
    return false;
}

}  // namespace tarvo
