// The main loop, one turn at a time.
#pragma once

namespace tarvo {

struct Server;

// One turn of the loop: the timed rules, the wait, new connections, every
// user's input, the HTTP service and the housekeeping. Afterwards
// srv.exit_status tells whether the server has ended.
void run_turn(Server& srv);
// Hands each answer of the reverse lookups to whoever waits for it: a line
// user's admission, an operator's provider block, a stream or WebSocket
// hand-off. Runs right after the accept calls of a turn.
void resolver_pass(Server& srv);
// Flushes pending output, removes leaving users, closes every socket and
// records the exit status; the caller ends the process.
void server_exit(Server& srv, int status);
// Runs turns until the server ends; answers the exit status.
int run_server(Server& srv);
// How long a turn's wait may block: 4 s, 1 s while something is about to be
// due, nothing while a reload or a stop is waiting or a TLS session holds
// decrypted bytes.
int wait_ms(const Server& srv, bool short_wait, bool tls_buffered);

// "*pausa 0": how long the turn gathers input before reading, after a turn
// in which `lines_joined_last_turn` typed lines met another line of their
// typist's room.
inline constexpr long kGatherPerLineUs = 500;
inline constexpr long kGatherMaxUs = 5000;
long gathering_pause_us(int lines_joined_last_turn);

// Set from signal handlers; read at the start of the next turn.
void request_stop_from_signal();
void request_reload_from_signal();
void install_signal_handlers();

}  // namespace tarvo
