// The sizes every floor agrees on. A text is cut or refused at these, so two
// copies that drifted apart would make one floor accept what another cuts.
#pragma once
#include <cstddef>

namespace tarvo {

// A nickname's characters.
inline constexpr std::size_t kNickMax = 12;
// The bound of one formatted line told to a user (one byte for the end).
inline constexpr std::size_t kLineSize = 300;
// The entry message ("*titulo", "/entrada").
inline constexpr std::size_t kEntryMessageMax = 120;

}  // namespace tarvo
