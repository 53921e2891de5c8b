#include "core/settings.h"

#include <vector>

#include "core/config.h"
#include "core/room.h"
#include "core/text.h"

namespace tarvo {

namespace {

constexpr std::size_t kServerTextMax = 120;
constexpr std::size_t kAdminTextMax = 60;
constexpr std::size_t kRulesLineMax = 76;
constexpr std::size_t kSiteDomainMax = 50;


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
    title = cut(skip_word(value.substr(i)), kRoomTitleMax);
}

}  // namespace

void settings_init(Settings& s) {
    s = Settings{};
    s.room_props[0] = kRoomOpen;
    s.room_props[9] = kRoomOpen;
}

int setting_int(const std::optional<std::string>& value, int minimum, int maximum, int fallback) {
    if (!value) return fallback;
    long n = leading_number(*value);
    return (n >= minimum && n <= maximum) ? static_cast<int>(n) : fallback;
}

int setting_int(const std::string& config_path, std::string_view key, int minimum, int maximum, int fallback) {
    return setting_int(config_get(config_path, key), minimum, maximum, fallback);
}

void settings_read(Settings& s, const SettingLookup& get) {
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
        return setting_int(get(key), minimum, maximum, fallback);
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
    s.activity_log = !(log && leading_number(*log) == 0 && log->find('0') != std::string::npos);
    if (s.unlimited_mode) {
        s.room_props[9] = kRoomOpen;
        s.effects_allowed = true;
        s.alerts_enabled = false;
        s.private_site = false;
    }

    s.site_domain = cut(get("*dominio").value_or(""), kSiteDomainMax);
    s.ws_origins = cut(get("*origem").value_or(""), 300);

}

std::string room_key(int room) { return bounded_format(16, "*sala%c", static_cast<char>(room_char(room))); }

std::string room_value(const Settings& s, int room) {
    const std::uint8_t props = s.room_props[room];
    const std::string& title = s.room_title[room];
    return bounded_format(64, "%c%d%s%s", kind_letter(props), (props >> 4) & 7, title.empty() ? "" : " ", title);
}

bool any_room_open(const Settings& s) {
    for (int r = 1; r < kRooms; ++r)
        if (s.room_props[r] & kRoomKindMask) return true;
    return false;
}

}  // namespace tarvo
