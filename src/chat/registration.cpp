// Registered nicknames: the record under the nickname's skeleton, the
// password digest, and the multi-line registration dialogues.
#include "chat/registration.h"

#include <openssl/sha.h>

#include "chat/delivery.h"
#include "core/config.h"
#include "core/server.h"
#include "core/text.h"

namespace tarvo {

namespace {

constexpr int kDigestWordChars = 5;
constexpr unsigned kDigestBase = 90;
constexpr char kDigestFirst = 33;

// The first blank-separated word and the text after the blanks behind it.
std::string_view first_word(std::string_view text) {
    const std::size_t end = text.find(' ');
    return text.substr(0, end == std::string_view::npos ? text.size() : end);
}

}  // namespace

std::string password_digest(std::string_view password) {
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), md);
    std::string out;
    out.reserve(25);
    for (int w = 0; w < 5; ++w) {
        std::uint32_t word = (std::uint32_t{md[4 * w]} << 24) | (std::uint32_t{md[4 * w + 1]} << 16) |
                             (std::uint32_t{md[4 * w + 2]} << 8) | std::uint32_t{md[4 * w + 3]};
        for (int i = 0; i < kDigestWordChars; ++i) {
            out.push_back(static_cast<char>(kDigestFirst + word % kDigestBase));
            word /= kDigestBase;
        }
    }
    return out;
}

std::optional<RegistrationRecord> registration_find(Server& srv, std::string_view skeleton_key) {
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

bool registration_write(Server& srv, const RegistrationRecord& rec) {
    std::string value = rec.nick + " " + rec.level + rec.rooms + " " + rec.password + " " + rec.last_used;
    if (!rec.rest.empty()) value += " " + rec.rest;
    return config_set(srv, rec.key, value);
}

void registration_touch(Server& srv, std::string_view skeleton_key, std::string_view nick,
                        std::string_view today) {
    const auto old = config_get(srv, skeleton_key);
    if (!old) return;
    std::string value = std::string(nick) + " " + std::string(skip_word(*old));
    const std::size_t date_at = value.size() - skip_word(skip_word(skip_word(value))).size();
    if (std::string_view(value).substr(date_at) == today) return;
    value.erase(date_at);
    // A record without a date gets one blank before it, never two.
    if (!value.empty() && value.back() != ' ') value.push_back(' ');
    value += today;
    config_set(srv, skeleton_key, value);
}

bool password_matches(const RegistrationRecord& rec, std::string_view typed) {
    return typed == rec.password || password_digest(typed) == rec.password;
}

RoomSet rooms_from_text(std::string_view rooms) {
    RoomSet set;
    for (char c : rooms) {
        const int r = room_index(static_cast<unsigned char>(c));
        if (r >= 0) set.set(r);
    }
    return set;
}

void dialogue_step(Server& srv, User& user, std::string_view text) {
    // The registration dialogues are not built yet: any answer ends them.
    user.reg_cmd_at = user.regmaint_at = user.debloq_at = srv.now();
    user.dlg_nick.clear();
    user.dlg_pass.clear();
    user.dlg_mail.clear();
    user.dlg_step = 0;
    deliver(srv, user, "*.Cancelado");
}

}  // namespace tarvo
