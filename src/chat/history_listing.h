// The rooms' history as users see it, above delivery: the line told on
// entering a room whose lines are kept, a page's recent lines, "?ultimas"
// and "?busca".
#pragma once
#include <string_view>

namespace tarvo {

struct ChatState;
struct User;

// The line a user entering a room whose lines are kept is told, saying so
// and for how long.
void history_greeting(ChatState& srv, User& user);
// A WebSocket page entering a room is shown its recent lines, marked as history.
void history_on_entry(ChatState& srv, User& user);
// "?ultimas" and "?busca": the room's last lines, or those that match.
void history_list_query(ChatState& srv, User& user);
void history_search_query(ChatState& srv, User& user, std::string_view words);

}  // namespace tarvo
