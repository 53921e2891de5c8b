// set_nickname: the one operation that gives a user a nickname, at login and
// for a later change. Checks run in a fixed order; the first failure answers.
#include <algorithm>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/password_checks.h"
#include "chat/password_hash.h"
#include "chat/nickname.h"
#include "chat/registration.h"
#include "chat/unlimited.h"
#include "chat/user_list.h"
#include "core/activity.h"
#include "core/config.h"
#include "core/limits.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

constexpr const char* kInUse = "> Apelido já está sendo usado, digite outro";
constexpr const char* kInvalidWord = "> Apelido inválido, digite outro";
constexpr const char* kDelayOne = "> Mude de apelido após 1 segundo";
constexpr const char* kDelayMany = "> Mude de apelido após %d segundos";
constexpr const char* kSpecialUnregistered = "> Mensagem especial não permite usar apelido não registrado";
constexpr const char* kPasswordIgnored = "*.Senha ignorada porque apelido não está registrado";
constexpr const char* kOneLetter = "> A senha deve ser uma única letra";
constexpr const char* kProviderNeedsRegistration =
    "> Sua provedora de acesso está bloqueada, entre com um apelido registrado. Se você não "
    "possuir um, solicite ao administrador.";
constexpr const char* kPrivateSite =
    "> Atenção! Para usufruir deste serviço, é necessário ter um apelido desbloqueado pelo(a) "
    "administrador(a) deste servidor; por favor, entre em contato com o(a) administrador(a) e "
    "solicite-o";
constexpr const char* kProviderBlocked =
    "> Seu provedor de acesso está bloqueado neste servidor, e o apelido desejado precisa ser "
    "desbloqueado; por favor, solicite-o ao administrador.";
constexpr const char* kTooSimilar = "> Apelido muito parecido com outro existente, digite outro";
constexpr const char* kUserDropped = "*.Usuário caiu: %s";
constexpr const char* kStaleNick = "#zumbi";
constexpr const char* kNameBanned = "> Nome está temporariamente banido";

bool is_room_word(std::string_view folded) {
    if (folded.size() != 1) return false;
    const char c = folded[0];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
}

bool two_digits(std::string_view folded) {
    return folded.size() == 2 && is_digit(folded[0]) && is_digit(folded[1]);
}

struct ParsedLine {
    std::string nick;
    std::string password;
    bool blank_in_password = false;
    ~ParsedLine() { wipe_secret(password); }
};

// The password of a check that the worker accepted, and the word that
// replaces an older form of it in the record (empty when none).
struct Verified {
    const std::string& stored;
    const std::string& upgrade;
};

ParsedLine parse_nick_line(std::string_view line) {
    ParsedLine p;
    std::size_t end = line.find(' ');
    if (end == std::string_view::npos) end = line.size();
    if (end > kNickMax) {
        // A long word is cut and the rest of the line ignored.
        p.nick = std::string(line.substr(0, kNickMax));
        return p;
    }
    p.nick = std::string(line.substr(0, end));
    std::string_view rest = line.substr(end);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    p.blank_in_password = rest.find(' ') != std::string_view::npos;
    p.password = typed_password(rest);
    return p;
}

// A password with blanks is a passphrase, which only a record of the hashed
// form can hold; after any other nickname the words are a mistake.
bool takes_passphrase(ChatState& srv, std::string_view nick) {
    if (srv.settings.unlimited_mode) return false;
    const auto record = registration_find(srv, skeleton(nick));
    return record && is_modern_password(record->password);
}

// Evicts every holder of a registered nickname whose owner just proved it.
void evict_holders(ChatState& srv, User& user, const std::string& key, const std::string& skel) {
    for (User* found : nick_holders(srv, user, key, skel)) {
        User& holder = *found;
        const std::string notice = bounded_format(60, kUserDropped, holder.nick);
        for (User& other : srv.users) {
            if (!user_in_chat(other) || other.room >= kRooms) continue;
            if (srv.settings.room_props[other.room] & kRoomDebate) continue;
            deliver(srv, other, notice);
        }
        holder.nick = kStaleNick;
        mark_leaving(srv, holder);
    }
}

// The checks in their order, then the acceptance. Without `verified`, a
// registered nickname's password goes to the worker: the answer is then
// nothing and the user waits (password_ticket set); the answer runs the
// whole again with `verified`, since anything may have changed meanwhile.
std::optional<std::string> nickname_entry(ChatState& srv, User& user, const ParsedLine& parsed, bool special,
                                          const Verified* verified) {
    const std::time_t now = srv.now();
    const bool unlimited = srv.settings.unlimited_mode;

    // Administration of a public room survives the change.
    const bool keeps_room_admin = user.room < kRooms && user.rooms_admin.has(user.room) &&
                                  (srv.settings.room_props[user.room] & kRoomPublic);

    // The nickname itself: one word of valid length and characters, not the
    // user's current one, not a reserved word, a room character or two digits.
    if (parsed.blank_in_password && !takes_passphrase(srv, parsed.nick)) return std::string(kNickInvalidChars);
    const std::string& nick = parsed.nick;
    if (nick_length_valid(nick) == 0) return std::string(kNickInvalidChars);
    if (nick == user.nick) return std::string(kInUse);
    const std::string key = fold_text(nick, kNickMax);
    if (!nick_allowed_word(nick) || is_room_word(key) || two_digits(key)) return std::string(kInvalidWord);

    // A user in the chat waits between two changes.
    if (user_in_chat(user) && srv.settings.nick_change_delay > 0 && !(unlimited && user.invisible > 1)) {
        const long remaining = srv.settings.nick_change_delay - static_cast<long>(now - user.nick_changed_at);
        if (remaining >= 2) return bounded_format(60, kDelayMany, remaining);
        if (remaining >= 0) return std::string(kDelayOne);
    }

    // A change to a form of one's own name skips the duplicate checks below.
    const std::string skel = skeleton(nick);
    const bool same_person = key == user.nick_key || skel == user.nick_skeleton;

    // A registered name needs its password and brings its level and rooms;
    // in the unlimited mode the password is a single letter instead.
    std::optional<RegistrationRecord> record;
    int level = kLevelOrdinary;
    if (!unlimited) {
        record = registration_find(srv, skel);
        if (record) {
            if (verified) {
                // The password changed while it was being checked.
                if (record->password != verified->stored) return std::string(kNickNeedsPassword);
            } else {
                if (parsed.password.empty() || record->password.empty()) return std::string(kNickNeedsPassword);
                std::string password = parsed.password;
                return begin_nickname_check(srv, user, *record, nick, std::move(password), special);
            }
            level = is_digit(record->level) ? record->level - '0' : kLevelRegistered;
        } else {
            if (special) return std::string(kSpecialUnregistered);
            if (!parsed.password.empty()) deliver(srv, user, kPasswordIgnored);
        }
    } else if (!parsed.password.empty() && (parsed.password.size() != 1 || !ascii_letter(parsed.password[0]))) {
        return std::string(kOneLetter);
    }

    // Only at entry: an unregistered name from an address under "+sbloq", then
    // the private-site rule and provider blocks, unless the name is exempt.
    if (!unlimited && !user_in_chat(user)) {
        if (level == kLevelOrdinary && address_list_matches(srv.sbloq_list, user.ip))
            return std::string(kProviderNeedsRegistration);
        const bool exempt = nick_exempt(srv, nick, false);
        if (srv.settings.private_site && !exempt) return std::string(kPrivateSite);
        if (!exempt && provider_check(srv, user.host, user.ip, false)) return std::string(kProviderBlocked);
    }

    // An ordinary name may not copy one in use; a registered owner evicts its holders.
    if (!same_person) {
        if (level == kLevelOrdinary) {
            if (const User* holder = nick_holder(srv, user, key, skel))
                return std::string(holder->nick_key == key ? kInUse : kTooSimilar);
        } else {
            evict_holders(srv, user, key, skel);
        }
    }

    // A name under a timed ban is refused last.
    if (nick_banned(srv, nick)) return std::string(kNameBanned);

    // Accepted: the new name, its level and rooms, the reset delays, and the
    // last-use date of its registration.
    if (level <= kLevelRegistered) user.op_level = static_cast<std::uint8_t>(level);
    else if (user.op_level > 9) user.op_level = kLevelOrdinary;
    user.rooms_admin = record ? rooms_from_text(record->rooms) : RoomSet{};
    if (keeps_room_admin) user.rooms_admin.set(user.room);
    user.nick = nick;
    user_set_nick_keys(srv, user, key, skel);
    if (unlimited) {
        if (!parsed.password.empty()) user.session_letter = ascii_lower(parsed.password[0]);
        const auto lucky = std::find(srv.lucky_names.begin(), srv.lucky_names.end(), cut(skel, kNickMax));
        if (lucky != srv.lucky_names.end()) {
            promote_step(srv, user);
            draw_lucky_names(srv);
        }
    }
    user_sort_insert(srv, user);
    user.nick_changed_at = now;
    user.reg_cmd_at = now;
    user.regmaint_at = now;
    user.debloq_at = now;
    if (srv.settings.alerts_enabled) user.alert_at = now;
    if (!unlimited) {
        user.registered = record ? 1 : 0;
        const std::string_view upgrade = verified ? std::string_view(verified->upgrade) : std::string_view();
        if (record) registration_touch(srv, skel, nick, today_text(now), upgrade);
        if (record && !upgrade.empty()) activity(srv, "password of %s upgraded to the current form", skel);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> set_nickname(ChatState& srv, User& user, std::string_view line, bool special) {
    const ParsedLine parsed = parse_nick_line(line);
    return nickname_entry(srv, user, parsed, special, nullptr);
}

std::optional<std::string> set_nickname_verified(ChatState& srv, User& user, std::string_view nick, bool special,
                                                 const std::string& stored, const std::string& upgrade) {
    ParsedLine parsed;
    parsed.nick = std::string(nick);
    const Verified verified{stored, upgrade};
    return nickname_entry(srv, user, parsed, special, &verified);
}

}  // namespace tarvo
