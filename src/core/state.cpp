/*
 * Builds the core record and the helpers that carry settings and room edits to the server's own
 * configuration file. Every file access goes through config_index_of, which retargets the shared
 * index when config_path has changed. Edits update the in-memory settings first and then write the
 * matching line with config_set.
 */
#include "core/state.h"

#include "core/activity.h"
#include "core/limits.h"
#include "core/room.h"

namespace tarvo {

CoreState::CoreState(Clock& c, std::string path)
    : clock(c), config_path(std::move(path)), rng(static_cast<std::mt19937::result_type>(c.now())) {
    settings_init(settings);
    config_index.report = [this](std::string_view text) { activity(*this, text); };
}

int CoreState::random(int modulo) {
    if (modulo < 1) return 0;
    // Plain modulo: random(6) returns rng() % 6, a value from 0 to 5.
    return static_cast<int>(rng() % static_cast<unsigned>(modulo));
}

void activity(const CoreState& srv, std::string_view event) {
    if (!srv.settings.activity_log) return;
    const std::string line = activity_line(srv.now(), event);
    if (srv.activity_sink) srv.activity_sink(line);
    else activity_write(line);
}

ConfigIndex& config_index_of(const CoreState& srv) {
    if (srv.config_index.path != srv.config_path) config_retarget(srv.config_index, srv.config_path);
    return srv.config_index;
}

int setting_int(const CoreState& srv, std::string_view key, int minimum, int maximum, int fallback) {
    return setting_int(config_get(srv, key), minimum, maximum, fallback);
}

std::optional<int> registration_days(const CoreState& srv) {
    const auto v = config_get(srv, "*regdias");
    if (!v) return std::nullopt;
    // Only the low byte of the number is kept, so "300" gives 44 and "-1" gives 255.
    return static_cast<int>(leading_number(*v) & 0xFF);
}

void save_room(CoreState& srv, int room) {
    if (room < 0 || room >= kRooms) return;
    config_set(srv, room_key(room), room_value(srv.settings, room));
}

void store_room_title(CoreState& srv, int room, std::string_view text) {
    if (room < 0 || room >= kRooms) return;
    // The in-memory title is cut first; save_room then writes the whole room line, kind and digit
    // included, from the settings.
    srv.settings.room_title[room] = cut(text, kRoomTitleMax);
    save_room(srv, room);
}

void set_entry_message(CoreState& srv, std::string_view text) {
    srv.settings.entry_message = cut(text, kEntryMessageMax);
    config_set(srv, "*titulo", srv.settings.entry_message);
}

}  // namespace tarvo
