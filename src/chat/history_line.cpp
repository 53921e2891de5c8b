/*
 * Splits a text into search words and matches them. history_search_words folds each one-byte
 * character through search_fold and groups runs of letters and digits into words. history_matches
 * accepts a text when each wanted word begins some word of that text.
 */
#include "chat/history_line.h"

#include <algorithm>

#include "net/unicode.h"

namespace tarvo {

namespace {

// Case and Portuguese (Latin-1) accents folded; anything not a letter or a
// digit separates words.
char search_fold(unsigned char c) {
    static constexpr std::string_view kFrom =
        "ÀÁÂÃÄÅàáâãäåÇçÈÉÊËèéêëÌÍÎÏìíîïÑñÒÓÔÕÖòóôõöÙÚÛÜùúûüÝýÿ";
    static constexpr std::string_view kTo = "aaaaaaaaaaaacceeeeeeeeiiiiiiiinnoooooooooouuuuuuuuyyy";
    // An ASCII capital becomes lower case by adding 32.
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<char>(c);
    // An accented letter is mapped to the character at the same position in kTo; any other
    // character becomes a space, which separates words.
    const std::size_t at = kFrom.find(static_cast<char>(c));
    return at == std::string_view::npos ? ' ' : kTo[at];
}

}  // namespace

std::vector<std::string> history_search_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t size = char_size(text, i);
        // Any character longer than one byte acts as a separator.
        const char f = size == 1 ? search_fold(static_cast<unsigned char>(text[i])) : ' ';
        if (f == ' ') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(f);
        }
        i += size;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

bool history_matches(std::string_view text, std::string_view words) {
    const std::vector<std::string> wanted = history_search_words(words);
    // A query with no words matches nothing.
    if (wanted.empty()) return false;
    const std::vector<std::string> have = history_search_words(text);
    // Each word wanted begins some word of the text.
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
        // The match is a prefix test: "cas" matches "casa", but "asa" does not.
        return std::any_of(have.begin(), have.end(), [&](const std::string& h) { return h.starts_with(w); });
    });
}

}  // namespace tarvo
