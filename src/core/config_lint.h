// What a reading of tarvo.conf takes silently but an operator would not
// mean: a byte-order mark, a file mixing encodings, keys the server never
// reads. Told by "-teste" and at every load, each with its line.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"

namespace tarvo {

struct ConfigWarning {
    int line = 0;  // from 1
    std::string key;   // as written on the line
    std::string text;  // ISO-8859-1
};

std::vector<ConfigWarning> config_warnings(const ConfigIndex& ix);
// Only the byte-order mark and a mixing of encodings (what the activity log
// says at every load).
std::vector<ConfigWarning> config_encoding_warnings(const ConfigIndex& ix);

// The known key nearest to `word` (a key typed wrong or written without
// its "*"), or empty when none is near.
std::string config_nearest_key(std::string_view word);
// Whether the server reads `key` (a key of its own or of a family such as
// "*salaX"). Lines whose key has no "*" are registrations.
bool config_known_key(std::string_view key);

}  // namespace tarvo
