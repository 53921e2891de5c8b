// The server record the loop runs: every floor's part stacked (core/state.h
// up to http/http_state.h) and the loop's own. Passed explicitly; tests build
// a fresh Server per case.
#pragma once
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "http/http_state.h"

namespace tarvo {

struct Server : HttpState {
    Server(Clock& clock, std::unique_ptr<Resolver> resolver, std::string config_path);

    std::time_t started_at = 0;
    std::time_t run_limit = 0;
    bool end_warning_due = true;
    std::string last_purge_day;
    std::time_t demotion_period_start = 0;
    // The typed lines of the last turn that met another of their room.
    int lines_joined_last_turn = 0;

    // Set by server_exit: the loop ends and the process exits with it.
    std::optional<int> exit_status;
};

}  // namespace tarvo
