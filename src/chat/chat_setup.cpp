// The chat floor's record set up: its constructor and the settings load,
// which reach the registrations and unlimited mode.
#include "chat/chat_state.h"

#include "chat/registration.h"
#include "chat/unlimited.h"
#include "core/config_lint.h"

namespace tarvo {

ChatState::ChatState(Clock& c, std::unique_ptr<Resolver> r, std::string path)
    : BanState(c, std::move(path)), resolver(std::move(r)) {
    hosts.decay_at = c.now();
    draw_special_rooms(*this);
}

namespace {

// What the load could not take as written: said once per load.
void report_reading(const ChatState& srv, const ConfigIndex& ix) {
    if (ix.encoding == ConfigEncoding::utf8)
        activity(srv, "%s read as UTF-8; %d characters outside ISO-8859-1 reach Latin-1 readers in a plain form, by name or as '?'", srv.config_path,
                 static_cast<int>(ix.beyond_latin1));
    for (const CutLine& line : settings_cut_lines(ix))
        activity(srv, "line %d of %s (%s) is longer than %d bytes: only its beginning is read", line.number,
                 srv.config_path, line.key, static_cast<int>(kConfigLineMax));
    for (const ConfigWarning& w : config_encoding_warnings(ix))
        activity(srv, "%s:%d: %s: %s", srv.config_path, w.line, w.key, w.text);
}

}  // namespace

bool settings_load(ChatState& srv) {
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

}  // namespace tarvo
