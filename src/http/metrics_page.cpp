/*
 * Builds the text a Prometheus scraper reads and serves it as one HTTP/1.0 answer. metrics_text
 * fills a Writer, which appends HELP and TYPE lines and samples to a single string. It starts with
 * the users in the chat counted by transport and room, taken by walking srv.users. Then come the
 * counters and histograms of srv.metrics, the password queue, the wrong-password table sizes and
 * the process's descriptor count. page_metrics sends a header carrying that string's length, then
 * the string, and closes once the output has gone.
 */
#include "http/metrics_page.h"

#include <dirent.h>

#include <charconv>

#include <map>
#include <utility>

#include "chat/user.h"
#include "conn/admission.h"
#include "core/room.h"
#include "core/text.h"
#include "http/http.h"
#include "http/http_state.h"

namespace tarvo {

namespace {

// Label values indexed by User::transport; transport_label turns an index beyond them into
// "other".
constexpr const char* kTransportLabels[] = {"telnet", "quendil", "http", "websocket"};
constexpr std::size_t kTransportCount = sizeof kTransportLabels / sizeof kTransportLabels[0];

// Refusal reasons as label values, in the order of the enumeration.
constexpr const char* kReasonLabels[] = {
    "user_limit",   "address_blocked", "banned",        "shutdown",   "per_address_users",
    "per_address_connections", "on_hold", "no_name", "private_network", "internal_error",
    "page_open",    "http_limit",      "http_full",
};
// The refusal loop stops at the smaller of this count and Metrics::kReasons, so neither array is
// read past its end.
constexpr std::size_t kReasonCount = sizeof kReasonLabels / sizeof kReasonLabels[0];

// The shortest text that reads back as the same double ("0.0025", "1e-05").
std::string number_text(double v) {
    // to_chars with no format or precision writes the shortest round-trip form, which never needs
    // more than 24 characters for a double. r.ptr marks where the written text ends.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

struct Writer {
    std::string out;
    void head(const char* name, const char* type, const char* help) {
        // Each family opens with its HELP and TYPE lines, written once before all of its samples.
        out += bounded_format(300, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
    }
    void sample(std::string_view name, std::string_view labels, std::uint64_t value) {
        out += name;
        // An empty label set writes the bare name, as in "tarvo_lines_total 12".
        if (!labels.empty()) out += "{" + std::string(labels) + "}";
        out += " " + std::to_string(value) + "\n";
    }
    // Fractional values go through number_text, so 0.0025 prints as it reads rather than at a
    // fixed precision.
    void sample(std::string_view name, std::string_view labels, double value) {
        out += name;
        if (!labels.empty()) out += "{" + std::string(labels) + "}";
        out += " " + number_text(value) + "\n";
    }
    // Buckets are cumulative and the +Inf bucket repeats count. With bounds {0.001, 0.01},
    // at_or_below {3, 5} and count 6, the lines read le="0.001" 3, le="0.01" 5 and le="+Inf" 6,
    // then the sum and _count 6.
    template <std::size_t N>
    void histogram(const char* name, const char* help, const Histogram<N>& h) {
        head(name, "histogram", help);
        const std::string base = name;
        for (std::size_t i = 0; i < N; ++i)
            sample(base + "_bucket", "le=\"" + number_text(h.bounds[i]) + "\"", h.at_or_below[i]);
        sample(base + "_bucket", "le=\"+Inf\"", h.count);
        sample(base + "_sum", "", h.sum);
        sample(base + "_count", "", h.count);
    }
};

std::string transport_label(std::size_t t) {
    // Index 2 gives transport="http".
    return bounded_format(40, "transport=\"%s\"", t < kTransportCount ? kTransportLabels[t] : "other");
}

// Descriptors this process holds (each user, listener, lookup and file).
std::uint64_t open_files() {
    // Counts the entries of /proc/self/fd, skipping "." and "..". If that directory cannot be
    // opened, the result is 0.
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return 0;
    std::uint64_t n = 0;
    while (const dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    // With 7 entries counted, the result is 6.
    return n > 0 ? n - 1 : 0;  // the directory's own descriptor
}

}  // namespace

std::string metrics_text(HttpState& srv) {
    const Metrics& m = srv.metrics;
    Writer w;

    w.head("tarvo_users", "gauge", "Users in the chat, by transport and room.");
    // Users per (transport, room), counting only those in the chat and not leaving; every scrape
    // walks all users.
    std::map<std::pair<std::size_t, int>, std::uint64_t> where;
    for (const User& u : srv.users)
        if (u.state == kStateChat && !is_leaving(u)) ++where[{u.transport, u.room}];
    for (std::size_t t = 0; t < kTransportCount; ++t)
        for (int r = 0; r < kRooms; ++r) {
            auto it = where.find({t, r});
            // With two telnet users in the room of index 3 and none elsewhere, telnet gets room 0
            // with 0 and that room with 2. Each other transport gets only room 0 with 0.
            if (it == where.end() && r != 0) continue;  // room 0 always, so every transport shows
            w.sample("tarvo_users", transport_label(t) + bounded_format(20, ",room=\"%c\"", static_cast<char>(room_char(r))),
                     it == where.end() ? std::uint64_t{0} : it->second);
        }

    w.head("tarvo_entries_total", "counter", "Users who entered the chat, by transport.");
    for (std::size_t t = 0; t < kTransportCount; ++t) w.sample("tarvo_entries_total", transport_label(t), m.entries[t]);
    w.head("tarvo_exits_total", "counter", "Users who left the chat, by transport.");
    for (std::size_t t = 0; t < kTransportCount; ++t) w.sample("tarvo_exits_total", transport_label(t), m.exits[t]);
    w.head("tarvo_refusals_total", "counter", "Connections refused at admission, by reason.");
    for (std::size_t r = 0; r < kReasonCount && r < Metrics::kReasons; ++r)
        w.sample("tarvo_refusals_total", bounded_format(60, "reason=\"%s\"", kReasonLabels[r]), m.refusals[r]);

    w.head("tarvo_lines_total", "counter", "Lines typed by users and taken by the interpreter.");
    w.sample("tarvo_lines_total", "", m.lines);
    w.head("tarvo_deliveries_total", "counter", "Messages queued to a user's output.");
    w.sample("tarvo_deliveries_total", "", m.deliveries);
    w.head("tarvo_ring_overflows_total", "counter", "Messages that met a full output ring, which was flushed first.");
    w.sample("tarvo_ring_overflows_total", "", m.ring_overflows);
    w.head("tarvo_dropped_deliveries_total", "counter", "Messages lost to an output ring still full.");
    w.sample("tarvo_dropped_deliveries_total", "", m.dropped);

    w.histogram("tarvo_turn_seconds", "Time a loop turn works, its wait and pause left out.", m.turn_seconds);
    w.histogram("tarvo_turn_work", "Lines and deliveries handled in one loop turn.", m.turn_work);

    w.head("tarvo_password_queue", "gauge", "Password checks waiting for the worker.");
    // A level, so a gauge: the checks queued at the moment of the scrape.
    w.sample("tarvo_password_queue", "", static_cast<std::uint64_t>(srv.passwords.waiting()));
    w.head("tarvo_guess_locks", "gauge", "Entries of the wrong-password tables, by table.");
    w.sample("tarvo_guess_locks", "table=\"nickname\"", static_cast<std::uint64_t>(srv.guess_locks.nick_entries()));
    w.sample("tarvo_guess_locks", "table=\"address\"", static_cast<std::uint64_t>(srv.guess_locks.address_entries()));
    w.sample("tarvo_guess_locks", "table=\"pair\"", static_cast<std::uint64_t>(srv.guess_locks.pair_entries()));
    w.head("tarvo_open_files", "gauge", "File descriptors the process holds.");
    w.sample("tarvo_open_files", "", open_files());
    // Moved out so the finished page is not copied again.
    return std::move(w.out);
}

void page_metrics(HttpState& srv, HttpConn& c) {
    const std::string body = metrics_text(srv);
    // Written here rather than by http_send_page, whose header block is for ISO-8859-1 HTML pages.
    // Content-Length is the exact body size.
    http_queue(c, bounded_format(200,
                                 "HTTP/1.0 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                                 "Content-Length: %d\r\n\r\n",
                                 static_cast<int>(body.size())));
    // If the header is still pending, http_queue appends the body behind it, so the order holds.
    http_queue(c, body);
    // Destroyed at once when everything has gone; otherwise the output drains first.
    http_finish(srv, c, kCloseAfterOutput);
}

}  // namespace tarvo
