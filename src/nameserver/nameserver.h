// The name-server registration client: the command-line modes that register
// this server with a remote name server. ns_run ends the process's work and
// answers its exit status.
#pragma once
#include <cstdio>
#include <string>

#include "core/clock.h"

namespace tarvo {

enum class NsMode { reg = 1, unreg = 2, logon = 3, logoff = 4, check_ip = 5 };

struct NameServerClient {
    std::string server;  // "*serv"
    std::string email;   // "*email"
    std::string name;    // "*nome"
    std::string info1, info2, info3;
    int run_minutes = -1;  // -reg N; 0 = for ever; -1 = once
    int retry_unit = 5;    // "*tmpregistro" minutes
    int port = 1956;
};

// Runs a client mode; writes its progress to `log`; answers the exit status.
int ns_run(NameServerClient& client, NsMode mode, Clock& clock, std::FILE* log);

}  // namespace tarvo
