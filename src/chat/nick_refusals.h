// The refusals of every place that takes a nickname typed by a user (the
// entry, the registration dialogues, the command line, address commands).
#pragma once
#include <string_view>

namespace tarvo {

inline constexpr std::string_view kNickInvalidChars = "> Apelido inválido, digite até 12 letras, números, ~ e/ou @";
inline constexpr std::string_view kNickInvalidChoose = "> Apelido inválido, escolha outro";
inline constexpr std::string_view kNickNeedsPassword =
    "> Nome está registrado, para usá-lo acrescente um espaço e a senha após o nome";

}  // namespace tarvo
