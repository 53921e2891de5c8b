// One registered nickname as its line in the configuration file holds it;
// read and written by chat/registration.cpp, checked by chat/password_checks.cpp.
#pragma once
#include <string>

namespace tarvo {

// A registration line: key (skeleton), nickname as shown, level digit,
// rooms, password (digest or plain), last-use date, further words kept.
struct RegistrationRecord {
    std::string key;
    std::string nick;
    char level = '-';
    std::string rooms;
    std::string password;
    std::string last_used;
    std::string rest;  // words after the date, kept as they are
};

}  // namespace tarvo
