// The activity log's lines: one per event on standard error, where the
// service's journal keeps it. A line is the local time "YYYY-MM-DD HH:MM:SS"
// from srv.clock, a blank and the event (core/state.h writes them). Texts inside the server are
// ISO-8859-1; the line is written as UTF-8, with control characters (of a
// typed nickname, say) dropped. Events never carry a password, a digest or
// the text of a message. "*log 0" silences them.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

namespace tarvo {

// The event line as it is written, without the time stamp: UTF-8, controls
// dropped, ending in LF.
std::string activity_text(std::string_view event);

// The whole line: the local time of `t`, a blank and the event.
std::string activity_line(std::time_t t, std::string_view event);
// Writes a line to standard error at once.
void activity_write(std::string_view line);

// A start-up error on standard error, naming the port or path concerned:
// "tarvo: <subject>: <text>". Not silenced by "*log 0": nothing is read yet.
void startup_error(std::string_view subject, std::string_view text);

}  // namespace tarvo
