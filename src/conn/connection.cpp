#include "conn/connection.h"

#include <utility>

namespace tarvo {

void ConnectionEnd::operator()(Connection* c) const { delete c; }

std::unique_ptr<Connection, ConnectionEnd> new_connection() {
    return std::unique_ptr<Connection, ConnectionEnd>(new Connection);
}

void attach_link(User& u, Link link) {
    Connection& c = conn_of(u);
    c.link = std::move(link);
    u.encrypted = c.link.encrypted();
}

}  // namespace tarvo
