// The ground floor of the server record: what every layer reads (the clock,
// the configuration file and the settings loaded from it, the activity log,
// the random source). Each floor above adds its own part in its own folder
// (bans, chat, conn, http) and server/server.h stacks them into the Server
// the loop runs; a function takes the floor it needs, so a lower layer
// cannot reach a part above it.
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/config.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "core/text.h"

namespace tarvo {

struct CoreState {
    CoreState(Clock& clock, std::string config_path);
    CoreState(const CoreState&) = delete;
    CoreState& operator=(const CoreState&) = delete;

    Clock& clock;
    std::string config_path;
    // The file read once and kept while it is unchanged; lookups renew it,
    // so even a const record may refresh it.
    mutable ConfigIndex config_index;
    Settings settings;
    // The most users the open-file limit can hold (0: not measured; tests).
    int user_cap = 0;
    // Counted where each thing happens; read by the metrics page.
    Metrics metrics;

    // Activity log lines (see core/activity.h); tests capture them here,
    // production leaves it empty and they go to standard error.
    std::function<void(std::string_view line)> activity_sink;

    std::mt19937 rng;
    int random(int modulo);  // 0 .. modulo - 1; 0 for a modulo below 1

    std::time_t now() const { return clock.now(); }
};

// "*maxusr", lowered to what the open-file limit can hold.
inline int max_users(const CoreState& srv) {
    return srv.user_cap > 0 && srv.user_cap < srv.settings.max_users ? srv.user_cap : srv.settings.max_users;
}

// One line of the activity log (core/activity.h), unless "*log 0" silenced it.
void activity(const CoreState& srv, std::string_view event);
// The event built with bounded_format.
template <class... A>
void activity(const CoreState& srv, std::string_view format, const A&... args) {
    activity(srv, bounded_format(400, format, args...));
}

// The configuration file's operations (core/config.h) on the server's own
// file, at srv.config_path, through its index.
ConfigIndex& config_index_of(const CoreState& srv);
inline const ConfigIndex* config_view(const CoreState& srv) { return config_view(config_index_of(srv)); }
inline std::optional<std::string> config_get(const CoreState& srv, std::string_view key) {
    return config_get(config_index_of(srv), key);
}
inline std::optional<std::string> config_get_whole(const CoreState& srv, std::string_view key) {
    return config_get_whole(config_index_of(srv), key);
}
inline bool config_set(const CoreState& srv, std::string_view key, std::string_view value) {
    return config_set(config_index_of(srv), key, value);
}
inline bool config_delete(const CoreState& srv, std::string_view key) {
    return config_delete(config_index_of(srv), key);
}
inline bool config_set_word(const CoreState& srv, std::string_view key, int n, std::string_view text) {
    return config_set_word(config_index_of(srv), key, n, text);
}
int setting_int(const CoreState& srv, std::string_view key, int minimum, int maximum, int fallback);
// "*regdias" as the file says when asked (the purge and the registration
// dialogues read it where they act, so an edit counts without a reload):
// the days after which an unused registration is purged (0..255); nothing
// when it is not written, and then no registration may be permanent.
std::optional<int> registration_days(const CoreState& srv);
void save_room(CoreState& srv, int room);
void store_room_title(CoreState& srv, int room, std::string_view text);
void set_entry_message(CoreState& srv, std::string_view text);

}  // namespace tarvo
