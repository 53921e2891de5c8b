// The one record of all mutable server state, passed explicitly, and the
// services that reach several of its parts: the activity log, the server's
// own configuration file and the settings loaded from it. Tests build a
// fresh Server per case.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bans/bans.h"
#include "chat/guess_locks.h"
#include "chat/password_checks.h"
#include "chat/password_worker.h"
#include "chat/user.h"
#include "conn/hosts.h"
#include "conn/listeners.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/settings.h"
#include "core/text.h"
#include "http/conn.h"
#include "net/resolver.h"

namespace tarvo {

enum class ShutdownState { none = 0, shutdown = 1, restart = 2 };

// A "+hbloq" waiting for the reverse lookup of its address; the operator who
// typed it is found again by nickname when the answer comes.
struct ProviderLookup {
    std::uint64_t ticket = 0;
    Address ip;
    std::string caller_key;  // nick_key
};

struct Server {
    Server(Clock& clock, std::unique_ptr<Resolver> resolver, std::string config_path);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    Clock& clock;
    std::unique_ptr<Resolver> resolver;
    // Listeners and user sockets: registered while open, closed through it.
    sock::Readiness readiness;
    std::string config_path;
    // The file read once and kept while it is unchanged; lookups renew it,
    // so even a const Server may refresh it.
    mutable ConfigIndex config_index;
    Settings settings;

    UserList users;  // head = front
    UserBook book;
    HostTable hosts;
    HttpConnList http_conns;  // newest first
    std::uint64_t next_ticket = 1;
    std::vector<ProviderLookup> provider_lookups;

    // Password hashing off the loop, the checks waiting for it, and the
    // counters of wrong passwords.
    PasswordWorker passwords;
    std::vector<PasswordCheck> password_checks;
    GuessLocks guess_locks;

    std::list<BanEntry> ban_list;  // newest first
    int ban_code_cursor = -1;
    AddressList bloq_list;
    AddressList sbloq_list;
    std::vector<std::string> lucky_names;  // at most 100, 12 bytes each
    // Unlimited mode: the rooms that demote, promote and observe (-1 = none drawn).
    std::array<int, 3> special_rooms{-1, -1, -1};

    // Main loop
    std::vector<Listener> listeners;  // every port, in the order opened
    TlsState tls;  // the certificate in use and the refusals of TLS ports
    std::time_t started_at = 0;
    std::time_t run_limit = 0;
    bool end_warning_due = true;
    std::string last_purge_day;
    std::time_t demotion_period_start = 0;
    ShutdownState shutdown_state = ShutdownState::none;
    std::time_t shutdown_requested_at = 0;

    // For the adaptive pause: the typed lines of this turn per room of their
    // typists, and the lines that met another of their room in one turn
    // (this turn's so far, and the last turn's).
    std::array<std::uint16_t, 256> room_lines_this_turn{};
    int lines_joined_this_turn = 0;
    int lines_joined_last_turn = 0;
    // The most users the open-file limit can hold (0: not measured; tests).
    int user_cap = 0;

    // Set by server_exit: the loop ends and the process exits with it.
    std::optional<int> exit_status;

    // Activity log lines (see core/activity.h); tests capture them here,
    // production leaves it empty and they go to standard error.
    std::function<void(std::string_view line)> activity_sink;

    std::mt19937 rng;
    int random(int modulo);  // 0 .. modulo - 1; 0 for a modulo below 1

    std::time_t now() const { return clock.now(); }
    std::size_t user_count() const { return users.size(); }
};

// "*maxusr", lowered to what the open-file limit can hold.
inline int max_users(const Server& srv) {
    return srv.user_cap > 0 && srv.user_cap < srv.settings.max_users ? srv.user_cap : srv.settings.max_users;
}

// One line of the activity log (core/activity.h), unless "*log 0" silenced it.
void activity(const Server& srv, std::string_view event);
// The event built with bounded_format.
template <class... A>
void activity(const Server& srv, std::string_view format, const A&... args) {
    activity(srv, bounded_format(400, format, args...));
}

// The configuration file's operations (core/config.h) on the server's own
// file, at srv.config_path, through its index.
ConfigIndex& config_index_of(const Server& srv);
inline const ConfigIndex* config_view(const Server& srv) { return config_view(config_index_of(srv)); }
inline std::optional<std::string> config_get(const Server& srv, std::string_view key) {
    return config_get(config_index_of(srv), key);
}
inline std::optional<std::string> config_get_whole(const Server& srv, std::string_view key) {
    return config_get_whole(config_index_of(srv), key);
}
inline bool config_set(const Server& srv, std::string_view key, std::string_view value) {
    return config_set(config_index_of(srv), key, value);
}
inline bool config_delete(const Server& srv, std::string_view key) { return config_delete(config_index_of(srv), key); }
inline bool config_set_word(const Server& srv, std::string_view key, int n, std::string_view text) {
    return config_set_word(config_index_of(srv), key, n, text);
}

// Settings, lucky names and address lists from the file at start-up and on
// every reload; false when the file could not be read (every setting then
// falls back). What the read could not take as written (a UTF-8 file's
// characters beyond Latin-1, lines longer than a line is read) is told in
// the activity log once per load.
bool settings_load(Server& srv);
int setting_int(const Server& srv, std::string_view key, int minimum, int maximum, int fallback);
void save_room(Server& srv, int room);
void store_room_title(Server& srv, int room, std::string_view text);
void set_entry_message(Server& srv, std::string_view text);

}  // namespace tarvo
