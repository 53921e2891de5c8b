// Reverse lookups that never block the loop. Production uses c-ares; tests
// use a table.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <map>
#include <vector>

#include "net/address.h"
#include "net/socket.h"

namespace tarvo {

struct ResolverAnswer {
    std::uint64_t ticket;
    std::optional<std::string> name;  // nothing: no name (or time-out)
};

class Resolver {
public:
    virtual ~Resolver() = default;
    // Starts a reverse lookup of an address.
    virtual void begin(std::uint64_t ticket, const Address& ip) = 0;
    virtual void cancel(std::uint64_t ticket) = 0;
    // Drives pending lookups and answers those finished (time-outs included).
    virtual std::vector<ResolverAnswer> take_answers() = 0;
    // Sockets the loop's wait must watch for the resolver.
    virtual void prepare_wait(sock::WaitSet& set) {}
    // True while lookups are pending (the loop then waits at most 1 second).
    virtual bool busy() const = 0;
};

// A table of names; an address absent from it has no name; an address in
// `hang` never answers.
class TableResolver final : public Resolver {
public:
    std::map<Address, std::string> names;
    std::vector<Address> hang;
    void begin(std::uint64_t ticket, const Address& ip) override;
    void cancel(std::uint64_t ticket) override;
    std::vector<ResolverAnswer> take_answers() override;
    bool busy() const override { return !pending_.empty(); }

private:
    std::vector<std::pair<std::uint64_t, Address>> pending_;
};

// Lookup tuning of the system resolver. `servers` ("127.0.0.1:5353,...")
// replaces the name servers of resolv.conf; tests point it at loopback.
struct ResolverOptions {
    std::string servers;
    int timeout_ms = 1500;  // first try; c-ares doubles it for the second
    int tries = 2;
};

// c-ares: /etc/hosts first, then DNS; a lookup that times out answers no name.
// A resolver that cannot start answers no name for every address.
std::unique_ptr<Resolver> make_system_resolver(const ResolverOptions& options = {});

}  // namespace tarvo
