#include "conn/client_name.h"

#include "core/settings.h"
#include "core/text.h"

namespace tarvo {

namespace {
constexpr std::size_t kHostNameMax = 99;
}

NameVerdict check_client_name(const Settings& s, const Address& ip, const std::optional<std::string>& name) {
    const bool named = name && !name->empty();
    if (!named && !s.admit_nameless) return {NameCheck::no_name, {}};
    // Without a name the address is the host, so provider blocks match nothing.
    std::string host = cut(named ? *name : address_text(ip), kHostNameMax);
    if (is_private_network(ip)) return {NameCheck::private_network, {}};
    return {NameCheck::admitted, std::move(host)};
}

}  // namespace tarvo
