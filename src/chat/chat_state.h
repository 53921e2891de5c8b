// The chat's floor of the server record (core/state.h): the users and their
// book, the per-address table, the password checks and guess counters, the
// reverse lookups, the lucky names, unlimited mode's rooms and a running
// shutdown. The command families work on this floor too.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bans/bans.h"
#include "chat/guess_locks.h"
#include "chat/history.h"
#include "chat/hosts.h"
#include "chat/password_checks.h"
#include "chat/password_worker.h"
#include "chat/user.h"
#include "net/resolver.h"

namespace tarvo {

enum class ShutdownState { none = 0, shutdown = 1, restart = 2 };

// A "+hbloq" waiting for the reverse lookup of its address; the operator who
// typed it is found again by nickname when the answer comes.
struct ProviderLookup {
    std::uint64_t ticket = 0;
    Address ip;
    std::string caller_key;  // nick_key
};

// What the chat asks of the connection layer, which sets them
// (conn/conn_state.h): send what a full output ring's socket takes now; send
// bytes straight after the ring without keeping them (the Telnet "tecle");
// close a departing user's connection; tell the two ends of a user's
// connection; end the count of bytes read without a line end (a whole line
// was taken).
struct LinkHooks {
    std::function<void(User&)> flush;
    std::function<void(User&, std::string_view)> send_unkept;
    std::function<void(User&)> close;
    std::function<LinkEnds(const User&)> ends;
    std::function<void(User&)> line_whole;
};

struct ChatState : BanState {
    ChatState(Clock& clock, std::unique_ptr<Resolver> resolver, std::string config_path);

    std::unique_ptr<Resolver> resolver;
    UserList users;  // head = front
    UserBook book;
    HostTable hosts;
    std::uint64_t next_ticket = 1;
    std::vector<ProviderLookup> provider_lookups;

    // Password hashing off the loop, the checks waiting for it, and the
    // counters of wrong passwords.
    PasswordWorker passwords;
    std::vector<PasswordCheck> password_checks;
    GuessLocks guess_locks;

    std::vector<std::string> lucky_names;  // at most 100, 12 bytes each
    // Unlimited mode: the rooms that demote, promote and observe (-1 = none drawn).
    std::array<int, 3> special_rooms{-1, -1, -1};

    ShutdownState shutdown_state = ShutdownState::none;
    std::time_t shutdown_requested_at = 0;

    LinkHooks links;

    // Message ids, the rooms' history and the WebSocket seats that can be
    // taken back: by token, and those held now without a connection.
    std::uint64_t last_message_id = 0;
    RoomHistory history;
    std::unordered_map<std::string, User*> resumable;
    std::vector<User*> held_sessions;

    std::size_t user_count() const { return users.size(); }
};

// Settings, lucky names and address lists from the file at start-up and on
// every reload (chat/chat_setup.cpp, which like the record's constructor sits
// above the rest of chat/); false when the file could not be read (every setting then
// falls back). What the read could not take as written (a UTF-8 file's
// characters beyond Latin-1, lines longer than a line is read) is told in
// the activity log once per load.
bool settings_load(ChatState& srv);

}  // namespace tarvo
