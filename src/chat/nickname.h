// Taking a nickname (set_nickname) and its refusals; the keys themselves are
// core/nick_keys.h.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "chat/user.h"
#include "core/nick_keys.h"

namespace tarvo {

// Refusals of every place that takes a nickname typed by a user.
inline constexpr std::string_view kNickInvalidChars = "> Apelido inválido, digite até 12 letras, números, ~ e/ou @";
inline constexpr std::string_view kNickInvalidChoose = "> Apelido inválido, escolha outro";

// Nothing when accepted, else the refusal text.
std::optional<std::string> set_nickname(Server& srv, User& user, std::string_view line, bool special);

}  // namespace tarvo
