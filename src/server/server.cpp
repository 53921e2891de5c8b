#include "server/server.h"

#include "bans/bans.h"
#include "chat/registration.h"
#include "chat/unlimited.h"
#include "commands/commands.h"
#include "core/activity.h"
#include "net/socket.h"

namespace tarvo {

Server::Server(Clock& c, std::unique_ptr<Resolver> r, std::string path)
    : clock(c), resolver(std::move(r)), config_path(std::move(path)),
      rng(static_cast<std::mt19937::result_type>(c.now())) {
    settings_init(settings);
    bloq_list.key_prefix = "*proibido";
    sbloq_list.key_prefix = "*sproibido";
    hosts.decay_at = c.now();
    started_at = c.now();
    demotion_period_start = c.now();
    draw_special_rooms(*this);
    config_index.report = [this](std::string_view text) { activity(*this, text); };
}

Server::~Server() {
    readiness.watch(passwords.wake_fd(), 0);  // the worker closes it
    for (auto& u : users) u.link.close(&readiness);
    for (auto& h : http_conns) h.link.close();
    for (const Listener& l : listeners) readiness.close(l.fd);
}

int Server::random(int modulo) {
    if (modulo < 1) return 0;
    return static_cast<int>(rng() % static_cast<unsigned>(modulo));
}

void activity(const Server& srv, std::string_view event) {
    if (!srv.settings.activity_log) return;
    const std::string line = activity_line(srv.now(), event);
    if (srv.activity_sink) srv.activity_sink(line);
    else activity_write(line);
}

ConfigIndex& config_index_of(const Server& srv) {
    if (srv.config_index.path != srv.config_path) config_retarget(srv.config_index, srv.config_path);
    return srv.config_index;
}

namespace {

// What the load could not take as written: said once per load.
void report_reading(const Server& srv, const ConfigIndex& ix) {
    if (ix.encoding == ConfigEncoding::utf8)
        activity(srv, "%s read as UTF-8; %d characters outside ISO-8859-1 read as '?'", srv.config_path,
                 static_cast<int>(ix.beyond_latin1));
    for (const CutLine& line : settings_cut_lines(ix))
        activity(srv, "line %d of %s (%s) is longer than %d bytes: only its beginning is read", line.number,
                 srv.config_path, line.key, static_cast<int>(kConfigLineMax));
}

}  // namespace

bool settings_load(Server& srv) {
    // One look at the file serves every key, the address lists' and the
    // lucky names' included.
    const ConfigPin pin(config_index_of(srv));
    const bool readable = config_view(srv) != nullptr;
    settings_read(
        srv.settings, [&](std::string_view key) { return config_get(srv, key); },
        [&](std::string_view key) { return config_get_whole(srv, key); });
    if (const ConfigIndex* ix = config_view(srv)) report_reading(srv, *ix);
    draw_lucky_names(srv);
    address_list_load(srv, srv.bloq_list);
    address_list_load(srv, srv.sbloq_list);
    return readable;
}

int setting_int(const Server& srv, std::string_view key, int minimum, int maximum, int fallback) {
    return setting_int(config_get(srv, key), minimum, maximum, fallback);
}

void save_room(Server& srv, int room) {
    if (room < 0 || room >= kRooms) return;
    config_set(srv, room_key(room), room_value(srv.settings, room));
}

void store_room_title(Server& srv, int room, std::string_view text) {
    if (room < 0 || room >= kRooms) return;
    srv.settings.room_title[room] = cut(text, kRoomTitleMax);
    save_room(srv, room);
}

void set_entry_message(Server& srv, std::string_view text) {
    srv.settings.entry_message = cut(text, kEntryMessageMax);
    config_set(srv, "*titulo", srv.settings.entry_message);
}

}  // namespace tarvo
