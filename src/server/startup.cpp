#include "server/startup.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

#include "chat/registration.h"
#include "conn/listeners.h"
#include "core/activity.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/config_lint.h"
#include "core/settings.h"
#include "core/text.h"
#include "nameserver/nameserver.h"
#include "net/charset.h"
#include "net/resolver.h"
#include "net/socket.h"
#include "server/command_line.h"
#include "server/loop.h"
#include "server/server.h"

namespace tarvo {

namespace {

constexpr const char* kLogName = "tarvo-Win-debug.log";

// Writes one start-up message to the log, byte for byte.
void log_text(std::FILE* log, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), log);
    std::fflush(log);
}

// A start-up error: its exact text in the log, and on standard error with
// the port or path it is about.
void report(std::FILE* log, std::string_view subject, std::string_view text) {
    log_text(log, text);
    startup_error(subject, text);
}

int fail(std::FILE* log, std::string_view subject, std::string_view text) {
    report(log, subject, text);
    std::fclose(log);
    return 1;
}

constexpr long kPortMax = 65535;

std::string invalid_port(std::string_view word) {
    return bounded_format(200, "Porta inválida: \"%s\" (vale de 1 a 65535)", cut(word, 40));
}

// Where a start-up error about `key` is: "<file>:<line>: <key>", the line
// left out when the key has none.
std::string key_subject(Server& srv, std::string_view key) {
    std::string out = srv.config_path;
    if (const ConfigIndex* ix = config_view(srv)) {
        if (auto it = ix->first_line.find(key); it != ix->first_line.end())
            out += ":" + std::to_string(it->second + 1);
    }
    return out + ": " + std::string(key);
}

// A start-up error about a key: the same line in the log and on standard error.
int fail_key(std::FILE* log, Server& srv, std::string_view key, std::string_view text) {
    const std::string subject = key_subject(srv, key);
    log_text(log, subject + ": " + std::string(text));
    startup_error(subject, text);
    std::fclose(log);
    return 1;
}

// Opens one port of srv.listeners; a failure is reported with its number.
bool open_port(std::FILE* log, Server& srv, int port, Serves serves, tls::Wrap wrap) {
    std::string err = open_listener(srv, port, serves, wrap);
    if (err.empty()) return true;
    report(log, bounded_format(20, "port %d", port), err);
    return false;
}

// The TLS ports, when any is set: the certificate pair must load, else
// start-up ends naming the file (in the log and on standard error).
bool open_tls(std::FILE* log, Server& srv) {
    tls_read_settings(srv);
    std::vector<int> ports;
    if (const auto& v = srv.settings.tls_ports) {
        std::string err = parse_line_ports(*v, ports);
        if (!err.empty()) {
            report(log, key_subject(srv, "*tlsporta"), key_subject(srv, "*tlsporta") + ": " + err);
            return false;
        }
    }
    int https = 0;
    if (const auto& v = srv.settings.https_port) {
        if (std::string err = parse_http_port(v, https); !err.empty()) {
            report(log, key_subject(srv, "*htlsporta"), key_subject(srv, "*htlsporta") + ": " + err);
            return false;
        }
    }
    if (ports.empty() && https == 0) return true;
    if (std::string err = tls_load_pair(srv); !err.empty()) {
        std::string msg = "Erro ao carregar o certificado TLS: " + err + "\n";
        report(log, srv.tls.cert_path, msg);
        return false;
    }
    for (int port : ports)
        if (!open_port(log, srv, port, Serves::lines, tls::Wrap::tls)) return false;
    return https == 0 || open_port(log, srv, https, Serves::http, tls::Wrap::tls);
}

}  // namespace

int raise_open_file_limit(int users) {
    const rlim_t wanted = static_cast<rlim_t>(users) + static_cast<rlim_t>(kFilesBesideUsers);
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return kMaxUsersCeiling;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < wanted) {
        // Only a privileged process may raise the hard limit; others keep theirs.
        rlimit more{wanted, wanted};
        if (::setrlimit(RLIMIT_NOFILE, &more) == 0) lim = more;
    }
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur < lim.rlim_max) {
        rlimit up{lim.rlim_max == RLIM_INFINITY ? std::max(wanted, lim.rlim_cur) : lim.rlim_max, lim.rlim_max};
        if (up.rlim_cur == RLIM_INFINITY) up.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &up) == 0) lim.rlim_cur = up.rlim_cur;
    }
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= wanted + static_cast<rlim_t>(kMaxUsersCeiling))
        return kMaxUsersCeiling;
    const long holds = static_cast<long>(lim.rlim_cur) - kFilesBesideUsers;
    return holds < 1 ? 1 : static_cast<int>(std::min<long>(holds, kMaxUsersCeiling));
}

std::string user_cap_notice(const Server& srv) {
    if (srv.user_cap <= 0 || srv.settings.max_users <= srv.user_cap) return {};
    return bounded_format(300, "o limite de arquivos abertos comporta só %d usuários; vale %d em vez de %d",
                          srv.user_cap, srv.user_cap, srv.settings.max_users);
}

std::string config_path_from_argv0(std::string_view argv0) {
    std::size_t cut_at = argv0.find_last_of("/\\");
    std::string dir = cut_at == std::string_view::npos ? std::string() : std::string(argv0.substr(0, cut_at + 1));
    // Installed among the system's programs (the Debian package): the file
    // is where the system keeps configuration, not beside the program.
    if (dir == "/usr/sbin/" || dir == "/usr/bin/") return kSystemConfigPath;
    if (dir.size() + 10 > 297) return {};
    return dir + "tarvo.conf";
}

std::string parse_line_ports(std::string_view value, std::vector<int>& ports) {
    ports.clear();
    std::string_view rest = value;
    while (ports.size() < 4) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        long n = leading_number(rest);
        if (n < 1) break;
        if (n > kPortMax) return invalid_port(rest.substr(0, rest.find(' ')));
        if (!ports.empty() && n <= ports.back())
            return bounded_format(200, "Defina as portas em ordem crescente: %d depois de %d", static_cast<int>(n),
                                  ports.back());
        ports.push_back(static_cast<int>(n));
        std::size_t blank = rest.find(' ');
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank);
    }
    if (ports.empty())
        return bounded_format(200, "Nenhuma porta definida: \"%s\" (até quatro portas de 1 a 65535)", cut(value, 40));
    return {};
}

std::string parse_http_port(const std::optional<std::string>& value, int& port) {
    port = 0;
    const long n = value ? leading_number(*value) : 0;
    if (n < 1 || n > kPortMax) return invalid_port(value ? std::string_view(*value) : std::string_view());
    port = static_cast<int>(n);
    return {};
}

namespace {

// The program's own path when argument 0 is a bare name found through PATH:
// the file is looked for beside the program, not in the current directory.
std::string program_path(const char* argv0) {
    if (std::strchr(argv0, '/')) return argv0;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string(argv0);
}

void print_text(std::FILE* to, std::string_view latin1_text) {
    const std::string out = latin1_to_utf8(latin1_text);
    std::fwrite(out.data(), 1, out.size(), to);
    std::fflush(to);
}

bool is_whole_number(std::string_view text) {
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

}  // namespace

std::vector<std::string> ports_needing_restart(Server& srv) {
    struct PortKey {
        const char* key;
        std::optional<std::string> Settings::*value;
        Serves serves;
        tls::Wrap wrap;
        bool list;
    };
    constexpr PortKey kKeys[] = {
        {"*porta", &Settings::line_ports, Serves::lines, tls::Wrap::plain, true},
        {"*hporta", &Settings::http_port, Serves::http, tls::Wrap::plain, false},
        {"*tlsporta", &Settings::tls_ports, Serves::lines, tls::Wrap::tls, true},
        {"*htlsporta", &Settings::https_port, Serves::http, tls::Wrap::tls, false},
        {"*metricas", &Settings::metrics_port, Serves::metrics, tls::Wrap::plain, false},
    };
    std::vector<std::string> out;
    for (const PortKey& k : kKeys) {
        // A key taken away leaves its port open until the next start too,
        // but says nothing: only what the file asks for is compared.
        const auto& value = srv.settings.*k.value;
        if (!value) continue;
        std::vector<int> wanted;
        if (k.list) {
            (void)parse_line_ports(*value, wanted);
        } else {
            int port = 0;
            if (parse_http_port(value, port).empty()) wanted.push_back(port);
        }
        if (wanted != listener_ports(srv, k.serves, k.wrap))
            out.push_back(std::string(k.key) + " " + *value);
    }
    return out;
}

std::string take_config_option(std::vector<std::string_view>& args, std::string& path) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "-c") continue;
        if (i + 1 >= args.size() || args[i + 1].empty()) return "A opção -c pede o arquivo de configuração: -c ARQUIVO";
        path = std::string(args[i + 1]);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        return {};
    }
    return {};
}

namespace {

// The configuration file: "-c FILE", else the one beside the program.
// Nothing (the reason printed) when neither can be had.
std::optional<std::string> config_path_option(std::vector<std::string_view>& args, const char* program) {
    std::string config_path;
    if (const std::string err = take_config_option(args, config_path); !err.empty()) {
        print_text(stdout, err + "\n");
        return std::nullopt;
    }
    if (config_path.empty()) {
        config_path = config_path_from_argv0(program_path(program));
        if (config_path.empty()) {
            print_text(stdout, "Nome do diretório do programa é muito grande\n");
            return std::nullopt;
        }
    }
    return config_path;
}

// The mode the first argument names; nothing (the reason printed) for any
// other word.
std::optional<RunMode> run_mode_option(const std::string& option, const char* program) {
    if (option == "-papo") return RunMode::server;
    if (option == "-reg") return RunMode::reg;
    if (option == "-reg2") return RunMode::reg_forever;
    if (option == "-unreg") return RunMode::unreg;
    if (option == "-logon") return RunMode::logon;
    if (option == "-logoff") return RunMode::logoff;
    std::string msg =
        bounded_format(1000, "Opcao invalida:  %s; tente %s sem parametros para obter ajuda.\n", option, program);
    std::fwrite(msg.data(), 1, msg.size(), stdout);
    return std::nullopt;
}

// Wrong arguments are refused (the reason printed) before the log of a
// running server is touched.
bool arguments_fit(const std::vector<std::string_view>& args, const std::string& option, RunMode mode) {
    const bool takes_number = mode == RunMode::server || mode == RunMode::reg;
    if (args.size() > (takes_number ? 2u : 1u)) {
        print_text(stdout, takes_number ? bounded_format(200, "A opção %s leva no máximo um número\n", option)
                                        : bounded_format(200, "A opção %s não leva parâmetros\n", option));
        return false;
    }
    if (args.size() == 2 && !is_whole_number(args[1])) {
        print_text(stdout, bounded_format(200, "%s %s: \"%s\" não é um número de %s\n", option, cut(args[1], 40),
                                          cut(args[1], 40), mode == RunMode::server ? "horas" : "minutos"));
        return false;
    }
    return true;
}

// The number after the mode: the name-server client's minutes for "-reg",
// the server's hours for "-papo".
struct RunLength {
    int run_minutes = -1;
    std::time_t run_limit = 0;
};
RunLength run_length(const std::vector<std::string_view>& args, RunMode mode) {
    RunLength out;
    if (args.size() == 2 && mode == RunMode::reg) {
        // Read into an int as atoi does, so that the absolute value cannot overflow.
        out.run_minutes = static_cast<int>(std::labs(static_cast<int>(leading_number(args[1]))));
    } else if (args.size() == 2) {
        out.run_limit = static_cast<std::time_t>(static_cast<int>(leading_number(args[1]))) * 3600;
    }
    return out;
}

bool config_file_opens(const std::string& config_path, RunMode mode) {
    std::FILE* f = std::fopen(config_path.c_str(), mode == RunMode::server ? "r+" : "r");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// A key start-up cannot do without: reported when it is not written.
bool key_written(std::FILE* log, const std::string& config_path, std::string_view key,
                 const std::optional<std::string>& value) {
    if (value) return true;
    report(log, config_path,
           bounded_format(400, "Nao foi possivel ler opcao  %s  do arquivo de configuracao (tarvo.conf)\n", key));
    return false;
}

// The name-server client's modes: one run of the client, its status the
// process's.
int run_nameserver_client(std::FILE* log, NameServerClient& client, RunMode mode, const RunLength& length,
                          Clock& clock, const std::string& config_path, const Settings& file) {
    const auto& v = file.nameserver;
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (!key_written(log, config_path, kNameServerKeys[i], v[i])) {
            std::fclose(log);
            return 1;
        }
    }
    ns_copy_keys(client, *v[0], *v[1], *v[2], *v[3], *v[4], *v[5]);
    NsMode ns_mode = NsMode::reg;
    if (mode == RunMode::reg) client.run_minutes = length.run_minutes;
    else if (mode == RunMode::reg_forever) client.run_minutes = 0;
    else if (mode == RunMode::unreg) ns_mode = NsMode::unreg;
    else if (mode == RunMode::logon) ns_mode = NsMode::logon;
    else ns_mode = NsMode::logoff;
    int status = ns_run(client, ns_mode, clock, log);
    std::fclose(log);
    return status;
}

// Every port of the file, in order: the line ports, the HTTP port, the TLS
// ones and the metrics page. 0, or 1 with the log closed after the reason.
int open_ports(std::FILE* log, Server& srv) {
    const auto& porta = srv.settings.line_ports;
    if (!porta) return fail_key(log, srv, "*porta", invalid_port(""));
    // Ports are opened in order; a bad one further on stops start-up.
    {
        std::vector<int> parsed;
        std::string err = parse_line_ports(*porta, parsed);
        for (int port : parsed) {
            if (!open_port(log, srv, port, Serves::lines, tls::Wrap::plain)) {
                std::fclose(log);
                return 1;
            }
        }
        if (!err.empty()) return fail_key(log, srv, "*porta", err);
    }

    int http_port = 0;
    if (std::string err = parse_http_port(srv.settings.http_port, http_port); !err.empty())
        return fail_key(log, srv, "*hporta", err);
    if (!open_port(log, srv, http_port, Serves::http, tls::Wrap::plain) || !open_tls(log, srv)) {
        std::fclose(log);
        return 1;
    }

    // "*metricas PORT": the metrics page, on loopback unless "externo" follows.
    if (const auto& v = srv.settings.metrics_port) {
        int port = 0;
        if (std::string err = parse_http_port(v, port); !err.empty()) return fail_key(log, srv, "*metricas", err);
        const Reach reach = skip_word(*v).substr(0, 7) == "externo" ? Reach::every_address : Reach::loopback;
        if (std::string err = open_listener(srv, port, Serves::metrics, tls::Wrap::plain, reach); !err.empty())
            return fail_key(log, srv, "*metricas", err);
    }
    return 0;
}

void write_pid_file(std::FILE* log, Server& srv) {
    const auto& pid_path = srv.settings.pid_file;
    if (!pid_path) return;
    if (std::FILE* f = std::fopen(pid_path->c_str(), "w")) {
        std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
        log_text(log, bounded_format(100, "Tarvo[PID %d]\n", static_cast<int>(::getpid())));
        std::fclose(f);
    }
}

// The settings loaded, what their reading left out in the log too.
void load_settings(std::FILE* log, Server& srv) {
    settings_load(srv);
    if (const ConfigIndex* ix = config_view(srv))
        for (const ConfigWarning& w : config_warnings(*ix))
            log_text(log, bounded_format(600, "%s:%d: %s: %s\n", srv.config_path, w.line, w.key, w.text));
    if (const int stale = config_remove_stale_temps(srv.config_path); stale > 0)
        activity(srv, "%d stale temporary files of %s removed", stale, srv.config_path);
}

// The chat server: settings, ports, the pid file and the user cap, then the
// loop until it ends.
int run_chat_server(std::FILE* log, const std::string& config_path, const Settings& file, const RunLength& length,
                    std::time_t started_at, Clock& clock) {
    if (!key_written(log, config_path, "*porta", file.line_ports) ||
        !key_written(log, config_path, "*hporta", file.http_port)) {
        std::fclose(log);
        return 1;
    }
    Server srv(clock, make_system_resolver(), config_path);
    srv.started_at = started_at;
    srv.run_limit = length.run_limit;
    srv.passwords.start();
    load_settings(log, srv);
    if (const int status = open_ports(log, srv); status != 0) return status;
    write_pid_file(log, srv);

    srv.user_cap = raise_open_file_limit(srv.settings.max_users);
    if (const std::string notice = user_cap_notice(srv); !notice.empty()) {
        log_text(log, "*maxusr: " + notice + "\n");
        startup_error("*maxusr", notice);
    }

    log_text(log, "Bate-papo inicializado com sucesso, nenhum erro encontrado.\n");
    std::fclose(log);

    srv.last_purge_day.clear();
    srv.demotion_period_start = clock.now();
    draw_lucky_names(srv);
    return run_server(srv);
}

}  // namespace

int tarvo_main(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "tarvo";
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto config_path = config_path_option(args, program);
    if (!config_path) return 1;
    // The operator's options come first: they neither truncate the start-up
    // log of a server that runs nor print the banner. No option at all is
    // a request for the help.
    if (args.empty()) {
        OperatorOption help;
        help.action = OperatorAction::help;
        return run_operator_option(help, program, *config_path);
    }
    if (const OperatorOption op = parse_operator_option(args); op.action != OperatorAction::none)
        return run_operator_option(op, program, *config_path);
    const std::string option(args[0]);
    const auto mode = run_mode_option(option, program);
    if (!mode || !arguments_fit(args, option, *mode)) return 1;

    std::FILE* log = std::fopen(kLogName, "w");
    if (!log) {
        std::string msg = bounded_format(400, "Erro ao abrir arquivo log (%s)\n", std::strerror(errno));
        std::fwrite(msg.data(), 1, msg.size(), stdout);
        startup_error(kLogName, msg);
        return 1;
    }
    // Credits go to standard error so that the usage text stays clean.
    std::fputs("tarvo 0.95b - servidor de bate-papo multi-salas; sem garantia de qualquer tipo.\n", stderr);

    install_signal_handlers();
    RealClock clock;
    const RunLength length = run_length(args, *mode);
    // An error must not report success: the log tells why, the status says it failed.
    if (*mode == RunMode::server && args.size() == 2 && length.run_limit <= 0)
        return fail(log, "-papo", "Tempo de execução menor que zero!\n");

    // What the start reads before a server exists.
    const Settings file = settings_of_file(*config_path);
    NameServerClient client;
    client.retry_unit = file.nameserver_retry;

    const std::time_t started_at = clock.now();
    if (started_at == static_cast<std::time_t>(-1)) return fail(log, "clock", "Não consegui ler a data/hora do sistema");
    if (!config_file_opens(*config_path, *mode))
        return fail(log, *config_path, bounded_format(400, "Erro ao abrir o arquivo de configuracao (tarvo.conf): %s",
                                                      std::strerror(errno)));

    if (*mode != RunMode::server) {
        client.process_started_at = started_at;
        return run_nameserver_client(log, client, *mode, length, clock, *config_path, file);
    }
    return run_chat_server(log, *config_path, file, length, started_at, clock);
}

}  // namespace tarvo
