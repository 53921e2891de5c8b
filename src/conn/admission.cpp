#include "conn/admission.h"

#include <array>
#include <span>
#include <string_view>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "chat/hosts.h"
#include "conn/connection.h"
#include "conn/listeners.h"
#include "net/websocket.h"
#include "core/activity.h"
#include "core/text.h"
#include "net/socket.h"
#include "conn/conn_state.h"

namespace tarvo {

namespace {

constexpr std::size_t kRefusalSize = 300;
constexpr std::size_t kHostNameMax = 99;

constexpr std::string_view kTelnetPrompt = "+OK Para telnet pressione ENTER\r\n";

// Each refusal's text once. The line ports and the browser pages grew their
// own wording of a few; `web` holds it where it differs.
struct RefusalText {
    Refusal refusal;
    const char* reason;  // for the activity log
    std::string_view line;
    std::string_view web;  // empty: as on the line ports
};

constexpr RefusalText kRefusalTexts[] = {
    {Refusal::user_limit, "user limit", "Atingido o limite de usuários", {}},
    {Refusal::address_blocked, "address blocked", "O endereço de sua máquina está bloqueado", {}},
    {Refusal::banned, "address banned", "Você está banido deste servidor por %d:%c%c", {}},
    {Refusal::shutdown, "shutdown or restart under way", "Chat %s, por favor %s", {}},
    {Refusal::per_address_users, "per-address limit", "Não é permitido mais de %d usuários por máquina.", {}},
    {Refusal::per_address_connections, "per-address limit", "Não é permitido mais de %d conexões por máquina.", {}},
    {Refusal::on_hold, "anti-flood hold", "Anti-flooder: entre após alguns segundos", {}},
    {Refusal::no_name, "no host name",
     "O bate-papo não conseguiu obter informações necessárias para sua segurança e deste servidor; "
     "Provedor não pode ser identificado.",
     "O bate-papo não conseguiu obter informações necessárias para sua segurança e deste servidor; "
     "provedor não pôde ser identificado."},
    {Refusal::private_network, "private network",
     "Algo em sua rede impede este sistema de identificar informações vitais para manter sua segurança "
     "e dos demais usuários, por isso não poderá entrar.",
     "Algo em sua rede impede que este sistema identifique informações vitais à sua segurança e dos "
     "demais usuários, por isso não poderá entrar."},
    {Refusal::internal_error, "", "", "Erro interno, tente novamente após alguns segundos"},
    {Refusal::page_open, "", "", "Página já está aberta, entre novamente"},
    {Refusal::http_limit, "per-address limit", "", "Atingido o limite de conexões por máquina"},
    {Refusal::http_full, "too many connections", "", ""},
};

const RefusalText& text_of(Refusal r) {
    for (const RefusalText& t : kRefusalTexts)
        if (t.refusal == r) return t;
    return kRefusalTexts[0];
}

// The text with its figure in place.
std::string filled(Refusal r, std::string_view text, int figure) {
    switch (r) {
        case Refusal::banned: return format_minutes_seconds(kRefusalSize, text, figure);
        case Refusal::shutdown: {
            const bool restart = figure == static_cast<int>(ShutdownState::restart);
            return bounded_format(kRefusalSize, text, restart ? "reiniciando" : "sendo finalizado",
                                  restart ? "entre daqui alguns minutos" : "volte mais tarde");
        }
        case Refusal::per_address_users:
        case Refusal::per_address_connections: return bounded_format(kRefusalSize, text, figure);
        default: return std::string(text);
    }
}

// The rules, each answering a refusal or nothing; `entry` is the address's
// entry once a rule has fetched it.
enum class Rule : std::uint8_t {
    user_limit,
    address_blocked,
    banned,
    shutdown,
    host_entry,        // the address's entry, made when absent
    per_address,       // its users at the limit
    per_address_over,  // its users beyond the limit
    on_hold,
    page_open,
    named,
    public_network,
    record,  // the user record
};

// The host a client is known by: its reverse name, or without one (under
// "*semdns") its address text, which no provider block matches.
std::string client_host(const Address& ip, const std::optional<std::string>& name) {
    return cut(name && !name->empty() ? *name : address_text(ip), kHostNameMax);
}

using R = Rule;
constexpr Rule kLineArrival[] = {R::user_limit, R::address_blocked, R::banned,  R::shutdown,
                                 R::host_entry, R::per_address,     R::on_hold, R::record};
constexpr Rule kLineNamed[] = {R::named, R::public_network};
constexpr Rule kStreamPageStart[] = {R::on_hold, R::per_address, R::page_open};
constexpr Rule kStreamArrival[] = {R::host_entry, R::per_address_over};
// The stream's record is made before its name is judged: a refused one still
// counts as a connection of its address for the flood rules.
constexpr Rule kStreamNamed[] = {R::host_entry, R::per_address_over, R::record, R::named, R::public_network};
constexpr Rule kWebSocketArrival[] = {R::user_limit, R::on_hold, R::per_address};
constexpr Rule kWebSocketNamed[] = {R::user_limit, R::on_hold,        R::per_address,
                                    R::host_entry, R::named, R::public_network, R::record};

std::span<const Rule> rules_of(Arrival a, Stage s) {
    switch (a) {
        case Arrival::line: return s == Stage::named ? std::span<const Rule>(kLineNamed) : kLineArrival;
        case Arrival::stream:
            if (s == Stage::page_start) return kStreamPageStart;
            return s == Stage::named ? std::span<const Rule>(kStreamNamed) : kStreamArrival;
        case Arrival::websocket: return s == Stage::named ? std::span<const Rule>(kWebSocketNamed) : kWebSocketArrival;
    }
    return {};
}

struct Walk {
    ConnState& srv;
    Arrival arrival;
    Stage stage;
    Address ip;
    std::uint32_t page_key;
    const std::optional<std::string>& name;
    HostEntry* entry = nullptr;
    Admission answer;

    bool refuse(Refusal r, int figure = 0) {
        answer.refusal = r;
        answer.figure = figure;
        return false;
    }

    // Users of the address; an entry not fetched yet is only looked at.
    int address_users() const { return entry ? entry->user_refs : std::max(0, host_probe(srv, ip)); }

    // False once refused.
    bool check(Rule rule) {
        const Settings& s = srv.settings;
        switch (rule) {
            case Rule::user_limit:
                return srv.user_count() < static_cast<std::size_t>(max_users(srv)) || refuse(Refusal::user_limit);
            case Rule::address_blocked: return !address_refused(srv, ip) || refuse(Refusal::address_blocked);
            case Rule::banned: {
                const int t = ban_time_left_for_address(srv, ip);
                return t <= 0 || refuse(Refusal::banned, t);
            }
            case Rule::shutdown:
                return srv.shutdown_state == ShutdownState::none ||
                       refuse(Refusal::shutdown, static_cast<int>(srv.shutdown_state));
            case Rule::host_entry:
                entry = host_get(srv, ip);
                return entry || refuse(Refusal::internal_error);
            case Rule::per_address:
                if (address_users() < s.max_per_host) return true;
                if (arrival != Arrival::line) return refuse(Refusal::per_address_connections, s.max_per_host);
                // Unlimited mode: the newcomer takes the place of the address's users.
                if (!s.unlimited_mode) return refuse(Refusal::per_address_users, s.max_per_host);
                expel_address(srv, 0, ip);
                return true;
            case Rule::per_address_over:
                return entry->user_refs <= s.max_per_host || refuse(Refusal::per_address_users, s.max_per_host);
            case Rule::on_hold: {
                const bool held = entry ? entry->hold_count != 0 : host_probe(srv, ip) == -1;
                return !held || refuse(Refusal::on_hold);
            }
            case Rule::page_open: return !user_by_http_key(srv, ip, page_key) || refuse(Refusal::page_open);
            // "*semdns" admits a client whose address has no name.
            case Rule::named: return (name && !name->empty()) || s.admit_nameless || refuse(Refusal::no_name);
            // "*redelocal": a server for a LAN admits its own network.
            case Rule::public_network:
                return s.accept_lan || !is_private_network(ip) || refuse(Refusal::private_network);
            case Rule::record:
                answer.user = user_create(srv, entry, &ip);
                if (!answer.user) return refuse(Refusal::internal_error);
                if (stage == Stage::named) answer.user->host = client_host(ip, name);
                return true;
        }
        return true;
    }
};

void log_refusal(ConnState& srv, const Address& ip, std::string_view transport, Refusal r) {
    if (static_cast<std::size_t>(r) < Metrics::kReasons) ++srv.metrics.refusals[static_cast<std::size_t>(r)];
    if (*refusal_reason(r)) activity(srv, "refused %s (%s): %s", address_text(ip), transport, refusal_reason(r));
}

// The refusal of a line port, before any record: one send, its result
// ignored, then the close; on a TLS port once its handshake ends.
void refuse_line(ConnState& srv, Link link, const Listener& l, const Address& ip, const Admission& a) {
    const bool tls = l.wrap == tls::Wrap::tls;
    log_refusal(srv, ip, activity_transport(kTelnet, tls), *a.refusal);
    const std::string bytes = refusal_bytes(*a.refusal, Framing::line, a.figure);
    if (bytes.empty()) {
        link.close();
    } else if (tls) {
        tls_refuse(srv, std::move(link), bytes);
    } else {
        link.send(bytes);
        link.close();
    }
}

// The rest of a line user's admission, once the reverse lookup answered.
void finish_admission(ConnState& srv, User& u, const std::optional<std::string>& name) {
    u.resolving = false;
    u.resolve_ticket = 0;
    if (is_leaving(u)) return;  // expelled while waiting; housekeeping removes it
    const Admission a = admit(srv, Arrival::line, Stage::named, u.ip, 0, name);
    if (a.refusal) {
        log_refusal(srv, u.ip, activity_transport(u), *a.refusal);
        conn_of(u).link.send(refusal_bytes(*a.refusal, Framing::line, a.figure));
        user_remove(srv, u);
        return;
    }
    u.host = client_host(u.ip, name);
    sock::set_keepalive(conn_of(u).link.fd());
    queue_output(srv, u, kTelnetPrompt.data(), kTelnetPrompt.size());
    conn_of(u).in_line_len = 0;
    u.state = kStateNew;
    u.last_input_at = srv.now();
}

}  // namespace

std::string refusal_bytes(Refusal r, Framing f, int figure, std::time_t at) {
    const RefusalText& t = text_of(r);
    const std::string_view web = t.web.empty() ? t.line : t.web;
    if (f != Framing::line && web.empty()) return {};
    switch (f) {
        case Framing::line:
            if (t.line.empty()) return {};
            return "-" + filled(r, t.line, figure) + "\r\n";
        case Framing::page:
            // The shutdown page has always ended without a line end.
            return "<HTML>" + filled(r, web, figure) + (r == Refusal::shutdown ? "</HTML>" : "</HTML>\r\n");
        case Framing::stream: {
            // The page head is open in its title: refusals before the record
            // close it, the lookup's own open a page of their own.
            const bool in_title = r == Refusal::internal_error || r == Refusal::per_address_users;
            return (in_title ? "</TITLE></HEAD>" : "<HTML>") + filled(r, web, figure) + "</HTML>\r\n";
        }
        case Framing::websocket:
            // One message in the administration class, then a close frame
            // the page reads as "do not retry at once".
            return ws_message_frame(filled(r, web, figure), 'a', 0, at) + ws_close_frame(kWsClosePolicy);
    }
    return {};
}

const char* refusal_reason(Refusal r) { return text_of(r).reason; }

Admission admit(ConnState& srv, Arrival arrival, Stage stage, const Address& ip, std::uint32_t page_key,
                const std::optional<std::string>& name) {
    Walk walk{srv, arrival, stage, ip, page_key, name, nullptr, {}};
    for (Rule rule : rules_of(arrival, stage)) {
        if (!walk.check(rule)) {
            // A record made for a refused connection goes again; its socket
            // stays with the caller.
            if (walk.answer.user) user_remove(srv, *walk.answer.user);
            walk.answer.user = nullptr;
            break;
        }
    }
    return walk.answer;
}

void accept_line_connections(ConnState& srv, const Listener& l) {
    while (auto a = sock::accept_conn(l.fd)) {
        Link link(a->fd);
        const Admission ad = admit(srv, Arrival::line, Stage::arrival, a->ip);
        if (ad.refusal) {
            refuse_line(srv, std::move(link), l, a->ip, ad);
            continue;
        }
        User& u = *ad.user;
        // Admitted like a plain connection: the record counts toward every
        // limit while the handshake runs.
        if (l.wrap == tls::Wrap::tls && !(srv.tls.context && link.start_tls(*srv.tls.context, srv.now()))) {
            attach_link(u, std::move(link));
            user_remove(srv, u);
            continue;
        }
        attach_link(u, std::move(link));
        // The lookup answers in the resolver pass; meanwhile the user is
        // neither read nor greeted and everybody else is served.
        u.resolving = true;
        u.resolve_ticket = srv.next_ticket++;
        srv.resolver->begin(u.resolve_ticket, a->ip);
    }
}

bool line_lookup_answer(ConnState& srv, const ResolverAnswer& answer) {
    User* waiting =
        waiting_user(srv, [&](const User& u) { return u.resolving && u.resolve_ticket == answer.ticket; });
    if (!waiting) return false;
    // finish_admission may erase the record: nothing walks the list then.
    finish_admission(srv, *waiting, answer.name);
    return true;
}

}  // namespace tarvo
