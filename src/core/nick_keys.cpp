/*
 * Derives comparison keys for nicknames. fold_table maps each byte to a lowercase unaccented
 * letter, 'ç' or itself for digits, '@' and '~', and maps every other byte to 0, meaning it is not
 * a nickname character. fold_text builds an accent- and case-free key from it. skeleton goes
 * further toward a sound-alike key: it folds, joins an ending cluster, rewrites consonant
 * spellings in main_pass, and then trims final sibilants, the last vowel and silent nasals.
 * nick_length_valid and nick_allowed_word check a typed nickname; nick_allowed_word compares
 * against the list given to reserve_nick_words.
 */
#include "core/nick_keys.h"

#include <cstring>

#include "core/text.h"

namespace tarvo {

namespace {

constexpr std::size_t kSkeletonInput = 14;
constexpr std::size_t kAllowedWordFold = 19;

// Built once, on first use by fold_table. Entries left at 0 mark bytes that are not nickname
// characters, including space and punctuation.
std::array<unsigned char, 256> build_fold_table() {
    std::array<unsigned char, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c);
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<unsigned char>(c + 32);
    auto map = [&](const char* chars, char to) {
        for (const char* p = chars; *p; ++p) t[static_cast<unsigned char>(*p)] = static_cast<unsigned char>(to);
    };
    map("ãáàâÂÃÁÀ", 'a');
    map("êéèÊÉÈ", 'e');
    map("îíìÎÍÌ", 'i');
    map("ôõóòÔÓÒ", 'o');
    // 'Û' has no entry: it is not a nickname character.
    map("ûúùÚÙ", 'u');
    map("çÇ", '\xE7');
    for (const char* p = "0123456789@~"; *p; ++p) t[static_cast<unsigned char>(*p)] = static_cast<unsigned char>(*p);
    return t;
}

unsigned char fold_of(char c) { return fold_table()[static_cast<unsigned char>(c)]; }

// 'ã' and 'Ã': an 'o' after them folds to 'm' ("ão" sounds like "am").
bool is_a_tilde(char c) { return c == '\xE3' || c == '\xC3'; }

bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }
bool is_e_or_i(char c) { return c == 'e' || c == 'i'; }

bool in_set(char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

// A final cluster of c/h/k/s/x that sounds like "x" becomes one 'x'.
void fold_ending_cluster(std::string& s) {
    // Trailing 'h's are skipped. A final 's' run must reach 'x', 'k' or 'c', and then the whole
    // c/h/k/s/x run is replaced by one 'x'. For example, "kiks" becomes "kix" and "ricks" becomes
    // "rix", while "flash" stays as it is because 'a' comes before its 's'.
    std::ptrdiff_t p = static_cast<std::ptrdiff_t>(s.size()) - 1;
    while (p >= 0 && s[p] == 'h') --p;
    if (p < 0 || (s[p] != 'x' && s[p] != 's')) return;
    if (s[p] == 's')
        while (p >= 0 && (s[p] == 's' || s[p] == 'h')) --p;
    if (p < 0 || !in_set(s[p], "xkc")) return;
    std::ptrdiff_t q = p;
    while (q > 0 && in_set(s[q - 1], "chksx")) --q;
    s.resize(static_cast<std::size_t>(q));
    s.push_back('x');
}

// The left-to-right pass over consonant spellings.
std::string main_pass(const std::string& in) {
    // Uppercase output letters are sound markers distinct from the lowercase input: 'C' for ch or
    // an initial x, 'L' for lh, 'N' for nh, and 'R' for a single r between vowels. A lone 'h' is
    // dropped.
    auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
    std::string out;
    auto prev = [&]() -> char { return out.empty() ? '\0' : out.back(); };
    auto prev2 = [&]() -> char { return out.size() < 2 ? '\0' : out[out.size() - 2]; };
    std::size_t i = 0;
    while (i < in.size()) {
        char c = in[i];
        std::size_t next = i + 1;
        char d = at(next);
        auto advance = [&] { i = next; };
        if (c == 'h') {
            advance();
            continue;
        }
        if (d == 'h') {
            if (c == 'c') c = 'C';
            else if (c == 'l') c = 'L';
            else if (c == 'n') c = 'N';
            while (at(next) == 'h') ++next;
            d = at(next);
        }
        if (c == 'x' && (out.empty() || prev() == 'n')) c = 'C';
        // An 's' or 'x' before "ce"/"ci" is silent. For example, "nascer" becomes "naser", because
        // its 'c' is later turned into 's'.
        if ((c == 's' || c == 'x') && d == 'c' && is_e_or_i(at(next + 1))) {
            advance();
            continue;
        }
        if (c == 'x' && d != '\0' && !is_vowel(d)) c = 's';
        if (c == 'l' && !is_vowel(d)) c = 'u';
        if (c == 'c' && !is_e_or_i(d)) {
            c = 'k';
        } else if (c == 'q') {
            c = 'k';
            if (d == 'u' && is_e_or_i(at(next + 1))) d = at(++next);
        } else if (c == 'g' && is_e_or_i(d)) {
            c = 'j';
        } else if (c == 'g' && d == 'u' && is_e_or_i(at(next + 1))) {
            d = at(++next);
        }
        if (c == 'm' && (d == '\xE7' || (d >= 'b' && d <= 'z' && !is_vowel(d)))) c = 'n';  // '\xE7' is ç
        if (c == 'n') {
            if (d == 'm' || d == 'n') {
                advance();
                continue;
            }
            if (d == 'p' || d == 'b' || d == '\0' || d == ' ') c = 'm';
        }
        // Repeated consonants collapse to one. A repeated 'r' or 's' is never pushed twice,
        // because of the final check below. For example, "carro" gives "karo", while "caro" gives
        // "kaRo" and "casa" gives "kaza", so single and double spellings stay apart.
        if (c == prev()) {
            const bool consonant = c >= 'a' && c <= 'z' && !is_vowel(c) && c != 'r' && c != 's';
            if (consonant || ((c == 'r' || c == 's') && !is_vowel(prev2()))) {
                advance();
                continue;
            }
        }
        if ((c == 'r' || c == 's') && is_vowel(prev()) && is_vowel(d)) c = (c == 'r') ? 'R' : 'z';
        if (c == 'c' || c == '\xE7') c = 's';  // '\xE7' is ç
        if (!((c == 'r' || c == 's') && c == prev())) out.push_back(c);
        advance();
    }
    return out;
}

}  // namespace

const std::array<unsigned char, 256>& fold_table() {
    static const std::array<unsigned char, 256> table = build_fold_table();
    return table;
}

std::string fold_text(std::string_view text, std::size_t max) {
    std::string out;
    char before = '\0';
    for (char byte : text) {
        if (max == 0) break;
        const unsigned char b = static_cast<unsigned char>(byte);
        unsigned char c = fold_of(byte);
        if (is_a_tilde(before) && c == 'o') c = 'm';
        // The fold stops at a space or control byte, or at a high byte without a fold. ASCII bytes
        // without a fold, such as '-', are kept as they are. For example, "João" folds to "joam",
        // because the 'o' after 'ã' becomes 'm'.
        if (b < 33 || (b >= 128 && c == 0)) break;
        out.push_back(static_cast<char>(c != 0 ? c : b));
        before = byte;
        --max;
    }
    return out;
}

// Only the first 12 folded bytes are compared, the longest a nickname may be.
bool same_fold(std::string_view a, std::string_view b) { return fold_text(a, 12) == fold_text(b, 12); }

std::string skeleton(std::string_view text) {
    // Fold, with y and w read as vowels.
    std::string s;
    bool vowel = false;
    char before = '\0';
    for (std::size_t i = 0; i < text.size() && i < kSkeletonInput; ++i) {
        char c = static_cast<char>(fold_of(text[i]));
        // Unlike fold_text, this stops at the first byte without a fold, including punctuation.
        if (c == 0) break;
        if (c == 'y') c = 'i';
        else if (c == 'w') c = 'u';
        else if (c == 'o' && is_a_tilde(before)) c = 'm';
        vowel = vowel || is_vowel(c);
        s.push_back(c);
        before = text[i];
    }
    // Text with no vowel (y and w count as vowels here) or shorter than two letters is returned
    // only folded.
    if (!vowel || s.size() < 2) return s;

    fold_ending_cluster(s);
    s = main_pass(s);

    // A final run of 's'/'z' is one 's' (the first character stays).
    std::size_t run = s.size();
    while (run > 1 && (s[run - 1] == 's' || s[run - 1] == 'z')) --run;
    if (run < s.size()) {
        s.resize(run);
        s.push_back('s');
    }

    // The sound of the last letter.
    if (s.size() >= 2) {
        // For example, "carro" (main pass "karo") ends as "karu", while "caro" ends as "kaRu".
        const std::size_t n = s.size();
        if (s[n - 1] == 'r' && s[n - 2] == 'r') s.pop_back();
        else if (s[n - 1] == 'o') s[n - 1] = 'u';
        else if (s[n - 1] == 'e') s[n - 1] = 'i';
        else if (s[n - 1] == 'm' && s[n - 2] == 'a') s.pop_back();
    }

    // A nasal after 'a'/'o' that no vowel follows is silent.
    std::string out;
    // For example, "kanto" loses its 'n' and becomes "katu", but "kana" keeps its 'n'.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if ((c == 'm' || c == 'n') && i > 0 && (s[i - 1] == 'a' || s[i - 1] == 'o') &&
            !(i + 1 < s.size() && is_vowel(s[i + 1])))
            continue;
        out.push_back(c);
    }
    return out;
}

bool same_skeleton(std::string_view a, std::string_view b) { return skeleton(a) == skeleton(b); }

// Returns the length of the first word when every byte folds, no digit follows the first
// character, and there are at most 12 characters; otherwise it returns 0. For example, "2ana"
// gives 4, "ana2" gives 0, and an empty text gives 0.
int nick_length_valid(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] != ' ' && text[n] != '\0') {
        if (fold_of(text[n]) == 0) return 0;
        if (n > 0 && is_digit(text[n])) return 0;
        if (++n > 12) return 0;
    }
    return static_cast<int>(n);
}

namespace {

std::vector<std::string>& reserved_words() {
    static std::vector<std::string> words;
    return words;
}

}  // namespace

// The list replaces any earlier one. nick_allowed_word compares it with folded text, so only words
// given in folded form can match.
void reserve_nick_words(std::vector<std::string> words) { reserved_words() = std::move(words); }

bool nick_allowed_word(std::string_view text) {
    const std::string folded = fold_text(text, kAllowedWordFold);
    // An 'h' is refused unless it follows c, l, n or a vowel (y and w included), the letters with
    // which main_pass reads it.
    for (std::size_t i = 1; i < folded.size(); ++i)
        if (folded[i] == 'h' && !in_set(folded[i - 1], "clnaeiouyw")) return false;
    for (const std::string& word : reserved_words())
        if (folded == word) return false;
    return true;
}

bool is_vowel_fold(char c) { return is_vowel(c); }

}  // namespace tarvo
