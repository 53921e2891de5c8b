// The one shape of every command family (slash commands, queries, commands
// addressed to a user): a table of rows walked in order, the first row whose
// word matches, whose caller may use it and whose handler takes the line
// wins. Adding a command is adding a row (and its help text).
#pragma once
#include <cstdint>
#include <string_view>

#include "chat/chat_state.h"
#include "chat/user.h"

namespace tarvo {

// Who may use a row; when it fails the row stays silent and the walk goes on.
using Who = bool (*)(const ChatState&, const User&);

// How a row's word meets the typed text.
enum class Match : std::uint8_t {
    exact,   // the whole text
    prefix,  // the text begins with the word; the handler gets what follows
    word,    // the whole text, or the word and a blank before more
};

template <class Handler>
struct CommandRow {
    std::string_view word;
    Who who;
    Handler handler;
    char help;  // the help page ("?x") that explains the row, '\0' for none
    Match match = Match::exact;
};

inline bool row_matches(std::string_view word, Match match, std::string_view typed) {
    switch (match) {
        case Match::exact: return typed == word;
        case Match::prefix: return typed.starts_with(word);
        case Match::word: return typed == word || (typed.starts_with(word) && typed[word.size()] == ' ');
    }
    return false;
}

// Walks `table` in order: `run(row)` for each row that matches `typed` and
// that the caller may use, until one answers true. False when none did.
template <class Table, class Run>
bool run_first_row(const Table& table, std::string_view typed, const ChatState& srv, const User& user, Run run) {
    for (const auto& row : table)
        if (row_matches(row.word, row.match, typed) && row.who(srv, user) && run(row)) return true;
    return false;
}

// The callers' tests the families share.
inline bool anyone(const ChatState&, const User&) { return true; }
template <int Level>
bool level_up_to(const ChatState&, const User& u) {
    return u.op_level <= Level;
}
inline bool unlimited_mode(const ChatState& s, const User&) { return s.settings.unlimited_mode; }
inline bool limited_mode(const ChatState& s, const User&) { return !s.settings.unlimited_mode; }
inline bool in_chat(const ChatState&, const User& u) { return u.state == kStateChat; }

}  // namespace tarvo
