/*
 * Reverse-lookup back ends behind one Resolver interface. A caller starts a lookup under a ticket
 * with begin, collects ResolverAnswer values later with take_answers, and may cancel a ticket in
 * between. TableResolver answers from its names table and keeps addresses listed in hang pending.
 * NoNameResolver answers "no name" at once. CaresResolver runs c-ares reverse queries whose
 * callbacks fill ready_. make_system_resolver tries c-ares first and falls back to NoNameResolver
 * when c-ares fails to start.
 */
#include "net/resolver.h"

#include <ares.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <utility>

namespace tarvo {

// ---- TableResolver ---------------------------------------------------------

void TableResolver::begin(std::uint64_t ticket, const Address& ip) { pending_.emplace_back(ticket, ip); }

void TableResolver::cancel(std::uint64_t ticket) {
    // Removes every pending entry with that ticket, including duplicates.
    std::erase_if(pending_, [&](const auto& p) { return p.first == ticket; });
}

// Answers come out in begin order. Hanging addresses stay pending for a later call, and an address
// missing from names gets no name.
std::vector<ResolverAnswer> TableResolver::take_answers() {
    std::vector<ResolverAnswer> out;
    std::vector<std::pair<std::uint64_t, Address>> still;
    for (const auto& [ticket, ip] : pending_) {
        if (std::find(hang.begin(), hang.end(), ip) != hang.end()) {
            still.emplace_back(ticket, ip);
            continue;
        }
        auto it = names.find(ip);
        if (it == names.end()) out.push_back({ticket, std::nullopt});
        else out.push_back({ticket, it->second});
    }
    pending_.swap(still);
    return out;
}

// ---- c-ares ----------------------------------------------------------------

namespace {

// Answers "no name" to everything: the stand-in when c-ares cannot start, so
// the server keeps running (and refuses line clients) instead of failing.
class NoNameResolver final : public Resolver {
public:
    // The answer is queued at once, so the next take_answers delivers it.
    void begin(std::uint64_t ticket, const Address&) override { ready_.push_back({ticket, std::nullopt}); }
    void cancel(std::uint64_t ticket) override {
        std::erase_if(ready_, [&](const ResolverAnswer& a) { return a.ticket == ticket; });
    }
    std::vector<ResolverAnswer> take_answers() override { return std::exchange(ready_, {}); }
    bool busy() const override { return !ready_.empty(); }

private:
    std::vector<ResolverAnswer> ready_;
};

class CaresResolver final : public Resolver {
public:
    CaresResolver() = default;
    CaresResolver(const CaresResolver&) = delete;
    CaresResolver& operator=(const CaresResolver&) = delete;

    ~CaresResolver() override {
        // Pending callbacks run inside ares_destroy with ARES_EDESTRUCTION;
        // queries_ is still alive then.
        if (channel_) ares_destroy(channel_);
        if (library_ready_) ares_library_cleanup();
    }

    // Fails at several points. Once the library is initialised, library_ready_ stays true and any
    // channel made stays in channel_, so the destructor still releases both.
    bool start(const ResolverOptions& o) {
        if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) return false;
        library_ready_ = true;
        ares_options opts{};
        int mask = ARES_OPT_LOOKUPS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
        // A writable array is needed because the options field takes a non-const pointer.
        char lookups[] = "fb";  // /etc/hosts first, then DNS
        opts.lookups = lookups;
        opts.timeout = o.timeout_ms;
        opts.tries = o.tries;
        if (ares_init_options(&channel_, &opts, mask) != ARES_SUCCESS) {
            channel_ = nullptr;
            return false;
        }
        // An empty list keeps the system's configured name servers.
        if (!o.servers.empty() && ares_set_servers_ports_csv(channel_, o.servers.c_str()) != ARES_SUCCESS)
            return false;
        return true;
    }

    void begin(std::uint64_t ticket, const Address& ip) override {
        auto q = std::make_unique<Query>();
        q->self = this;
        q->ticket = ticket;
        Query* raw = q.get();
        // Stored before the query starts, because the callback can run inside ares_gethostbyaddr
        // and erases the entry by ticket.
        queries_[ticket] = std::move(q);
        // The /etc/hosts answer may arrive inside this call. An IPv4 client
        // of a dual-stack socket is looked up as the IPv4 address it is.
        if (ip.is_ipv4()) {
            in_addr addr{};
            addr.s_addr = ip.ipv4();
            ares_gethostbyaddr(channel_, &addr, sizeof addr, AF_INET, &CaresResolver::on_answer, raw);
        } else {
            in6_addr addr{};
            std::copy(ip.bytes.begin(), ip.bytes.end(), addr.s6_addr);
            ares_gethostbyaddr(channel_, &addr, sizeof addr, AF_INET6, &CaresResolver::on_answer, raw);
        }
    }

    // The cancelled flag makes on_answer skip the answer but still free the query. Answers already
    // queued are removed here.
    void cancel(std::uint64_t ticket) override {
        // c-ares cannot withdraw one query: its answer is dropped on arrival.
        auto it = queries_.find(ticket);
        if (it != queries_.end()) it->second->cancelled = true;
        std::erase_if(ready_, [&](const ResolverAnswer& a) { return a.ticket == ticket; });
    }

    // Answers from /etc/hosts may already be in ready_ without any query outstanding.
    std::vector<ResolverAnswer> take_answers() override {
        if (!queries_.empty()) drive();
        return std::exchange(ready_, {});
    }

    // Adds the c-ares sockets to the main wait, so a name server reply wakes the loop.
    void prepare_wait(sock::WaitSet& set) override {
        if (queries_.empty()) return;
        ares_socket_t fds[ARES_GETSOCK_MAXNUM];
        int bits = ares_getsock(channel_, fds, ARES_GETSOCK_MAXNUM);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            if (ARES_GETSOCK_READABLE(bits, i)) set.add_read(fds[i]);
            if (ARES_GETSOCK_WRITABLE(bits, i)) set.add_write(fds[i]);
        }
    }

    bool busy() const override { return !queries_.empty() || !ready_.empty(); }

private:
    struct Query {
        CaresResolver* self = nullptr;
        std::uint64_t ticket = 0;
        bool cancelled = false;
    };

    // On ARES_EDESTRUCTION the query is not touched, because the map frees it afterwards. An empty
    // or missing host name counts as no name.
    static void on_answer(void* arg, int status, int /*timeouts*/, hostent* h) {
        if (status == ARES_EDESTRUCTION) return;
        auto* q = static_cast<Query*>(arg);
        // self is read first because erasing the map entry destroys q.
        CaresResolver* self = q->self;
        if (!q->cancelled) {
            ResolverAnswer a{q->ticket, std::nullopt};
            if (status == ARES_SUCCESS && h && h->h_name && h->h_name[0]) a.name = std::string(h->h_name);
            self->ready_.push_back(std::move(a));
        }
        self->queries_.erase(q->ticket);  // q is gone from here on
    }

    // Reads what the name servers sent and expires the queries past their time.
    void drive() {
        ares_socket_t fds[ARES_GETSOCK_MAXNUM];
        int bits = ares_getsock(channel_, fds, ARES_GETSOCK_MAXNUM);
        sock::WaitSet ws;
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i)
            if (ARES_GETSOCK_READABLE(bits, i)) ws.add_read(fds[i]);
        // A zero timeout only polls, finding which readable sockets have data without blocking.
        // Writable sockets are handed on unchecked.
        if (ws.size() > 0) ws.wait(0);
        for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
            bool r = ARES_GETSOCK_READABLE(bits, i) && ws.readable(fds[i]);
            bool w = ARES_GETSOCK_WRITABLE(bits, i);
            if (r || w) ares_process_fd(channel_, r ? fds[i] : ARES_SOCKET_BAD, w ? fds[i] : ARES_SOCKET_BAD);
        }
        // Passing no socket still lets c-ares expire timed-out queries and retry them, which calls
        // on_answer for the ones that give up.
        ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // time-outs
    }

    ares_channel channel_ = nullptr;
    bool library_ready_ = false;
    std::map<std::uint64_t, std::unique_ptr<Query>> queries_;
    std::vector<ResolverAnswer> ready_;
};

}  // namespace

std::unique_ptr<Resolver> make_system_resolver(const ResolverOptions& options) {
    auto r = std::make_unique<CaresResolver>();
    // The server keeps a working resolver even when c-ares fails to start.
    if (!r->start(options)) return std::make_unique<NoNameResolver>();
    return r;
}

}  // namespace tarvo
