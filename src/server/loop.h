// The main loop, one turn at a time.
#pragma once

namespace tarvo {

struct Server;

// One turn of the loop in its ten steps. Afterwards srv.exit_status tells
// whether the server has ended.
void run_turn(Server& srv);
// Flushes pending output, removes leaving users, closes every socket and
// records the exit status; the caller ends the process.
void server_exit(Server& srv, int status);
// Runs turns until the server ends; answers the exit status.
int run_server(Server& srv);

// Set from signal handlers; read at the start of the next turn.
void request_stop_from_signal();
void request_reload_from_signal();
void install_signal_handlers();

}  // namespace tarvo
