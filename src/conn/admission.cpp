#include "conn/admission.h"

#include <optional>
#include <string>
#include <string_view>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/users.h"
#include "commands/commands.h"
#include "core/activity.h"
#include "server/server.h"
#include "core/text.h"
#include "http/http.h"
#include "conn/client_name.h"
#include "conn/hosts.h"
#include "net/socket.h"
#include "conn/listeners.h"

namespace tarvo {

namespace {

constexpr std::string_view kUserLimit = "-Atingido o limite de usuários\r\n";
constexpr std::string_view kAddressBlocked = "-O endereço de sua máquina está bloqueado\r\n";
constexpr std::string_view kBannedLine = "-Você está banido deste servidor por %d:%c%c\r\n";
constexpr std::string_view kBannedHttp = "<HTML>Você está banido deste servidor por %d:%c%c</HTML>\r\n";
constexpr std::string_view kShutdownLine = "-Chat %s, por favor %s\r\n";
constexpr std::string_view kShutdownHttp = "<HTML>Chat %s, por favor %s</HTML>";
constexpr std::string_view kPerHost = "-Não é permitido mais de %d usuários por máquina.\r\n";
constexpr std::string_view kOnHold = "-Anti-flooder: entre após alguns segundos\r\n";
constexpr std::string_view kNoName =
    "-O bate-papo não conseguiu obter informações necessárias para sua segurança e deste servidor; "
    "Provedor não pode ser identificado.\r\n";
constexpr std::string_view kPrivateNetwork =
    "-Algo em sua rede impede este sistema de identificar informações vitais para manter sua segurança "
    "e dos demais usuários, por isso não poderá entrar.\r\n";
constexpr std::string_view kHttpLimit = "<HTML>Atingido o limite de conexões por máquina</HTML>\r\n";
constexpr std::string_view kTelnetPrompt = "+OK Para telnet pressione ENTER\r\n";

constexpr std::size_t kRefusalSize = 300;
constexpr std::size_t kMaxHttpConns = 512;
constexpr int kHttpFinishClose = 2;

void log_refusal(Server& srv, const Address& ip, std::string_view transport, std::string_view reason) {
    activity(srv, "refused %s (%s): %s", address_text(ip), transport, reason);
}

// One send, its result ignored, then the close.
void refuse(int fd, std::string_view text) {
    sock::send_some(fd, text.data(), text.size());
    sock::close_socket(fd);
}

std::string ban_text(std::string_view format, int seconds) {
    return format_minutes_seconds(kRefusalSize, format, seconds);
}

struct ShutdownWords {
    const char* what;
    const char* advice;
};

ShutdownWords shutdown_words(ShutdownState s) {
    if (s == ShutdownState::shutdown) return {"sendo finalizado", "volte mais tarde"};
    return {"reiniciando", "entre daqui alguns minutos"};
}

// Steps 7 to 10 of the admission, once the reverse lookup has answered.
void finish_admission(Server& srv, User& u, const std::optional<std::string>& name) {
    u.resolving = false;
    u.resolve_ticket = 0;
    if (u.leaving) return;  // expelled while waiting; housekeeping removes it
    NameVerdict v = check_client_name(srv.settings, u.ip, name);
    if (v.check != NameCheck::admitted) {
        const bool no_name = v.check == NameCheck::no_name;
        log_refusal(srv, u.ip, "telnet", no_name ? "no host name" : "private network");
        const std::string_view text = no_name ? kNoName : kPrivateNetwork;
        tls::send_some(u.tls.get(), u.sock, text.data(), text.size());
        user_remove(srv, u);
        return;
    }
    u.host = std::move(v.host);
    sock::set_keepalive(u.sock);
    queue_output(srv, u, kTelnetPrompt.data(), kTelnetPrompt.size());
    u.in_line_len = 0;
    u.state = kStateNew;
    u.last_input_at = srv.now();
}

}  // namespace

std::string ban_refusal_text(int seconds, bool http) { return ban_text(http ? kBannedHttp : kBannedLine, seconds); }

void accept_line_connections(Server& srv, int listener, tls::Wrap wrap) {
    const Settings& s = srv.settings;
    while (auto a = sock::accept_conn(listener)) {
        const int fd = a->fd;
        const Address ip = a->ip;
        // A refusal on a TLS port goes out once its handshake ends.
        auto refuse = [&srv, wrap, ip](int fd, std::string_view reason, std::string_view text) {
            log_refusal(srv, ip, wrap == tls::Wrap::tls ? "telnet over TLS" : "telnet", reason);
            if (wrap == tls::Wrap::tls) tls_refuse(srv, fd, text);
            else tarvo::refuse(fd, text);
        };
        if (srv.user_count() >= static_cast<std::size_t>(s.max_users)) {
            refuse(fd, "user limit", kUserLimit);
            continue;
        }
        if (address_refused(srv, ip)) {
            refuse(fd, "address blocked", kAddressBlocked);
            continue;
        }
        if (int t = ban_time_left_for_address(srv, ip); t > 0) {
            refuse(fd, "address banned", ban_refusal_text(t, false));
            continue;
        }
        if (srv.shutdown_state != ShutdownState::none) {
            ShutdownWords w = shutdown_words(srv.shutdown_state);
            refuse(fd, "shutdown or restart under way",
                   bounded_format(kRefusalSize, kShutdownLine, w.what, w.advice));
            continue;
        }
        HostEntry* entry = host_get(srv, ip);
        if (!entry) {
            sock::close_socket(fd);
            continue;
        }
        if (entry->user_refs >= s.max_per_host) {
            if (!s.unlimited_mode) {
                refuse(fd, "per-address limit", bounded_format(kRefusalSize, kPerHost, s.max_per_host));
                continue;
            }
            expel_address(srv, 0, ip);
        }
        if (entry->hold_count != 0) {
            refuse(fd, "anti-flood hold", kOnHold);
            continue;
        }
        User* u = user_create(srv, fd, entry, &ip);
        if (!u) {
            sock::close_socket(fd);
            continue;
        }
        // Admitted like a plain connection: the record counts toward every
        // limit while the handshake runs (see tls_user_ready).
        if (wrap == tls::Wrap::tls && !tls_attach_user(srv, *u)) {
            user_remove(srv, *u);
            continue;
        }
        // The lookup answers in admission_resolver_pass; meanwhile the user
        // is neither read nor greeted and everybody else is served.
        u->resolving = true;
        u->resolve_ticket = srv.next_ticket++;
        srv.resolver->begin(u->resolve_ticket, ip);
    }
}

void admission_resolver_pass(Server& srv) {
    if (!srv.resolver) return;
    for (const ResolverAnswer& a : srv.resolver->take_answers()) {
        User* waiting = nullptr;
        for (User& u : srv.users) {
            if (u.resolving && u.resolve_ticket == a.ticket) {
                waiting = &u;
                break;
            }
        }
        // finish_admission may erase the record: nothing walks the list then.
        if (waiting) finish_admission(srv, *waiting, a.name);
        else if (!provider_lookup_answer(srv, a)) http_resolver_answer(srv, a);  // a browser stream's hand-off
    }
}

void accept_http_connections(Server& srv, int listener, tls::Wrap wrap) {
    const Settings& s = srv.settings;
    while (auto a = sock::accept_conn(listener)) {
        const int fd = a->fd;
        const Address ip = a->ip;
        if (srv.http_conns.size() >= kMaxHttpConns || address_refused(srv, ip)) {
            log_refusal(srv, ip, "http", srv.http_conns.size() >= kMaxHttpConns ? "too many connections" : "address blocked");
            sock::close_socket(fd);
            continue;
        }
        const int t = ban_time_left_for_address(srv, ip);
        int n = 0;
        for (const HttpConn& c : srv.http_conns) {
            if (host_key(c.peer_ip) == host_key(ip) && ++n > s.max_http_per_host) break;
        }
        if (n > s.max_http_per_host || (t > 0 && n > 0)) {
            log_refusal(srv, ip, "http", t > 0 ? "address banned" : "per-address limit");
            sock::close_socket(fd);
            continue;
        }
        HttpConn* conn = http_conn_init(srv, fd, ip);
        if (!conn) {
            sock::close_socket(fd);
            continue;
        }
        if (wrap == tls::Wrap::tls) {
            if (srv.tls.context) conn->tls = tls::session_new(*srv.tls.context, fd, srv.now());
            if (!conn->tls) {
                http_finish(srv, *conn, kCloseNow);
                continue;
            }
        }
        if (n == s.max_http_per_host) {
            log_refusal(srv, ip, "http", "per-address limit");
            http_send_page(srv, *conn, kHttpLimit);
            http_finish(srv, *conn, kHttpFinishClose);
            continue;
        }
        if (srv.shutdown_state != ShutdownState::none) {
            ShutdownWords w = shutdown_words(srv.shutdown_state);
            log_refusal(srv, ip, "http", "shutdown or restart under way");
            http_send_page(srv, *conn, bounded_format(kRefusalSize, kShutdownHttp, w.what, w.advice));
            http_finish(srv, *conn, kHttpFinishClose);
            continue;
        }
        sock::set_keepalive(fd);
        if (t > 0) {
            log_refusal(srv, ip, "http", "address banned");
            http_send_page(srv, *conn, ban_refusal_text(t, true));
            http_finish(srv, *conn, kHttpFinishClose);
        }
    }
}

}  // namespace tarvo
