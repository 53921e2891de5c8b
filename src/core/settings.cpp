/*
 * Turns configuration values into Settings and rebuilds room lines from them. settings_read pulls
 * each key through a lookup function, so the server's own index and settings_of_file, which opens
 * a file alone, share one parser. Each value is cut to its documented size or replaced by a
 * default. room_key and room_value write back the form parse_room reads, and settings_cut_lines
 * lists lines whose values run past what is read.
 */
#include "core/settings.h"

#include <vector>

#include "core/config.h"
#include "core/limits.h"
#include "core/room.h"
#include "core/text.h"

namespace tarvo {

namespace {

constexpr std::size_t kServerTextMax = 120;
constexpr std::size_t kAdminTextMax = 60;
constexpr std::size_t kRulesLineMax = 76;
constexpr std::size_t kSiteDomainMax = 50;
// One year in seconds, used when "*hsts" is present but not a positive number.
constexpr long kHstsDefault = 31536000;

// The keys taken as they are written.
struct StartKey {
    std::string_view key;
    std::optional<std::string> Settings::*field;
};
constexpr StartKey kStartKeys[] = {
    {"*porta", &Settings::line_ports},     {"*hporta", &Settings::http_port},
    {"*tlsporta", &Settings::tls_ports},   {"*htlsporta", &Settings::https_port},
    {"*metricas", &Settings::metrics_port}, {"*pid", &Settings::pid_file},
};

// With several kind bits the first of a, d, p, s wins; a room with no kind bit writes 'f'.
char kind_letter(std::uint8_t props) {
    if (props & kRoomOpen) return 'a';
    if (props & kRoomDebate) return 'd';
    if (props & kRoomPrivate) return 'p';
    if (props & kRoomSuper) return 's';
    return 'f';
}

// One room line's value: kind letter, property digit, title.
void parse_room(std::string_view value, std::uint8_t& props, std::string& title) {
    // Example: "d3 Debates" gives kRoomDebate | 3 << 4 = 0x32; a first letter that is no kind
    // letter leaves i at 0, so the digit is sought at the start.
    props = 0;
    std::size_t i = 0;
    if (!value.empty()) {
        switch (ascii_lower(value[0])) {
            case 'a': props = kRoomOpen; i = 1; break;
            case 'd': props = kRoomDebate; i = 1; break;
            case 'p': props = kRoomPrivate; i = 1; break;
            case 's': props = kRoomSuper; i = 1; break;
            case 'f': i = 1; break;
            default: break;
        }
    }
    if (i < value.size() && value[i] >= '0' && value[i] <= '7') {
        props |= static_cast<std::uint8_t>((value[i] - '0') << 4);
        ++i;
    }
    title = cut(skip_word(value.substr(i)), kRoomTitleMax);
}

}  // namespace

std::vector<CutLine> settings_cut_lines(const ConfigIndex& ix) {
    std::vector<CutLine> out;
    for (std::size_t i = 0; i < ix.lines.size(); ++i) {
        const ConfigLine& line = ix.lines[i];
        if (!line.cut) continue;
        const std::string_view key = config_key_of(line.text);
        if (key.empty() || key[0] == '#') continue;
        // An "*origem" value within kOriginsMax is read whole by settings_read, so only a longer
        // one is reported.
        if (key == "*origem" &&
            skip_word(config_whole_text(ix.bytes, line, ix.encoding)).size() <= kOriginsMax)
            continue;
        out.push_back({static_cast<int>(i + 1), std::string(key)});
    }
    return out;
}

void settings_init(Settings& s) {
    s = Settings{};
    s.room_props[0] = kRoomOpen;
    s.room_props[9] = kRoomOpen;
}

Settings settings_of_file(const std::string& config_path) {
    ConfigIndex ix;
    config_retarget(ix, config_path);
    const ConfigPin pin(ix);
    Settings s;
    settings_init(s);
    settings_read(
        s, [&](std::string_view key) { return config_get(ix, key); },
        [&](std::string_view key) { return config_get_whole(ix, key); });
    return s;
}

// Example with range 1..60 and fallback 5: " 42x" gives 42, "99" gives 5, and a word reads as 0,
// so it also gives 5.
int setting_int(const std::optional<std::string>& value, int minimum, int maximum, int fallback) {
    if (!value) return fallback;
    long n = leading_number(*value);
    return (n >= minimum && n <= maximum) ? static_cast<int>(n) : fallback;
}

int setting_int(const std::string& config_path, std::string_view key, int minimum, int maximum, int fallback) {
    return setting_int(config_get(config_path, key), minimum, maximum, fallback);
}

void settings_read(Settings& s, const SettingLookup& get, const SettingLookup& get_whole) {
    // Each room is cleared first, so a room whose line was deleted closes on reload.
    for (int r = 0; r < kRooms; ++r) {
        const std::string key = "*sala" + std::string(1, static_cast<char>(room_char(r)));
        auto value = get(key);
        s.room_props[r] = 0;
        s.room_title[r].clear();
        if (value) parse_room(*value, s.room_props[r], s.room_title[r]);
    }
    // Room 0 is forced open, and room 9 becomes open if its line gives any kind; both lose the
    // digit read from their lines, though their titles stay.
    s.room_props[0] = kRoomOpen;
    s.room_props[9] = (s.room_props[9] & kRoomKindMask) ? kRoomOpen : 0;

    s.entry_message = cut(get("*titulo").value_or(""), kEntryMessageMax);
    s.server_text = cut(get("*servidor").value_or(""), kServerTextMax);
    s.admin_text = cut(get("*adm").value_or(""), kAdminTextMax);

    s.rules_text.reset();
    // Reading stops at the first missing letter, so a gap hides the later lines; with no
    // "*normasA" rules_text stays empty.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        auto line = get("*normas" + std::string(1, letter));
        if (!line) break;
        if (s.rules_text) *s.rules_text += '\n';
        else s.rules_text.emplace();
        *s.rules_text += cut(*line, kRulesLineMax);
    }

    for (const IntSetting& i : kIntSettings) {
        const auto v = get(i.key);
        const long n = v ? leading_number(*v) : 0;
        // The extra value must be written: a word that is no number reads as 0.
        const std::size_t first = v ? v->find_first_not_of(' ') : std::string::npos;
        const bool written = first != std::string::npos && is_digit((*v)[first]);
        // Example for "*pausa" (10..100, also 0): "0" is taken, "abc" reads 0 but is not written
        // so gives 100, and "5" gives 100.
        const bool taken = v && (n == i.also ? written : i.accepts(n));
        s.*i.field = taken ? static_cast<int>(n) : i.fallback;
    }

    // A flag is on when its key is present, whatever its value, even "0".
    auto option = [&](std::string_view key) { return get(key).has_value(); };
    s.open_registration = option("*registro");
    s.accept_local = option("*aceitalocal");
    s.accept_lan = option("*redelocal");
    s.announce_all = option("*avisaentrou");
    s.announce_titles = option("*avisatitulo");
    s.effects_allowed = option("*comEfeitos");
    s.alerts_enabled = option("*comalertas");
    s.private_site = option("*priv");
    s.unlimited_mode = option("*semlimite");
    s.utf8_start = option("*utf8");
    s.admit_nameless = option("*semdns");
    s.ipv4_only = option("*semipv6");
    // On unless the value is the number 0.
    const auto log = get("*log");
    // The find('0') test keeps a word with no '0' in it, such as "no", which also reads as 0, from
    // silencing the log.
    s.activity_log = !(log && leading_number(*log) == 0 && log->find('0') != std::string::npos);
    // This runs after the flags and room 9 are read, so it overrides them.
    if (s.unlimited_mode) {
        s.room_props[9] = kRoomOpen;
        s.effects_allowed = true;
        s.alerts_enabled = false;
        s.private_site = false;
    }

    s.site_domain = cut(get("*dominio").value_or(""), kSiteDomainMax);
    // Read whole: a list of origins is documented up to 300 characters.
    s.ws_origins = cut(get_whole("*origem").value_or(""), kOriginsMax);

    for (const StartKey& k : kStartKeys) s.*k.field = get(k.key);
    s.tls_cert = get("*certificado").value_or("");
    s.tls_key = get("*chave").value_or("");
    const auto hsts = get("*hsts");
    // Only the first 12 characters are read. Example: "600" gives 600, a word or "0" gives a year,
    // and no key gives 0.
    const long hsts_n = hsts ? leading_number(hsts->substr(0, 12)) : 0;
    s.hsts_seconds = !hsts ? 0 : hsts_n > 0 ? hsts_n : kHstsDefault;
    for (std::size_t i = 0; i < s.nameserver.size(); ++i) s.nameserver[i] = get(kNameServerKeys[i]);
}

std::string room_key(int room) { return bounded_format(16, "*sala%c", static_cast<char>(room_char(room))); }

std::string room_value(const Settings& s, int room) {
    const std::uint8_t props = s.room_props[room];
    const std::string& title = s.room_title[room];
    // Example: kRoomDebate with digit 3 and title "Debates" writes "d3 Debates"; an empty title
    // drops the blank.
    return bounded_format(64, "%c%d%s%s", kind_letter(props), (props >> 4) & 7, title.empty() ? "" : " ", title);
}

bool any_room_open(const Settings& s) {
    // Room 0 is skipped, since settings_read always keeps it open.
    for (int r = 1; r < kRooms; ++r)
        if (s.room_props[r] & kRoomKindMask) return true;
    return false;
}

}  // namespace tarvo
