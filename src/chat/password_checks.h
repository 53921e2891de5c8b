// Password checks and hashes on their way through the worker: what each one
// was started for and the guess locks; server/password_answers.h carries
// the answers on.
// A user whose check runs waits like a user whose reverse lookup runs: its
// input is not read (password_ticket non-zero) until the answer comes.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "net/address.h"

namespace tarvo {

struct ChatState;
struct User;
struct RegistrationRecord;

enum class PasswordPurpose : std::uint8_t {
    login,         // a nickname at the prompt
    rename,        // "/nome" to a registered nickname
    form_message,  // a message of the stand-alone form, sent with the password
    new_record,    // the operators' new registration (hash of the new password)
    changed_record,  // the operators' change of a password
    own_record,      // the user's own registration
};

struct PasswordCheck {
    std::uint64_t ticket = 0;
    PasswordPurpose purpose = PasswordPurpose::login;
    std::string record_key;  // the registration's skeleton
    std::string stored;      // the password word checked against
    std::string nick;        // the nickname as typed (login and rename)
    bool special = false;
    Address ip;
};

// "> Muitas senhas erradas, ..." while the nickname or the address is
// locked; nothing when an attempt may be checked.
std::optional<std::string> password_lock_refusal(ChatState& srv, std::string_view record_key, const Address& ip);

// Starts the check of `password` against the record for `user`: nothing when
// it started (the user now waits), else the refusal (a lock).
std::optional<std::string> begin_nickname_check(ChatState& srv, User& user, const RegistrationRecord& record,
                                                std::string_view nick, std::string password, bool special);
// Starts a check for the stand-alone form (whose connection waits); the
// caller has asked password_lock_refusal first. Answers the ticket.
std::uint64_t begin_form_check(ChatState& srv, const RegistrationRecord& record, const Address& ip, std::string password);
// Starts hashing a new password for a registration dialogue; the user waits.
void begin_password_hash(ChatState& srv, User& user, PasswordPurpose purpose, std::string password);

}  // namespace tarvo
