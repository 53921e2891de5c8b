// The blocked-address lists, provider blocks, nickname exemptions and the
// timed ban list.
#include "bans/bans.h"

#include <algorithm>

#include "core/activity.h"
#include "core/config.h"
#include "core/nick_keys.h"
#include "core/text.h"
#include "net/socket.h"

namespace tarvo {

// Sets the key prefixes before any load or save, since both build the list's configuration keys by
// adding one digit to them, as in "*proibido0" to "*proibido9".
BanState::BanState(Clock& c, std::string path) : CoreState(c, std::move(path)) {
    bloq_list.key_prefix = "*proibido";
    sbloq_list.key_prefix = "*sproibido";
}

namespace {

// Both the length of a name ban (ban_add with seconds 0) and the cap on the time reported by
// ban_time_left_for_address; 86400 seconds is 24 hours.
constexpr int kMaxBanSeconds = 86400;
constexpr std::size_t kAddressTextMax = 19;
// The longest IPv6 text, with an IPv4 tail; stored entries are at most 39.
constexpr std::size_t kIpv6TextMax = 45;
constexpr std::string_view kWholeFamily =
    "> Esse prefixo bloquearia todos os endereços IPv4; digite um endereço ou um prefixo mais longo";

// Adds a single character, so n must stay in 0..9 to give a digit; load and save use only that
// range.
std::string list_key(const AddressList& list, int n) { return list.key_prefix + static_cast<char>('0' + n); }

// Whether an entry of the list already covers a new entry: a full address
// that some entry matches, or a prefix that begins with some entry.
bool already_listed(const AddressList& list, const std::string& entry) {
    // A prefix entry is covered by any entry it starts with: with "10.1." listed, "10.1.2." is
    // refused, but "10." is still taken.
    if (auto a = parse_address(entry)) return address_list_matches(list, *a);
    for (std::size_t i = 0; i < list.used.size(); ++i)
        if (list.used[i] && entry.starts_with(list.entries[i])) return true;
    return false;
}

}  // namespace

// Three forms are taken: text with ':' is read as IPv6, text ending in '.' is an IPv4 prefix kept
// as typed, and anything else must be a full IPv4 address, kept in address_text's spelling. Every
// refusal starts with "> ", which address_list_load strips with substr(2).
std::optional<std::string> address_list_add(BanState& srv, AddressList& list, std::string_view text, bool save,
                                            std::string* stored) {
    const std::string invalid = "> Endereço inválido";
    // Also ensures text.back() below has a character to read.
    if (text.size() < 2) return invalid;
    std::string entry;
    if (text.find(':') != std::string_view::npos) {
        if (text.size() > kIpv6TextMax) return invalid;
        EntryParse v6 = ipv6_entry_checked(text);
        if (v6.whole_family) return std::string(kWholeFamily);
        if (v6.stored.empty()) return invalid;
        entry = std::move(v6.stored);
    } else if (text.back() == '.') {
        if (text.size() > kAddressTextMax) return invalid;
        // The prefix is checked by completing it: "192.168." is parsed as "192.168.0".
        if (!sock::parse_ipv4_loose(std::string(text) + "0")) return invalid;
        entry = std::string(text);
    } else {
        auto ip = sock::parse_ipv4_loose(std::string(text));
        if (!ip) return invalid;
        entry = address_text(*ip);
    }
    // Duplicates are refused before a slot is taken, so a refusal leaves the list unchanged.
    if (already_listed(list, entry)) return std::string("> Endereço já está bloqueado");
    // The first free slot of kAddressListSlots (50); a full list refuses the entry.
    auto slot = std::find(list.used.begin(), list.used.end(), false);
    if (slot == list.used.end()) return std::string("> Não consegui bloquear, muitos endereços bloqueados?");
    std::size_t i = static_cast<std::size_t>(slot - list.used.begin());
    list.used[i] = true;
    list.entries[i] = entry;
    // address_list_load passes false, so reading the file never rewrites it.
    if (save) address_list_save(srv, list);
    if (stored) *stored = entry;
    return std::nullopt;
}

// Only the first equal entry is removed, and the list is saved straight away. IPv4 text must match
// the stored spelling exactly.
bool address_list_remove(BanState& srv, AddressList& list, std::string_view text, std::string* removed) {
    // An IPv6 entry is found in any of its spellings; an IPv4 one as stored.
    std::string entry(text);
    if (text.find(':') != std::string_view::npos && text.size() <= kIpv6TextMax) {
        EntryParse v6 = ipv6_entry_checked(text);
        if (!v6.stored.empty()) entry = std::move(v6.stored);
    }
    for (std::size_t i = 0; i < list.used.size(); ++i) {
        if (list.used[i] && list.entries[i] == entry) {
            if (removed) *removed = entry;
            list.used[i] = false;
            list.entries[i].clear();
            address_list_save(srv, list);
            return true;
        }
    }
    return false;
}

bool address_list_matches(const AddressList& list, const Address& address) {
    for (std::size_t i = 0; i < list.used.size(); ++i)
        if (list.used[i] && entry_matches(list.entries[i], address)) return true;
    return false;
}

bool address_list_matches(const AddressList& list, std::string_view address) {
    const auto a = parse_address(address);
    return a && address_list_matches(list, *a);
}

void address_list_load(BanState& srv, AddressList& list) {
    // Cleared first so that a reload replaces the list instead of adding to it.
    list.used.fill(false);
    for (auto& e : list.entries) e.clear();
    // Keys 0..9 each hold entries separated by spaces; a missing key is skipped.
    for (int n = 0; n < 10; ++n) {
        auto value = config_get(srv, list_key(list, n));
        if (!value) continue;
        std::string_view rest = *value;
        while (!rest.empty()) {
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            std::size_t end = rest.find(' ');
            std::string_view word = rest.substr(0, end);
            if (!word.empty()) {
                // Words that are refused are logged and left out. These include duplicates and
                // words beyond the 50 slots.
                if (auto refusal = address_list_add(srv, list, word, false))
                    activity(srv, "%s%d: entry %s left out: %s", list.key_prefix, n, word, refusal->substr(2));
            }
            // The substring keeps its leading space, which the loop strips on its next pass.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        }
    }
}

// Writes five entries per key in slot order, so 50 slots fill keys 0..9 exactly. For example, 7
// entries put 5 under key 0 and 2 under key 1.
void address_list_save(BanState& srv, const AddressList& list) {
    std::string buffer;
    int in_buffer = 0;
    int key = 0;
    for (std::size_t i = 0; i < list.used.size(); ++i) {
        if (!list.used[i]) continue;
        if (in_buffer > 0) buffer += ' ';
        buffer += list.entries[i];
        if (++in_buffer == 5) {
            config_set(srv, list_key(list, key++), buffer);
            buffer.clear();
            in_buffer = 0;
        }
    }
    // The first pass writes any partial group; later keys get empty values, which clear what a
    // longer list had saved before.
    for (; key <= 9; ++key) {
        config_set(srv, list_key(list, key), buffer);
        buffer.clear();
    }
}

// Returns the suffix that starts at the first candidate label with at most two dots after it. A
// candidate follows a dot, and the character after its first is a lowercase letter. In
// "dsl.pool.isp.com.br", "pool..." has 3 dots, so n drops to 2 and "isp.com.br" is returned. With
// no candidate the result is an empty string, not nothing.
std::optional<std::string> provider_domain(std::string_view name) {
    if (name.empty()) return std::nullopt;
    int n = -1;
    for (std::size_t i = 1; i < name.size(); ++i) {
        bool candidate = name[i - 1] == '.' && i + 1 < name.size() && name[i + 1] >= 'a' && name[i + 1] <= 'z';
        if (!candidate) continue;
        if (n < 0) n = static_cast<int>(std::count(name.begin() + static_cast<long>(i), name.end(), '.'));
        if (n <= 2) return std::string(name.substr(i));
        --n;
    }
    return std::string();
}

// With add set, records the address under "*pbloq" plus the domain; without it, reports whether
// that key exists. A local machine is let through both ways when accept_local is on.
bool provider_check(BanState& srv, std::string_view host, const Address& ip, bool add) {
    auto domain = provider_domain(host);
    if (!domain) return false;
    // A client admitted without a name has its address as host: no provider.
    if (!add && parse_address(host)) return false;
    std::string address = address_text(ip);
    if (srv.settings.accept_local && is_local_machine(ip)) return false;
    std::string key = "*pbloq" + *domain;
    if (!add) return config_get(srv, key).has_value();
    config_set(srv, key, address);
    return true;
}

bool provider_unblock(BanState& srv, std::string_view host) {
    auto domain = provider_domain(host);
    if (!domain) return false;
    std::string key = "*pbloq" + *domain;
    if (!config_get(srv, key)) return false;
    config_delete(srv, key);
    return true;
}

// The key is built from the skeleton, so lookalike spellings share one exemption. Adding an
// existing one returns false; otherwise the result is config_set's.
bool nick_exempt(BanState& srv, std::string_view nick, bool add) {
    if (nick.size() < 2) return false;
    std::string key = "*debloq" + skeleton(nick);
    bool exists = config_get(srv, key).has_value();
    if (!add) return exists;
    if (exists) return false;
    return config_set(srv, key, nick);
}

bool nick_unexempt(BanState& srv, std::string_view nick) {
    if (nick.size() < 2) return false;
    std::string key = "*debloq" + skeleton(nick);
    if (!config_get(srv, key)) return false;
    config_delete(srv, key);
    return true;
}

// The size check guarantees a free code exists, so the search below always stops on one. The
// cursor starts at -1, so the first ban gets code 0. With the cursor at 5 and codes 6 and 7 taken,
// the new ban gets 8.
bool ban_add(BanState& srv, const Address& ip, std::string_view nick, int seconds, std::string_view host) {
    if (srv.ban_list.size() >= kMaxBans) return false;
    BanEntry e;
    if (seconds == 0) {
        e.kind = BAN_NAME;
        e.duration = kMaxBanSeconds;
    } else {
        e.kind = BAN_ADDRESS;
        e.duration = seconds;
    }
    // Codes rotate through 0..89 rather than reusing the lowest free one.
    std::array<bool, kMaxBans> taken{};
    for (const auto& b : srv.ban_list) taken[b.code % kMaxBans] = true;
    for (int tries = 0; tries < kMaxBans; ++tries) {
        srv.ban_code_cursor = (srv.ban_code_cursor + 1) % kMaxBans;
        if (!taken[static_cast<std::size_t>(srv.ban_code_cursor)]) break;
    }
    e.code = static_cast<std::uint8_t>(srv.ban_code_cursor);
    // These limits match the field notes in BanEntry.
    e.nick = cut(nick, 12);
    e.host = cut(host, 99);
    e.ip = ip;
    e.start = srv.now();
    srv.ban_list.push_front(std::move(e));
    return true;
}

int ban_time_left(const BanState& srv, const BanEntry& e) {
    // The result is clamped to 0..duration, so a clock set back cannot lengthen a ban. For
    // example, a 600-second ban started 100 seconds ago gives 500.
    long left = static_cast<long>(e.duration) - static_cast<long>(srv.now() - e.start);
    return static_cast<int>(std::clamp(left, 0L, static_cast<long>(e.duration)));
}

// Expired bans of either kind are erased here. Only address bans count toward the result, which is
// the longest time left, or 0 when none matches.
int ban_time_left_for_address(BanState& srv, const Address& ip) {
    int best = 0;
    for (auto it = srv.ban_list.begin(); it != srv.ban_list.end();) {
        int left = ban_time_left(srv, *it);
        if (left <= 0) {
            it = srv.ban_list.erase(it);
            continue;
        }
        // An address ban holds the whole IPv6 /64 it was made from.
        if (it->kind == BAN_ADDRESS && host_key(it->ip) == host_key(ip)) best = std::max(best, left);
        ++it;
    }
    return std::min(best, kMaxBanSeconds);
}

// Expired entries are skipped but not erased. A match needs both the folded and the skeleton forms
// to agree.
bool nick_banned(BanState& srv, std::string_view nick) {
    for (const auto& b : srv.ban_list) {
        if (b.kind != BAN_NAME || ban_time_left(srv, b) <= 0) continue;
        if (same_fold(b.nick, nick) && same_skeleton(b.nick, nick)) return true;
    }
    return false;
}

}  // namespace tarvo
