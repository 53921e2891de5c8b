// The "*metricas" port's one page: the server's counters and levels in the
// Prometheus text format.
#pragma once
#include <string>

namespace tarvo {

struct HttpState;
struct HttpConn;

// The page's body (format 0.0.4).
std::string metrics_text(HttpState& srv);
// Answers the request with it and closes.
void page_metrics(HttpState& srv, HttpConn& c);

}  // namespace tarvo
