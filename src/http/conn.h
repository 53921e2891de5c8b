// One HTTP connection, owned by srv.http_conns.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>

namespace tarvo {

struct HttpConn {
    int sock = -1;  // -1 once handed to a user record
    std::uint32_t peer_ip = 0;
    std::time_t timer_start = 0;
    std::uint8_t route = 0;
    std::uint8_t pct_state = 0;
    int body_left = -1;
    int state = 0;
    std::uint32_t page_key = 0;
    std::string out_data;  // pending output
    std::array<char, 800> line{};
    int line_len = 0;
};

using HttpConnList = std::list<HttpConn>;

}  // namespace tarvo
