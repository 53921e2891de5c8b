/*
 * Answers users' questions about room history on top of the history module and delivery. It covers
 * the notice about how lines are kept, the recent lines pushed to a WebSocket page on entry, and
 * the "?ultimas" and "?busca" queries. Each function reads the settings and the history from
 * ChatState, gets lines through history_last or history_search, and sends them with deliver or
 * deliver_history. Lines sent on entry are tagged WsWhen::history, and those answering a query
 * WsWhen::answer. A user whose room is 9 gets none of this.
 */
#include "chat/history_listing.h"

#include "chat/chat_state.h"
#include "chat/delivery.h"
#include "chat/history.h"
#include "core/room.h"
#include "core/text.h"

namespace tarvo {

namespace {

constexpr std::string_view kListHeading = "Últimas linhas da sala %c:";
constexpr std::string_view kSearchHeading = "Linhas da sala %c com \"%s\":";
constexpr std::string_view kNoneKept = "> Nenhuma linha guardada nesta sala";
constexpr std::string_view kNoneFound = "> Nenhuma linha encontrada";
constexpr std::string_view kNotKept = "> Esta sala não guarda suas últimas linhas";
constexpr std::string_view kSearchUsage = "> Digite ?busca seguido das palavras, exemplo: ?busca são paulo";
constexpr std::size_t kSearchWordsMax = 60;
constexpr std::string_view kKeptOnDisk =
    "*.As mensagens desta sala ficam guardadas por %d %s; veja ?ultimas e ?busca";
constexpr std::string_view kKeptInMemory =
    "*.As últimas %d mensagens desta sala ficam guardadas até o servidor reiniciar; veja ?ultimas e ?busca";

// History counts as kept when either a positive in-memory line count is set or a disk store
// exists; either one alone lets the queries run.
bool history_kept(const ChatState& srv) { return srv.settings.history_lines > 0 || srv.history.store; }

}  // namespace


void history_greeting(ChatState& srv, User& user) {
    if (user.room == 9) return;
    // The disk notice needs both positive days and an open store; otherwise the memory notice
    // applies when lines are kept, and with neither nothing is said. For example, history_days 1
    // gives "dia" and 3 gives "dias".
    if (srv.settings.history_days > 0 && srv.history.store)
        deliver(srv, user, bounded_format(200, kKeptOnDisk, srv.settings.history_days,
                                          srv.settings.history_days == 1 ? "dia" : "dias"));
    else if (srv.settings.history_lines > 0)
        deliver(srv, user, bounded_format(200, kKeptInMemory, srv.settings.history_lines));
}

void history_on_entry(ChatState& srv, User& user) {
    if (user.transport != kWebSocket || user.room == 9) return;
    for (const HistoryLine& line : history_last(srv, user.room, kHistoryOnEntry))
        deliver_history(srv, user, line, WsWhen::history);
}

void history_list_query(ChatState& srv, User& user) {
    // Both queries make this check first, so a room without history never reaches the lookup or
    // the usage text.
    if (!history_kept(srv) || user.room == 9) {
        deliver(srv, user, kNotKept);
        return;
    }
    const auto lines = history_last(srv, user.room, kHistoryShown);
    if (lines.empty()) {
        deliver(srv, user, kNoneKept);
        return;
    }
    // The heading goes out only once at least one line was found, so an empty room gets kNoneKept
    // alone.
    deliver(srv, user, bounded_format(100, kListHeading, static_cast<char>(room_char(user.room))));
    for (const HistoryLine& line : lines) deliver_history(srv, user, line, WsWhen::answer);
}

void history_search_query(ChatState& srv, User& user, std::string_view words) {
    if (!history_kept(srv) || user.room == 9) {
        deliver(srv, user, kNotKept);
        return;
    }
    // The words are judged by history_search_words, the same splitting the search uses; a line of
    // blanks alone gets the usage text instead of a search.
    if (history_search_words(words).empty()) {
        deliver(srv, user, kSearchUsage);
        return;
    }
    // The same cut of the words is searched and shown in the heading, so the heading names exactly
    // what was searched.
    const auto lines = history_search(srv, user.room, cut(words, kSearchWordsMax), kHistoryShown);
    if (lines.empty()) {
        deliver(srv, user, kNoneFound);
        return;
    }
    deliver(srv, user,
            bounded_format(200, kSearchHeading, static_cast<char>(room_char(user.room)), cut(words, kSearchWordsMax)));
    for (const HistoryLine& line : lines) deliver_history(srv, user, line, WsWhen::answer);
}

}  // namespace tarvo
