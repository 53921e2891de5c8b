#include "server/loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>

#include "chat/delivery.h"
#include "server/password_answers.h"
#include "chat/registration.h"
#include "chat/unlimited.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "conn/admission.h"
#include "conn/listeners.h"
#include "conn/user_io.h"
#include "core/activity.h"
#include "core/config.h"
#include "core/settings.h"
#include "http/http.h"
#include "net/socket.h"
#include "server/housekeeping.h"
#include "server/server.h"
#include "server/startup.h"

namespace tarvo {

namespace {

// Written only by signal handlers, read by the next loop turn.
volatile std::sig_atomic_t g_stop_signal = 0;
volatile std::sig_atomic_t g_reload_signal = 0;
// A pipe the handlers write one byte into, watched by the loop's wait: a
// signal that comes after the turn looked at the flags but before the wait
// began still ends the wait at once. Both ends stay -1 where no handler is
// installed (tests).
int g_wake_read = -1;
int g_wake_write = -1;

constexpr std::time_t kDemotionPeriod = 900;
constexpr std::time_t kShutdownDelay = 60;
constexpr std::time_t kRestartDelay = 180;
constexpr std::time_t kEndWarning = 300;

void wake_loop() {
    if (g_wake_write < 0) return;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_wake_write, "!", 1);
    errno = saved;
}

void drain_wake_pipe() {
    if (g_wake_read < 0) return;
    char buf[64];
    while (::read(g_wake_read, buf, sizeof buf) > 0) {
    }
}

void on_stop(int) {
    g_stop_signal = 1;
    wake_loop();
}
void on_reload(int) {
    g_reload_signal = 1;
    wake_loop();
}

// A hang-up becomes a reload request, served after this turn's wait.
void take_reload_signal(Server& srv) {
    if (!g_reload_signal) return;
    g_reload_signal = 0;
    activity(srv, "reload asked by SIGHUP");
    srv.settings.reload_requested = true;
}

// Takes the connections waiting on the listeners (a listener that reported
// nothing is not asked), moves the refusals of TLS ports on, and finishes
// the admissions whose lookup answered.
void accept_all(Server& srv) {
    for (const Listener& l : srv.listeners) {
        if (!srv.readiness.may_read(l.fd)) continue;
        if (l.serves == Serves::lines) accept_line_connections(srv, l);
        else accept_http_connections(srv, l);
    }
    farewell_pass(srv);
    resolver_pass(srv);
    password_answers_pass(srv);
}

// Decrypted bytes waiting inside a TLS session never make a socket
// readable: the wait must not block while any link holds some.
bool any_link_holds_decrypted_bytes(const Server& srv) {
    if (users_hold_decrypted_bytes(srv)) return true;
    for (const HttpConn& c : srv.http_conns)
        if (c.link.has_buffered()) return true;
    return false;
}

}  // namespace

void resolver_pass(Server& srv) {
    if (!srv.resolver) return;
    for (const ResolverAnswer& a : srv.resolver->take_answers())
        if (!line_lookup_answer(srv, a) && !provider_lookup_answer(srv, a)) http_resolver_answer(srv, a);
}

int wait_ms(const Server& srv, bool short_wait, bool tls_buffered) {
    // A reload or stop already asked for is served in this turn: waiting
    // first would hold it back for up to the whole wait.
    if (tls_buffered || srv.settings.reload_requested || g_reload_signal || g_stop_signal) return 0;
    return short_wait ? 1000 : 4000;
}

// The adaptive pause: a quiet server reads a line as soon as it arrives.
// Gathering pays only when one reader gets several lines in one turn: then
// they leave in one write instead of several. So a turn that found lines
// typed in the same room as another line of that turn shows input arriving
// faster than the turns take it one by one, and the next turn waits a little
// before reading, longer the more such lines came. Lines spread over many
// rooms, which no reader would get together, add no wait. Never more than
// kGatherMaxUs: the latency it adds stays far below a human's notice, and a
// server that falls quiet stops pausing on its next turn.
long gathering_pause_us(int lines_joined_last_turn) {
    if (lines_joined_last_turn < 1) return 0;
    return std::min(kGatherMaxUs, static_cast<long>(lines_joined_last_turn) * kGatherPerLineUs);
}

void request_stop_from_signal() { on_stop(0); }
void request_reload_from_signal() { on_reload(0); }

void install_signal_handlers() {
    int fds[2];
    if (g_wake_read < 0 && ::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        g_wake_read = fds[0];
        g_wake_write = fds[1];
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_handler = on_reload;
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void server_exit(Server& srv, int status) {
    srv.readiness.refresh();  // the last passes send to every socket that can take it now
    line_input_pass(srv);
    housekeeping_pass(srv);
    // Everybody still connected leaves now, each with its leave line.
    while (!srv.users.empty()) user_remove(srv, srv.users.front());
    for (auto& h : srv.http_conns) {
        h.link.close();
    }
    close_listeners(srv);
    srv.exit_status = status;
}

namespace {

using Steady = std::chrono::steady_clock;

// A stop signal ends the server the way a scheduled shutdown does.
bool stopped_by_signal(Server& srv) {
    if (!g_stop_signal) return false;
    g_stop_signal = 0;
    activity(srv, "shutdown (signal)");
    admin_broadcast(srv, "Chat sendo finalizado");
    server_exit(srv, 0);
    return true;
}

// Every 900 seconds the unlimited-mode demotions; once a day (and after a
// reload) the purge of stale registrations.
void periodic_duties(Server& srv, std::time_t now) {
    if (now - srv.demotion_period_start >= kDemotionPeriod) {
        srv.demotion_period_start = now;
        if (srv.settings.unlimited_mode) demote_all(srv);
    }
    std::string today = today_text(now);
    if (today != srv.last_purge_day) {
        srv.last_purge_day = today;
        purge_registrations(srv, static_cast<signed char>(registration_days(srv).value_or(0)));
    }
}

// A scheduled shutdown or restart that is due, and the end of a timed run
// (never tested in the turn that warns): true when the server ends.
bool scheduled_end(Server& srv, std::time_t now) {
    if (srv.shutdown_state == ShutdownState::shutdown && now - srv.shutdown_requested_at >= kShutdownDelay) {
        srv.shutdown_state = ShutdownState::none;
        activity(srv, "shutdown (scheduled)");
        admin_broadcast(srv, "Chat sendo finalizado");
        server_exit(srv, 0);
        return true;
    }
    if (srv.shutdown_state == ShutdownState::restart && now - srv.shutdown_requested_at >= kRestartDelay) {
        srv.shutdown_state = ShutdownState::none;
        activity(srv, "restart: every user sent away");
        admin_broadcast(srv, "Chat sendo reiniciado");
        mark_all_leaving(srv);
    }
    if (srv.run_limit == 0) return false;
    if (srv.end_warning_due) {
        if (now - srv.started_at >= srv.run_limit - kEndWarning) {
            admin_broadcast(srv, "Bate-papo encerrando em 5 minutos");
            srv.end_warning_due = false;
        }
    } else if (now - srv.started_at >= srv.run_limit) {
        activity(srv, "shutdown (end of the timed run)");
        admin_broadcast(srv, "Bate-papo encerrado");
        server_exit(srv, 0);
        return true;
    }
    return false;
}

// Sleeps until a listener, a user, an HTTP connection or the resolver has
// something, for 4 seconds at most (1 second while a greeting, a read
// pause, a stream hand-off or a lookup is pending). Listeners and users
// stay registered in the readiness set; the short-lived HTTP connections
// and the resolver's sockets are added for this wait only.
void wait_for_input(Server& srv) {
    srv.readiness.watch(srv.passwords.wake_fd(), sock::Readiness::kRead);
    sock::WaitSet others;
    listeners_prepare_wait(srv, others);
    bool short_wait = users_prepare_wait(srv);
    short_wait = http_prepare_wait(srv, others) || short_wait;
    if (srv.resolver) {
        srv.resolver->prepare_wait(others);
        short_wait = short_wait || srv.resolver->busy();
    }
    srv.readiness.watch(g_wake_read, sock::Readiness::kRead);
    const bool buffered = any_link_holds_decrypted_bytes(srv);
    srv.readiness.wait(others, srv.clock.wait_limit_ms(wait_ms(srv, short_wait, buffered)));
    drain_wake_pipe();
}

// A reload asked by "/update" or a hang-up signal, also one that came
// during the wait.
void reload_if_asked(Server& srv) {
    take_reload_signal(srv);
    if (!srv.settings.reload_requested) return;
    srv.settings.reload_requested = false;
    // Logged when read: "*log" may have just changed.
    if (settings_load(srv)) activity(srv, "reload of %s done", srv.config_path);
    else activity(srv, "reload failed: %s could not be read; settings fell back to their defaults", srv.config_path);
    tls_reload(srv);
    for (const std::string& change : ports_needing_restart(srv))
        activity(srv, "reload: %s not applied: reinício necessário", change);
    if (const std::string notice = user_cap_notice(srv); !notice.empty()) activity(srv, "*maxusr: %s", notice);
    srv.last_purge_day.clear();
}

// New connections and the HTTP service; then the pause that lets typed
// lines and frames arrive whole; then, with readiness asked again, new
// connections, every user's input, the HTTP service once more, and the
// housekeeping that sends the output and removes leaving users. Answers the
// time worked, the pause left out.
Steady::duration serve_ready(Server& srv) {
    const Steady::time_point worked_from = Steady::now();
    accept_all(srv);
    http_service(srv);
    const Steady::duration before_pause = Steady::now() - worked_from;
    if (srv.settings.pause_ms != kAdaptivePause) srv.clock.pause_ms(srv.settings.pause_ms);
    else srv.clock.pause_us(gathering_pause_us(srv.lines_joined_last_turn));
    const Steady::time_point resumed = Steady::now();
    srv.readiness.refresh();
    accept_all(srv);
    srv.room_lines_this_turn.fill(0);
    srv.lines_joined_this_turn = 0;
    line_input_pass(srv);
    srv.lines_joined_last_turn = srv.lines_joined_this_turn;
    http_service(srv);
    housekeeping_pass(srv);
    return before_pause + (Steady::now() - resumed);
}

}  // namespace

void run_turn(Server& srv) {
    if (srv.exit_status) return;
    // A hang-up reloads the configuration like "/update".
    if (stopped_by_signal(srv)) return;
    take_reload_signal(srv);
    const std::time_t now = srv.now();
    periodic_duties(srv, now);
    if (scheduled_end(srv, now)) return;
    wait_for_input(srv);
    // The turn's own work is measured for the metrics only (no rule reads it).
    const Steady::time_point worked_from = Steady::now();
    reload_if_asked(srv);
    const Steady::duration worked = (Steady::now() - worked_from) + serve_ready(srv);
    srv.metrics.turn_seconds.observe(std::chrono::duration<double>(worked).count());
    srv.metrics.turn_work.observe(static_cast<double>(srv.metrics.work_this_turn));
    srv.metrics.work_this_turn = 0;
}

int run_server(Server& srv) {
    while (!srv.exit_status) run_turn(srv);
    return *srv.exit_status;
}

}  // namespace tarvo
