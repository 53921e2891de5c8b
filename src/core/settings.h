// The in-memory settings and room table, loaded from the configuration file
// at start-up and on every reload.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

struct ConfigIndex;

inline constexpr int kRooms = 36;
inline constexpr std::size_t kRoomTitleMax = 30;

// Room property bits.
inline constexpr std::uint8_t kRoomOpen = 0x01;        // a
inline constexpr std::uint8_t kRoomDebate = 0x02;      // d
inline constexpr std::uint8_t kRoomPrivate = 0x04;     // p
inline constexpr std::uint8_t kRoomSuper = 0x08;       // s
inline constexpr std::uint8_t kRoomNoKick = 0x10;      // c
inline constexpr std::uint8_t kRoomNoNick = 0x20;      // n
inline constexpr std::uint8_t kRoomPublic = 0x40;      // m
inline constexpr std::uint8_t kRoomKindMask = 0x0F;

// A room index 0..35.
inline bool valid_room(int room) { return room >= 0 && room < kRooms; }

struct Settings {
    std::array<std::uint8_t, kRooms> room_props{};
    std::array<std::string, kRooms> room_title{};  // at most 30
    std::string entry_message;                     // at most 120
    std::string server_text;                       // at most 120
    std::string admin_text;                        // at most 60
    std::optional<std::string> rules_text;         // lines joined by "\n"
    bool reload_requested = false;
    int max_users = 0;
    int max_per_host = 0;
    int max_http_per_host = 0;
    int nick_change_delay = 0;
    int register_delay = 0;
    int regmaint_delay = 0;
    int debloq_delay = 0;
    int alert_interval_hours = 0;
    int room_change_delay = 0;
    int flood_ban_minutes = 0;
    int pause_ms = 100;  // the pause of every loop turn ("*pausa"); 0 adapts
    int resume_secs = 0;    // "*retomar": a dropped WebSocket session is held this long (0: it leaves at once)
    int history_lines = 0;  // "*historico": lines each room keeps in memory (0: none)
    int history_days = 0;   // "*historicodias": days the rooms' lines are kept on disk (0: not written)
    int nameserver_retry = 5;  // "*tmpregistro": the name-server client's retry unit, minutes
    bool open_registration = false;
    bool accept_local = false;
    bool accept_lan = false;  // "*redelocal": private and link-local clients enter
    bool announce_all = false;
    bool announce_titles = false;
    bool unlimited_mode = false;
    bool effects_allowed = false;
    bool alerts_enabled = false;
    bool private_site = false;
    bool utf8_start = false;    // new Telnet connections start in UTF-8
    bool activity_log = true;   // one line per event on standard error
    bool admit_nameless = false;  // "*semdns": a client without a reverse name enters, its address as host
    bool ipv4_only = false;       // "*semipv6": the ports listen on IPv4 alone (read at start-up)
    std::string site_domain;  // at most 50
    std::string ws_origins;   // "*origem": more origins the WebSocket accepts, blank-separated; at most 300

    // Taken at start-up: a reload reads them again to say which change
    // waits for a restart, and takes a new certificate pair.
    std::optional<std::string> line_ports;    // "*porta": blank-separated
    std::optional<std::string> http_port;     // "*hporta"
    std::optional<std::string> tls_ports;     // "*tlsporta": blank-separated
    std::optional<std::string> https_port;    // "*htlsporta"
    std::optional<std::string> metrics_port;  // "*metricas": a port, "externo" after it to listen beyond loopback
    std::optional<std::string> pid_file;      // "*pid"
    std::string tls_cert;                     // "*certificado"
    std::string tls_key;                      // "*chave"
    long hsts_seconds = 0;                    // "*hsts": 0 when absent, a year when not a positive number
    // The name-server client's keys, in the order of kNameServerKeys.
    std::array<std::optional<std::string>, 6> nameserver;
};

inline constexpr std::string_view kNameServerKeys[] = {"*serv", "*email", "*nome", "*info1", "*info2", "*info3"};

inline constexpr std::size_t kOriginsMax = 300;

// The integer settings, in the order they are loaded: a value is taken when
// it lies within the limits, else (and when the key is absent) the default.
struct IntSetting {
    std::string_view key;
    int Settings::*field;
    int minimum;
    int maximum;
    int fallback;
    int also = -1;  // one more value taken outside the range (-1: none)
    bool accepts(long n) const { return (n >= minimum && n <= maximum) || (also >= 0 && n == also); }
};
// "*pausa 0": no fixed pause; the loop gathers input only while it arrives
// faster than it is handled (server/loop.cpp).
inline constexpr int kAdaptivePause = 0;
// "*maxusr" goes up to this; the open-file limit may lower it at start-up.
inline constexpr int kMaxUsersCeiling = 50000;
inline constexpr IntSetting kIntSettings[] = {
    {"*maxusr", &Settings::max_users, 10, kMaxUsersCeiling, 50},
    {"*maxconec", &Settings::max_per_host, 1, 10, 2},
    {"*maxhconec", &Settings::max_http_per_host, 2, 20, 3},
    {"*tmpapel", &Settings::nick_change_delay, 0, 60, 0},
    {"*regtempo", &Settings::register_delay, 30, 3600, 60},
    {"*regregtempo", &Settings::regmaint_delay, 30, 3600, 60},
    {"*bloqtempo", &Settings::debloq_delay, 30, 3600, 60},
    {"*tmpalertas", &Settings::alert_interval_hours, 1, 24, 1},
    {"*tmpsala", &Settings::room_change_delay, 0, 60, 0},
    {"*tmpFlooder", &Settings::flood_ban_minutes, 10, 1440, 10},
    {"*pausa", &Settings::pause_ms, 10, 100, 100, kAdaptivePause},
    {"*retomar", &Settings::resume_secs, 0, 3600, 0},
    {"*historico", &Settings::history_lines, 0, 1000, 0},
    {"*historicodias", &Settings::history_days, 0, 3650, 0},
    {"*tmpregistro", &Settings::nameserver_retry, 1, 60, 5},
};
// A line of the file whose value is longer than what is read of it (a key
// read whole within its documented size, "*origem", is not one). Line
// numbers count from 1.
struct CutLine {
    int number;
    std::string key;
};
std::vector<CutLine> settings_cut_lines(const ConfigIndex& ix);

// Every field zero (but the turn pause, 100 ms), rooms 0 and 9 open.
void settings_init(Settings& s);
// Every setting from the values `get` finds for its key (chat/chat_state.h
// loads them from the server's file); `get_whole` finds a value uncut, for
// the keys documented longer than a line is read ("*origem").
using SettingLookup = std::function<std::optional<std::string>(std::string_view key)>;
void settings_read(Settings& s, const SettingLookup& get, const SettingLookup& get_whole);
// The settings of the file at `config_path` read without a server (the
// name-server client, the command line's registration).
Settings settings_of_file(const std::string& config_path);
// A number setting: the fallback when absent or out of the range.
int setting_int(const std::optional<std::string>& value, int minimum, int maximum, int fallback);
int setting_int(const std::string& config_path, std::string_view key, int minimum, int maximum, int fallback);
// The key ("*sala" and the room's character) and value of a room's line.
std::string room_key(int room);
std::string room_value(const Settings& s, int room);
bool any_room_open(const Settings& s);
// A room's property bits; 0 for an index that is no room.
inline std::uint8_t room_props(const Settings& s, int room) {
    return valid_room(room) ? s.room_props[static_cast<std::size_t>(room)] : 0;
}

}  // namespace tarvo
