// Private conversations: the pairs of room 9 and their lines, the private
// messages between rooms, and the end of a pairing.
#include "chat/private.h"

#include "chat/delivery.h"
#include "chat/nickname.h"
#include "chat/user_list.h"
#include "core/room.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

constexpr std::size_t kNoticeSize = 300;   // "*." notice lines: 299 characters
constexpr std::size_t kRoomLineSize = 320;  // room lines: 319 characters

// Room 9.
constexpr std::string_view kRegmaintWaitOne = "> Registre o apelido após 1 segundo";
constexpr std::string_view kRegmaintWaitMany = "> Registre o apelido após %d segundos";
constexpr std::string_view kRegmaintMenu =
    "*.Manutenção do registro\nEscolha sua opção:\ntecle 1 para adicionar novo apelido;\n"
    "tecle 2 para alterar um cadastro;\nou tecle / para desistir";
constexpr std::string_view kRegmaintMenuWeb =
    "*.Manutenção do registro\nEscolha sua opção:\nenvie 1 para adicionar novo apelido;\n"
    "envie 2 para alterar um cadastro;\nou envie / para desistir";
constexpr std::string_view kPartnerSelf = "Para conversar tecle o apelido do parceiro";
constexpr std::string_view kPartnerSelfWeb = "Para conversar envie o apelido do parceiro";
constexpr std::string_view kPartnerUnknown = "Usuário desconhecido: %s";
constexpr std::string_view kPartnerStarting = "Iniciando conversação com %s";
constexpr std::string_view kPartnerWaiting = "Esperando parceiro: %s";

// The copy a WebSocket sender gets of its own private message.
constexpr std::string_view kOwnPrivateCopy = "Você para %s: %s";

constexpr std::string_view kConvEndedNotify = "*.Fim da conversação, tecle o apelido do parceiro";
constexpr std::string_view kConvEndedNotifyWeb = "*.Fim da conversação, envie o apelido do parceiro";
constexpr std::string_view kConvEndedWaiting = "*.Fim da conversação, esperando parceiro";
constexpr std::string_view kPartnerLeft = "*.Parceiro saiu da conversação";

}  // namespace

// Tries three readings of one room-9 line, in order: a line to a mutual partner, the "registro"
// request, and, only if neither applies, a partner's nickname.
void room9_line(ChatState& srv, User& user, std::string_view text) {
    User* partner = nullptr;
    for (User& p : srv.users) {
        // A pairing counts only when it is mutual: p has chosen this user's conv_id and this user
        // has chosen p's. With a one-sided choice the same text falls through and is read as a
        // nickname.
        if (&p != &user && p.room == 9 && p.partner_id == user.conv_id && p.conv_id == user.partner_id) {
            partner = &p;
            break;
        }
    }
    if (partner) {
        // Once paired, an empty line is dropped instead of being read as a nickname.
        if (text.empty()) return;
        // One ".. text" line goes to both ends, the sender included, so each side sees the
        // conversation in the same form.
        const std::string line = bounded_format(kRoomLineSize, ".. %s", text);
        deliver(srv, user, line);
        deliver(srv, *partner, line);
        // A negative special_rooms[2] means there is no observation room. Only in unlimited mode
        // does each chat user in that room get a "nick(partner) text" copy.
        const int observe = srv.special_rooms[2];
        if (srv.settings.unlimited_mode && observe >= 0) {
            const std::string copy = bounded_format(kRoomLineSize, "%s(%s) %s", user.nick, partner->nick, text);
            for (User& u : srv.users) {
                if (user_in_chat(u) && u.room == observe) deliver(srv, u, copy);
            }
        }
        return;
    }

    // Only a user below registered level, outside unlimited mode, opens the menu with "registro"
    // (compared folded). Anyone else has the word taken as a nickname.
    if (user.op_level < kLevelRegistered && !srv.settings.unlimited_mode && same_fold(text, "registro")) {
        // Wait left is the delay minus the time since the last opening. For example, a delay of 30
        // with the menu opened 25 seconds ago leaves 5, "após 5 segundos". A value of 0 or 1 uses
        // the singular text, and only a negative value opens the menu.
        const long long remaining =
            static_cast<long long>(srv.settings.regmaint_delay) - (srv.now() - user.regmaint_at);
        if (remaining >= 0) {
            deliver(srv, user, remaining <= 1 ? std::string(kRegmaintWaitOne)
                                              : bounded_format(kNoticeSize, kRegmaintWaitMany, remaining));
            return;
        }
        // The stamp is taken on opening, so the next "registro" waits the full delay again. 255 is
        // the menu step the registration dialogue answers.
        user.regmaint_at = srv.now();
        user.dlg_step = 255;
        send_lines(srv, user, words_for(user, kRegmaintMenu, kRegmaintMenuWeb));
        return;
    }

    // The text is folded and cut to 14 characters, then compared with each chat user's nick_key.
    // The first match wins, and an empty key matches nobody.
    const std::string key = fold_text(text, 14);
    User* wanted = nullptr;
    if (!key.empty()) {
        for (User& u : srv.users) {
            if (user_in_chat(u) && u.nick_key == key) {
                wanted = &u;
                break;
            }
        }
    }
    // Choosing oneself drops any earlier choice and repeats the prompt.
    if (wanted == &user) {
        user.partner_id = -1;
        deliver(srv, user, words_for(user, kPartnerSelf, kPartnerSelfWeb));
    } else if (!wanted) {
        // The reply echoes the folded key, not the text as typed.
        deliver(srv, user, bounded_format(kNoticeSize, kPartnerUnknown, key));
    } else {
        // The choice is kept even when it is one-sided. The conversation starts only when the
        // chosen user is in room 9 and has chosen this user back; otherwise only the chooser hears
        // that it waits.
        user.partner_id = wanted->conv_id;
        if (wanted->room == 9 && wanted->partner_id == user.conv_id) {
            deliver(srv, user, bounded_format(kNoticeSize, kPartnerStarting, wanted->nick));
            deliver(srv, *wanted, bounded_format(kNoticeSize, kPartnerStarting, user.nick));
        } else {
            deliver(srv, user, bounded_format(kNoticeSize, kPartnerWaiting, wanted->nick));
        }
    }
}

// Only builds the lines and delivers nothing. "apart" marks a message between rooms: a sender
// "ana" in another room gives the recipient " ana(pvt+)" followed by ana's separator and the text.
PrivateLines private_message_lines(const User& sender, const User& recipient, std::string_view text) {
    const bool apart = sender.room != recipient.room;
    PrivateLines lines;
    lines.to_recipient =
        bounded_format(kRoomLineSize, " %s(pvt%s)%c %s", sender.nick, apart ? "+" : "", nick_separator(sender), text);
    // Without own_copy the echo stays empty and echo_colour keeps kColourPrivate.
    if (!traits_of(sender).own_copy) return lines;
    if (traits_of(sender).words == Words::frames) {
        // The frames echo shows "+" and the recipient's room character only when the rooms differ;
        // otherwise the mark is empty.
        const std::string mark = apart ? bounded_format(8, "+%c", static_cast<char>(room_char(recipient.room))) : "";
        lines.echo = bounded_format(kRoomLineSize, " (pvt%s)%s%c %s", mark, recipient.nick,
                                    nick_separator(recipient), text);
    } else {
        lines.echo = bounded_format(kRoomLineSize, kOwnPrivateCopy, recipient.nick, text);
        lines.echo_colour = kColourOwnPrivate;
    }
    return lines;
}

// A user whose partner_id is -1 has chosen no one, and nothing is sent. Otherwise every user who
// chose this user's conv_id is visited. A mutual partner always hears the end, while one-sided
// choosers hear only with notify. Without notify they all keep their choice, so the mutual partner
// is told it is waiting again.
void end_private_conversation(ChatState& srv, User& user, bool notify) {
    if (user.partner_id == -1) return;
    for (User& p : srv.users) {
        if (&p == &user || p.partner_id != user.conv_id) continue;
        if (p.conv_id == user.partner_id) {
            deliver(srv, p, notify ? words_for(p, kConvEndedNotify, kConvEndedNotifyWeb) : kConvEndedWaiting);
        } else if (notify) {
            deliver(srv, p, kPartnerLeft);
        }
        if (notify) p.partner_id = -1;
    }
    // The user's own choice is cleared whether or not others were notified.
    user.partner_id = -1;
}

}  // namespace tarvo
