/*
 * Builds the server on HttpState, starting both run and demotion clocks at construction time.
 */
#include "server/server.h"

#include "commands/commands.h"

namespace tarvo {

Server::Server(Clock& c, std::unique_ptr<Resolver> r, std::string path)
    : HttpState(c, std::move(r), std::move(path)) {
    started_at = c.now();
    demotion_period_start = c.now();
    reserve_command_words();
}

}  // namespace tarvo
