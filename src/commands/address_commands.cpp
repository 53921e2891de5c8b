// Commands on an address (/ADDRESS+bloq, /ADDRESS+sbloq, /ADDRESS+hbloq) and
// the answer to the "/debloq" prompt. "+hbloq" needs the reverse name of the
// typed address: the lookup goes to srv.resolver and the command finishes
// when the answer comes, so the loop never waits on it.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/nickname.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "core/activity.h"
#include "core/text.h"
#include "net/resolver.h"
#include "net/socket.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

// Notices pass through bounded_format with this size before they are broadcast.
constexpr std::size_t kNoticeSize = 60;  // notices are cut to 59 characters
// Bounds the count phrase that is built for counts of three or more, before that phrase is placed
// into the notice.
constexpr std::size_t kCountSize = 30;

constexpr std::string_view kNoAddressBlocks = "> Não é permitido bloquear/desbloquear endereços";
constexpr std::string_view kAddressUnblocked = "Endereço desbloqueado: %s (por %s)";
constexpr std::string_view kAddressBlocked = "Endereço bloqueado: %s (por %s)";

constexpr std::string_view kBadProviderAddress = "> Endereço IP especificado é inválido";
constexpr std::string_view kNoReverseName = "> Não foi possível obter dns reverso do IP especificado";
constexpr std::string_view kCannotUnblock = "> Não foi possível desbloquear dns reverso";
constexpr std::string_view kCannotBlock = "> Não foi possível bloquear dns reverso";
constexpr std::string_view kProviderUnblocked = "Provedor desbanido: %s";
constexpr std::string_view kProviderBlocked = "Provedor banido: %s";
constexpr std::string_view kSuspended =
    "*.Seu acesso à este bate-papo está sendo permanentemente\n"
    "suspenso, devido a má utilização do sistema por parte de outros usuários que\n"
    "utilizam o mesmo provedor de serviços que você; por favor, entre em contato\n"
    "com o(a) administrador(a) deste servidor, e solicite um apelido autorizado para\n"
    "continuar tendo acesso normal ao bate-papo.";
constexpr std::string_view kModeratorAlert =
    "*.Alerta! Você está usando o mesmo provedor banido.\n"
    "Entretanto, membros da moderação, dos níveis de 1 à 4 não são banidos, mas\n"
    "apenas se o apelido estiver registrado; o apelido em uso foi automaticamente desbloqueado.";
constexpr std::string_view kExemptionFailed =
    "> Ocorreu um erro ao desbloquear seu apelido, mas você não será expulso";
constexpr std::string_view kExpelledCount = "%s pelo tarvo";

constexpr std::string_view kExemptionRemoved = "*.Apelido foi excluído da lista de nomes desbloqueados";
constexpr std::string_view kExemptionNotRemoved = "> Não foi possível desbloquear apelido";
constexpr std::string_view kExemptionAdded = "*.Apelido desbloqueado para uso com provedor bloqueado";
constexpr std::string_view kExemptionNotAdded = "> Não foi possível bloquear apelido";
constexpr std::string_view kCancelled = "*.Cancelado";

// Address and provider lists are changed by operators of level 0 and 1 only.
bool may_block(const User& user) { return user.op_level <= 1; }

void toggle_address(ChatState& srv, User& user, AddressList& list, std::string_view word) {
    // The list is chosen by its identity, not its key: any list other than srv.sbloq_list is
    // logged as "bloq".
    const std::string_view which = &list == &srv.sbloq_list ? "sbloq" : "bloq";
    // The notices show the entry as kept: the form to type to undo it.
    std::string entry;
    // Removal is tried first, so typing the same command again undoes a block. An add is tried
    // only when nothing was removed.
    if (address_list_remove(srv, list, word, &entry)) {
        broadcast_notice(srv, bounded_format(kNoticeSize, kAddressUnblocked, entry, user.nick), -1);
        activity(srv, "unblock %s (%s) by %s", entry, which, activity_who(user));
    } else if (auto refusal = address_list_add(srv, list, word, true, &entry)) {
        deliver(srv, user, *refusal);
    } else {
        broadcast_notice(srv, bounded_format(kNoticeSize, kAddressBlocked, entry, user.nick), -1);
        activity(srv, "block %s (%s) by %s", entry, which, activity_who(user));
    }
}

// The typed address of a provider block: an IPv6 address, or an IPv4 address
// whose first number has at least two digits.
std::optional<Address> provider_address(std::string_view word) {
    if (word.find(':') != std::string_view::npos) return parse_address(word);
    if (word.empty() || !is_digit(word[0]) || (word.size() > 1 && word[1] == '.')) return std::nullopt;
    auto ip = sock::parse_ipv4_loose(std::string(word));
    if (!ip) return std::nullopt;
    return Address(*ip);
}

void begin_provider_block(ChatState& srv, User& user, std::string_view word) {
    const auto ip = provider_address(word);
    if (!ip) {
        deliver(srv, user, kBadProviderAddress);
        return;
    }
    // With no resolver no reverse lookup can start, so the command fails at once with the same
    // text as a failed lookup.
    if (!srv.resolver) {
        deliver(srv, user, kNoReverseName);
        return;
    }
    // The ticket ties the resolver's answer back to this job. The job stores the caller's
    // nick_key, not a reference, because provider_lookup_answer searches srv.users again when the
    // answer arrives.
    const std::uint64_t ticket = srv.next_ticket++;
    srv.provider_lookups.push_back({ticket, *ip, user.nick_key});
    srv.resolver->begin(ticket, *ip);
}

// Example: 1 gives "Um usuário foi expulso pelo tarvo", and 7 gives "7 usuários foram expulsos
// pelo tarvo", cut to kNoticeSize.
std::string expelled_count_text(int count) {
    std::string what;
    if (count == 1) what = "Um usuário foi expulso";
    else if (count == 2) what = "Dois usuários foram expulsos";
    else what = bounded_format(kCountSize, "%d usuários foram expulsos", count);
    return bounded_format(kNoticeSize, kExpelledCount, what);
}

// Sends away every user of the newly blocked provider, except registered
// moderators of levels 0 to 4, whose nicknames are exempted instead.
void expel_provider_users(ChatState& srv, User& caller, const std::string& domain) {
    int expelled = 0;
    for (User& u : srv.users) {
        // A host that is empty or parses as an address has no reverse name, so there is no
        // provider domain to compare.
        if (is_leaving(u) || u.host.empty() || parse_address(u.host)) continue;  // no name, no provider
        const auto d = provider_domain(u.host);
        if (!d || *d != domain) continue;
        // Unregistered users and levels 5 and up are sent away. Registered levels 0 to 4 keep
        // their place if their nickname already is exempt, or can be made exempt through the
        // second nick_exempt call.
        if (!u.registered || u.op_level >= 5) {
            send_lines(srv, u, kSuspended);
            mark_leaving(srv, u);
            ++expelled;
        } else if (nick_exempt(srv, u.nick, false) || nick_exempt(srv, u.nick, true)) {
            send_lines(srv, u, kModeratorAlert);
        } else {
            // When the exemption cannot be added, the caller is told and the walk stops. Users
            // later in srv.users are neither expelled nor exempted in this pass, but those already
            // expelled are still counted below.
            deliver(srv, caller, kExemptionFailed);
            break;
        }
    }
    if (expelled > 0) broadcast_notice(srv, expelled_count_text(expelled), -1);
}

void finish_provider_block(ChatState& srv, User& caller, const Address& ip, const std::optional<std::string>& name) {
    // An absent or empty name means the reverse lookup gave nothing usable.
    if (!name || name->empty()) {
        deliver(srv, caller, kNoReverseName);
        return;
    }
    // When no domain can be derived, the notices and log lines below show an empty name.
    const std::string domain = provider_domain(*name).value_or(std::string());
    // With add false, provider_check only tests for a block. A blocked provider is unblocked
    // instead, as a toggle, and nobody is expelled.
    if (provider_check(srv, *name, ip, false)) {
        if (provider_unblock(srv, *name)) {
            broadcast_notice(srv, bounded_format(kNoticeSize, kProviderUnblocked, domain), -1);
            activity(srv, "unblock provider %s by %s", domain, activity_who(caller));
        } else
            deliver(srv, caller, kCannotUnblock);
        return;
    }
    // With add true, the block is recorded; false means it could not be stored.
    if (!provider_check(srv, *name, ip, true)) {
        deliver(srv, caller, kCannotBlock);
        return;
    }
    broadcast_notice(srv, bounded_format(kNoticeSize, kProviderBlocked, domain), -1);
    activity(srv, "block provider %s by %s", domain, activity_who(caller));
    expel_provider_users(srv, caller, domain);
}

}  // namespace

bool address_command(ChatState& srv, User& user, std::string_view word, std::string_view rest) {
    // In unlimited mode the refusal goes to every caller, whatever its rank, and true stops any
    // other handling of the line.
    if (srv.settings.unlimited_mode) {
        deliver(srv, user, kNoAddressBlocks);
        return true;
    }
    // False leaves the line to be treated as something other than an address command.
    if (!may_block(user)) return false;
    if (rest == "+bloq") toggle_address(srv, user, srv.bloq_list, word);
    else if (rest == "+sbloq") toggle_address(srv, user, srv.sbloq_list, word);
    else if (rest == "+hbloq") begin_provider_block(srv, user, word);
    else return false;
    return true;
}

bool provider_lookup_answer(ChatState& srv, const ResolverAnswer& answer) {
    auto it = std::find_if(srv.provider_lookups.begin(), srv.provider_lookups.end(),
                           [&](const ProviderLookup& p) { return p.ticket == answer.ticket; });
    if (it == srv.provider_lookups.end()) return false;
    // The job is copied before erase, because erase invalidates `it`.
    const ProviderLookup job = *it;
    srv.provider_lookups.erase(it);
    // The order stands only while its operator is still here with the rank
    // that allowed it.
    for (User& u : srv.users) {
        // Only the first present, in-chat user holding the stored nick_key is considered. When
        // none is found the answer is dropped, but the ticket is still consumed and true is
        // returned.
        if (is_leaving(u) || !user_in_chat(u) || u.nick_key != job.caller_key) continue;
        // Rank and mode are checked again because either may have changed while the lookup was
        // pending.
        if (may_block(u) && !srv.settings.unlimited_mode) finish_provider_block(srv, u, job.ip, answer.name);
        break;
    }
    return true;
}

void debloq_reply(ChatState& srv, User& user, std::string_view text) {
    // The rank is checked when the answer arrives, not only when the prompt was opened.
    if (!may_block(user)) {
        // The rank that opened the prompt is gone: the dialogue ends unanswered.
        user.dlg_step = 0;
        deliver(srv, user, kCancelled);
        return;
    }
    // A length of 0 means the text has invalid characters. The error returns below leave
    // user.dlg_step unchanged, unlike the final step.
    const int length = nick_length_valid(text);
    if (length == 0) {
        deliver(srv, user, kNickInvalidChars);
        return;
    }
    if (length < 2 || !nick_allowed_word(text)) {
        deliver(srv, user, kNickInvalidChoose);
        return;
    }
    user.dlg_nick = fold_text(text, 12);
    // nick_exempt with false only tests membership. An exempt nickname is removed and any other is
    // added, so the prompt toggles.
    if (nick_exempt(srv, user.dlg_nick, false)) {
        const bool done = nick_unexempt(srv, user.dlg_nick);
        deliver(srv, user, done ? kExemptionRemoved : kExemptionNotRemoved);
        if (done) activity(srv, "exemption of %s removed by %s", user.dlg_nick, activity_who(user));
    } else {
        const bool done = nick_exempt(srv, user.dlg_nick, true);
        deliver(srv, user, done ? kExemptionAdded : kExemptionNotAdded);
        if (done) activity(srv, "exemption of %s added by %s", user.dlg_nick, activity_who(user));
    }
    // The dialogue closes once a folded nickname has been acted on, whether the list change
    // succeeded or not.
    user.dlg_step = 0;
}

}  // namespace tarvo
