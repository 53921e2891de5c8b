#include "core/settings.h"

#include <climits>
#include <vector>

#include "bans/bans.h"
#include "chat/room.h"
#include "core/config.h"
#include "server/server.h"
#include "core/text.h"

namespace tarvo {

namespace {

constexpr std::size_t kTitleMax = 30;
constexpr std::size_t kEntryMessageMax = 120;
constexpr std::size_t kServerTextMax = 120;
constexpr std::size_t kAdminTextMax = 60;
constexpr std::size_t kRulesLineMax = 76;
constexpr std::size_t kSiteDomainMax = 50;

// Decimal number the way the C library reads one: leading blanks, a sign,
// digits up to the first other character; no digits reads as 0.
long read_decimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && is_digit(text[i]); ++i)
        if (value < INT_MAX) value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

int int_from(const std::optional<std::string>& value, int minimum, int maximum, int fallback) {
    if (!value) return fallback;
    long n = read_decimal(*value);
    return (n >= minimum && n <= maximum) ? static_cast<int>(n) : fallback;
}

char kind_letter(std::uint8_t props) {
    if (props & kRoomOpen) return 'a';
    if (props & kRoomDebate) return 'd';
    if (props & kRoomPrivate) return 'p';
    if (props & kRoomSuper) return 's';
    return 'f';
}

// One room line's value: kind letter, property digit, title.
void parse_room(std::string_view value, std::uint8_t& props, std::string& title) {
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
    title = cut(skip_word(value.substr(i)), kTitleMax);
}

}  // namespace

void settings_init(Settings& s) {
    s = Settings{};
    s.room_props[0] = kRoomOpen;
    s.room_props[9] = kRoomOpen;
}

int setting_int(const std::string& config_path, std::string_view key, int minimum, int maximum, int fallback) {
    return int_from(config_get(config_path, key), minimum, maximum, fallback);
}

int setting_int(const Server& srv, std::string_view key, int minimum, int maximum, int fallback) {
    return int_from(config_get(srv, key), minimum, maximum, fallback);
}

bool settings_load(Server& srv) {
    Settings& s = srv.settings;
    // One look at the file serves every key, the address lists' and the
    // lucky names' included.
    const ConfigPin pin(srv);
    const bool readable = config_view(srv) != nullptr;
    auto get = [&](std::string_view key) { return config_get(srv, key); };

    for (int r = 0; r < kRooms; ++r) {
        const std::string key = "*sala" + std::string(1, static_cast<char>(room_char(r)));
        auto value = get(key);
        s.room_props[r] = 0;
        s.room_title[r].clear();
        if (value) parse_room(*value, s.room_props[r], s.room_title[r]);
    }
    s.room_props[0] = kRoomOpen;
    s.room_props[9] = (s.room_props[9] & kRoomKindMask) ? kRoomOpen : 0;

    s.entry_message = cut(get("*titulo").value_or(""), kEntryMessageMax);
    s.server_text = cut(get("*servidor").value_or(""), kServerTextMax);
    s.admin_text = cut(get("*adm").value_or(""), kAdminTextMax);

    s.rules_text.reset();
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        auto line = get("*normas" + std::string(1, letter));
        if (!line) break;
        if (s.rules_text) *s.rules_text += '\n';
        else s.rules_text.emplace();
        *s.rules_text += cut(*line, kRulesLineMax);
    }

    auto integer = [&](std::string_view key, int minimum, int maximum, int fallback) {
        return int_from(get(key), minimum, maximum, fallback);
    };
    s.max_users = integer("*maxusr", 10, 362, 50);
    s.max_per_host = integer("*maxconec", 1, 10, 2);
    s.max_http_per_host = integer("*maxhconec", 2, 20, 3);
    s.nick_change_delay = integer("*tmpapel", 0, 60, 0);
    s.register_delay = integer("*regtempo", 30, 3600, 60);
    s.regmaint_delay = integer("*regregtempo", 30, 3600, 60);
    s.debloq_delay = integer("*bloqtempo", 30, 3600, 60);
    s.alert_interval_hours = integer("*tmpalertas", 1, 24, 1);
    s.room_change_delay = integer("*tmpsala", 0, 60, 0);
    s.flood_ban_minutes = integer("*tmpFlooder", 10, 1440, 10);
    s.pause_ms = integer("*pausa", 10, 100, 100);

    auto option = [&](std::string_view key) { return get(key).has_value(); };
    s.open_registration = option("*registro");
    s.accept_local = option("*aceitalocal");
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
    s.activity_log = !(log && read_decimal(*log) == 0 && log->find('0') != std::string::npos);
    if (s.unlimited_mode) {
        s.room_props[9] = kRoomOpen;
        s.effects_allowed = true;
        s.alerts_enabled = false;
        s.private_site = false;
    }

    s.site_domain = cut(get("*dominio").value_or(""), kSiteDomainMax);
    s.ws_origins = cut(get("*origem").value_or(""), 300);

    draw_lucky_names(srv);
    address_list_load(srv, srv.bloq_list);
    address_list_load(srv, srv.sbloq_list);
    return readable;
}

void save_room(Server& srv, int room) {
    if (room < 0 || room >= kRooms) return;
    const std::uint8_t props = srv.settings.room_props[room];
    const std::string& title = srv.settings.room_title[room];
    const std::string key = bounded_format(16, "*sala%c", static_cast<char>(room_char(room)));
    const std::string value = bounded_format(64, "%c%d%s%s", kind_letter(props), (props >> 4) & 7,
                                             title.empty() ? "" : " ", title);
    config_set(srv, key, value);
}

void store_room_title(Server& srv, int room, std::string_view text) {
    if (room < 0 || room >= kRooms) return;
    srv.settings.room_title[room] = cut(text, kTitleMax);
    save_room(srv, room);
}

void set_entry_message(Server& srv, std::string_view text) {
    srv.settings.entry_message = cut(text, kEntryMessageMax);
    config_set(srv, "*titulo", srv.settings.entry_message);
}

bool any_room_open(const Settings& s) {
    for (int r = 1; r < kRooms; ++r)
        if (s.room_props[r] & kRoomKindMask) return true;
    return false;
}

}  // namespace tarvo
