// Registered nicknames: records keyed by the nickname's skeleton.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "chat/user.h"
#include "core/room.h"

namespace tarvo {

// A registration line: key (skeleton), nickname as shown, level digit,
// rooms, password (digest or plain), last-use date, further words kept.
struct RegistrationRecord {
    std::string key;
    std::string nick;
    char level = '-';
    std::string rooms;
    std::string password;
    std::string last_used;
    std::string rest;  // words after the date, kept as they are
};

std::optional<RegistrationRecord> registration_find(Server& srv, std::string_view skeleton_key);
bool registration_write(Server& srv, const RegistrationRecord& rec);
// Last-use update at login: the nickname as now typed becomes the first word
// and `today` the date, unless the date is already today.
void registration_touch(Server& srv, std::string_view skeleton_key, std::string_view nick,
                        std::string_view today);
// SHA-1 of the password written as 25 printable characters.
std::string password_digest(std::string_view password);
bool password_matches(const RegistrationRecord& rec, std::string_view typed);
// A password typed apart from the nickname (a form field), checked as the
// login checks the word after the nickname: leading blanks skipped, a blank
// inside refused, 12 characters. False when no record exists for the key.
bool registered_password_accepted(Server& srv, std::string_view skeleton_key, std::string_view typed);
RoomSet rooms_from_text(std::string_view rooms);

// The password rules, in the order they are checked.
enum class PasswordVerdict { acceptable, bad_start, too_short, only_digits, only_letters };
PasswordVerdict password_acceptable(std::string_view password);
// Rewrites the level-and-rooms word of the record under `key`: the digit of
// `level` when it is 6 or less, else '-', then the non-public rooms of `rooms`.
bool save_level_rooms(Server& srv, std::string_view key, int level, const RoomSet& rooms);
// Key of the recovery e-mail of the registration under `skeleton_key`.
std::string regmail_key(std::string_view skeleton_key);
// One answer of the running dialogue.
void dialogue_step(Server& srv, User& user, std::string_view text);

// A configuration line that is a registration record (its key a nickname).
bool is_registration_line(std::string_view line);
// Removes the records unused for more than `days` days (none when 0).
void purge_registrations(Server& srv, int days);
// Unlimited mode: draws the names whose owners may use the lucky password.
void draw_lucky_names(Server& srv);

}  // namespace tarvo
