// The connection layer's floor of the server record (chat/chat_state.h):
// the readiness set every socket is watched in, the listeners and the TLS
// side, and the count of typed lines the adaptive pause reads. It answers
// the chat's link hooks.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "chat/chat_state.h"
#include "conn/listeners.h"
#include "net/socket.h"

namespace tarvo {

struct ConnState : ChatState {
    ConnState(Clock& clock, std::unique_ptr<Resolver> resolver, std::string config_path);
    ~ConnState();

    // Listeners and user sockets: registered while open, closed through it.
    sock::Readiness readiness;
    std::vector<Listener> listeners;  // every port, in the order opened
    TlsState tls;  // the certificate in use and the refusals of TLS ports

    // For the adaptive pause: the typed lines of this turn per room of their
    // typists, and the lines of this turn so far that met another of their
    // room.
    std::array<std::uint16_t, 256> room_lines_this_turn{};
    int lines_joined_this_turn = 0;
};

}  // namespace tarvo
