#include "server/housekeeping.h"

#include <iterator>
#include <vector>

#include "chat/delivery.h"
#include "chat/users.h"
#include "conn/hosts.h"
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
        deliver(srv, u, text);
        user_expel(srv, u, true);  // bans the address and marks all its users
    }
}

}  // namespace

void line_input_pass(Server& srv) {
    host_decay(srv);
    // An accepted nickname moves its user to its sorted place in the list, so
    // the pass walks the order the list had when it began: every user present
    // then is read once, however the list is reordered meanwhile. Records
    // are released only by the housekeeping pass, never during this one.
    std::vector<User*> order;
    order.reserve(srv.users.size());
    for (User& u : srv.users) order.push_back(&u);
    for (User* u : order) read_user_input(srv, *u);
}

void housekeeping_pass(Server& srv) {
    for (auto it = srv.users.begin(); it != srv.users.end();) {
        User& u = *it;
        // A user still waiting for its reverse lookup is not admitted yet:
        // its address's notices and ban reach it once it is.
        if (u.host_entry && !u.resolving) flood_notices(srv, u);
        flush_user_output(srv, u);
        auto next = std::next(it);
        if (u.leaving) {
            if (u.resolving) srv.resolver->cancel(u.resolve_ticket);
            user_remove(srv, u);  // erases the record
        }
        it = next;
    }
}

}  // namespace tarvo
