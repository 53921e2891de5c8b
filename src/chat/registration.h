// Registered nicknames: records keyed by the nickname's skeleton.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "chat/password_hash.h"
#include "chat/registration_record.h"
#include "chat/user.h"
#include "core/room.h"

namespace tarvo {

struct ChatState;

std::optional<RegistrationRecord> registration_find(ChatState& srv, std::string_view skeleton_key);
// Last-use update at login: the nickname as now typed becomes the first word
// and `today` the date, unless the date is already today; a non-empty
// `password_word` replaces the password word (an older form upgraded). One
// rewrite at most; every other byte of the record stays.
void registration_touch(ChatState& srv, std::string_view skeleton_key, std::string_view nick,
                        std::string_view today, std::string_view password_word = {});
// The login's rule, checked here and now (slow for the new form: the
// server checks on its worker).
bool password_matches(const RegistrationRecord& rec, std::string_view typed);
// The password word of a record written now, computed here and now: for a
// command-line tool. The server hashes on its worker (begin_password_hash).
std::string record_password_word(std::string_view password);
// A password typed apart from the nickname (a form field) as the login reads
// the text after the nickname (typed_password); nothing when it is empty.
std::optional<std::string> form_password(std::string_view typed);
// The worker's answer to a dialogue's new password: its record word, or
// empty when it could not be hashed.
void dialogue_hash_answer(ChatState& srv, User& user, const std::string& word);
RoomSet rooms_from_text(std::string_view rooms);

// The password rules, in the order they are checked.
enum class PasswordVerdict { acceptable, bad_start, too_short, only_digits, only_letters };
PasswordVerdict password_acceptable(std::string_view password);
// The refusal text of a verdict ("> A senha deve ter ..."), `bad_start` for
// a password beginning with '+' or '?'; nothing when acceptable.
const char* password_refusal(PasswordVerdict v, const char* bad_start);
// The refusal of a nickname to register (the maintenance menu's checks), or
// an empty text when it may be registered.
std::string_view registration_nick_refusal(std::string_view text);
// Writes the record the maintenance menu writes: the nickname (folded),
// the level word, the password word (its digest) and today's date, or no
// date for a permanent record; under the nickname's skeleton, replacing a
// record already there. Also used by the command line's first administrator.
bool registration_create(ChatState& srv, std::string_view nick, char level, std::string_view password_word,
                         bool permanent);
// Rewrites the level-and-rooms word of the record under `key`: the digit of
// `level` when it is 6 or less, else '-', then the non-public rooms of `rooms`.
bool save_level_rooms(ChatState& srv, std::string_view key, int level, const RoomSet& rooms);
// Key of the recovery e-mail of the registration under `skeleton_key`.
std::string regmail_key(std::string_view skeleton_key);
// One answer of the running dialogue; false for the answer to the "/debloq"
// prompt, which the address commands take (debloq_reply).
bool dialogue_step(ChatState& srv, User& user, std::string_view text);

// A configuration line that is a registration record (its key a nickname).
bool is_registration_line(std::string_view line);
// Removes the records unused for more than `days` days (none when 0).
void purge_registrations(ChatState& srv, int days);
// Unlimited mode: draws the names whose owners may use the lucky password.
void draw_lucky_names(ChatState& srv);

}  // namespace tarvo
