// Taking a nickname (set_nickname) and its refusals; the keys themselves are
// core/nick_keys.h.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "chat/nick_refusals.h"
#include "chat/user.h"
#include "core/nick_keys.h"

namespace tarvo {

struct ChatState;


// Nothing when accepted, else the refusal text. Nothing with
// `user.password_ticket` set: the password is being checked and the user
// waits; the answer finishes the entry through set_nickname_verified.
std::optional<std::string> set_nickname(ChatState& srv, User& user, std::string_view line, bool special);
// The entry again once the worker accepted the password `stored` (the
// record's word when the check began); `upgrade` replaces it when not empty.
std::optional<std::string> set_nickname_verified(ChatState& srv, User& user, std::string_view nick, bool special,
                                                 const std::string& stored, const std::string& upgrade);

}  // namespace tarvo
