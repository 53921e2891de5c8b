// The one record of all mutable server state, passed explicitly. Tests build
// a fresh Server per case.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bans/bans.h"
#include "chat/user.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/settings.h"
#include "http/conn.h"
#include "conn/hosts.h"
#include "net/resolver.h"
#include "net/tls.h"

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
    HostTable hosts;
    HttpConnList http_conns;  // newest first
    std::uint64_t next_ticket = 1;
    std::vector<ProviderLookup> provider_lookups;

    std::list<BanEntry> ban_list;  // newest first
    int ban_code_cursor = -1;
    AddressList bloq_list;
    AddressList sbloq_list;
    std::vector<std::string> lucky_names;  // at most 100, 12 bytes each
    // Unlimited mode: the rooms that demote, promote and observe (-1 = none drawn).
    std::array<int, 3> special_rooms{-1, -1, -1};

    // Main loop
    std::vector<int> line_listeners;
    std::vector<int> line_ports;
    int http_listener = -1;
    int http_port = 0;
    tls::TlsState tls;  // TLS listeners and the certificate in use
    std::time_t started_at = 0;
    std::time_t run_limit = 0;
    bool end_warning_due = true;
    std::string last_purge_day;
    std::time_t demotion_period_start = 0;
    ShutdownState shutdown_state = ShutdownState::none;
    std::time_t shutdown_requested_at = 0;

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

}  // namespace tarvo
