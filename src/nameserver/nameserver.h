// The name-server registration client: the command-line modes that announce
// this chat site to a remote name server. ns_run does the whole work of the
// process in these modes and answers its exit status; it writes its progress
// to the start-up log.
#pragma once
#include <array>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace tarvo {

// check_ip is the mode a successful registration turns into.
enum class NsMode { reg = 1, unreg = 2, logon = 3, logoff = 4, check_ip = 5 };

// Sizes the configuration texts are cut to.
inline constexpr std::size_t kNsHostMax = 39;
inline constexpr std::size_t kNsNameMax = 31;
inline constexpr std::size_t kNsIdMax = 49;
inline constexpr std::size_t kNsInfoMax = 79;

// One client run. Start-up sets retry_unit, run_minutes and the six texts
// (ns_copy_keys); the rest is ns_run's own state.
struct NameServerClient {
    int retry_unit = 5;                   // "*tmpregistro", minutes
    int run_minutes = -1;                 // -1 once; 0 for ever; N minutes
    std::string server_host;              // "*serv"
    std::string site_name;                // "*nome"
    std::string site_id;                  // "*email"
    std::array<std::string, 3> info_lines;  // "*info1".."*info3"
    bool repeat = false;                  // keep registering
    bool register_sent = false;           // "register" went out on this connection
    std::time_t process_started_at = 0;   // 0: ns_run takes the time it starts
    std::time_t age_stamp = 0;            // origin of ns_age
    int age_bias = 0;
    int ns_sock = -1;
    std::time_t connect_at = 0;           // start of the current connection attempt
    int backoff = 10;                     // failure back-off, seconds
    std::time_t step_at = 0;              // start of the wait for the current reply

    int port = 1956;                      // the name server's port; tests use their own
    std::FILE* out = stdout;              // console: the line end after "Aguardando"
    std::FILE* err = stderr;              // console: socket and connect errors
};

// Copies the six configuration values, each cut to its size.
void ns_copy_keys(NameServerClient& c, std::string_view serv, std::string_view email,
                  std::string_view nome, std::string_view info1, std::string_view info2,
                  std::string_view info3);

// Runs a client mode until it ends; answers the process's exit status.
// Every wait goes through `clock`: pause_ms for the announced waits; the
// reply wait blocks at most clock.wait_limit_ms and hands the rest to
// pause_ms, so the clock must let time pass either way (RealClock does;
// ManualClock does not, a test clock that moves in pause_ms does). `log`
// receives the progress messages.
int ns_run(NameServerClient& c, NsMode mode, Clock& clock, std::FILE* log);

// Seconds since age_stamp plus age_bias, limited to 0..1200.
int ns_age(const NameServerClient& c, const Clock& clock);
void ns_set_age(NameServerClient& c, const Clock& clock, int bias);
// Seconds until the next address check after a good one, by age: young
// registrations are checked often, settled ones every retry_unit minutes.
int ns_check_interval(int age, int retry_unit);
// The age to restart from after a failed check, so checks come often again.
int ns_lowered_age(int age);

// The announced wait. Answers 0 (the exit status) when a limited run would
// pass its end during the wait, nothing otherwise.
std::optional<int> ns_wait(NameServerClient& c, Clock& clock, std::FILE* log, int seconds);

// Sends `text` and CR LF on ns_sock.
void ns_send_line(NameServerClient& c, Clock& clock, std::string_view text);

}  // namespace tarvo
