// Every text a user receives goes through deliver(): formatted once per
// receiver for its transport and appended to its output ring. Nothing here
// sends; the housekeeping pass flushes the rings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/user.h"
#include "chat/transport.h"
#include "net/websocket.h"

namespace tarvo {

struct ChatState;
struct HistoryLine;

// kColourAdmin marks administration notices and operator alerts for the
// WebSocket page; the frames chat shows it as normal text. kColourOwnPrivate
// is the sender's own copy of a private message, written only for WebSocket.
// kColourRefusal is normal text that refuses the line the user just typed: the
// WebSocket page gets that line back in its input.
enum Colour {
    kColourNormal = 0,
    kColourPrivate = 1,
    kColourPresence = 2,
    kColourAdmin = 3,
    kColourOwnPrivate = 4,
    kColourRefusal = 5
};

// True when queued (or silently skipped for a leaving user); false when the
// ring had no room and the message was dropped whole.
bool deliver(ChatState& srv, User& user, std::string_view text, int colour = kColourNormal);
// Like deliver, but for an HTTP user the text is trusted markup (not escaped).
bool deliver_markup(ChatState& srv, User& user, std::string_view markup, int colour = kColourNormal);
bool queue_output(ChatState& srv, User& user, const char* bytes, std::size_t count);

// One message for many readers, rendered once per kind of reader (a
// transport and what of it changes the bytes: a terminal's charset, a
// Quendil client's width, a WebSocket reader's room) rather than once per
// reader. It refers to `text`, which must outlive it.
class Message {
  public:
    enum Body { text, markup };  // markup: trusted, not escaped, for HTTP users
    explicit Message(std::string_view text, int colour = kColourNormal, Body body = Body::text)
        : text_(text), colour_(colour), escape_(body == Body::text) {}
    // A message of the chat's record (a room line, an entry or an exit)
    // with the id it was given; others get one when first rendered for a page.
    Message(std::string_view text, std::uint64_t id, int colour = kColourNormal)
        : text_(text), colour_(colour), escape_(true), id_(id) {}
    // As deliver() for this reader.
    bool deliver_to(ChatState& srv, User& user);

  private:
    struct Rendering {
        std::uint32_t kind;
        std::string bytes;
    };
    std::string_view text_;
    int colour_;
    bool escape_;
    std::uint64_t id_ = 0;
    std::vector<Rendering> kinds_;  // a handful at most
};
// A line of a room's history, shown now: to a page with its own time and id
// and marked `when` (shown on entry, or an answer), to others with its date.
bool deliver_history(ChatState& srv, User& user, const HistoryLine& line, WsWhen when);
void broadcast_notice(ChatState& srv, std::string_view text, int room);
void admin_broadcast(ChatState& srv, std::string_view text);
void send_lines(ChatState& srv, User& user, std::string_view text);
void say_in_room(ChatState& srv, User& user, std::string_view text);
// Frames of type 1 with continuations " /"; at most `capacity` bytes.
std::string quendil_frame(std::string_view text, std::size_t capacity, int width);
// The web's words for a WebSocket user, the terminal's for everybody else:
// the page has a send key and buttons, nothing to "tecle" on.
inline std::string_view words_for(const User& user, std::string_view terminal, std::string_view web) {
    return traits_of(user).words == Words::page ? web : terminal;
}
// ':' for operators, '.' for everybody else.
char nick_separator(const User& user);


}  // namespace tarvo
