/*
 * Converts addresses between text and the 16-byte Address, and matches addresses against
 * blocked-list entries. parse_address sends text without a colon to parse_dotted and the rest to
 * parse_ipv6, which splits at the one "::" and reads each side with parse_groups. address_text
 * goes the other way: dotted decimal for mapped IPv4, compressed hex otherwise. ipv6_entry_checked
 * turns a typed entry into the stored text that entry_matches later reads back. The two must agree
 * on what a prefix entry, a mapped entry and a full address look like.
 */
#include "net/address.h"

#include <vector>

namespace tarvo {

namespace {

// ::ffff:0:0/96: ten zero bytes and two 0xff bytes come before every IPv4 address.
constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// -1 for anything that is not a hex digit, which makes the caller refuse the group.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four decimal numbers 0..255 separated by dots, no leading zeros.
std::optional<std::array<std::uint8_t, 4>> parse_dotted(std::string_view text) {
    std::array<std::uint8_t, 4> out{};
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        const std::size_t start = i;
        unsigned value = 0;
        // At most three digits per part: a fourth is left unread and then fails the '.' or
        // end-of-text check.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        // Refuses an empty part, a value over 255 and a leading zero such as "01"; a lone "0"
        // passes.
        if (i == start || value > 255 || (i - start > 1 && text[start] == '0')) return std::nullopt;
        out[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    }
    if (i != text.size()) return std::nullopt;
    return out;
}

// Colon-separated hex groups of 1 to 4 digits; the last piece may be a dotted
// IPv4 address when `dotted_tail` allows it (it then counts as two groups).
// An empty text gives no groups.
std::optional<std::vector<unsigned>> parse_groups(std::string_view text, bool dotted_tail) {
    std::vector<unsigned> groups;
    if (text.empty()) return groups;
    std::size_t i = 0;
    for (;;) {
        std::size_t end = text.find(':', i);
        const std::string_view piece = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
        if (end == std::string_view::npos && dotted_tail && piece.find('.') != std::string_view::npos) {
            auto v4 = parse_dotted(piece);
            if (!v4) return std::nullopt;
            groups.push_back(static_cast<unsigned>((*v4)[0] << 8 | (*v4)[1]));
            groups.push_back(static_cast<unsigned>((*v4)[2] << 8 | (*v4)[3]));
            return groups;
        }
        // An empty piece comes from a trailing or leading colon, as in "1:" or ":1".
        if (piece.empty() || piece.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            const int h = hex_value(c);
            if (h < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(h);
        }
        groups.push_back(value);
        // More than eight groups cannot be one address.
        if (groups.size() > 8) return std::nullopt;
        if (end == std::string_view::npos) return groups;
        i = end + 1;
    }
}

std::optional<Address> parse_ipv6(std::string_view text) {
    std::vector<unsigned> groups;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        auto all = parse_groups(text, true);
        // Without "::", exactly eight groups are needed.
        if (!all || all->size() != 8) return std::nullopt;
        groups = std::move(*all);
    } else {
        const std::string_view head_text = text.substr(0, gap);
        const std::string_view tail_text = text.substr(gap + 2);
        // A second "::" is refused, because the number of zero groups each one stands for would be
        // ambiguous.
        if (tail_text.find("::") != std::string_view::npos) return std::nullopt;
        auto head = parse_groups(head_text, false);
        auto tail = parse_groups(tail_text, true);
        // "::" stands for at least one zero group.
        if (!head || !tail || head->size() + tail->size() > 7) return std::nullopt;
        groups = std::move(*head);
        // Pads the gap with zeros: "2001:db8::1" gives head 2001, db8 and tail 1, which become
        // 2001, db8, 0, 0, 0, 0, 0, 1.
        groups.resize(8 - tail->size(), 0);
        groups.insert(groups.end(), tail->begin(), tail->end());
    }
    Address a;
    a.bytes = {};
    for (std::size_t g = 0; g < 8; ++g) {
        a.bytes[2 * g] = static_cast<std::uint8_t>(groups[g] >> 8);
        a.bytes[2 * g + 1] = static_cast<std::uint8_t>(groups[g] & 0xff);
    }
    return a;
}

void append_hex(std::string& out, unsigned value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    bool started = false;
    // Walks four nibbles from the top, skipping leading zeros but always writing the last: 0x0db8
    // gives "db8" and 0 gives "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned d = (value >> shift) & 0xf;
        if (d != 0 || started || shift == 0) {
            out.push_back(kDigits[d]);
            started = true;
        }
    }
}

std::string dotted_text(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return std::to_string(a) + '.' + std::to_string(b) + '.' + std::to_string(c) + '.' + std::to_string(d);
}

}  // namespace

Address::Address(std::uint32_t ipv4_network_order) {
    for (std::size_t i = 0; i < kMappedPrefix.size(); ++i) bytes[i] = kMappedPrefix[i];
    // The integer's bytes are copied in memory order; for a value in network byte order that is a,
    // b, c, d, so no swap is needed.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&ipv4_network_order);
    for (std::size_t i = 0; i < 4; ++i) bytes[12 + i] = b[i];
}

bool Address::is_ipv4() const {
    for (std::size_t i = 0; i < kMappedPrefix.size(); ++i)
        if (bytes[i] != kMappedPrefix[i]) return false;
    return true;
}

std::uint32_t Address::ipv4() const {
    std::uint32_t v = 0;
    auto* b = reinterpret_cast<std::uint8_t*>(&v);
    for (std::size_t i = 0; i < 4; ++i) b[i] = bytes[12 + i];
    return v;
}

std::optional<Address> parse_address(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        auto v4 = parse_dotted(text);
        if (!v4) return std::nullopt;
        // A default Address already holds the mapped prefix, so only the last four bytes are set.
        Address a;
        for (std::size_t i = 0; i < 4; ++i) a.bytes[12 + i] = (*v4)[i];
        return a;
    }
    return parse_ipv6(text);
}

std::string address_text(const Address& a) {
    if (a.is_ipv4()) return dotted_text(a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]);
    // The longest run of zero groups, two or more long; the first on a tie.
    int best_at = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a.group(i) != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a.group(j) == 0) ++j;
        if (j - i > best_len) {
            best_at = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out;
    for (int i = 0; i < 8; ++i) {
        // An all-zero address gives best_at 0 and prints as just "::".
        if (i == best_at) {
            out += "::";
            i += best_len - 1;
            continue;
        }
        // After "::" the text already ends in a colon, so the next group is written without
        // another one.
        if (!out.empty() && out.back() != ':') out.push_back(':');
        append_hex(out, a.group(i));
    }
    return out;
}

std::string url_host_text(const Address& a) {
    return a.is_ipv4() ? address_text(a) : "[" + address_text(a) + "]";
}

Address host_key(const Address& a) {
    if (a.is_ipv4()) return a;
    Address key = a;
    // Clears bytes 8..15, the last 64 bits, so 2001:db8:1:2::1 and 2001:db8:1:2::2 share one key.
    for (std::size_t i = 8; i < 16; ++i) key.bytes[i] = 0;
    return key;
}

bool is_private_network(const Address& a) {
    if (a.is_ipv4()) {
        const std::uint8_t first = a.bytes[12], second = a.bytes[13];
        // Only 192.168/16 and 169.254/16 are tested for IPv4.
        return (first == 192 && second == 168) || (first == 169 && second == 254);
    }
    // fe80::/10 is a first byte of 0xfe and a second byte whose top two bits are 10; fc00::/7 is a
    // first byte of 0xfc or 0xfd.
    return (a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80) || (a.bytes[0] & 0xfe) == 0xfc;
}

namespace {
const Address& ipv6_loopback() {
    // Parsed once, on first use.
    static const Address kLoopback6 = *parse_address("::1");
    return kLoopback6;
}
}  // namespace

bool is_local_machine(const Address& a) {
    static const Address kLoopback4 = *parse_address("127.0.0.1");
    return a == kLoopback4 || a == ipv6_loopback();
}

// Any 127.x.x.x counts here, while is_local_machine accepts only 127.0.0.1.
bool is_loopback(const Address& a) { return a.is_ipv4() ? a.bytes[12] == 127 : a == ipv6_loopback(); }

namespace {
// A prefix entry is whole groups each followed by ':', without "::"; any
// other IPv6 entry is a full address ("2001:db8::" included).
bool prefix_entry(std::string_view entry) {
    return !entry.empty() && entry.back() == ':' && entry.find("::") == std::string_view::npos;
}

constexpr std::string_view kMappedText = "::ffff:";

// An IPv4 client as a dual-stack socket names it: stored in this form, the
// entry is that one address, not a text prefix of others.
bool mapped_entry(std::string_view entry) {
    return entry.starts_with(kMappedText) && entry.find('.') != std::string_view::npos;
}

// Groups that are the start of ::ffff:0:0/96: a prefix made of them holds
// every IPv4 client.
bool covers_ipv4(const std::vector<unsigned>& groups) {
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i] != (i == 5 ? 0xffffu : 0u)) return false;
    // Groups must be zero except 0xffff at group 5, and there may be at most six: "0:" and
    // "0:0:0:0:0:ffff:" qualify, while "0:0:0:0:0:ffff:1:" does not.
    return groups.size() <= 6;
}

// ::/64 holds the loopback, the unspecified address and the mapped range:
// no client owns it as a network, so its addresses are only themselves.
bool in_zero_network(const Address& a) {
    for (std::size_t i = 0; i < 8; ++i)
        if (a.bytes[i] != 0) return false;
    return true;
}
}  // namespace

EntryParse ipv6_entry_checked(std::string_view typed) {
    EntryParse r;
    // Text without a colon is not an IPv6 entry, so both fields keep their refused defaults.
    if (typed.find(':') == std::string_view::npos) return r;
    if (!prefix_entry(typed)) {
        auto a = parse_address(typed);
        if (!a) return r;
        r.stored = a->is_ipv4() ? std::string(kMappedText) + address_text(*a) : address_text(*a);
        return r;
    }
    const std::string_view body = typed.substr(0, typed.size() - 1);
    auto groups = parse_groups(body, false);
    // Eight groups would be a whole address, not a prefix; an empty body, from a typed ":", is
    // refused too.
    if (!groups || groups->empty() || groups->size() > 7) return r;
    if (covers_ipv4(*groups)) {
        r.whole_family = true;
        return r;
    }
    std::string out;
    // Each group is rewritten in lower case without leading zeros and followed by ':', so
    // "2001:0DB8:12:" is stored as "2001:db8:12:".
    for (unsigned g : *groups) {
        append_hex(out, g);
        out.push_back(':');
    }
    r.stored = std::move(out);
    return r;
}

std::optional<std::string> ipv6_entry(std::string_view typed) {
    EntryParse r = ipv6_entry_checked(typed);
    if (r.stored.empty()) return std::nullopt;
    return std::move(r.stored);
}

bool entry_matches(std::string_view entry, const Address& a) {
    if (entry.empty()) return false;
    if (entry.find(':') == std::string_view::npos) {
        if (!a.is_ipv4()) return false;
        return std::string_view(address_text(a)).starts_with(entry);
    }
    if (mapped_entry(entry)) {
        auto e = parse_address(entry);
        // Exact equality: a mapped entry names one client.
        return e && *e == a;
    }
    // The IPv6 entries below never hold an IPv4 client.
    if (a.is_ipv4()) return false;
    if (!prefix_entry(entry)) {
        auto e = parse_address(entry);
        if (!e) return false;
        // The other low 64 bits are the same client, as for a ban.
        return in_zero_network(*e) ? *e == a : host_key(*e) == host_key(a);
    }
    // The entry's groups must equal the address's leading groups, so "2001:db8:12:" matches
    // 2001:db8:12::5.
    auto groups = parse_groups(entry.substr(0, entry.size() - 1), false);
    // The same limits ipv6_entry_checked applies when storing a prefix.
    if (!groups || groups->empty() || groups->size() > 7) return false;
    for (std::size_t i = 0; i < groups->size(); ++i)
        if ((*groups)[i] != a.group(static_cast<int>(i))) return false;
    return true;
}

}  // namespace tarvo
