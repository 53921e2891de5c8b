#include "conn/conn_state.h"

#include "conn/connection.h"
#include "conn/user_io.h"

namespace tarvo {

ConnState::ConnState(Clock& c, std::unique_ptr<Resolver> r, std::string path)
    : ChatState(c, std::move(r), std::move(path)) {
    links.flush = [this](User& u) { flush_user_output(*this, u); };
    links.send_unkept = [this](User& u, std::string_view bytes) { send_past_ring(*this, u, bytes); };
    links.close = [this](User& u) { close_user_link(*this, u); };
    links.ends = [](const User& u) { return link_ends(conn_of(u).link); };
    links.line_whole = [](User& u) { conn_of(u).partial_bytes = 0; };
}

ConnState::~ConnState() {
    readiness.watch(passwords.wake_fd(), 0);  // the worker closes it
    for (auto& u : users)
        conn_of(u).link.close(&readiness);
    for (const Listener& l : listeners) readiness.close(l.fd);
}

}  // namespace tarvo
