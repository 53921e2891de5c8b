// One User record per connection of any transport, owned by srv.users.
// Records are removed only by the housekeeping pass, so a walk over the list
// stays valid while users are marked `leaving`.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/room.h"
#include "net/address.h"
#include "net/charset.h"

namespace tarvo {

struct ChatState;
struct HostEntry;
// The connection layer's part of a user (conn/connection.h): the chat never
// looks inside it.
struct Connection;
struct ConnectionEnd {
    void operator()(Connection* connection) const;
};
// A closed connection with nothing read (conn/connection.cpp).
std::unique_ptr<Connection, ConnectionEnd> new_connection();

enum Transport : std::uint8_t { kTelnet = 0, kQuendil = 1, kHttp = 2, kWebSocket = 3 };

// Where a user is in the login, in the order a login goes through them.
enum class UserState : std::uint8_t {
    undecided = 0,   // transport not yet decided
    greeting = 100,  // greeting due
    nickname = 110,  // waiting for a nickname
    chat = 255,      // in the chat
};
inline constexpr UserState kStateNew = UserState::undecided;
inline constexpr UserState kStateGreeting = UserState::greeting;
inline constexpr UserState kStateNickname = UserState::nickname;
inline constexpr UserState kStateChat = UserState::chat;

// Whether housekeeping removes the user on its next pass; the mark is never
// taken back.
enum class Leaving : std::uint8_t { no = 0, marked = 2 };

// The "/modo" digits: digit d is bit d of User::modes. 0 and 1 exclude each
// other, and so do 2 and 3.
enum class Mode : std::uint8_t {
    replay = 0x01,         // 0: ENTER alone shows the last lines again; Quendil frames 80 columns wide
    wide = 0x02,           // 1: no replay; Quendil frames 240 columns wide
    quiet_entries = 0x04,  // 2: no notices of who enters the chat
    all_entries = 0x08,    // 3: notices of who enters or leaves the chat, from every room
};
constexpr std::uint8_t mode_bit(Mode m) { return static_cast<std::uint8_t>(m); }

inline constexpr std::uint8_t kLevelRegistered = 10;
inline constexpr std::uint8_t kLevelOrdinary = 11;
inline constexpr int kRingSize = 4096;

// Facts about one user kept in the history rings and the ignore list.
struct UserSnapshot {
    std::uint8_t kind = 0;  // 0 empty; 1 Sai .. 9 Enviou
    std::string nick;       // at most 12
    std::uint8_t op_level = 0;
    Address ip;
    std::uint8_t transport = 0;
    std::string host;  // at most 99
};

// A WebSocket session that may come back to its seat after its connection
// drops: its token and the last frames it was sent (or is owed while it has
// no connection), so a new connection gets exactly what it missed.
struct HeldFrame {
    std::uint64_t id = 0;
    std::string bytes;
};
struct ResumeState {
    std::string token;  // 32 hex digits, sent only over the session's own socket
    std::deque<HeldFrame> kept;  // oldest first
    std::size_t kept_bytes = 0;
    // Ids of frames that fell out of `kept`, newest last (bounded), and how
    // many fell out before the oldest of them: what a late return lost.
    std::deque<std::uint64_t> dropped;
    std::uint64_t dropped_before = 0;
    bool detached = false;  // no connection: the seat is held
    std::time_t detached_at = 0;
};

struct User {
    // What the walks over every user read (who is in the chat, in which
    // room, leaving), kept together at the front of the record.
    UserState state = kStateNew;  // into or out of the chat through user_set_state()
    std::uint8_t room = 0;      // 0..35; above 35 = in no room
    Leaving leaving = Leaving::no;
    std::uint8_t transport = kTelnet;
    std::uint8_t op_level = kLevelOrdinary;
    std::uint8_t registered = 0;
    std::uint8_t modes = 0;  // Mode bits
    std::uint8_t invisible = 0;  // set through user_set_invisible()
    std::uint8_t busy_mode = 0;

    // Identity
    std::string nick;           // as shown, at most 12
    std::string nick_key;       // folded, at most 12
    std::string nick_skeleton;  // similarity key, at most 19
    Address ip;
    int conv_id = 0;
    int partner_id = -1;
    std::uint32_t http_key = 0;
    std::uint8_t flood_told = 0;
    // The user's own typing budget, scored like the address's (never below 0):
    // people behind one shared address each have one person's budget.
    int flood_score = 0;
    std::time_t flood_at = 0;  // the score has decayed up to this second
    std::uint8_t hold_count = 0;

    // Dialogue scratch
    std::string dlg_nick;  // at most 12
    std::string dlg_pass;  // at most 12
    std::string dlg_mail;  // at most 50
    std::uint8_t dlg_step = 0;

    std::string busy_note;  // at most 60
    std::string host;  // at most 99

    // Histories: hist_left, hist_entered, hist_wrote, hist_pvt next slots.
    // What everybody records is kept once in UserBook::shared_history and
    // reaches these rings only through history_fold(): read them after it.
    std::array<std::uint8_t, 4> hist_next{};
    // How many of each shared ring's entries are already folded in.
    std::array<std::uint64_t, 4> hist_folded{};
    std::array<UserSnapshot, 5> hist_left{};
    std::array<UserSnapshot, 5> hist_entered{};
    std::array<UserSnapshot, 5> ignore_list{};
    std::array<UserSnapshot, 5> hist_wrote{};
    std::array<UserSnapshot, 5> hist_pvt{};
    std::array<UserSnapshot, 5> list_scratch{};

    RoomSet rooms_allowed;
    RoomSet rooms_admin;

    // Connection
    std::unique_ptr<Connection, ConnectionEnd> conn = new_connection();  // the socket and what is read from it
    bool encrypted = false;  // over TLS
    std::time_t connected_at = 0;
    std::time_t last_input_at = 0;
    std::time_t nick_changed_at = 0;
    std::time_t reg_cmd_at = 0;
    std::time_t regmaint_at = 0;
    std::time_t debloq_at = 0;
    std::time_t alert_at = 0;
    std::time_t room_changed_at = 0;
    HostEntry* host_entry = nullptr;  // not owned; reference counted in the entry
    std::time_t idle_secs = 0;
    int empty_lines = 0;

    // The turn's book-keeping (UserBook): on the busy list; place in the
    // list's order; which record this is.
    bool busy = false;
    bool room_indexed = false;
    std::uint8_t indexed_room = 0;  // the room list the user is kept in
    bool nick_indexed = false;      // in the nickname indexes
    std::uint64_t rank = 0;
    std::uint64_t serial = 0;

    // Reverse lookup in progress: the user is neither read nor greeted.
    bool resolving = false;
    std::uint64_t resolve_ticket = 0;
    // Password check or hash in progress on the worker: the user is not
    // read until it answers.
    std::uint64_t password_ticket = 0;

    // The encoding the user types and reads in (Telnet only: UTF-8 at this edge).
    CharsetChoice charset;

    // Unlimited mode
    std::uint8_t demote_count = 0;
    char session_letter = 'a';

    // A WebSocket session that can be resumed ("*retomar"); null otherwise.
    std::unique_ptr<ResumeState> resume;

    // Output ring
    std::uint8_t held = 0;
    std::uint8_t out_busy = 0;
    int out_mark = 0;
    int out_read = 0;
    int out_write = 0;
    std::array<char, kRingSize> out_ring{};
};

inline bool is_leaving(const User& u) { return u.leaving != Leaving::no; }

inline bool has_mode(const User& u, Mode m) { return (u.modes & mode_bit(m)) != 0; }

// A session whose connection dropped and whose seat is held for it.
inline bool session_detached(const User& u) { return u.resume && u.resume->detached; }

using UserList = std::list<User>;

// What lets a turn touch only the users with something to do: the busy list
// (users whose input, output, login or departure needs a pass), each record's
// place in the list, the conversation numbers in use and the keep-alive
// checks due second by second. Kept by chat/user_list.cpp and conn/user_io.cpp.
struct UserBook {
    std::unordered_map<const User*, UserList::iterator> where;
    std::vector<User*> busy;
    std::vector<std::uint64_t> conv_ids;  // a bit per conversation number in use
    std::uint64_t next_serial = 1;

    struct Due {
        User* user;
        std::uint64_t serial;
        std::time_t at;
    };
    static constexpr std::size_t kWheelSlots = 256;  // more seconds than a keep-alive waits
    std::array<std::vector<Due>, kWheelSlots> wheel;
    std::time_t wheel_done = 0;  // every second up to this one has been checked
    // A host entry's hold or ban changed: every user of it must hear so.
    bool notices_due = false;
    // The users of each room number (every record, in the chat or not), so
    // that what happens in a room walks that room alone. Kept by
    // user_set_room(); unordered.
    std::array<std::vector<User*>, 256> room_members;
    // The entries every user records (chat entries and departures, private
    // messages), kept once rather than in every user's rings, by ring number:
    // the newest five and how many were ever recorded.
    struct SharedRing {
        std::array<UserSnapshot, 5> newest{};
        std::uint64_t count = 0;
    };
    std::array<SharedRing, 4> shared_history;
    // Every record that was given a nickname, by its key (in order, for the
    // list's sorted insert) and by its skeleton, in the chat or not: readers
    // check. Kept by user_set_nick_keys().
    std::multimap<std::string, User*> by_key;
    std::unordered_multimap<std::string, User*> by_skeleton;
    // Records in the chat, and how many of them are invisible: kept by
    // user_set_state() and user_set_invisible().
    int in_chat = 0;
    int invisible_in_chat = 0;
};

}  // namespace tarvo
