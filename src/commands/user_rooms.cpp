// Room rights given to a user by nickname: permission to enter or write in a
// room (/NICK+perm, /NICK+deperm) and room administration (/NICK+adm,
// /NICK+deadm).
#include <string>
#include <string_view>

#include "chat/delivery.h"
#include "chat/registration.h"
#include "chat/unlimited.h"
#include "chat/presence.h"
#include "chat/user_list.h"
#include "commands/commands.h"
#include "commands/user_target.h"
#include "core/activity.h"
#include "core/limits.h"
#include "core/room.h"
#include "core/settings.h"
#include "core/text.h"
#include "chat/chat_state.h"

namespace tarvo {

namespace {

constexpr std::string_view kPermRoomRefused = "> Sala não permite usuários com permissão";
constexpr std::string_view kPermNotAdmin = "> Você não administra essa sala";
constexpr std::string_view kAlreadyAdmin = "> Usuário já administra a sala";
constexpr std::string_view kAlreadyPermitted = "> Usuário já tem permissão";
constexpr std::string_view kNotPermitted = "> Usuário não tem permissão";
constexpr std::string_view kPermToTarget = "*.Você %stem permissão sala %c (por %s)";
constexpr std::string_view kPermToCaller = "*.Usuário %stem permissão sala %c";

constexpr std::string_view kAdmRoomRefused = "> Esta sala não permite administradores";
constexpr std::string_view kAdmWholeChat = "> Usuário administra o tarvo";
constexpr std::string_view kNotAdmin = "> Usuário não administra a sala";
constexpr std::string_view kAdmNotAdmin = "> Você não administra a sala";
constexpr std::string_view kAdmNotHere = "> Usuário não está no bate-papo";
constexpr std::string_view kAdmOtherRoom = "> Usuário deve estar na mesma sala";
constexpr std::string_view kAdmNotice = "Usuário %s %sadministra sala %c (por %s)";

// The room named after the command word: none means the caller's room, one
// room character names it; anything else is not this command (-1).
int room_after(const User& caller, std::string_view tail) {
    // E.g. "+perm" alone uses the caller's room, and "+perm" plus one room character names that
    // room. A longer tail gives -1, which makes the order decline.
    if (tail.empty()) return caller.room;
    if (tail.size() == 1) return room_index(static_cast<unsigned char>(tail[0]));
    return -1;
}

}  // namespace

bool room_permission_order(ChatState& srv, User& caller, Target& t, std::string_view tail, bool taking) {
    const int room = room_after(caller, tail);
    // An index outside 0 to kRooms-1 declines the line.
    if (room < 0 || room >= kRooms) return false;
    if (!t.user) {
        say_not_connected(srv, caller, t);
        return true;
    }
    User& target = *t.user;
    // Rooms 0 and 9 never take permissions; the admin order refuses them too.
    if (room == 0 || room == 9) {
        deliver(srv, caller, kPermRoomRefused);
        return true;
    }
    // Above level 1, the caller must administer the room.
    if (caller.op_level > 1 && !caller.rooms_admin.has(room)) {
        deliver(srv, caller, kPermNotAdmin);
        return true;
    }
    // An administrator of the room, or a level-0 user on the local machine, already has every
    // right there.
    if (target.rooms_admin.has(room) || (target.op_level == 0 && is_local_machine(target.ip))) {
        deliver(srv, caller, kAlreadyAdmin);
        return true;
    }
    const bool has = target.rooms_allowed.has(room);
    // `taking` removes a right, so it needs one present; giving needs one absent.
    if (has != taking) {
        deliver(srv, caller, has ? kAlreadyPermitted : kNotPermitted);
        return true;
    }

    const char room_ch = static_cast<char>(room_char(room));
    const std::string_view no = taking ? "não " : "";
    // Losing permission for a private or super-private room while standing in it forces the target
    // out to room 0.
    const bool must_leave =
        taking && (room_props(srv.settings, room) & (kRoomPrivate | kRoomSuper)) && target.room == room;
    // The target is told unless it ignores the caller. A forced move is always told.
    if (must_leave || ignore_op(srv, target, {}, 0, caller.ip, IgnoreOp::query) == Ignoring::none)
        deliver(srv, target, bounded_format(kLineSize, kPermToTarget, no, room_ch, caller.nick));
    deliver(srv, caller, bounded_format(kLineSize, kPermToCaller, no, room_ch));
    if (taking) target.rooms_allowed.clear(room);
    else target.rooms_allowed.set(room);
    activity(srv, "%s %s room %c by %s", target.nick, taking ? "no longer allowed into" : "allowed into", room_ch,
             activity_who(caller));
    // The move is announced as leaving and entering, and the target is then shown its new room.
    if (must_leave) {
        announce_presence(srv, target, kLeavesRoom);
        user_set_room(srv, target, 0);
        announce_presence(srv, target, kEntersRoom);
        list_room(srv, target, kListOwnRoom);
    }
    return true;
}

bool room_admin_order(ChatState& srv, User& caller, Target& t, std::string_view tail, bool taking) {
    const int room = room_after(caller, tail);
    if (room < 0 || room >= kRooms) return false;
    if (room == 0 || room == 9) {
        deliver(srv, caller, kAdmRoomRefused);
        return true;
    }
    // Levels 0 and 1 administer every room already.
    if (t.level <= 1) {
        deliver(srv, caller, kAdmWholeChat);
        return true;
    }
    const bool has = t.rooms_admin.has(room);
    if (has != taking) {
        deliver(srv, caller, has ? kAlreadyAdmin : kNotAdmin);
        return true;
    }
    const bool is_public = room_props(srv.settings, room) & kRoomPublic;
    // Below level 1 only the administrator of a public room hands it on, and
    // only to somebody standing in it.
    if (caller.op_level > 1) {
        if (!is_public || !caller.rooms_admin.has(room)) {
            deliver(srv, caller, kAdmNotAdmin);
            return true;
        }
        if (!t.user) {
            deliver(srv, caller, kAdmNotHere);
            return true;
        }
        if (t.user->room != room) {
            deliver(srv, caller, kAdmOtherRoom);
            return true;
        }
    }

    if (taking) t.rooms_admin.clear(room);
    else t.rooms_admin.set(room);
    if (t.user) {
        // Room permission moves the opposite way: losing administration grants plain permission,
        // and gaining it clears that permission.
        if (taking) t.user->rooms_allowed.set(room);
        else t.user->rooms_allowed.clear(room);
        // The connected user's copy is replaced by the Target's updated set.
        t.user->rooms_admin = t.rooms_admin;
    }
    // Saved for registered names even in unlimited mode, unlike rank changes.
    if (t.registered) save_level_rooms(srv, t.key, t.level, t.rooms_admin);
    activity(srv, "%s %s room %c by %s", t.name, taking ? "no longer administers" : "administers",
             static_cast<char>(room_char(room)), activity_who(caller));
    broadcast_notice(srv,
                     bounded_format(kLineSize, kAdmNotice, t.name, taking ? "não " : "",
                                    static_cast<char>(room_char(room)), caller.nick),
                     is_public ? room : -1);
    demote_step(srv, caller);
    return true;
}

}  // namespace tarvo
