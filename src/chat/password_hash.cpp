#include "chat/password_hash.h"

#include <openssl/sha.h>
#include <sodium.h>

#include <cstdint>

#include "core/nick_keys.h"

namespace tarvo {

namespace {

constexpr std::string_view kModernPrefix = "$argon2id$";

// libsodium must be initialised once before use; it is safe to call from
// both threads and again later.
bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

bool modern_matches(std::string_view stored, std::string_view typed) {
    // The library wants a terminated string no longer than its buffer.
    if (stored.size() >= crypto_pwhash_STRBYTES) return false;
    char buf[crypto_pwhash_STRBYTES] = {};
    stored.copy(buf, stored.size());
    return crypto_pwhash_str_verify(buf, typed.data(), typed.size()) == 0;
}

bool modern_is_current(std::string_view stored, const HashCost& cost) {
    if (stored.size() >= crypto_pwhash_STRBYTES) return false;
    char buf[crypto_pwhash_STRBYTES] = {};
    stored.copy(buf, stored.size());
    return crypto_pwhash_str_needs_rehash(buf, cost.passes, cost.memory) == 0;
}

}  // namespace

std::string password_hash_new(std::string_view password, const HashCost& cost) {
    if (!sodium_ready()) return {};
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.passes, cost.memory,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return std::string(out);
}

bool is_modern_password(std::string_view stored) { return stored.starts_with(kModernPrefix); }

std::string typed_password(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    text = text.substr(0, std::min(text.size(), kPassphraseMax));
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

std::string fold_password(std::string_view text) {
    // Word by word, as a nickname folds; the blanks between stay.
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < kPassphraseMax) {
        if (text[i] == ' ') {
            out.push_back(' ');
            ++i;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', i), text.size());
        out += fold_text(text.substr(i, end - i), kPassphraseMax - out.size());
        i = end;
    }
    return out;
}

PasswordVerdictDetail password_check(std::string_view stored, std::string_view typed, const HashCost& cost) {
    PasswordVerdictDetail v;
    // A record without a password (a hand-written line cut short) must not
    // hand its name and rank to whoever types the name alone.
    if (stored.empty() || !sodium_ready()) return v;
    // Own registrations keep the folded password, so the folded form of
    // what is typed is tried as well.
    const bool modern = is_modern_password(stored);
    typed = typed.substr(0, std::min(typed.size(), modern ? kPassphraseMax : kOldPasswordMax));
    std::string folded = modern ? fold_password(typed) : fold_text(typed, kOldPasswordMax);
    if (modern) {
        if (modern_matches(stored, typed)) v.matched = std::string(typed);
        else if (folded != typed && modern_matches(stored, folded)) v.matched = folded;
        else {
            wipe_secret(folded);
            return v;
        }
        v.accepted = true;
        v.needs_upgrade = !modern_is_current(stored, cost);
    } else if (typed == stored || password_digest(typed) == stored) {
        v.accepted = v.needs_upgrade = true;
        v.matched = std::string(typed);
    } else if (password_digest(folded) == stored) {
        v.accepted = v.needs_upgrade = true;
        v.matched = folded;
    }
    wipe_secret(folded);
    return v;
}

void wipe_secret(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
    text.clear();
}

namespace {

// The old digest's alphabet: 5 characters per 32-bit word, from '!' on.
constexpr int kDigestWordChars = 5;
constexpr unsigned kDigestBase = 90;
constexpr char kDigestFirst = 33;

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

}  // namespace tarvo
