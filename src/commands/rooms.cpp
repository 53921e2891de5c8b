// Room commands (/ROOM, /ROOM?, /ROOM+letters, /titulo).
#include <vector>

#include "bans/bans.h"
#include "chat/delivery.h"
#include "chat/history.h"
#include "chat/history_listing.h"
#include "chat/private.h"
#include "chat/unlimited.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "core/activity.h"
#include "core/limits.h"
#include "core/room.h"
#include "core/settings.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

// Length handed to cut() for a title typed with /titulo, before any other check looks at it.
constexpr std::size_t kTitleTyped = 29;

// Joining.
constexpr std::string_view kAlreadyIn = "> Você já está na sala %c";
// room_join picks one of these two wordings per user through words_for. Each time a join leaves
// the user in room 9, one of them is sent.
constexpr std::string_view kRoom9Hint = "Para conversar tecle o apelido do parceiro";
constexpr std::string_view kRoom9HintWeb = "Para conversar envie o apelido do parceiro";

// Information.
constexpr std::string_view kInfo = "*.Sala %c, %s%s";

// Properties.
constexpr std::string_view kRoom0Fixed = "> Propriedades da sala 0 não podem ser mudadas";
// Room 9 is only locked while unlimited mode is on. Otherwise its properties can change, but
// room_set_props still forces them to plain open or closed.
constexpr std::string_view kRoom9Fixed = "> Propriedades da sala 9 não podem ser mudadas";
constexpr std::string_view kNotAdmin = "> Você não administra a sala %c";
constexpr std::string_view kNoSuchProp = "> Propriedade inexistente: %c";
// Sent when the letters hold no state letter at all, for example "+cn".
constexpr std::string_view kNoState = ">  Use uma das opções: a d p s f";
constexpr std::string_view kManyStates = "> Use somente uma das opções: a d p s f";
constexpr std::string_view kStateNotice = "Sala %c %s%s (por %s)";
constexpr std::string_view kPropsChanged = "*.Propriedades da sala %c alteradas";
constexpr std::string_view kWillEnterRoom0 = "*.Você entrará na sala 0";

// Title.
constexpr std::string_view kTitleDenied = "> Você não pode mudar o título desta sala";
constexpr std::string_view kTitleSign = "> O título não pode começar com + ou ?";
constexpr std::string_view kTitleChars = "> O Título não pode conter \"# ou *\", escolha outro";
constexpr std::string_view kTitleSame = "*.A sala já tem esse título";
constexpr std::string_view kTitleNotice = "Sala %c é conhecida como %s (por %s)";
constexpr std::string_view kTitleCleared = "Sala %c não tem título (por %s)";

// The character a room is shown and typed as, taken from room_char.
char room_ch(int room) { return static_cast<char>(room_char(room)); }

// The lowest state bit names the room's state.
int state_index(std::uint8_t props) {
    // The bits are tested in a fixed order, so the first one set decides. For example,
    // kRoomOpen|kRoomPrivate gives 0, "aberta". No state bit at all gives 4, "fechada".
    if (props & kRoomOpen) return 0;
    if (props & kRoomDebate) return 1;
    if (props & kRoomPrivate) return 2;
    if (props & kRoomSuper) return 3;
    return 4;
}
// All three tables are indexed by state_index. kStateChange words the state for change notices and
// kStateWord for /ROOM?.
constexpr char kStateLetter[5] = {'a', 'd', 'p', 's', 'f'};
constexpr std::string_view kStateWord[5] = {"aberta", "para debates", "privativa", "super privativa", "fechada"};
constexpr std::string_view kStateChange[5] = {"aberta", "aberta para debates", "privativa", "super privativa",
                                              "fechada"};

// After a room stopped being open or a debate room: everybody the entry
// check now refuses goes to room 0.
void move_out_refused(ChatState& srv, int room) {
    // Read once before the loop, so every user moved out of a public room loses its admin right
    // there.
    const bool is_public = room_props(srv.settings, room) & kRoomPublic;
    std::vector<User*> moved;
    for (User& u : srv.users) {
        // A user is skipped when it is in another room or when room_entry_check returns no refusal
        // for it, that is, when it may stay.
        if (u.room != room || !room_entry_check(srv, u, room, false)) continue;
        if (is_public) u.rooms_admin.clear(room);
        // The room is switched before the entry is announced, so the entry notice is given in room
        // 0.
        user_set_room(srv, u, 0);
        if (user_in_chat(u)) {
            announce_presence(srv, u, kEntersRoom);
            moved.push_back(&u);
        } else {
            deliver(srv, u, kWillEnterRoom0);
        }
    }
    // This second pass runs only after the first loop has moved every refused user. The old room
    // then holds just those allowed to stay. Each moved user is put back there only long enough to
    // announce its leaving, then returned to room 0, shown that list, and its private conversation
    // is ended.
    for (User* u : moved) {
        user_set_room(srv, *u, room);
        announce_presence(srv, *u, kLeavesRoom);
        user_set_room(srv, *u, 0);
        list_room(srv, *u, kListRoomZeroAndBetween);
        end_private_conversation(srv, *u, false);
    }
}

}  // namespace

void room_join(ChatState& srv, User& user, int room) {
    // An invalid room is ignored without any reply.
    if (!valid_room(room)) return;
    const int old_room = user.room;
    // Joining the room the user is already in still goes through the entry check. The flag tells
    // room_entry_check whether this is a real change.
    const bool changing = room != old_room;
    if (auto refusal = room_entry_check(srv, user, room, changing)) {
        deliver(srv, user, *refusal);
        return;
    }
    auto& props = srv.settings.room_props[static_cast<std::size_t>(room)];
    // The first user to enter an empty public room resets it to public and open and becomes its
    // admin. Every user's permission for that room is cleared, so earlier grants do not carry
    // over.
    if ((props & kRoomPublic) && users_in_room(srv, room) == 0) {
        props = kRoomPublic | kRoomOpen;
        user.rooms_admin.set(room);
        for (User& u : srv.users) u.rooms_allowed.clear(room);
    }
    if (changing) {
        user.room_changed_at = srv.now();
        // Admin rights in a public room last only while the user stays in it.
        if (room_props(srv.settings, old_room) & kRoomPublic) user.rooms_admin.clear(old_room);
    }
    if (!changing) {
        // Rejoining room 9 is silent, apart from the hint at the end.
        if (room != 9) deliver(srv, user, bounded_format(kLineSize, kAlreadyIn, room_ch(room)));
    } else {
        // The leave notice goes out while the user still counts in the old room, and the entry
        // notice after the switch. Swapping these steps would announce both in the same room.
        announce_presence(srv, user, kLeavesRoom);
        user_set_room(srv, user, room);
        announce_presence(srv, user, kEntersRoom);
        list_room(srv, user, kListOwnRoom);
        history_greeting(srv, user);
        history_on_entry(srv, user);
        if (srv.settings.unlimited_mode) unlimited_room_entered(srv, user, room);
    }
    // Runs for a rejoin as well as for a real change.
    end_private_conversation(srv, user, false);
    if (user.room == 9) deliver(srv, user, words_for(user, kRoom9Hint, kRoom9HintWeb));
}

// Sends one line such as "*.Sala 3, pública, aberta (propriedades: a c)".
void room_info(ChatState& srv, User& user, int room) {
    if (!valid_room(room)) return;
    const std::uint8_t props = room_props(srv.settings, room);
    const int state = state_index(props);
    std::string line = bounded_format(kLineSize, kInfo, room_ch(room), (props & kRoomPublic) ? "pública, " : "",
                                      kStateWord[state]);
    // The letter list is added only when one of the tested flags is set. It starts with the state
    // letter and adds c and n as present.
    if (props & (kRoomNoKick | kRoomNoNick | 0x80)) {
        line += " (propriedades: ";
        line += kStateLetter[state];
        if (props & kRoomNoKick) line += " c";
        if (props & kRoomNoNick) line += " n";
        line += ")";
    }
    deliver(srv, user, line);
}

// Takes the letters typed after "+", such as "a c" from "/3+a c".
void room_set_props(ChatState& srv, User& user, int room, std::string_view letters) {
    if (!valid_room(room)) return;
    if (room == 0) {
        deliver(srv, user, kRoom0Fixed);
        return;
    }
    if (room == 9 && srv.settings.unlimited_mode) {
        deliver(srv, user, kRoom9Fixed);
        return;
    }
    // Levels 0 and 1 may change any room. Higher levels only change rooms they administer.
    if (user.op_level > 1 && !user.rooms_admin.has(room)) {
        deliver(srv, user, bounded_format(kLineSize, kNotAdmin, room_ch(room)));
        return;
    }

    std::uint8_t next = 0;
    int states = 0;
    bool closed = false;
    // State letters end in break and are counted. c, n and m end in continue and are not. For
    // example, "a c" gives kRoomOpen|kRoomNoKick with one state, while "ad" counts two states and
    // is refused. An unknown letter is echoed as typed, before lowering.
    for (char typed : letters) {
        const char c = ascii_lower(typed);
        switch (c) {
            case ' ': continue;
            case 'a': next |= kRoomOpen; break;
            case 'd': next |= kRoomDebate; break;
            case 'p': next |= kRoomPrivate; break;
            case 's': next |= kRoomSuper; break;
            case 'f': closed = true; break;
            case 'c': next |= kRoomNoKick; continue;
            case 'n': next |= kRoomNoNick; continue;
            case 'm': next |= kRoomPublic; continue;
            default:
                deliver(srv, user, bounded_format(kLineSize, kNoSuchProp, typed));
                return;
        }
        ++states;
    }
    if (states == 0) {
        deliver(srv, user, kNoState);
        return;
    }
    if (states > 1) {
        deliver(srv, user, kManyStates);
        return;
    }

    // The arrays are indexed by size_t; valid_room above keeps the index in range.
    auto& props = srv.settings.room_props[static_cast<std::size_t>(room)];
    const std::uint8_t old = props;
    // "f" wipes every bit, including c, n and m typed with it.
    if (closed) next = 0;
    // Only level 0 may set or clear the public flag. Anyone else keeps the room's current value.
    if (user.op_level != 0) next = static_cast<std::uint8_t>((next & ~kRoomPublic) | (old & kRoomPublic));
    // Room 9 can only be plain open or closed, whatever else was typed.
    if (room == 9) next = closed ? 0 : kRoomOpen;

    // A change of state is broadcast. A change of c, n or m alone is confirmed only to the user
    // who made it. Typing the current properties again sends nothing.
    if ((next & kRoomKindMask) != (old & kRoomKindMask)) {
        const bool shown_public = user.op_level <= 1 && (next & kRoomPublic);
        const std::string notice = bounded_format(kLineSize, kStateNotice, room_ch(room),
                                                  kStateChange[state_index(next)], shown_public ? ", pública" : "",
                                                  user.nick);
        // When a level above 1 changes a public room, the notice is limited to the room the user
        // is in.
        const bool room_only = user.op_level > 1 && (next & kRoomPublic);
        broadcast_notice(srv, notice, room_only ? user.room : -1);
    } else if (next != old) {
        deliver(srv, user, bounded_format(kLineSize, kPropsChanged, room_ch(room)));
    }
    // The new properties are stored before move_out_refused runs, so its entry checks already see
    // them.
    props = next;
    save_room(srv, room);
    if (next != old) activity(srv, "room %c set to +%s by %s", room_ch(room), letters, activity_who(user));

    // Once a room is neither open nor a debate room, users it no longer admits are sent to room 0.
    if (!(next & (kRoomOpen | kRoomDebate))) move_out_refused(srv, room);
    if ((next & kRoomKindMask) == 0) demote_step(srv, user);
    // In unlimited mode, each special room that is no longer open is replaced by
    // pick_special_room.
    if (srv.settings.unlimited_mode) {
        for (int& s : srv.special_rooms)
            if (valid_room(s) && !(srv.settings.room_props[static_cast<std::size_t>(s)] & kRoomOpen))
                s = pick_special_room(srv);
    }
}

void room_set_title(ChatState& srv, User& user, std::string_view text) {
    // Titles always apply to the user's current room; no room is typed.
    const int room = user.room;
    if (!valid_room(room)) return;
    const std::string title = cut(text, kTitleTyped);
    // Same rule as for properties: levels 0 and 1 may retitle any room, higher levels only rooms
    // they administer.
    if (user.op_level > 1 && !user.rooms_admin.has(room)) {
        deliver(srv, user, kTitleDenied);
        return;
    }
    // An empty title is allowed and clears the stored title.
    if (!title.empty() && (title[0] == '+' || title[0] == '?')) {
        deliver(srv, user, kTitleSign);
        return;
    }
    if (title.find_first_of("#*") != std::string::npos) {
        deliver(srv, user, kTitleChars);
        return;
    }
    // An identical title changes nothing and is not logged or announced.
    if (title == srv.settings.room_title[static_cast<std::size_t>(room)]) {
        deliver(srv, user, kTitleSame);
        return;
    }
    store_room_title(srv, room, title);
    activity(srv, "title of room %c changed by %s", room_ch(room), activity_who(user));
    const std::string notice = title.empty()
                                   ? bounded_format(kLineSize, kTitleCleared, room_ch(room), user.nick)
                                   : bounded_format(kLineSize, kTitleNotice, room_ch(room), title, user.nick);
    // Titles of public rooms, and of all rooms when announce_titles is off, are announced only in
    // the room itself. Everything else goes to everyone.
    const bool to_all = srv.settings.announce_titles && !(room_props(srv.settings, room) & kRoomPublic);
    broadcast_notice(srv, notice, to_all ? -1 : room);
}

}  // namespace tarvo
