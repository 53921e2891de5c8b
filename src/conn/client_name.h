// The admission rules that follow the reverse lookup, shared by every way in
// (line ports, the browser stream, WebSocket): whether the client's name and
// address let it in, and the host text it is known by.
#pragma once
#include <optional>
#include <string>

#include "net/address.h"

namespace tarvo {

struct Settings;

enum class NameCheck { admitted, no_name, private_network };
struct NameVerdict {
    NameCheck check;
    std::string host;  // when admitted: the name, or the address text under "*semdns"
};

// A client without a reverse name is refused unless "*semdns" is on; then a
// client from a private or link-local range is refused.
NameVerdict check_client_name(const Settings& s, const Address& ip, const std::optional<std::string>& name);

}  // namespace tarvo
