// A WebSocket session that comes back to its seat ("*retomar"). At entry the
// page is given a token over its socket; when the connection drops, the user
// stays in the chat, silent, for the setting's seconds, keeping what it is
// sent; a new connection that gives the token at the nickname prompt takes the
// seat back and gets exactly the messages after the last one it showed.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/resume_keep.h"

namespace tarvo {

struct ChatState;
struct User;


// At entry: a WebSocket user is given its token (when "*retomar" is on).
void offer_resume(ChatState& srv, User& user);
// The user's connection is gone: true when its seat is now held (the caller
// then does not make it leave).
bool hold_session(ChatState& srv, User& user);
// Held seats whose time ran out: their users leave as they would have.
void expire_held_sessions(ChatState& srv);
// The page's line that asks for a seat back: {"retomar":"<token>","i":<last id>}.
bool is_resume_line(std::string_view line);
// `fresh`, a new connection at the nickname prompt, asks for a seat back:
// the seat gets the connection and what it missed and `fresh` goes quietly;
// a token that holds nothing is answered so the page enters as usual.
void resume_line(ChatState& srv, User& fresh, std::string_view line);


}  // namespace tarvo
