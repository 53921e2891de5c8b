// Line-mode connections (Telnet and Quendil) and the output flush shared
// with the HTTP stream users.
#pragma once
#include "chat/user.h"
#include "net/socket.h"

namespace tarvo {

void read_user_input(Server& srv, User& user);
void flush_user_output(Server& srv, User& user);
// Adds user sockets to the wait; true when the loop should wait 1 second.
bool users_prepare_select(Server& srv, sock::WaitSet& set);
void set_transport(Server& srv, User& user, int transport);

}  // namespace tarvo
