// The password word of a registration record: argon2id strings for every
// record written now, and the older forms (the 25-character digest, a plain
// password written by hand) still accepted until their owner's next login
// replaces them. Pure functions; the worker thread runs the slow ones.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo {

// What is read of a typed password: a new (hashed) one may be a passphrase
// of up to 64 characters, blanks included; the older digest form only ever
// held 12 characters without a blank, so no more is compared against it.
inline constexpr std::size_t kPassphraseMax = 64;
inline constexpr std::size_t kOldPasswordMax = 12;

// A password as typed after the nickname or on its own line: the blanks
// around it dropped, runs of blanks inside kept as they are, cut at
// kPassphraseMax.
std::string typed_password(std::string_view text);
// The folded form own registrations keep (case and accents folded, as a
// nickname is), blanks kept: what the login also tries.
std::string fold_password(std::string_view text);

// Argon2id work factors: passes over the memory and the memory in bytes.
struct HashCost {
    unsigned long long passes;
    std::size_t memory;
};
// About 60 ms of one core per hash on the reference machine (2 cores).
inline constexpr HashCost kPasswordCost{2, std::size_t{19} << 20};
// The library's minimum: for tests, which hash hundreds of times.
inline constexpr HashCost kCheapCost{1, 8192};

// The record's new form: the library's self-describing "$argon2id$..." text
// (no blank in it). Empty when the library could not hash (out of memory).
// SHA-1 of the password written as 25 printable characters: the old form,
// still accepted from existing records, never written any more.
std::string password_digest(std::string_view password);
std::string password_hash_new(std::string_view password, const HashCost& cost);
bool is_modern_password(std::string_view stored);

struct PasswordVerdictDetail {
    bool accepted = false;
    // Accepted through a form older than the current one (or a modern one
    // of other work factors): `matched` is the text to hash in its place.
    bool needs_upgrade = false;
    std::string matched;
};
// The login's rule on one stored word: for a modern word the typed text
// (up to kPassphraseMax) or its folded form; for the older forms the first
// 12 characters as they are, their digest, or their folded form's digest.
PasswordVerdictDetail password_check(std::string_view stored, std::string_view typed, const HashCost& cost);

// Overwrites a password held in memory, then empties it.
void wipe_secret(std::string& text);

}  // namespace tarvo
