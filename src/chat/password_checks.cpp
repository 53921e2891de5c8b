/*
 * Starts password jobs on the worker and, for each one, records a PasswordCheck in
 * srv.password_checks under the worker's ticket, so that the answer can later be matched to what
 * it was started for. Nickname checks ask the guess locks first. Jobs tied to a user set
 * user.password_ticket, so that user waits for the answer. Form checks have no user and return the
 * ticket to the caller instead.
 */
#include "chat/password_checks.h"

#include <algorithm>

#include "chat/registration_record.h"
#include "chat/user_list.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

constexpr const char* kLockedMany = "> Muitas senhas erradas, tente de novo em %d segundos";
constexpr const char* kLockedOne = "> Muitas senhas erradas, tente de novo em 1 segundo";

}  // namespace

std::optional<std::string> password_lock_refusal(ChatState& srv, std::string_view record_key, const Address& ip) {
    // locked_for gives the seconds still left on the lock for this record key or address key; zero
    // or less means an attempt may go ahead.
    const std::time_t left = srv.guess_locks.locked_for(srv.now(), record_key, guess_address_key(ip));
    if (left <= 0) return std::nullopt;
    // A single second left takes the singular wording; any larger count is written into
    // kLockedMany.
    if (left <= 1) return std::string(kLockedOne);
    return bounded_format(80, kLockedMany, left);
}

std::optional<std::string> begin_nickname_check(ChatState& srv, User& user, const RegistrationRecord& record,
                                                std::string_view nick, std::string password, bool special) {
    if (auto refusal = password_lock_refusal(srv, record.key, user.ip)) {
        // A refused password never reaches the worker, so it is wiped here.
        wipe_secret(password);
        return refusal;
    }
    PasswordCheck check;
    // submit takes the password, and the record's current word is the stored word it is checked
    // against.
    check.ticket = srv.passwords.submit(PasswordJobKind::check, std::move(password), record.password);
    // A user already in the chat is renaming; anyone else is logging in.
    check.purpose = user_in_chat(user) ? PasswordPurpose::rename : PasswordPurpose::login;
    check.record_key = record.key;
    // Keeps the word as it was when the check began; set_nickname_verified later receives it as
    // `stored`.
    check.stored = record.password;
    check.nick = std::string(nick);
    check.special = special;
    check.ip = user.ip;
    // A non-zero ticket keeps the user's input unread until the answer arrives.
    user.password_ticket = check.ticket;
    srv.password_checks.push_back(std::move(check));
    return std::nullopt;
}

std::uint64_t begin_form_check(ChatState& srv, const RegistrationRecord& record, const Address& ip, std::string password) {
    PasswordCheck check;
    check.ticket = srv.passwords.submit(PasswordJobKind::check, std::move(password), record.password);
    check.purpose = PasswordPurpose::form_message;
    check.record_key = record.key;
    check.stored = record.password;
    check.ip = ip;
    srv.password_checks.push_back(std::move(check));
    // There is no user to mark here, so the caller keeps the ticket of the entry just pushed.
    return srv.password_checks.back().ticket;
}

void begin_password_hash(ChatState& srv, User& user, PasswordPurpose purpose, std::string password) {
    PasswordCheck check;
    // Hash jobs carry no stored word, and the entry's record_key, stored and nick stay empty.
    check.ticket = srv.passwords.submit(PasswordJobKind::hash, std::move(password));
    check.purpose = purpose;
    check.ip = user.ip;
    user.password_ticket = check.ticket;
    srv.password_checks.push_back(std::move(check));
}

}  // namespace tarvo
