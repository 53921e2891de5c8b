// The unlimited-mode game ("*semlimite"): promotions and demotions of
// operators and the three special rooms drawn at random.
#pragma once

namespace tarvo {

struct ChatState;
struct User;

// What entering room `r` does, once the user is in it.
void unlimited_room_entered(ChatState& srv, User& user, int r);
void promote_step(ChatState& srv, User& user);
void demote_step(ChatState& srv, User& user);
// Every operator below level 7 steps down (every 900 seconds).
void demote_all(ChatState& srv);
// One room for the game, never 0, 9 or a current special room, favouring
// nearly empty rooms; -1 only if no room qualifies.
int pick_special_room(ChatState& srv);
// Draws the three special rooms in order, each excluding those drawn before.
void draw_special_rooms(ChatState& srv);

}  // namespace tarvo
