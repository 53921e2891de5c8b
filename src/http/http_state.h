// The HTTP service's floor of the server record (conn/conn_state.h): the
// open HTTP connections.
#pragma once
#include <memory>
#include <string>

#include "conn/conn_state.h"
#include "http/http_connection.h"

namespace tarvo {

struct HttpState : ConnState {
    HttpState(Clock& clock, std::unique_ptr<Resolver> resolver, std::string config_path)
        : ConnState(clock, std::move(resolver), std::move(config_path)) {}
    ~HttpState() {
        for (auto& h : http_conns) h.link.close();
    }
    HttpConnList http_conns;  // newest first
};

}  // namespace tarvo
