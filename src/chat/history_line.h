// A room's line as the history keeps it, and the words a search takes of a
// text: shared by the rooms' rings (chat/history.h) and the disk
// (chat/history_store.h).
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// One line of a room as it was said (the text inside, ISO-8859-1 with tokens).
struct HistoryLine {
    std::uint64_t id = 0;
    std::time_t at = 0;
    std::uint8_t room = 0;
    std::string text;
};

// The words of a text as a search takes them: case and Latin-1 accents
// folded, anything not a letter or a digit a separator.
std::vector<std::string> history_search_words(std::string_view text);
// Whether two texts match as a search does: every word of `words` found in
// `text` with case and accents folded (both inside form).
bool history_matches(std::string_view text, std::string_view words);

}  // namespace tarvo
