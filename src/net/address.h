// Client addresses of both families as one value. An IPv4 address is held in
// its IPv4-mapped form (::ffff:a.b.c.d), so a client reaching a dual-stack
// socket over IPv4 is the same address, with the same text, as one reaching
// an IPv4 socket. Pure functions of bytes and text: no socket calls here.
#pragma once
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

struct Address {
    std::array<std::uint8_t, 16> bytes{};  // network order

    // 0.0.0.0: no address known.
    Address() : Address(0u) {}
    // An IPv4 address as the socket layer gives it (network byte order); the
    // IPv4 code and its tests name addresses this way.
    Address(std::uint32_t ipv4_network_order);
    bool is_ipv4() const;         // IPv4-mapped
    std::uint32_t ipv4() const;   // network byte order; only for is_ipv4()
    // The 16-bit group i (0..7) of the IPv6 form.
    unsigned group(int i) const { return static_cast<unsigned>(bytes[2 * i] << 8 | bytes[2 * i + 1]); }

    friend auto operator<=>(const Address&, const Address&) = default;
};

// A banned name whose owner was away has no address: all ones, as an IPv4.
inline const Address kNoAddress{0xFFFFFFFFu};

// The address written in `text`: four decimal numbers 0..255 without leading
// zeros, or an IPv6 text (hex groups, one "::", an optional dotted IPv4 tail).
// No brackets, zone or prefix length. Nothing when the text is not one.
std::optional<Address> parse_address(std::string_view text);

// The one text of an address: IPv4 (mapped or not) as dotted decimal; IPv6 in
// its RFC 5952 form (lower case, no leading zeros, the longest run of two or
// more zero groups written "::", the first such run on a tie).
std::string address_text(const Address& a);
// The text inside a URL: IPv6 in brackets, IPv4 as it is.
std::string url_host_text(const Address& a);

// The key of the per-address rules (users per address, holds, the
// connection-rate rule, bans): an IPv6 /64 is one home or one phone, so its
// last 64 bits are cleared; an IPv4 address is its own key.
Address host_key(const Address& a);

// 192.168.0.0/16, 169.254.0.0/16, fe80::/10 and fc00::/7: addresses that no
// public client has.
bool is_private_network(const Address& a);
// 127.0.0.1 or ::1, the two addresses "*aceitalocal" spares.
bool is_local_machine(const Address& a);
// 127.0.0.0/8 or ::1: a listener there is reached from this machine only.
bool is_loopback(const Address& a);

// Entries of the blocked-address lists. An IPv4 entry (dotted) matches every
// IPv4 address whose text begins with it; one ending in '.' names a prefix.
// An IPv4 client typed in its IPv6 form ("::ffff:10.1.2.3") is stored so and
// matches that one address. An IPv6 entry is either a full address, which
// matches its whole /64 as a ban does (in ::/64, only itself), or whole
// groups ending in ':' ("2001:db8:12:"), which match every address whose
// first groups they are. No IPv6 entry but the mapped one holds an IPv4
// client, and a prefix that would hold all of them ("0:", "0:0:0:0:0:ffff:")
// is refused.
struct EntryParse {
    std::string stored;         // the stored form; empty when refused
    bool whole_family = false;  // refused: it would hold every IPv4 client
};
EntryParse ipv6_entry_checked(std::string_view typed);
// The stored form of a typed IPv6 entry, or nothing when it is refused.
// IPv4 entries keep their own rules in the ban lists.
std::optional<std::string> ipv6_entry(std::string_view typed);
bool entry_matches(std::string_view entry, const Address& a);

// The two ends of a connection; nothing where unknown.
struct LinkEnds {
    std::optional<Address> peer;
    std::optional<Address> local;
};

}  // namespace tarvo
