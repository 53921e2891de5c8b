// The line interpreter: every typed line of every transport, in the order of
// its rules (the first rule that matches handles the line), plus the flood
// scorer of the per-address table and the garbage filter.
#include "commands/interpreter.h"

#include <algorithm>
#include <array>
#include <vector>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/history.h"
#include "chat/history_listing.h"
#include "chat/resume.h"
#include "chat/nickname.h"
#include "chat/registration.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "chat/flood.h"
#include "chat/hosts.h"
#include "core/activity.h"
#include "core/room.h"
#include "core/text.h"
#include "net/unicode.h"
#include "net/socket.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

constexpr std::size_t kFilterCapacity = 320;
constexpr int kEmptyLinesExpel = 72;
constexpr std::size_t kBusyNoteMax = 60;
constexpr std::size_t kCommandWordMax = 19;
constexpr std::size_t kIpv6WordMax = 45;  // the longest IPv6 text, with a dotted tail

constexpr const char* kEnterRoom = "*.Você entrará na sala %c";
constexpr const char* kSpecialRefused = "> Mensagem especial não pode ser enviada para todos";
constexpr const char* kTooShort = "> A mensagem é muito curta";
constexpr const char* kLineDropped = "> Anti-flooder: aguarde sem digitar";
constexpr const char* kUnknownCommand = "> Comando inexistente: /%s%s";
constexpr const char* kNoAddressBlocks = "> Não é permitido bloquear/desbloquear endereços";
constexpr const char* kBusyOn = "*.Ocupado%s Recebendo PVT; %s";
constexpr const char* kBusyOff = "*.Recebendo PVT";

bool is_blank(char c) { return c == ' '; }

void lower_ascii_in_place(std::string& s, std::size_t from) {
    for (std::size_t i = from; i < s.size(); ++i) s[i] = ascii_lower(s[i]);
}

// What the filters compare a character by: a Latin-1 byte (lower-cased where
// the rule ignores case) or a whole character beyond Latin-1, so "😀😀😀😀😀😀"
// is a run like "aaaaaa".
std::uint64_t char_key(std::string_view ch, bool fold_case) {
    if (ch.size() == 1) return static_cast<unsigned char>(fold_case ? ascii_lower(ch[0]) : ch[0]);
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over the token's bytes
    for (char b : ch) h = (h ^ static_cast<unsigned char>(b)) * 1099511628211ULL;
    return h | (1ULL << 63);
}

// One pass of the character filter; answers whether anything was dropped.
bool filter_pass(std::string_view in, std::string& out, std::size_t capacity) {
    const auto& fold = fold_table();
    std::array<std::uint64_t, 6> window{};  // oldest first; window[5] is the previous character
    int run = 0;
    int pair = 0;
    int triple = 0;
    int vowel_distance = 0;
    bool dropped = false;
    out.clear();
    const std::size_t limit = capacity == 0 ? 0 : capacity - 1;
    std::size_t kept = 0;  // characters in `out`
    for (std::size_t i = 0; i < in.size();) {
        const std::size_t size = char_size(in, i);
        const std::string_view ch = in.substr(i, size);
        i += size;
        const auto c = static_cast<unsigned char>(ch[0]);
        if (size == 1 && (c < 32 || c == 255)) {
            dropped = true;
            continue;
        }
        if (kept >= limit) break;
        const std::uint64_t lc = char_key(ch, true);
        // A repetition of a shorter period is not counted as a longer one, so
        // a run of one character is limited by `run` alone.
        const bool same_as_prev = lc == window[5];
        run = same_as_prev ? run + 1 : 0;
        pair = (lc == window[4] && !same_as_prev) ? pair + 1 : 0;
        triple = (lc == window[3] && !same_as_prev) ? triple + 1 : 0;
        std::copy(window.begin() + 1, window.end(), window.begin());
        window[5] = lc;
        if (size == 1 && c == ' ' && run > 5) run = pair = triple = 0;
        if (run >= 6 || pair >= 4 || triple >= 4) {
            dropped = true;
            continue;
        }
        // Characters beyond Latin-1 (emoji, other scripts) are neither vowels
        // nor consonants to the garbage rule: a line in Chinese is not
        // keyboard mashing.
        if (size == 1 && !is_digit(ch[0]) && c != ' ') {
            if (is_vowel_fold(static_cast<char>(fold[c]))) vowel_distance = 0;
            if (vowel_distance > 20) {
                dropped = true;
                continue;
            }
            ++vowel_distance;
        }
        out.append(ch);
        ++kept;
    }
    return dropped;
}

// Removes a block repeated more than three times in a row (counted in characters).
void remove_block_repeats(std::string& text) {
    std::vector<std::string_view> chars;
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t size = char_size(text, i);
        chars.push_back(std::string_view(text).substr(i, size));
        keys.push_back(char_key(chars.back(), false));
        i += size;
    }
    std::size_t len = std::min<std::size_t>(keys.size() / 3, 50);
    std::vector<std::size_t> kept(keys.size());
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
    while (len > 3) {
        std::vector<std::size_t> out;
        out.reserve(kept.size());
        std::size_t count = 0;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (i >= len && keys[kept[i]] == keys[kept[i - len]]) {
                if (++count > 2 * len) continue;
            } else {
                count = 0;
            }
            out.push_back(kept[i]);
        }
        kept = std::move(out);
        if (kept.size() / 2 < len) len = kept.size() / 2;
        --len;
    }
    if (kept.size() == chars.size()) return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t k : kept) out.append(chars[k]);
    text = std::move(out);
}

void deliver_fmt(ChatState& srv, User& user, std::string_view format, std::string_view a,
                 std::string_view b = {}) {
    deliver(srv, user, bounded_format(200, format, a, b));
}

// A line of a user at the nickname prompt: a nickname, or a room to enter.
void nickname_step(ChatState& srv, User& user, const std::string& text, bool special) {
    if (text.size() == 1 && traits_of(user).room_at_prompt && room_index(text[0]) >= 0) {
        const int room = room_index(text[0]);
        if (auto refusal = room_entry_check(srv, user, room, false)) {
            deliver(srv, user, *refusal);
            return;
        }
        user_set_room(srv, user, room);
        deliver(srv, user, bounded_format(60, kEnterRoom, static_cast<char>(room_char(room))));
        return;
    }
    if (auto refusal = set_nickname(srv, user, text, special)) {
        deliver(srv, user, *refusal);
        return;
    }
    if (user.password_ticket == 0) enter_chat(srv, user);  // else once the password is checked
}

}  // namespace

void enter_chat(ChatState& srv, User& user) {
    if (auto refusal = room_entry_check(srv, user, user.room, false)) {
        deliver(srv, user, *refusal);
        user_set_room(srv, user, 0);
    }
    user_set_state(srv, user, kStateChat);
    user.room_changed_at = srv.now();
    activity(srv, "enter %s (%s, room %c)", activity_who(user), activity_transport(user),
             static_cast<char>(room_char(user.room)));
    if (user.transport < Metrics::kTransports) ++srv.metrics.entries[user.transport];
    if (user.host_entry) {
        flood_enter(srv, *user.host_entry, &user);
        if (user.host_entry->flood_ban != 0) return;  // housekeeping removes the user
    }
    count_users(srv, user, CountWhich::total_line);
    list_room(srv, user, kListOwnRoom);
    history_greeting(srv, user);
    history_on_entry(srv, user);
    announce_presence(srv, user, kEntersChat);
    offer_resume(srv, user);
}

namespace {

// A word with a '.' or a ':' is an address to block or unblock.
void address_step(ChatState& srv, User& user, std::string_view word, std::string_view rest) {
    if (srv.settings.unlimited_mode) {
        deliver(srv, user, kNoAddressBlocks);
        return;
    }
    if (address_command(srv, user, word, rest)) return;
    deliver(srv, user, bounded_format(60, kUnknownCommand, word, rest));
}

// A command line cut into its word and the rest: after the leading '+' or '/'
// every '+', '/' and blank is skipped; the word ends at a blank, '+' or '?';
// the blanks after it are skipped.
struct CommandParts {
    std::string word;
    std::string rest;
};

CommandParts split_command(std::string_view text) {
    std::size_t i = 1;
    while (i < text.size() && (text[i] == '+' || text[i] == '/' || is_blank(text[i]))) ++i;
    const std::size_t word_start = i;
    while (i < text.size() && !is_blank(text[i]) && text[i] != '+' && text[i] != '?') ++i;
    CommandParts parts{std::string(text.substr(word_start, i - word_start)), {}};
    while (i < text.size() && is_blank(text[i])) ++i;
    parts.rest = std::string(text.substr(i));
    return parts;
}

// Whether a command word names an address: IPv4 ('.') or IPv6 (':').
bool address_word(std::string_view word) { return word.find_first_of(".:") != std::string_view::npos; }

// The command word of the line as typed, when it is an address: the
// repetition filter would cut "10.1.1.1" to "10.1.1.", a prefix that blocks
// 256 addresses, and "2001:db8:0:0:0:0:0:1" likewise. Only the control bytes
// the filter always drops go.
std::string typed_address_word(std::string_view typed) {
    std::string clean;
    for (char ch : typed) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 32 && c != 255) clean.push_back(ch);
    }
    const std::string_view line = skip_blanks(clean);
    if (line.empty() || (line[0] != '+' && line[0] != '/')) return {};
    std::string word = split_command(line).word;
    if (!address_word(word)) return {};
    return word;
}

// Command parse and dispatch of a text beginning with '+' or '/'; `typed` is
// the same line before the filter.
void command_step(ChatState& srv, User& user, const std::string& text, std::string_view typed, bool special) {
    auto [word, rest] = split_command(text);
    if (std::string address = typed_address_word(typed); !address.empty()) word = std::move(address);
    const std::string key = fold_text(word, kCommandWordMax);
    if (key.empty()) {
        deliver(srv, user, "Ok");
        return;
    }
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '?')) {
        std::size_t j = 1;
        while (j < rest.size() && is_blank(rest[j])) ++j;
        rest.erase(1, j - 1);
        lower_ascii_in_place(rest, 1);
    }
    if (slash_command(srv, user, key, rest, special)) return;
    // An IPv6 address is longer than any other command word.
    const bool ipv6_word = word.find(':') != std::string::npos;
    word = cut(word, ipv6_word ? kIpv6WordMax : kCommandWordMax);
    if (nick_length_valid(word) > 0) {
        if (user_command(srv, user, word, skeleton(word), rest)) return;
    }
    if (address_word(word)) {
        address_step(srv, user, word, rest);
        return;
    }
    deliver(srv, user, bounded_format(60, kUnknownCommand, word, rest));
}

// ENTER alone.
void empty_line_step(ChatState& srv, User& user) {
    if (traits_of(user).holds_output) {
        if (user.state == kStateChat && user.held == 0) {
            srv.links.send_unkept(user, "tecle\r\n");
            if (!is_leaving(user)) user.held = 1;
        }
        if (has_mode(user, Mode::replay)) user.out_read = user.out_mark;
        else user.out_mark = user.out_read;
    }
    if (++user.empty_lines >= kEmptyLinesExpel) user_expel(srv, user, false);
}

}  // namespace

void interpret_line(ChatState& srv, User& user, std::string_view line) {
    ++srv.metrics.lines;
    ++srv.metrics.work_this_turn;
    // Special and short are judged on the raw line, before any filtering.
    bool special = false;
    for (char ch : line) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 32 && c != 3) || (c == '#' && !srv.settings.effects_allowed)) special = true;
    }
    const bool is_short = char_count(line) < 3 && user.dlg_step == 0;

    // Any line is activity; a user whose output is not held is no longer idle.
    user.last_input_at = srv.now();
    if (user.held == 0) user.idle_secs = 0;

    // Before the greeting lines are ignored (the very first line of a line
    // connection is taken by conn/, which tells Quendil from Telnet by it).
    if (user.state == kStateGreeting || user.state == kStateNew) return;

    // A page back after its connection dropped asks for its seat, once, in
    // place of its nickname.
    if (user.state == kStateNickname && user.transport == kWebSocket && is_resume_line(line)) {
        resume_line(srv, user, line);
        return;
    }

    // The quit words and the busy note are taken before anything else, even
    // in a dialogue and before the nickname.
    line = skip_blanks(line);
    if (line.size() >= 2 && (line[0] == '+' || line[0] == '/')) {
        const std::string_view word = line.substr(1);
        if (same_fold(word, "sair") || same_fold(word, "quit")) {
            announce_presence(srv, user, kLeavesChat);
            return;
        }
    }
    if (line.starts_with("/pvt+") ||
        (line.size() > 5 && line.starts_with("/pvt ") && line[5] != ' ' && line[5] != '+')) {
        busy_note_command(srv, user, line);
        return;
    }

    // A complete line ends the partial-line count; ENTER alone has its own rules.
    srv.links.line_whole(user);
    if (line.empty()) {
        empty_line_step(srv, user);
        return;
    }

    // A typed line releases held output, is scored against the address's
    // flood rules (dropped silently when over) and filtered for garbage.
    if (user.held == 0) user.out_mark = user.out_read;
    user.held = 0;
    user.empty_lines = 0;
    if (user.host_entry && !flood_score_line(srv, *user.host_entry, line, &user)) {
        // A terminal hears of the hold from housekeeping; the page is told at
        // once that this line was dropped, so it can offer it again.
        if (user.transport == kWebSocket) {
            deliver(srv, user, kLineDropped, kColourRefusal);
            user.flood_told = user.host_entry->hold_count;
        }
        return;
    }
    std::string text = filter_text(line, kFilterCapacity);
    while (!text.empty() && is_blank(text.back())) text.pop_back();

    // Queries, answered even before entering the chat.
    if (!text.empty() && text[0] == '?') {
        std::string rest(skip_blanks(std::string_view(text).substr(1)));
        lower_ascii_in_place(rest, 0);
        query(srv, user, rest);
        return;
    }

    // At the prompt the line is a room character or the nickname (and password).
    if (user.state == kStateNickname) {
        nickname_step(srv, user, text, special);
        return;
    }

    // A lone dot is a ping.
    if (text == ".") {
        deliver(srv, user, "Ok");
        return;
    }

    // Plain text goes to the room, or to the running dialogue.
    const bool command = !text.empty() && (text[0] == '+' || text[0] == '/');
    if (user.dlg_step != 0 || !command) {
        if (special) {
            deliver(srv, user, kSpecialRefused, kColourRefusal);
        } else if (is_short) {
            deliver(srv, user, kTooShort, kColourRefusal);
        } else if (user.dlg_step == 0) {
            say_in_room(srv, user, text);
        } else if (!dialogue_step(srv, user, text)) {
            debloq_reply(srv, user, text);
        }
        return;
    }

    // Commands: slash and room commands, then a nickname, then an address.
    command_step(srv, user, text, line, special);
}

void busy_note_command(ChatState& srv, User& user, std::string_view line) {
    if (line.starts_with("/pvt+")) {
        const std::string_view note = line.substr(5);
        if (!note.empty() && ascii_letter(note[0])) {
            user.busy_mode = 1;
            user.busy_note = cut(note, kBusyNoteMax);
            deliver_fmt(srv, user, kBusyOn, ";", user.busy_note);
        } else {
            user.busy_mode = 0;
            user.busy_note.clear();
            deliver(srv, user, kBusyOff);
        }
        return;
    }
    user.busy_mode = 2;
    user.busy_note = cut(line.size() > 5 ? line.substr(5) : std::string_view{}, kBusyNoteMax);
    deliver_fmt(srv, user, kBusyOn, "; não", user.busy_note);
}

std::string filter_text(std::string_view text, std::size_t capacity) {
    std::string out;
    std::string in(text);
    while (filter_pass(in, out, capacity)) in = out;
    remove_block_repeats(out);
    return out;
}

}  // namespace tarvo
