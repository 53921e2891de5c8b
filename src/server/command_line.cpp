/*
 * Handles the operator options that come before the chat's own command line. parse_operator_option
 * turns the arguments into an OperatorOption, and run_operator_option acts on it, converting every
 * printed text from ISO-8859-1 to UTF-8. For -admin the order matters: admin_precheck checks that
 * the file opens for update and that the nickname is acceptable and free before
 * read_admin_password asks anything. admin_register then repeats that check, validates the
 * password and writes a level-0 record.
 */
#include "server/command_line.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "chat/nickname.h"
#include "chat/password_hash.h"
#include "chat/registration.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/limits.h"
#include "core/text.h"
#include "net/charset.h"
#include "net/tls.h"
#include "server/config_check.h"
#include "server/server.h"
#include "server/startup.h"

namespace tarvo {

namespace {

// Caps the characters read_line keeps. The rest of a longer line is still read and dropped up to
// its newline, so a 250-character answer keeps its first 200.
constexpr std::size_t kPasswordReadMax = 200;

// One help line per entry, appended in this order after the usage line, each followed by a
// newline.
const char* const kHelpLines[] = {
    "-papo                      põe o bate-papo em funcionamento",
    "-papo HORAS                põe o bate-papo em funcionamento por HORAS horas",
    "-reg                       cadastra o tarvo uma vez no servidor de nomes",
    "-reg MINUTOS               cadastra de tempos em tempos por MINUTOS minutos (0: sempre)",
    "-reg2                      cadastra de tempos em tempos, sem fim",
    "-unreg                     descadastra do servidor de nomes",
    "-logon                     registra presença no servidor de nomes",
    "-logoff                    registra saída no servidor de nomes",
    "-teste                     verifica o tarvo.conf como uma partida o leria, sem abrir portas",
    "-admin APELIDO             registra APELIDO como operador de nível 0 (pede a senha)",
    "-admin APELIDO -substituir substitui o registro que APELIDO já tiver",
    "-v, --version              mostra a versão do tarvo e da biblioteca TLS",
    "-h, --help                 mostra esta ajuda (também sem opção alguma)",
    "-c ARQUIVO                 usa ARQUIVO como configuração, com qualquer opção",
};

// Flushes at once so a prompt on stderr is visible before read blocks for the answer.
void print_utf8(std::FILE* to, std::string_view latin1_text) {
    const std::string out = latin1_to_utf8(latin1_text);
    std::fwrite(out.data(), 1, out.size(), to);
    std::fflush(to);
}

// One line from fd, without its line end; nothing at once end of input.
std::optional<std::string> read_line(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        // One byte per read, so nothing past the newline is taken from fd and the repeated
        // password stays there for the next call.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // A blank line ended by '\n' still yields an empty string. Only end of input (or an error)
        // with nothing read yields nullopt, and a partial last line is returned as it is.
        if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n') break;
        if (line.size() < kPasswordReadMax) line.push_back(c);
    }
    // CRLF input gives the same text, e.g. "abc\r\n" reads as "abc".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Echo off on a terminal for as long as it lives. Neither change flushes:
// what was typed ahead is the answer, not noise.
class HiddenInput {
public:
    // hidden_ records whether tcgetattr succeeded; on a non-terminal nothing is changed, and the
    // destructor restores nothing.
    explicit HiddenInput(int fd) : fd_(fd), hidden_(::tcgetattr(fd, &old_) == 0) {
        if (!hidden_) return;
        termios quiet = old_;
        // ECHO off hides the typed characters, while ECHONL still echoes the Enter, so the next
        // prompt starts on its own line.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd_, TCSANOW, &quiet);
    }
    ~HiddenInput() {
        if (hidden_) ::tcsetattr(fd_, TCSANOW, &old_);
    }
    // Not copyable, so exactly one object restores the saved settings.
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    int fd_;
    termios old_ {};
    bool hidden_;
};

// Chat refusals begin with "> "; it is dropped for the terminal, e.g. "> Apelido inválido" prints
// as "Apelido inválido".
std::string without_prefix(std::string_view refusal) {
    if (refusal.substr(0, 2) == "> ") refusal.remove_prefix(2);
    return std::string(refusal);
}

}  // namespace

// Only the first argument selects an option; anything unrecognised leaves action none.
OperatorOption parse_operator_option(const std::vector<std::string_view>& args) {
    OperatorOption o;
    if (args.empty()) return o;
    const std::string_view first = args[0];
    const auto alone = [&](OperatorAction action) {
        if (args.size() == 1) o.action = action;
        else {
            o.action = OperatorAction::misuse;
            o.message = bounded_format(200, "A opção %s não leva parâmetros", first);
        }
    };
    if (first == "--version" || first == "-v") alone(OperatorAction::version);
    else if (first == "--help" || first == "-h") alone(OperatorAction::help);
    else if (first == "-teste") alone(OperatorAction::check);
    else if (first == "-admin") {
        // "-admin ana -substituir" sets replace. "-admin ana x" and a bare "-admin" are misuse.
        // args[1] is read only when the size check guarantees it exists.
        const bool replace = args.size() == 3 && args[2] == "-substituir";
        if (args.size() == 2 || replace) {
            o.action = OperatorAction::admin;
            o.nick = std::string(args[1]);
            o.replace = replace;
        } else {
            o.action = OperatorAction::misuse;
            o.message = "Uso: -admin APELIDO [-substituir]";
        }
    }
    return o;
}

std::string operator_help_text(std::string_view program) {
    std::string out = bounded_format(400, "Uso: %s OPÇÃO\n", program);
    for (const char* line : kHelpLines) {
        out += line;
        out += '\n';
    }
    return out;
}

std::string version_text() { return "tarvo 0.95b\n" + tls::library_version() + "\n"; }

AdminIo read_admin_password(int fd, const std::function<void(std::string_view)>& prompt) {
    AdminIo io;
    // Without a terminal there is no prompt and no repeat: one line is the password, empty if
    // input ends at once.
    if (!::isatty(fd)) {
        io.password = read_line(fd).value_or("");
        return io;
    }
    const HiddenInput hidden(fd);
    // On end of input at either prompt, the return keeps whatever earlier tries left: an empty
    // password and the previous mismatch flag.
    for (int attempt = 1; attempt <= kAdminTries; ++attempt) {
        prompt("Senha: ");
        auto first = read_line(fd);
        if (!first) return io;
        prompt("Repita a senha: ");
        auto second = read_line(fd);
        if (!second) return io;
        // Compared before both copies are wiped; a match is moved out first so it survives the
        // wipe.
        const bool same = *first == *second;
        if (same) io.password = std::move(*first);
        wipe_secret(*first);
        wipe_secret(*second);
        if (same) {
            io.mismatch = false;
            return io;
        }
        // After kAdminTries differing pairs, the password stays empty and mismatch true, which
        // admin_register reports.
        io.mismatch = true;
        if (attempt < kAdminTries) prompt("As senhas são diferentes; digite de novo\n");
    }
    return io;
}

AdminResult admin_precheck(const std::string& config_path, const OperatorOption& option) {
    AdminResult r;
    // Opening with "r+" tests that the file exists and can be written, without changing it.
    if (std::FILE* f = std::fopen(config_path.c_str(), "r+")) {
        std::fclose(f);
    } else {
        r.text = bounded_format(400, "Erro ao abrir o arquivo de configuracao (tarvo.conf): %s\n", std::strerror(errno));
        return r;
    }
    // One argument is one nickname: the menu would take only its first word.
    std::string_view refusal = registration_nick_refusal(option.nick);
    if (refusal.empty() && option.nick.find(' ') != std::string::npos) refusal = kNickInvalidChars;
    if (!refusal.empty()) {
        r.text = without_prefix(refusal) + "\n";
        return r;
    }
    // The folded nickname's skeleton is the key looked up, so a nickname folding to an existing
    // record is refused unless -substituir was given. The message shows both the folded form and
    // the argument as typed.
    const std::string nick = fold_text(option.nick, kNickMax);
    if (!option.replace && config_get(config_path, skeleton(nick))) {
        r.text = bounded_format(400, "Apelido %s já registrado; use -admin %s -substituir para substituí-lo\n", nick,
                                option.nick);
        return r;
    }
    r.status = 0;
    return r;
}

AdminResult admin_register(const std::string& config_path, const OperatorOption& option, const AdminIo& io) {
    // The precheck is repeated here; status is then set back to 1 so every early return below
    // reports failure.
    AdminResult r = admin_precheck(config_path, option);
    if (r.status != 0) return r;
    r.status = 1;
    RealClock clock;
    Server srv(clock, nullptr, config_path);
    // The maintenance menu's form of the nickname.
    const std::string nick = fold_text(option.nick, kNickMax);
    // Checked before emptiness because a mismatch also leaves the password empty; the other order
    // would print the wrong reason.
    if (io.mismatch) {
        r.text = "As senhas são diferentes\n";
        return r;
    }
    if (io.password.empty()) {
        r.text = "Nenhuma senha lida\n";
        return r;
    }
    // Refused rather than cut: a longer one would not be what the login reads.
    const std::size_t first = io.password.find_first_not_of(' ');
    const std::size_t last = io.password.find_last_not_of(' ');
    if (first != std::string::npos && last - first + 1 > kPassphraseMax) {
        r.text = "A senha deve ter no máximo 64 caracteres\n";
        return r;
    }
    std::string password = typed_password(io.password);
    // A non-null refusal rejects the password; the working copy is wiped before returning.
    if (const char* refusal = password_refusal(password_acceptable(password), "> A senha não pode começar com + ou ?")) {
        wipe_secret(password);
        r.text = without_prefix(refusal) + "\n";
        return r;
    }
    // Permanent when the purge is on, as the menu allows it only then.
    const bool permanent = registration_days(srv).has_value();
    // Only the derived word is kept; the plain copy is wiped once it is made.
    std::string word = record_password_word(password);
    wipe_secret(password);
    if (!registration_create(srv, nick, '0', word, permanent)) {
        r.text = bounded_format(400, "Não foi possível gravar %s\n", config_path);
        return r;
    }
    r.status = 0;
    r.text = bounded_format(400, "Apelido %s registrado como operador de nível 0 em %s\n", nick, config_path);
    return r;
}

int run_operator_option(const OperatorOption& option, std::string_view program, const std::string& config_path) {
    switch (option.action) {
        case OperatorAction::none: return 0;
        // Each case prints once and returns the exit status; none prints nothing and returns 0.
        case OperatorAction::version: print_utf8(stdout, version_text()); return 0;
        case OperatorAction::help: print_utf8(stdout, operator_help_text(program)); return 0;
        case OperatorAction::misuse: print_utf8(stdout, option.message + "\n"); return 1;
        case OperatorAction::check: {
            RealClock clock;
            Server srv(clock, nullptr, config_path);
            const ConfigCheck check = config_check(srv);
            print_utf8(stdout, config_check_report(config_path, check));
            // Exit status is 0 only for a readable file with no problems.
            return check.readable && check.problems.empty() ? 0 : 1;
        }
        case OperatorAction::admin: {
            // The file and the nickname are checked before the password is asked.
            if (const AdminResult early = admin_precheck(config_path, option); early.status != 0) {
                print_utf8(stdout, early.text);
                return early.status;
            }
            // Prompts go to stderr, so stdout carries only the result text.
            AdminIo io = read_admin_password(STDIN_FILENO, [](std::string_view text) { print_utf8(stderr, text); });
            const AdminResult r = admin_register(config_path, option, io);
            // Wiped whatever the outcome, after registration has used it.
            wipe_secret(io.password);
            print_utf8(stdout, r.text);
            return r.status;
        }
    }
    // Reached only for a value outside the enumeration.
    return 1;
}

}  // namespace tarvo
