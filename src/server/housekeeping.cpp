#include "server/housekeeping.h"

#include <iterator>
#include <vector>

#include "chat/delivery.h"
#include "chat/history.h"
#include "chat/resume.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "chat/hosts.h"
#include "conn/user_io.h"
#include "core/text.h"
#include "server/server.h"

namespace tarvo {

namespace {

constexpr std::string_view kHoldOn = "> Anti-flooder: aguarde sem digitar";
constexpr std::string_view kHoldOff = "> Anti-flooder: pode continuar";
constexpr std::string_view kFloodBan = "> Anti-flooder: você está banido por %d minutos";
constexpr int kFloodBanScore = -100;

// Tells the user when its address's hold starts or ends, and applies a flood
// ban that the flood rules made due.
void flood_notices(Server& srv, User& u) {
    HostEntry& e = *u.host_entry;
    if ((u.flood_told != 0) != (e.hold_count != 0)) {
        u.flood_told = e.hold_count;
        deliver(srv, u, e.hold_count != 0 ? kHoldOn : kHoldOff);
    }
    if (e.flood_ban == 1) {
        std::string text = bounded_format(300, kFloodBan, srv.settings.flood_ban_minutes);
        e.hold_count = 0;
        e.flood_score = kFloodBanScore;
        e.flood_ban = 2;
        activity(srv, "anti-flood ban of %s for %d minutes (%s), expelling %s (%s)", address_text(e.address),
                 srv.settings.flood_ban_minutes, e.flood_reason, activity_who(u), activity_transport(u));
        deliver(srv, u, text);
        user_expel(srv, u, true);  // bans the address and marks all its users
    }
}

}  // namespace

void line_input_pass(Server& srv) {
    host_decay(srv);
    // Only users with something to do are read: the busy ones and those whose
    // sockets the wait reported. (After a failed wait nothing is known, and
    // every user is tried.) An accepted nickname moves its user to its sorted
    // place in the list, so the pass takes the list's order as it began:
    // every user present then is read once, however the list is reordered
    // meanwhile. Records are released only by the housekeeping pass, never
    // during this one.
    std::vector<User*> order;
    if (srv.readiness.ready_known()) {
        for (const int fd : srv.readiness.ready_fds()) {
            const auto known = srv.book.where.find(static_cast<const User*>(srv.readiness.owner(fd)));
            if (known == srv.book.where.end() || conn_of(*known->second).link.fd() != fd) continue;
            mark_busy(srv, *known->second);
        }
        order = srv.book.busy;
        sort_in_list_order(order);
    } else {
        order.reserve(srv.users.size());
        for (User& u : srv.users) order.push_back(&u);
    }
    for (User* u : order) read_user_input(srv, *u);
}

void housekeeping_pass(Server& srv) {
    UserBook& book = srv.book;
    expire_held_sessions(srv);
    history_housekeeping(srv);
    // A hold that began or ended, or a ban that fell due, reaches every
    // user of its address: rare enough to look at everybody.
    if (book.notices_due) {
        book.notices_due = false;
        for (User& u : srv.users)
            if (u.host_entry && !u.resolving) flood_notices(srv, u);
    }
    // The busy users in the list's order; whoever is given something to do
    // meanwhile waits for the next pass.
    std::vector<User*> work;
    work.swap(book.busy);
    sort_in_list_order(work);
    for (User* u : work) u->busy = false;
    std::vector<User*> kept;
    kept.reserve(work.size());
    for (User* up : work) {
        User& u = *up;
        // A user still waiting for its reverse lookup is not admitted yet:
        // its address's notices and ban reach it once it is.
        if (u.host_entry && !u.resolving) flood_notices(srv, u);
        flush_user_output(srv, u);
        if (is_leaving(u)) {
            if (u.resolving) srv.resolver->cancel(u.resolve_ticket);
            user_remove(srv, u);  // erases the record
            continue;
        }
        kept.push_back(up);
    }
    settle_after_pass(srv, kept);
}

}  // namespace tarvo
