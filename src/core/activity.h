// The activity log: one line per event on standard error, where the
// service's journal keeps it. A line is the local time "YYYY-MM-DD HH:MM:SS"
// from srv.clock, a blank and the event. Texts inside the server are
// ISO-8859-1; the line is written as UTF-8, with control characters (of a
// typed nickname, say) dropped. Events never carry a password, a digest or
// the text of a message. "*log 0" silences them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"

namespace tarvo {

struct Server;
struct User;

void activity(const Server& srv, std::string_view event);

// The event built with bounded_format.
template <class... A>
void activity(const Server& srv, std::string_view format, const A&... args) {
    activity(srv, bounded_format(400, format, args...));
}

// The event line as it is written, without the time stamp: UTF-8, controls
// dropped, ending in LF.
std::string activity_text(std::string_view event);

// "ana (op5) from 10.0.0.1": how an event names a user.
std::string activity_who(const User& user);
// "telnet", "quendil", "http" or "websocket".
std::string_view activity_transport(int transport);
// The same with " over TLS" for a user who came through a TLS port.
std::string activity_transport(const User& user);
// A registered nickname refused for its password (`where`: how it was
// tried). The password itself is never written.
void activity_wrong_password(const Server& srv, std::string_view nick, std::uint32_t ip, std::string_view where);

// A start-up error on standard error, naming the port or path concerned:
// "tarvo: <subject>: <text>". Not silenced by "*log 0": nothing is read yet.
void startup_error(std::string_view subject, std::string_view text);

}  // namespace tarvo
