/*
 * Keeps one entry per address key in a vector sorted by that key and searched by binary search.
 * Entries are owned through unique_ptr, so a HostEntry pointer stays valid while the vector shifts
 * or reallocates. host_get inserts at the position host_find reports and grows the capacity it
 * tracks by slack. host_decay ages each entry with flood_decay, frees those it rejects, and
 * shrinks the storage when it is well above need. address_refused checks the blocked list, with an
 * exemption for the local machine when accept_local is set.
 */
#include "chat/hosts.h"

#include <algorithm>
#include <new>

#include "bans/bans.h"
#include "chat/flood.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

// Spare slots added on growth, and the shrink threshold's unit.
std::size_t slack(std::size_t count) { return count / 100 + 10; }

}  // namespace

HostFind host_find(const ChatState& srv, const Address& address) {
    const auto& e = srv.hosts.entries;
    const Address key = host_key(address);
    // On a miss, lo ends at the position where the key would go, which host_get uses for
    // insertion.
    std::size_t lo = 0, hi = e.size();
    while (lo < hi) {
        std::size_t mid = lo + (hi - lo) / 2;
        const Address& k = e[mid]->address;
        if (k == key) return {true, mid};
        if (k < key) lo = mid + 1;
        else hi = mid;
    }
    return {false, lo};
}

HostEntry* host_get(ChatState& srv, const Address& address) {
    HostTable& t = srv.hosts;
    HostFind f = host_find(srv, address);
    if (f.found) return t.entries[f.index].get();
    try {
        if (t.entries.size() >= t.capacity) {
            // For example, a full table of 1000 grows to 1020, and an empty one to 10.
            std::size_t grown = t.capacity + slack(t.capacity);
            t.entries.reserve(grown);
            t.capacity = grown;
        }
        auto entry = std::make_unique<HostEntry>();
        entry->address = host_key(address);
        entry->last_connect_at = srv.now();
        entry->last_entry_at = srv.now();
        HostEntry* raw = entry.get();
        // Capacity is reserved, so the insertion itself does not allocate.
        t.entries.insert(t.entries.begin() + static_cast<std::ptrdiff_t>(f.index), std::move(entry));
        return raw;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int host_probe(const ChatState& srv, const Address& address) {
    HostFind f = host_find(srv, address);
    if (!f.found) return 0;
    const HostEntry& e = *srv.hosts.entries[f.index];
    // An entry on hold reports -1 whatever its user count.
    if (e.hold_count != 0) return -1;
    return e.user_refs;
}

void host_decay(ChatState& srv) {
    HostTable& t = srv.hosts;
    std::time_t now = srv.now();
    // Elapsed seconds are clamped to 0 to 200. A clock that went back counts as no time, and 500
    // idle seconds decay as 200.
    std::time_t a = now - t.decay_at;
    if (a < 0) a = 0;
    if (a > 200) a = 200;
    // Scores move in whole seconds: within one second there is nothing to do.
    if (a == 0) return;
    t.decay_at = now;

    std::size_t kept = 0;
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        const bool held = t.entries[i]->hold_count != 0;
        // When flood_decay rejects an entry, it is freed here and left out of the compacted list.
        if (!flood_decay(*t.entries[i], static_cast<int>(a))) {
            t.entries[i].reset();
            continue;
        }
        // An entry whose hold just ended sets notices_due.
        if (held && t.entries[i]->hold_count == 0) srv.book.notices_due = true;
        // Compaction moves survivors down in place, which keeps the sort order.
        if (kept != i) t.entries[kept] = std::move(t.entries[i]);
        ++kept;
    }
    t.entries.resize(kept);

    // For example, 100 kept entries give slack 11, so the array shrinks only when capacity exceeds
    // 122, and it shrinks to 111.
    if (kept + 2 * slack(kept) < t.capacity) {
        try {
            std::vector<std::unique_ptr<HostEntry>> smaller;
            std::size_t cap = kept + slack(kept);
            smaller.reserve(cap);
            for (auto& e : t.entries) smaller.push_back(std::move(e));
            t.entries.swap(smaller);
            t.capacity = cap;
        } catch (const std::bad_alloc&) {
            // The old array stays.
        }
    }
}

bool address_refused(const ChatState& srv, const Address& address) {
    // The local-machine exemption is checked before the blocked list, so with accept_local on, a
    // local address is never refused.
    if (srv.settings.accept_local && is_local_machine(address)) return false;
    return address_list_matches(srv.bloq_list, address);
}

}  // namespace tarvo
