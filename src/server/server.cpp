#include "server/server.h"

#include "commands/commands.h"
#include "net/socket.h"

namespace tarvo {

Server::Server(Clock& c, std::unique_ptr<Resolver> r, std::string path)
    : clock(c), resolver(std::move(r)), config_path(std::move(path)),
      rng(static_cast<std::mt19937::result_type>(c.now())) {
    settings_init(settings);
    bloq_list.key_prefix = "*proibido";
    sbloq_list.key_prefix = "*sproibido";
    hosts.decay_at = c.now();
    started_at = c.now();
    demotion_period_start = c.now();
    draw_special_rooms(*this);
}

Server::~Server() {
    for (auto& u : users) readiness.close(u.sock);
    for (auto& h : http_conns) sock::close_socket(h.sock);
    for (int fd : line_listeners) readiness.close(fd);
    readiness.close(http_listener);
}

int Server::random(int modulo) {
    if (modulo < 1) return 0;
    return static_cast<int>(rng() % static_cast<unsigned>(modulo));
}

}  // namespace tarvo
