/*
 * Carries each answer of the password worker to what waits for it. An answer is matched by ticket
 * to a pending check in srv.password_checks, and that check is removed. Then password_lock_refusal
 * decides whether a lock now covers the guess. The purpose chooses where the verdict goes: a user
 * at the prompt, a browser form, or a registration dialogue. Users are found by their
 * password_ticket, which is set to zero once answered.
 */
#include "server/password_answers.h"

#include <algorithm>

#include "chat/delivery.h"
#include "chat/nickname.h"
#include "chat/password_checks.h"
#include "chat/registration.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "commands/interpreter.h"
#include "core/activity.h"
#include "http/http.h"
#include "server/server.h"

namespace tarvo {

namespace {

// The user whose password_ticket equals the given ticket; callers check for null, since the waiter
// may already be gone.
User* password_waiter(Server& srv, std::uint64_t ticket) {
    return waiting_user(srv, [&](const User& u) { return u.password_ticket == ticket; });
}

// Where a checked password was typed, as the activity log names it.
const char* where_checked(PasswordPurpose purpose) {
    switch (purpose) {
        case PasswordPurpose::rename: return "/nome";
        case PasswordPurpose::form_message: return "/mens.html";
        default: return "login";
    }
}

// The counters and the activity log of one answered check.
void count_answer(Server& srv, const PasswordCheck& check, bool accepted) {
    // The same address key goes to the success and failure counters, so both count against one
    // address entry.
    const std::string address = guess_address_key(check.ip);
    if (accepted) {
        srv.guess_locks.success(srv.now(), check.record_key, address);
        return;
    }
    activity(srv, "wrong password for %s from %s (%s)", check.record_key, address_text(check.ip),
             where_checked(check.purpose));
    // Each delay above zero is a lock this failure began: for the nickname and address pair, for
    // the address, or for the nickname.
    const GuessLocks::Failure f = srv.guess_locks.failure(srv.now(), check.record_key, address);
    if (f.pair_delay > 0)
        activity(srv, "password guesses: nickname %s locked for %d seconds from %s", check.record_key, f.pair_delay,
                 address);
    if (f.address_delay > 0)
        activity(srv, "password guesses: address %s locked for %d seconds", address, f.address_delay);
    if (f.nick_delay > 0)
        activity(srv, "password guesses: nickname %s locked for %d seconds from every address without a recent login",
                 check.record_key, f.nick_delay);
}

void nickname_answer(Server& srv, const PasswordCheck& check, PasswordAnswer& answer,
                     const std::optional<std::string>& locked) {
    // A locked answer is not counted, so a guess held by a lock cannot add to the lock counts.
    if (!locked) count_answer(srv, check, answer.accepted);
    User* u = password_waiter(srv, check.ticket);
    if (u) {
        // Cleared before any branch, so a later answer with this ticket no longer finds this user.
        u->password_ticket = 0;
        if (is_leaving(*u)) {
            // Gone meanwhile: nothing to answer.
        } else if (locked) {
            deliver(srv, *u, *locked);
        } else if (!answer.accepted) {
            deliver(srv, *u, kNickNeedsPassword);
        } else {
            // Both are read before set_nickname_verified changes the user: a user already in chat
            // gets a rename notice, and one at the prompt enters the chat.
            const std::string old_nick = u->nick;
            const bool in_chat = user_in_chat(*u);
            auto refusal = set_nickname_verified(srv, *u, check.nick, check.special, check.stored, answer.new_word);
            if (refusal) deliver(srv, *u, *refusal);
            else if (in_chat) nickname_changed(srv, *u, old_nick);
            else enter_chat(srv, *u);
        }
    }
    // A browser's login form waits for the same answer.
    http_password_answer(srv, check.ticket, answer.accepted && !locked, locked);
}

}  // namespace

void password_answers_pass(Server& srv) {
    const int fd = srv.passwords.wake_fd();
    // With no worker descriptor (below zero), answers are taken on every call; otherwise only when
    // this turn's readiness shows it readable.
    if (fd >= 0 && !srv.readiness.may_read(fd)) return;
    for (PasswordAnswer& answer : srv.passwords.take_answers()) {
        const auto it = std::find_if(srv.password_checks.begin(), srv.password_checks.end(),
                                     [&](const PasswordCheck& c) { return c.ticket == answer.ticket; });
        // An answer whose check is already gone is dropped.
        if (it == srv.password_checks.end()) continue;
        // Moved out and erased before any handler runs, so each ticket is answered at most once.
        const PasswordCheck check = std::move(*it);
        srv.password_checks.erase(it);
        // A lock that began while this guess waited for the worker (others,
        // sent at the same time, failed meanwhile) holds for it too: its
        // answer is neither told nor counted. Otherwise each connection would
        // get one more guess through every lock.
        std::optional<std::string> locked;
        // A check without a record key is never locked.
        if (!check.record_key.empty()) locked = password_lock_refusal(srv, check.record_key, check.ip);
        switch (check.purpose) {
            case PasswordPurpose::login:
            case PasswordPurpose::rename: nickname_answer(srv, check, answer, locked); break;
            case PasswordPurpose::form_message:
                if (!locked) count_answer(srv, check, answer.accepted);
                // A form message has no waiting user; only the browser's request gets the verdict.
                http_password_answer(srv, check.ticket, answer.accepted && !locked, locked);
                break;
            case PasswordPurpose::new_record:
            case PasswordPurpose::changed_record:
            case PasswordPurpose::own_record:
                if (User* u = password_waiter(srv, check.ticket)) {
                    u->password_ticket = 0;
                    if (!is_leaving(*u))
                        dialogue_hash_answer(srv, *u, answer.accepted ? answer.new_word : std::string());
                }
                break;
        }
    }
}

}  // namespace tarvo
