// Nickname keys (folding, skeleton, validity) and set_nickname.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "chat/user.h"

namespace tarvo {

// Refusals of every place that takes a nickname typed by a user.
inline constexpr std::string_view kNickInvalidChars = "> Apelido inválido, digite até 12 letras, números, ~ e/ou @";
inline constexpr std::string_view kNickInvalidChoose = "> Apelido inválido, escolha outro";
inline constexpr std::string_view kNickNeedsPassword =
    "> Nome está registrado, para usá-lo acrescente um espaço e a senha após o nome";

// The folding table: case and Portuguese accents folded; 0 = not a
// nickname character.
const std::array<unsigned char, 256>& fold_table();

std::string fold_text(std::string_view text, std::size_t max);
bool same_fold(std::string_view a, std::string_view b);
std::string skeleton(std::string_view text);
bool same_skeleton(std::string_view a, std::string_view b);
// Length 1..12, or 0 when invalid.
int nick_length_valid(std::string_view text);
bool nick_allowed_word(std::string_view text);
bool is_vowel_fold(char c);

// Nothing when accepted, else the refusal text. Nothing with
// `user.password_ticket` set: the password is being checked and the user
// waits; the answer finishes the entry through set_nickname_verified.
std::optional<std::string> set_nickname(Server& srv, User& user, std::string_view line, bool special);
// The entry again once the worker accepted the password `stored` (the
// record's word when the check began); `upgrade` replaces it when not empty.
std::optional<std::string> set_nickname_verified(Server& srv, User& user, std::string_view nick, bool special,
                                                 const std::string& stored, const std::string& upgrade);

}  // namespace tarvo
