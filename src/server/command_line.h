// The operator's options beside the chat's own command line: the version,
// the help, the configuration check and the first administrator. They are
// taken before anything else: no banner, no start-up log, no port.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

enum class OperatorAction {
    none,     // not one of these options: the chat's command line goes on
    version,  // --version, -v
    help,     // --help, -h
    check,    // -teste
    admin,    // -admin NICK [-substituir]
    misuse,   // one of them with the wrong arguments
};

struct OperatorOption {
    OperatorAction action = OperatorAction::none;
    std::string nick;      // -admin
    bool replace = false;  // -admin NICK -substituir
    std::string message;   // misuse: what was wrong (ISO-8859-1)
};

OperatorOption parse_operator_option(const std::vector<std::string_view>& args);

// The help: one line per option, in Portuguese (ISO-8859-1).
std::string operator_help_text(std::string_view program);
// "tarvo 0.95b" and the TLS library's version.
std::string version_text();

// The password -admin was given.
struct AdminIo {
    // The password typed twice (a terminal) or once (anything else); empty
    // when none could be read, or the two still differed after the last
    // try (`mismatch`).
    std::string password;
    bool mismatch = false;
};
// On a terminal, echo is off before the first prompt is shown (what is typed
// at once is neither shown nor lost) and stays off until the answer is
// read; a repeat that differs asks for both again, kAdminTries times in all.
// `prompt` shows each question (ISO-8859-1).
inline constexpr int kAdminTries = 3;
AdminIo read_admin_password(int fd, const std::function<void(std::string_view)>& prompt);

// Runs the option; answers the exit status. Texts go to standard output as
// UTF-8, like the start-up errors on standard error.
int run_operator_option(const OperatorOption& option, std::string_view program, const std::string& config_path);

// -admin on the given file with the given password: the text to print and
// the exit status.
struct AdminResult {
    int status = 1;
    std::string text;  // ISO-8859-1
};
// The file and the nickname, checked before the password is asked.
AdminResult admin_precheck(const std::string& config_path, const OperatorOption& option);
AdminResult admin_register(const std::string& config_path, const OperatorOption& option,
                           const AdminIo& password);

}  // namespace tarvo
