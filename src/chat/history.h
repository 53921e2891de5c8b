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

#include "core/settings.h"

namespace tarvo {

struct ChatState;
struct User;
class HistoryStore;

// One line of a room as it was said (the text inside, ISO-8859-1 with tokens).
struct HistoryLine {
    std::uint64_t id = 0;
    std::time_t at = 0;
    std::uint8_t room = 0;
    std::string text;
};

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

// The line a user entering a room whose lines are kept is told, saying so
// and for how long.
void history_greeting(ChatState& srv, User& user);
// A WebSocket page entering a room is shown its recent lines, marked as history.
void history_on_entry(ChatState& srv, User& user);
// "?ultimas" and "?busca": the room's last lines, or those that match.
void history_list_query(ChatState& srv, User& user);
void history_search_query(ChatState& srv, User& user, std::string_view words);

// The words of a text as a search takes them: case and Latin-1 accents
// folded, anything not a letter or a digit a separator.
std::vector<std::string> history_search_words(std::string_view text);
// Whether two texts match as a search does: every word of `words` found in
// `text` with case and accents folded (both inside form).
bool history_matches(std::string_view text, std::string_view words);

}  // namespace tarvo
