#include "conn/connection.h"

#include <utility>

namespace tarvo {

void ConnectionEnd::operator()(Connection* c) const { delete c; }

Connection& conn_of(User& u) {
    if (!u.conn) u.conn.reset(new Connection);
    return *u.conn;
}

const Connection& conn_of(const User& u) {
    static const Connection none;
    return u.conn ? *u.conn : none;
}

void attach_link(User& u, Link link) {
    Connection& c = conn_of(u);
    c.link = std::move(link);
    u.encrypted = c.link.encrypted();
}

}  // namespace tarvo
