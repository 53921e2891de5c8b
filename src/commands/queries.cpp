// Queries: lines beginning with '?', answered only to the asking user. They
// change nothing but the asker's numbered list (list_scratch).
#include <array>
#include <string>
#include <string_view>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/history.h"
#include "chat/history_listing.h"
#include "chat/nickname.h"
#include "chat/registration.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "commands/command_table.h"
#include "commands/commands.h"
#include "commands/help_texts.h"
#include "core/config.h"
#include "core/room.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/socket.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

constexpr std::size_t kLine = 200;
constexpr std::size_t kNameShown = 14;
// A joined name text longer than this is sent before the next name is added.
constexpr std::size_t kJoinedLineMax = 59;
constexpr std::size_t kHostNameMax = 80;
constexpr std::size_t kTitlePieceMax = 39;
// At most this many names come from registration records in admins_query.
constexpr int kAdmRecordNamesMax = 40;
// admins_query stops once the total count of names goes past this.
constexpr int kAdmNamesMax = 39;
// A ban is shown as its code plus 10, the number that ban_code_command subtracts again.
constexpr int kBanCodeOffset = 10;
// Bans with less than this many seconds left show their code to callers up to level 5.
constexpr int kBanShortSecs = 600;

constexpr const char* kEndOfHelp = "Fim da ajuda";
constexpr const char* kUnknownQuery = "> Comando de ajuda desconhecido: %s";
constexpr const char* kPermissionDenied = "> Permissão negada";
constexpr const char* kQuemInvalid = "> Opção inválida, digite o número da sala após ?quem";
constexpr const char* kRoomInactive = "> Sala não está ativa";
constexpr const char* kAdmInvalid = "> Opção inválida, digite o número da sala após ?adm";
constexpr const char* kAdmRooms09 = "> Salas 0 e 9 não permitem administradores";
constexpr const char* kAdmHeading = "*.Administrando a sala %c:";
constexpr const char* kAdmNobody = "*.Ninguém administra a sala %c";
constexpr const char* kOperatorsHeading = "Operadores %d:";
constexpr const char* kNoBans = "*.Nenhum usuário banido";
constexpr const char* kBansHeading = "*.Usuários banidos";
constexpr const char* kProvidersHeading = "*.Provedores bloqueados";
constexpr const char* kNoProviders = "*.Nenhum provedor bloqueado até o momento";
constexpr const char* kAddressesHeading = "*.Endereços bloqueados:";
constexpr const char* kNoAddresses = "*.Nenhum endereço bloqueado";
constexpr const char* kUsersHeading = "*.Lista de usuários:";
constexpr const char* kNoUsers = "*.Nenhum usuário na lista";
constexpr const char* kRoomsHeading = "*.Lista de salas:";
constexpr const char* kAbout = "*.Servidor de bate-papo para UNIX versão 0.95b";

// Checks only ASCII ranges, so the result does not depend on the locale.
bool ascii_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Names joined by ", "; before a name is added, a text grown past 59
// characters goes out as a line. The heading goes out before the first name.
class NameLines {
public:
    NameLines(ChatState& srv, User& user, std::string heading) : srv_(srv), user_(user), heading_(std::move(heading)) {}
    // The heading is sent on the first add, so a list that gets no names sends no heading. The
    // length check comes before the append, so a line can pass 59 characters by one name: a
    // 60-character text is sent and the next name starts a fresh line.
    void add(std::string_view name) {
        if (!started_) deliver(srv_, user_, heading_);
        started_ = true;
        if (text_.size() > kJoinedLineMax) {
            deliver(srv_, user_, text_);
            text_.clear();
        }
        if (!text_.empty()) text_ += ", ";
        text_ += name;
    }
    // Sends only leftover text; with nothing added it sends neither text nor heading.
    void finish() {
        if (!text_.empty()) deliver(srv_, user_, text_);
        text_.clear();
    }

private:
    ChatState& srv_;
    User& user_;
    std::string heading_;
    std::string text_;
    bool started_ = false;
};

// A registration line split into the nickname as last used and the word of
// level and rooms. The key (first word) is a phonetic skeleton, not a name
// to show, so the name comes from the value.
struct RecordView {
    std::string_view nick;
    std::string_view level_rooms;
};
// The first word (the key) is skipped; the next word is the nickname and the word after it the
// level and rooms.
RecordView record_view(std::string_view line) {
    const std::string_view value = skip_word(line);
    return {first_word(value), first_word(skip_word(value))};
}

void main_menu(ChatState& srv, User& user) {
    send_lines(srv, user, help_main_menu(user.op_level) + "\n" + kEndOfHelp);
}

void who_query(ChatState& srv, User& user, std::string_view arg) {
    // With no argument the caller's own room is listed; otherwise only the first character is read
    // as a room.
    arg = skip_blanks(arg);
    if (arg.empty()) {
        list_room(srv, user, kListOwnRoom);
        return;
    }
    const int room = room_index(static_cast<unsigned char>(arg[0]));
    if (room < 0) {
        deliver(srv, user, kQuemInvalid);
        return;
    }
    // A room whose kind bits are all zero counts as inactive.
    if (!(srv.settings.room_props[static_cast<std::size_t>(room)] & kRoomKindMask)) {
        deliver(srv, user, kRoomInactive);
        return;
    }
    list_room(srv, user, room);
}

void registry_query(ChatState& srv, User& user) {
    // The configuration is read again on each query; if it cannot be read, nothing is answered.
    const auto lines = config_read_lines(srv.config_path);
    if (!lines) return;
    int operators = 0, users = 0;
    // Each level from 0 to 6 scans every record and gets its own heading, so the records are
    // walked seven times.
    for (int level = 0; level <= 6; ++level) {
        NameLines names(srv, user, bounded_format(kLine, kOperatorsHeading, level));
        for (const ConfigLine& line : *lines) {
            if (!is_registration_line(line.text)) continue;
            const RecordView rec = record_view(line.text);
            // A record with an empty level word reads as '\0' and is counted as a user.
            const char level_char = rec.level_rooms.empty() ? '\0' : rec.level_rooms[0];
            // Counting happens only in the pass for level 0, so each record is counted once:
            // levels '0'..'6' are operators and anything else is a user.
            if (level == 0) {
                if (level_char >= '0' && level_char <= '6') ++operators;
                else ++users;
            }
            if (level_char == '0' + level) names.add(cut(rec.nick, kNameShown));
        }
        names.finish();
    }
    std::string total = "Ao todo: ";
    total += operators == 0   ? std::string("nenhum operador + ")
             : operators == 1 ? std::string("um operador + ")
                              : bounded_format(kLine, "%d operadores + ", operators);
    total += users == 0   ? std::string("nenhum usuário")
             : users == 1 ? std::string("um usuário")
                          : bounded_format(kLine, "%d usuários", users);
    deliver(srv, user, total);
}

void admins_query(ChatState& srv, User& user, std::string_view arg) {
    arg = skip_blanks(arg);
    // With no argument the caller's own room is used, but only when it is within kRooms.
    const int room = arg.empty() ? (user.room < kRooms ? user.room : -1) : room_index(static_cast<unsigned char>(arg[0]));
    if (room < 0) {
        deliver(srv, user, kAdmInvalid);
        return;
    }
    if (room == 0 || room == 9) {
        deliver(srv, user, kAdmRooms09);
        return;
    }
    const auto lines = config_read_lines(srv.config_path);
    if (!lines) return;
    const char room_ch = static_cast<char>(room_char(room));
    NameLines names(srv, user, bounded_format(kLine, kAdmHeading, room_ch));
    int count = 0;
    for (const ConfigLine& line : *lines) {
        // The limit is checked before each record, so at most 40 names come from records.
        if (count >= kAdmRecordNamesMax) break;
        if (!is_registration_line(line.text)) continue;
        const RecordView rec = record_view(line.text);
        // The first character is the level; the room characters follow it, so a word shorter than
        // two has no rooms.
        if (rec.level_rooms.size() < 2) continue;
        for (char c : rec.level_rooms.substr(1)) {
            if (room_index(static_cast<unsigned char>(c)) != room) continue;
            names.add(cut(rec.nick, kNameShown));
            ++count;
            // The break adds a record once, even when its room character repeats.
            break;
        }
    }
    // Records hold only non-public rooms; administrators of a public room
    // and unregistered ones are found among the connected users.
    const bool is_public = srv.settings.room_props[static_cast<std::size_t>(room)] & kRoomPublic;
    for (const User& u : srv.users) {
        // For a non-public room, registered users are skipped because their records were already
        // listed above.
        if (!u.rooms_admin.has(room) || (u.registered && !is_public)) continue;
        names.add(u.nick);
        if (++count > kAdmNamesMax) break;
    }
    // With no names the NameLines heading was never sent, so only the kAdmNobody line goes out.
    if (count == 0) {
        deliver(srv, user, bounded_format(kLine, kAdmNobody, room_ch));
        return;
    }
    names.finish();
}

void bans_query(ChatState& srv, User& user) {
    bool any = false;
    for (const BanEntry& e : srv.ban_list) {
        // Only address and name bans are listed; entries of any other kind are skipped.
        if (e.kind != BAN_ADDRESS && e.kind != BAN_NAME) continue;
        if (!any) deliver(srv, user, kBansHeading);
        any = true;
        const int left = ban_time_left(srv, e);
        // The codes are what the unban commands take; only those allowed to
        // lift a ban see its code.
        const bool show_code = (e.code < 90 && user.op_level < 4) || (left < kBanShortSecs && user.op_level < 6);
        std::string line = show_code ? bounded_format(kLine, "%d= ", e.code + kBanCodeOffset) : std::string();
        line += e.nick;
        // A name ban has no time; an address ban shows the time left as minutes and seconds.
        if (e.kind == BAN_NAME) {
            line += ", apelido banido";
        } else {
            line += format_minutes_seconds(kLine, ", por %d:%c%c", left);
        }
        deliver(srv, user, line);
    }
    if (!any) deliver(srv, user, kNoBans);
}

void providers_query(ChatState& srv, User& user) {
    const auto lines = config_read_lines(srv.config_path);
    if (!lines) return;
    constexpr std::string_view kPrefix = "*pbloq";
    bool any = false;
    for (const ConfigLine& line : *lines) {
        const std::string_view text = line.text;
        // Only lines where "*pbloq" is followed by at least one ASCII letter or digit count; the
        // text after the prefix is what is shown.
        if (!text.starts_with(kPrefix) || text.size() <= kPrefix.size() || !ascii_alnum(text[kPrefix.size()]))
            continue;
        if (!any) deliver(srv, user, kProvidersHeading);
        any = true;
        deliver(srv, user, text.substr(kPrefix.size()));
    }
    if (!any) deliver(srv, user, kNoProviders);
}

void address_list_query(ChatState& srv, User& user, const AddressList& list) {
    bool any = false;
    // Only slots flagged in used are shown, each paired with the entry at the same index.
    for (std::size_t i = 0; i < list.used.size(); ++i) {
        if (!list.used[i]) continue;
        if (!any) deliver(srv, user, kAddressesHeading);
        any = true;
        deliver(srv, user, list.entries[i]);
    }
    if (!any) deliver(srv, user, kNoAddresses);
}

void time_query(ChatState& srv, User& user) {
    deliver(srv, user, "*.Data/Hora");
    deliver(srv, user, now_text(srv.now()));
}

// The asker's own connection only: nobody else's address is shown here.
void ip_query(ChatState& srv, User& user) {
    deliver(srv, user, bounded_format(kLine, "*.Conectado via %s", transport_name(user.transport, TransportNaming::own)));
    // Each end is optional, and each line is sent only when its end is known.
    const LinkEnds ends = srv.links.ends(user);  // nothing without a connection
    if (const auto& peer = ends.peer)
        deliver(srv, user, bounded_format(kLine, "Seu endereço IP: %s (%s)", address_text(*peer), user.host));
    if (const auto& local = ends.local) {
        const std::string& domain = srv.settings.site_domain;
        // A configured site domain is shown in place of the local address.
        deliver(srv, user, bounded_format(kLine, "Servidor: %s (%s)", domain.empty() ? address_text(*local) : domain,
                                          cut(sock::host_name(), kHostNameMax)));
    }
}

// The five newest entries of a ring, newest first, copied into the asker's
// numbered list so that "/N..." commands address them.
void history_query(ChatState& srv, User& user, const std::array<UserSnapshot, 5>& ring, int start) {
    static constexpr std::array<const char*, 10> kKindLabel = {
        "", "Sai", "Sai da sala", "Novo nome", "Entra", "Entra na sala", "Ignorado", "Sem PVT", "Escreveu", "Enviou"};
    bool any = false;
    // start is stepped back before each read, so the newest entry comes first: with start 2 the
    // slots read are 1, 0, 4, 3 and 2.
    int index = start;
    for (int n = 0; n < 5; ++n) {
        if (--index < 0) index = 4;
        const UserSnapshot& entry = ring[static_cast<std::size_t>(index % 5)];
        // All five entries are copied, empty ones included, so a shown number n is the slot
        // "/n..." addresses.
        user.list_scratch[static_cast<std::size_t>(n)] = entry;
        // Kinds outside 1..9, such as the empty kind 0, are copied but not shown; kKindLabel is
        // indexed by kind.
        if (entry.kind < 1 || entry.kind > 9) continue;
        if (!any) deliver(srv, user, kUsersHeading);
        any = true;
        deliver(srv, user, bounded_format(kLine, "%d  %s: %s", n, kKindLabel[entry.kind], entry.nick));
    }
    if (!any) deliver(srv, user, kNoUsers);
}

void rooms_query(ChatState& srv, User& user) {
    deliver(srv, user, kRoomsHeading);
    for (int r = 0; r < kRooms; ++r) {
        const std::uint8_t props = srv.settings.room_props[static_cast<std::size_t>(r)];
        if (!(props & kRoomKindMask)) continue;
        std::string line(1, static_cast<char>(room_char(r)));
        line += ' ';
        const std::string& title = srv.settings.room_title[static_cast<std::size_t>(r)];
        // The cut to 39 characters covers the leading space and the trailing ", " as well as the
        // title.
        if (!title.empty()) line += cut(bounded_format(kLine, " %s, ", title), kTitlePieceMax);
        // A private (p), no-rename (n) or public (m) room is listed as public.
        if (props & (kRoomPrivate | kRoomNoNick | kRoomPublic)) line += " Pública";
        // The first flag found wins, in this order: open, debate, private; with none of them the
        // room is "Super privativa".
        line += (props & kRoomOpen)      ? " Aberta"
                : (props & kRoomDebate)  ? " Debate"
                : (props & kRoomPrivate) ? " Privativa"
                                         : " Super privativa";
        deliver(srv, user, line);
    }
}

void about_query(ChatState& srv, User& user) {
    deliver(srv, user, kAbout);
    // The administrator line appears only when admin_text is set.
    if (!srv.settings.admin_text.empty())
        deliver(srv, user, bounded_format(kLine, "Administrador(a):  %s", srv.settings.admin_text));
    send_lines(srv, user, help_about_text());
}

void unknown_query(ChatState& srv, User& user, std::string_view text) {
    deliver(srv, user, bounded_format(kLine, kUnknownQuery, text));
}

void help_query(ChatState& srv, User& user, std::string_view text) {
    // The page is chosen by the first character of the text only.
    const auto page = help_page(srv, user.op_level, text[0]);
    if (!page) {
        unknown_query(srv, user, text);
        return;
    }
    send_lines(srv, user, *page + "\n" + kEndOfHelp);
}

// --- The query table -----------------------------------------------------

using QueryHandler = void (*)(ChatState&, User&, std::string_view arg);

// Before entering the chat of a private site, only the queries that say
// nothing about who is inside are answered.
template <QueryHandler Answer>
void outside_private(ChatState& srv, User& user, std::string_view arg) {
    // On a private site, a user who is not yet in the chat gets kPermissionDenied and the wrapped
    // handler never runs.
    if (srv.settings.private_site && user.state != kStateChat) return (void)deliver(srv, user, kPermissionDenied);
    Answer(srv, user, arg);
}

void menu_q(ChatState& srv, User& user, std::string_view) { main_menu(srv, user); }
void count_q(ChatState& srv, User& user, std::string_view) { count_users(srv, user, CountWhich::per_room); }
void registry_q(ChatState& srv, User& user, std::string_view) { registry_query(srv, user); }
void bans_q(ChatState& srv, User& user, std::string_view) { bans_query(srv, user); }
void providers_q(ChatState& srv, User& user, std::string_view) { providers_query(srv, user); }
void bloq_q(ChatState& srv, User& user, std::string_view) { address_list_query(srv, user, srv.bloq_list); }
void sbloq_q(ChatState& srv, User& user, std::string_view) { address_list_query(srv, user, srv.sbloq_list); }
void time_q(ChatState& srv, User& user, std::string_view) { time_query(srv, user); }
void ip_q(ChatState& srv, User& user, std::string_view) { ip_query(srv, user); }
void left_q(ChatState& srv, User& u, std::string_view) {
    // history_fold is called before each of these rings is read; the ignore list in ignored_q is
    // read without it.
    history_fold(srv, u);
    history_query(srv, u, u.hist_left, u.hist_next[0]);
}
void entered_q(ChatState& srv, User& u, std::string_view) {
    history_fold(srv, u);
    history_query(srv, u, u.hist_entered, u.hist_next[1]);
}
void wrote_q(ChatState& srv, User& u, std::string_view) {
    history_fold(srv, u);
    history_query(srv, u, u.hist_wrote, u.hist_next[2]);
}
void pvt_q(ChatState& srv, User& u, std::string_view) {
    history_fold(srv, u);
    history_query(srv, u, u.hist_pvt, u.hist_next[3]);
}
// Start 5 makes history_query read the ignore list from slot 4 down to slot 0.
void ignored_q(ChatState& srv, User& u, std::string_view) { history_query(srv, u, u.ignore_list, 5); }
void rooms_q(ChatState& srv, User& user, std::string_view) { rooms_query(srv, user); }
void about_q(ChatState& srv, User& user, std::string_view) { about_query(srv, user); }
void last_lines_q(ChatState& srv, User& user, std::string_view) { history_list_query(srv, user); }

// The text after '?' (lower case) meets the rows in order; what none takes
// is a one-character help page or an unknown query.
constexpr CommandRow<QueryHandler> kQueries[] = {
    {"", anyone, menu_q, '\0'},
    {"quem", anyone, outside_private<who_query>, 'l', Match::prefix},
    {"quantos", anyone, outside_private<count_q>, 'l'},
    {"registro", anyone, registry_q, 'f'},
    {"adm", anyone, outside_private<admins_query>, 'g', Match::prefix},
    {"banido", anyone, bans_q, '3'},
    {"hbloq", level_up_to<1>, providers_q, '\\'},
    {"bloq", anyone, bloq_q, '8'},
    {"sbloq", anyone, sbloq_q, '9'},
    {"hora", anyone, time_q, 'u'},
    {"ip", anyone, ip_q, 't'},
    {"saiu", anyone, outside_private<left_q>, 'c'},
    {"entrou", anyone, outside_private<entered_q>, 'c'},
    {"msg", anyone, outside_private<wrote_q>, 'c'},
    {"pvt", anyone, outside_private<pvt_q>, 'c'},
    {"negra", anyone, outside_private<ignored_q>, 'c'},
    {"salas", anyone, outside_private<rooms_q>, 's'},
    {"sobre", anyone, about_q, 'u'},
    {"ultimas", in_chat, last_lines_q, '\0'},
    {"busca", in_chat, history_search_query, '\0', Match::word},
};

}  // namespace

// The first matching row gets the text after its word, so "quem 3" passes " 3", and the handlers
// skip the blanks themselves.
void query(ChatState& srv, User& user, std::string_view text) {
    const bool taken = run_first_row(kQueries, text, srv, user, [&](const CommandRow<QueryHandler>& q) {
        q.handler(srv, user, text.substr(q.word.size()));
        return true;
    });
    if (taken) return;
    // Unmatched text of two or more characters is unknown; a single character is tried as a help
    // page, and without one it is also reported as unknown.
    if (text.size() >= 2) unknown_query(srv, user, text);
    else help_query(srv, user, text);
}

}  // namespace tarvo
