// The keys derived from a nickname: the folded key (identity), the phonetic
// skeleton (similarity, and the key of a registration record) and the
// validity rules. Pure functions of bytes.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// The folding table: case and Portuguese accents folded; 0 = not a
// nickname character.
const std::array<unsigned char, 256>& fold_table();

std::string fold_text(std::string_view text, std::size_t max);
bool same_fold(std::string_view a, std::string_view b);
std::string skeleton(std::string_view text);
bool same_skeleton(std::string_view a, std::string_view b);
// Length 1..12, or 0 when invalid.
int nick_length_valid(std::string_view text);
// No forbidden 'h' and not a reserved word.
bool nick_allowed_word(std::string_view text);
// The reserved words (folded), which the command tables hand down at
// start-up; this floor cannot see those tables.
void reserve_nick_words(std::vector<std::string> words);
bool is_vowel_fold(char c);

}  // namespace tarvo
