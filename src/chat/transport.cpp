/*
 * Holds one row of traits per transport, indexed by transport number. The naming and activity-log
 * helpers read their text from those rows.
 */
#include "chat/transport.h"

#include "core/text.h"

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
    // An out-of-range number falls back to the Telnet row rather than reading past the table.
    return kTraits[transport >= kTelnet && transport <= kWebSocket ? transport : kTelnet];
}

std::string activity_who(const User& user) {
    // Levels 10 (registered) and 11 (ordinary) show no rank; level 3 adds " (op3)".
    const std::string rank = user.op_level < kLevelRegistered ? bounded_format(8, " (op%d)", user.op_level) : "";
    return bounded_format(200, "%s%s from %s", user.nick, rank, address_text(user.ip));
}

std::string_view transport_name(int transport, TransportNaming naming) {
    const TransportTraits& t = transport_traits(transport);
    switch (naming) {
        case TransportNaming::shown: return t.shown_name;
        case TransportNaming::own: return t.own_name;
        // Every naming not shown or own, that is log, takes the log name.
        default: return t.log_name;
    }
}

// Gives, for example, "websocket over TLS", or just "telnet" without TLS.
std::string activity_transport(int transport, bool tls) {
    std::string out(transport_name(transport, TransportNaming::log));
    if (tls) out += " over TLS";
    return out;
}

std::string activity_transport(const User& user) { return activity_transport(user.transport, user.encrypted); }

}  // namespace tarvo
