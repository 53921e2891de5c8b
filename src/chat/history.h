// Message ids and the rooms' history: every message of the chat gets an id,
// increasing for the life of the history; each room keeps its last lines in
// memory ("*historico") and, with "*historicodias", on disk (chat/history_store.h).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chat/history_line.h"
#include "core/settings.h"

namespace tarvo {

struct ChatState;
struct User;
class HistoryStore;


// The most lines a listing or a search shows.
inline constexpr std::size_t kHistoryShown = 10;
// The lines a WebSocket page is shown when it enters a room.
inline constexpr std::size_t kHistoryOnEntry = 30;

struct RoomHistory {
    RoomHistory();
    ~RoomHistory();
    std::array<std::deque<HistoryLine>, kRooms> rooms;
    std::unique_ptr<HistoryStore> store;  // null while nothing is written to disk
    int store_days = 0;          // the setting the store was opened (or tried) for
    std::time_t next_prune = 0;  // when old lines are next deleted
};

// A new id: above every id given before, in this run or (from the clock and
// the disk) in an earlier one.
std::uint64_t new_message_id(ChatState& srv);
// Whether WebSocket messages carry their ids: only when something uses them.
bool ids_shown(const ChatState& srv);

// Once a turn: the disk history opened or closed as "*historicodias" says,
// its reports written to the activity log, a failed database let go, old
// lines deleted every hour.
void history_housekeeping(ChatState& srv);
// The database's path: beside the configuration file.
std::string history_path(const ChatState& srv);

// A room line said now, kept in the room's ring (and queued for the disk).
void history_keep(ChatState& srv, int room, std::uint64_t id, std::string_view text);
// The room's last `count` lines, oldest first.
std::vector<HistoryLine> history_last(ChatState& srv, int room, std::size_t count);
// The room's last `count` lines holding every word of `words`, case and
// accents aside, oldest first.
std::vector<HistoryLine> history_search(ChatState& srv, int room, std::string_view words, std::size_t count);
// Forgets everything a room said, in memory and on disk.
void history_erase_room(ChatState& srv, int room);



}  // namespace tarvo
