// Registered nicknames: the record under the nickname's skeleton, the
// password digest, and the multi-line registration dialogues.
#include "chat/registration.h"

#include <openssl/sha.h>

#include "chat/delivery.h"
#include "chat/nick_refusals.h"
#include "core/nick_keys.h"
#include "chat/user_list.h"
#include "chat/password_checks.h"
#include "chat/password_hash.h"
#include "core/activity.h"
#include "core/config.h"
#include "core/limits.h"
#include "core/settings.h"
#include "core/text.h"
#include "net/charset.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {


// A password shorter than this is refused as too_short, which is why kTooShort's text says 6.
constexpr std::size_t kPasswordMin = 6;
// Typed e-mail addresses are cut to this length both before comparing and before storing.
constexpr std::size_t kMailMax = 50;

// Dialogue steps (dlg_step).
constexpr std::uint8_t kStepNewNick = 1;
// Steps 1 to 4 register a new nickname from the menu.
constexpr std::uint8_t kStepNewPassword = 2;
constexpr std::uint8_t kStepNewRepeat = 3;
constexpr std::uint8_t kStepPermanence = 4;
// Steps 5 to 8 give an existing record a new password once its stored e-mail is matched.
constexpr std::uint8_t kStepChangeNick = 5;
constexpr std::uint8_t kStepChangeMail = 6;
constexpr std::uint8_t kStepChangePassword = 7;
constexpr std::uint8_t kStepChangeRepeat = 8;
// Steps 9 to 11 register the user's own nickname, then ask for an optional e-mail.
constexpr std::uint8_t kStepOwnPassword = 9;
constexpr std::uint8_t kStepOwnRepeat = 10;
constexpr std::uint8_t kStepOwnMail = 11;
// Step 12 belongs to the address commands, and dialogue_step leaves it to them.
constexpr std::uint8_t kStepDebloq = 12;
// The menu step that room9_line sets when it opens the maintenance menu. A step of 0 means no
// dialogue at all.
constexpr std::uint8_t kStepMenu = 255;

constexpr const char* kAskNewNick = "*.Digite o apelido a cadastrar ou / para desistir";
constexpr const char* kAskChangeNick = "*.Digite o apelido a alterar a senha ou / para desistir";
constexpr const char* kNickExists = "> Apelido já existe; escolha outro";
constexpr const char* kAskPassword = "*.Digite uma senha para o apelido ou / para desistir";
constexpr const char* kBadStart = "> A senha não pode começar com + ou ?";
constexpr const char* kBadStartOwn = "> A senha não pode começar com + ou ?, escolha outra";
constexpr const char* kTooShort = "> A senha deve ter pelo menos 6 caracteres, digite outra";
constexpr const char* kOnlyDigits = "> A senha não pode ter somente números, digite outra";
constexpr const char* kOnlyLetters = "> A senha não pode ter somente letras, digite outra";
constexpr const char* kAskRepeat = "*.Repita a senha digitada";
constexpr const char* kDifferent = "> As senhas são diferentes, escolha outra";
constexpr const char* kAskPermanence =
    "*.Digite + para registrar apelido como permanente, ou / para registro normal";
constexpr const char* kAlreadyPermanent =
    "> Cancelado; tarvo já está configurado para permitir nomes cadastrados permanentemente";
constexpr const char* kSomeoneRegistered = "> Cancelado porque alguém registrou o nome";
constexpr const char* kRegisteredPermanent = "*.Apelido registrado como permanente";
constexpr const char* kRegisteredDated = "*.Apelido registrado sem permanência";
constexpr const char* kNoSuchUser = "> Usuário não existe, escolha outro";
constexpr const char* kAskMail = "*.Digite o e-mail fornecido pelo usuário, ou / para cancelar";
constexpr const char* kMailWrong = "> E-mail inválido; tente novamente ou / para cancelar";
constexpr const char* kMailMatches = "*.E-mail confere; digite uma nova senha para o usuário";
constexpr const char* kDeregistered = "> Cancelado porque nome foi descadastrado antes da alteração";
constexpr const char* kPasswordChanged = "*.Senha alterada";
constexpr const char* kOwnRegistered =
    "*.Apelido registrado; digite um endereço de e-mail válido, para\n"
    "recuperação de sua senha caso a perca (opcional) ou / para terminar\n";
constexpr const char* kMailDiscarded =
    "*.E-mail foi descartado; lembre-se que devido a isto pode não ser\n"
    "possível recuperar seu apelido, em caso de perda da senha";
constexpr const char* kMailRegistered = "*.E-mail foi registrado";
constexpr const char* kMailNoAt = "> Endereço de e-mail inválido; tente novamente ou / para terminar";

// Clears every scratch field, so no digest, nickname or address outlives the dialogue, and step 0
// marks the user as out of any dialogue.
void end_dialogue(User& user) {
    user.dlg_nick.clear();
    user.dlg_pass.clear();
    user.dlg_mail.clear();
    user.dlg_step = 0;
}

// The level character followed by the administered rooms that are not
// public: a public room's administration is not kept across logins.
std::string level_rooms_word(const ChatState& srv, char level, const RoomSet& rooms) {
    // Gives, for example, level '3' with rooms 1 and 4 administered, room 4 public, as "3"
    // followed by room_char(1) only.
    std::string word(1, level);
    for (int r = 0; r < kRooms; ++r)
        if (rooms.has(r) && !(srv.settings.room_props[static_cast<std::size_t>(r)] & kRoomPublic))
            word.push_back(static_cast<char>(room_char(r)));
    return word;
}

}  // namespace

// A null return means acceptance, so callers test the pointer. bad_start is passed in because the
// menu and the own-registration dialogue word that refusal differently. The return after the
// switch covers a value outside the listed verdicts.
const char* password_refusal(PasswordVerdict v, const char* bad_start) {
    switch (v) {
        case PasswordVerdict::acceptable: return nullptr;
        case PasswordVerdict::bad_start: return bad_start;
        case PasswordVerdict::too_short: return kTooShort;
        case PasswordVerdict::only_digits: return kOnlyDigits;
        case PasswordVerdict::only_letters: return kOnlyLetters;
    }
    return kTooShort;
}

// nick_length_valid gives 0 for invalid characters. A length of 1 is refused along with words
// nick_allowed_word rejects, and an empty result means accepted.
std::string_view registration_nick_refusal(std::string_view text) {
    const int length = nick_length_valid(text);
    if (length == 0) return kNickInvalidChars;
    if (length == 1 || !nick_allowed_word(text)) return kNickInvalidChoose;
    return {};
}

// Keys the record by the nickname's skeleton, with words nick, level, password word and date, in
// the order registration_find reads them back. Returns config_set's result.
bool registration_create(ChatState& srv, std::string_view nick, char level, std::string_view password_word,
                         bool permanent) {
    // A permanent record has an empty date: the value ends in a blank.
    const std::string value = std::string(nick) + " " + level + " " + std::string(password_word) + " " +
                              (permanent ? std::string() : today_text(srv.now()));
    return config_set(srv, skeleton(nick), value);
}

namespace {

// The scratch field keeps the digest of the candidate, never the password
// itself; the repeat is compared digest to digest.
std::string candidate_digest(std::string_view typed) { return password_digest(typed_password(typed)); }

// The nickname checks shared by a new registration and a change of
// nickname; on success dlg_nick holds
// the folded nickname.
bool take_dialogue_nick(ChatState& srv, User& user, std::string_view text) {
    // On refusal dlg_nick and the step are left as they were, so the next line is simply another
    // attempt.
    if (const std::string_view refusal = registration_nick_refusal(text); !refusal.empty()) {
        deliver(srv, user, refusal);
        return false;
    }
    // dlg_nick is the folded form, and the record key is then the skeleton of this folded text.
    user.dlg_nick = fold_text(text, kNickMax);
    return true;
}

// An empty key is never looked up and counts as no record.
bool record_exists(ChatState& srv, std::string_view skeleton_key) {
    return !skeleton_key.empty() && config_get(srv, skeleton_key).has_value();
}

// Builds a fresh record: the dialogue's nickname, level "-" with no rooms, the password word and
// today's date.
std::string dated_value(ChatState& srv, const User& user, const std::string& word) {
    return user.dlg_nick + " - " + word + " " + today_text(srv.now());
}

// A new password could not be hashed (the worker ran out of memory).
void hash_failed(ChatState& srv, User& user) {
    // Ends the dialogue at whatever step was waiting for the hash.
    end_dialogue(user);
    deliver(srv, user, "*.Cancelado");
}

void menu_step(ChatState& srv, User& user, std::string_view text) {
    // Only a leading '1' starts a new registration; any other text, empty included, starts the
    // change of password.
    if (!text.empty() && text[0] == '1') {
        user.dlg_step = kStepNewNick;
        deliver(srv, user, kAskNewNick);
    } else {
        user.dlg_step = kStepChangeNick;
        deliver(srv, user, kAskChangeNick);
    }
}

void new_nick_step(ChatState& srv, User& user, std::string_view text) {
    if (!take_dialogue_nick(srv, user, text)) return;
    // An early check only; permanence_step checks again before writing.
    if (record_exists(srv, skeleton(user.dlg_nick))) {
        deliver(srv, user, kNickExists);
        return;
    }
    user.dlg_step = kStepNewPassword;
    deliver(srv, user, kAskPassword);
}

// A candidate password of the maintenance menu: only its digest is kept,
// waiting in dlg_pass for the repeat.
void password_step(ChatState& srv, User& user, std::string_view text, std::uint8_t repeat_step) {
    // A refused candidate leaves the step unchanged, so the next line is a new candidate rather
    // than a repeat.
    const std::string password = typed_password(text);
    if (const char* refusal = password_refusal(password_acceptable(password), kBadStart)) {
        user.dlg_pass.clear();
        deliver(srv, user, refusal);
        return;
    }
    // The digest only serves to compare the repeat; the stored word is made after the repeat
    // matches.
    user.dlg_pass = password_digest(password);
    user.dlg_step = repeat_step;
    deliver(srv, user, kAskRepeat);
}

void new_password_step(ChatState& srv, User& user, std::string_view text) {
    password_step(srv, user, text, kStepNewRepeat);
}

void new_repeat_step(ChatState& srv, User& user, std::string_view text) {
    // A differing repeat sends the user back to choose a password again.
    if (candidate_digest(text) != user.dlg_pass) {
        user.dlg_step = kStepNewPassword;
        deliver(srv, user, kDifferent);
        return;
    }
    // The step stays at kStepNewRepeat while the hash is computed, and dialogue_hash_answer uses
    // it to route the word to new_hashed.
    begin_password_hash(srv, user, PasswordPurpose::new_record, typed_password(text));
}

// The new registration's password word is ready: it waits in dlg_pass.
void new_hashed(ChatState& srv, User& user, const std::string& word) {
    // dlg_pass now holds the password word for the record, replacing the candidate's digest.
    user.dlg_pass = word;
    user.dlg_step = kStepPermanence;
    deliver(srv, user, kAskPermanence);
}

void permanence_step(ChatState& srv, User& user, std::string_view text) {
    // Only a leading '+' asks for permanence. When registration_days is false the request is
    // cancelled with kAlreadyPermanent.
    const bool permanent = !text.empty() && text[0] == '+';
    if (permanent && !registration_days(srv)) {
        end_dialogue(user);
        deliver(srv, user, kAlreadyPermanent);
        return;
    }
    // Rechecked because the hash and the prompt leave time for someone else to register the same
    // skeleton.
    if (record_exists(srv, skeleton(user.dlg_nick))) {
        end_dialogue(user);
        deliver(srv, user, kSomeoneRegistered);
        return;
    }
    // A menu registration always gets level '-' and no administered rooms.
    registration_create(srv, user.dlg_nick, '-', user.dlg_pass, permanent);
    activity(srv, "registration of %s created by %s", user.dlg_nick, activity_who(user));
    end_dialogue(user);
    deliver(srv, user, permanent ? kRegisteredPermanent : kRegisteredDated);
}

void change_nick_step(ChatState& srv, User& user, std::string_view text) {
    if (!take_dialogue_nick(srv, user, text)) return;
    if (!record_exists(srv, skeleton(user.dlg_nick))) {
        user.dlg_nick.clear();
        deliver(srv, user, kNoSuchUser);
        return;
    }
    user.dlg_step = kStepChangeMail;
    deliver(srv, user, kAskMail);
}

void change_mail_step(ChatState& srv, User& user, std::string_view text) {
    // Compared exactly as typed, after the cut, against the stored address; no folding is done.
    user.dlg_mail = cut(text, kMailMax);
    // A record with no "*regmail" entry can never pass this step.
    const auto stored = config_get(srv, regmail_key(skeleton(user.dlg_nick)));
    if (!stored || *stored != user.dlg_mail) {
        user.dlg_mail.clear();
        deliver(srv, user, kMailWrong);
        return;
    }
    user.dlg_step = kStepChangePassword;
    deliver(srv, user, kMailMatches);
}

void change_password_step(ChatState& srv, User& user, std::string_view text) {
    password_step(srv, user, text, kStepChangeRepeat);
}

void change_repeat_step(ChatState& srv, User& user, std::string_view text) {
    // A differing repeat clears the digest and sends the user back to the password step.
    if (candidate_digest(text) != user.dlg_pass) {
        user.dlg_pass.clear();
        user.dlg_step = kStepChangePassword;
        deliver(srv, user, kDifferent);
        return;
    }
    begin_password_hash(srv, user, PasswordPurpose::changed_record, typed_password(text));
}

void change_hashed(ChatState& srv, User& user, const std::string& word) {
    // Date, level '-' and no rooms come from dated_value, so a rewritten record is never
    // permanent.
    const std::string value = dated_value(srv, user, word);
    const std::string key = skeleton(user.dlg_nick);
    // Rechecked because the record may have been removed while the hash was computed.
    if (!record_exists(srv, key)) {
        end_dialogue(user);
        deliver(srv, user, kDeregistered);
        return;
    }
    // Written anew: the old level, rooms and permanence do not survive.
    config_delete(srv, key);
    config_set(srv, key, value);
    activity(srv, "registration of %s rewritten (new password) by %s", user.dlg_nick, activity_who(user));
    end_dialogue(user);
    deliver(srv, user, kPasswordChanged);
}

void own_password_step(ChatState& srv, User& user, std::string_view text) {
    // A leading '+' or '?' is refused before folding. Refusals here clear the nickname and digest
    // but keep the step, so the next line is taken as a new password.
    if (!text.empty() && (text[0] == '+' || text[0] == '?')) {
        user.dlg_nick.clear();
        user.dlg_pass.clear();
        deliver(srv, user, kBadStartOwn);
        return;
    }
    // Stored folded (lower case, no accents, blanks kept); the repeat and
    // the login fold what is typed the same way.
    const std::string folded = fold_password(typed_password(text));
    if (const char* refusal = password_refusal(password_acceptable(folded), kBadStartOwn)) {
        user.dlg_nick.clear();
        user.dlg_pass.clear();
        deliver(srv, user, refusal);
        return;
    }
    // The digest is of the folded text, matching how own_repeat_step folds the repeat.
    user.dlg_pass = password_digest(folded);
    user.dlg_step = kStepOwnRepeat;
    deliver(srv, user, kAskRepeat);
}

void own_repeat_step(ChatState& srv, User& user, std::string_view text) {
    // The repeat is folded the same way, so a repeat differing only in case or accents still
    // matches.
    if (password_digest(fold_password(typed_password(text))) != user.dlg_pass) {
        user.dlg_nick.clear();
        user.dlg_pass.clear();
        user.dlg_step = kStepOwnPassword;
        deliver(srv, user, kDifferent);
        return;
    }
    // The folded text is what gets hashed, so the stored word is always of the folded form.
    begin_password_hash(srv, user, PasswordPurpose::own_record, fold_password(typed_password(text)));
}

void own_hashed(ChatState& srv, User& user, const std::string& word) {
    // A record written meanwhile by an operator (or by hand) belongs to
    // someone else; only the holder who entered with it may replace it.
    if (!user.registered && record_exists(srv, user.nick_skeleton)) {
        end_dialogue(user);
        deliver(srv, user, kSomeoneRegistered);
        return;
    }
    // Below registered level the level digit is stored, for example op_level 2 gives '2'; at or
    // above it, '-' is stored.
    const char level = user.op_level < kLevelRegistered ? static_cast<char>('0' + user.op_level) : '-';
    // Record words are the nickname as shown, the level-and-rooms word, the password word and
    // today's date.
    const std::string value = user.nick + " " + level_rooms_word(srv, level, user.rooms_admin) + " " +
                              word + " " + today_text(srv.now());
    config_set(srv, user.nick_skeleton, value);
    activity(srv, "registration of %s created by %s", user.nick, activity_who(user));
    // Marking the user registered lets a later own_hashed replace this record instead of refusing
    // it.
    user.registered = 1;
    user.dlg_pass.clear();
    user.dlg_step = kStepOwnMail;
    send_lines(srv, user, kOwnRegistered);
}

void own_mail_step(ChatState& srv, User& user, std::string_view text) {
    const std::string key = regmail_key(user.nick_skeleton);
    // dialogue_step lets '/' through at this step, so here it means "no address": any stored
    // address is removed and the dialogue ends.
    if (!text.empty() && text[0] == '/') {
        if (config_get(srv, key)) config_delete(srv, key);
        end_dialogue(user);
        send_lines(srv, user, kMailDiscarded);
        return;
    }
    user.dlg_mail = cut(text, kMailMax);
    // The address is stored in tarvo.conf and shown to operators.
    if (user.dlg_mail.find('@') == std::string::npos || !printable_latin1(user.dlg_mail)) {
        user.dlg_mail.clear();
        deliver(srv, user, kMailNoAt);
        return;
    }
    config_delete(srv, key);
    config_set(srv, key, user.dlg_mail);
    end_dialogue(user);
    deliver(srv, user, kMailRegistered);
}

}  // namespace


// Reads the value word by word. For example "Ana 3xy W D extra" gives nick "Ana", level '3', rooms
// "xy", password "W", last_used "D" and rest "extra". An empty level word leaves level and rooms
// at their defaults.
std::optional<RegistrationRecord> registration_find(ChatState& srv, std::string_view skeleton_key) {
    if (skeleton_key.empty()) return std::nullopt;
    const auto value = config_get(srv, skeleton_key);
    if (!value) return std::nullopt;
    RegistrationRecord rec;
    rec.key = std::string(skeleton_key);
    std::string_view v = *value;
    rec.nick = std::string(first_word(v));
    v = skip_word(v);
    const std::string_view level_rooms = first_word(v);
    if (!level_rooms.empty()) {
        rec.level = level_rooms[0];
        rec.rooms = std::string(level_rooms.substr(1));
    }
    v = skip_word(v);
    rec.password = std::string(first_word(v));
    v = skip_word(v);
    rec.last_used = std::string(first_word(v));
    rec.rest = std::string(skip_word(v));
    return rec;
}

void registration_touch(ChatState& srv, std::string_view skeleton_key, std::string_view nick,
                        std::string_view today, std::string_view password_word) {
    const auto old = config_get(srv, skeleton_key);
    if (!old) return;
    // The nickname is replaced by the form given, and the other words are kept.
    std::string value = std::string(nick) + " " + std::string(skip_word(*old));
    if (!password_word.empty()) {
        // word_at is the offset of the third word, the password. When it is the last word it is
        // replaced up to the end, and a blank is added so a date can follow.
        const std::size_t word_at = value.size() - skip_word(skip_word(value)).size();
        const std::size_t word_end = value.find(' ', word_at);
        value.replace(word_at, word_end == std::string::npos ? std::string::npos : word_end - word_at, password_word);
        if (word_end == std::string::npos) value.push_back(' ');
    }
    // date_at is the offset of the fourth word. When everything from there already equals today,
    // the record is written only if the nickname or password changed.
    const std::size_t date_at = value.size() - skip_word(skip_word(skip_word(value))).size();
    if (std::string_view(value).substr(date_at) == today) {
        if (value != *old) config_set(srv, skeleton_key, value);
        return;
    }
    // Otherwise everything from the fourth word on is replaced by today's date.
    value.erase(date_at);
    // A record without a date gets one blank before it, never two.
    if (!value.empty() && value.back() != ' ') value.push_back(' ');
    value += today;
    config_set(srv, skeleton_key, value);
}

// The matched text is wiped before returning, so only the verdict leaves this function.
bool password_matches(const RegistrationRecord& rec, std::string_view typed) {
    PasswordVerdictDetail v = password_check(rec.password, typed, kPasswordCost);
    wipe_secret(v.matched);
    return v.accepted;
}

// New password words are always made with kPasswordCost, the same cost password_matches checks
// with.
std::string record_password_word(std::string_view password) { return password_hash_new(password, kPasswordCost); }

std::optional<std::string> form_password(std::string_view typed) {
    std::string password = typed_password(typed);
    // An empty typed password gives nothing rather than an empty string.
    if (password.empty()) return std::nullopt;
    return password;
}

// Characters that room_index maps to a negative index are skipped, and repeated rooms are set
// once.
RoomSet rooms_from_text(std::string_view rooms) {
    RoomSet set;
    for (char c : rooms) {
        const int r = room_index(static_cast<unsigned char>(c));
        if (r >= 0) set.set(r);
    }
    return set;
}

// Checks run in order: start character, then length, then mix. For example "abc123" and "abc-de"
// are acceptable, the latter because '-' counts as other, while "abcdef" is only_letters and
// "123456" only_digits. Letters are ASCII only, so accented characters count as other.
PasswordVerdict password_acceptable(std::string_view password) {
    if (!password.empty() && (password[0] == '+' || password[0] == '?')) return PasswordVerdict::bad_start;
    if (password.size() < kPasswordMin) return PasswordVerdict::too_short;
    bool digit = false, letter = false, other = false;
    for (char c : password) {
        if (is_digit(c)) digit = true;
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) letter = true;
        else other = true;
    }
    if (other || (digit && letter)) return PasswordVerdict::acceptable;
    return digit ? PasswordVerdict::only_digits : PasswordVerdict::only_letters;
}

bool save_level_rooms(ChatState& srv, std::string_view key, int level, const RoomSet& rooms) {
    // Levels 0 to 6 are stored as their digit and anything else as '-'. Word 1 of the value is the
    // level-and-rooms word that registration_find reads.
    const char digit = level >= 0 && level <= 6 ? static_cast<char>('0' + level) : '-';
    return config_set_word(srv, key, 1, level_rooms_word(srv, digit, rooms));
}

// Every address entry sits under "*regmail" followed by the skeleton, beside the record itself.
std::string regmail_key(std::string_view skeleton_key) { return "*regmail" + std::string(skeleton_key); }

void dialogue_hash_answer(ChatState& srv, User& user, const std::string& word) {
    // An empty word is how a failed hash is reported.
    if (word.empty()) return hash_failed(srv, user);
    // Routes by the step the user still sits at. A user whose step moved on, for example by
    // cancelling, drops the answer.
    switch (user.dlg_step) {
        case kStepNewRepeat: new_hashed(srv, user, word); break;
        case kStepChangeRepeat: change_hashed(srv, user, word); break;
        case kStepOwnRepeat: own_hashed(srv, user, word); break;
        default: break;
    }
}

bool dialogue_step(ChatState& srv, User& user, std::string_view text) {
    const std::uint8_t step = user.dlg_step;
    // '/' cancels at any step except permanence and own mail, where it is an answer.
    if (!text.empty() && text[0] == '/' && step != kStepPermanence && step != kStepOwnMail) {
        // Cancelling stamps all three times, so the waits before the next registration command,
        // maintenance menu and address command start again.
        user.reg_cmd_at = user.regmaint_at = user.debloq_at = srv.now();
        end_dialogue(user);
        deliver(srv, user, "*.Cancelado");
        return true;
    }
    switch (step) {
        case kStepMenu: menu_step(srv, user, text); break;
        case kStepNewNick: new_nick_step(srv, user, text); break;
        case kStepNewPassword: new_password_step(srv, user, text); break;
        case kStepNewRepeat: new_repeat_step(srv, user, text); break;
        case kStepPermanence: permanence_step(srv, user, text); break;
        case kStepChangeNick: change_nick_step(srv, user, text); break;
        case kStepChangeMail: change_mail_step(srv, user, text); break;
        case kStepChangePassword: change_password_step(srv, user, text); break;
        case kStepChangeRepeat: change_repeat_step(srv, user, text); break;
        case kStepOwnPassword: own_password_step(srv, user, text); break;
        case kStepOwnRepeat: own_repeat_step(srv, user, text); break;
        case kStepOwnMail: own_mail_step(srv, user, text); break;
        // False tells the caller this line is not a dialogue answer here.
        case kStepDebloq: return false;  // the address commands' prompt
        default:
            // An unknown step cannot be answered: end it rather than trap the user.
            end_dialogue(user);
            break;
    }
    return true;
}

}  // namespace tarvo
