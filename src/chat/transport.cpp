#include "chat/transport.h"

namespace tarvo {

namespace {

constexpr TransportTraits kTraits[] = {
    // kTelnet
    {"telnet", "Telnet", "telnet", Encoding::latin1_or_utf8, Words::terminal, true, true, false},
    // kQuendil
    {"quendil", "Quendil", "quendil", Encoding::latin1, Words::terminal, false, true, false},
    // kHttp
    {"http", "HTTP", "HTTP", Encoding::html_refs, Words::frames, false, false, true},
    // kWebSocket
    {"websocket", "WebSocket", "WebSocket", Encoding::utf8, Words::page, false, true, true},
};

}  // namespace

const TransportTraits& transport_traits(int transport) {
    return kTraits[transport >= kTelnet && transport <= kWebSocket ? transport : kTelnet];
}

}  // namespace tarvo
