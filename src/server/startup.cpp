#include "server/startup.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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
    if (auto v = config_get(srv, "*tlsporta")) {
        std::string err = parse_line_ports(*v, ports);
        if (!err.empty()) {
            report(log, key_subject(srv, "*tlsporta"), key_subject(srv, "*tlsporta") + ": " + err);
            return false;
        }
    }
    int https = 0;
    if (auto v = config_get(srv, "*htlsporta")) {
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
        Serves serves;
        tls::Wrap wrap;
        bool list;
    };
    constexpr PortKey kKeys[] = {
        {"*porta", Serves::lines, tls::Wrap::plain, true},    {"*hporta", Serves::http, tls::Wrap::plain, false},
        {"*tlsporta", Serves::lines, tls::Wrap::tls, true},   {"*htlsporta", Serves::http, tls::Wrap::tls, false},
        {"*metricas", Serves::metrics, tls::Wrap::plain, false},
    };
    std::vector<std::string> out;
    for (const PortKey& k : kKeys) {
        // A key taken away leaves its port open until the next start too,
        // but says nothing: only what the file asks for is compared.
        const auto value = config_get(srv, k.key);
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

int tarvo_main(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "tarvo";
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string config_path;
    if (const std::string err = take_config_option(args, config_path); !err.empty()) {
        print_text(stdout, err + "\n");
        return 1;
    }
    if (config_path.empty()) {
        config_path = config_path_from_argv0(program_path(program));
        if (config_path.empty()) {
            print_text(stdout, "Nome do diretório do programa é muito grande\n");
            return 1;
        }
    }
    // The operator's options come first: they neither truncate the start-up
    // log of a server that runs nor print the banner. No option at all is
    // a request for the help.
    if (args.empty()) return run_operator_option({OperatorAction::help}, program, config_path);
    {
        const OperatorOption op = parse_operator_option(args);
        if (op.action != OperatorAction::none) return run_operator_option(op, program, config_path);
    }
    const std::string option(args[0]);
    RunMode mode;
    if (option == "-papo") mode = RunMode::server;
    else if (option == "-reg") mode = RunMode::reg;
    else if (option == "-reg2") mode = RunMode::reg_forever;
    else if (option == "-unreg") mode = RunMode::unreg;
    else if (option == "-logon") mode = RunMode::logon;
    else if (option == "-logoff") mode = RunMode::logoff;
    else {
        std::string msg = bounded_format(1000, "Opcao invalida:  %s; tente %s sem parametros para obter ajuda.\n",
                                         option, program);
        std::fwrite(msg.data(), 1, msg.size(), stdout);
        return 1;
    }
    // Wrong arguments are refused before the log of a running server is touched.
    const bool takes_number = mode == RunMode::server || mode == RunMode::reg;
    if (args.size() > (takes_number ? 2u : 1u)) {
        print_text(stdout, takes_number ? bounded_format(200, "A opção %s leva no máximo um número\n", option)
                                        : bounded_format(200, "A opção %s não leva parâmetros\n", option));
        return 1;
    }
    if (args.size() == 2 && !is_whole_number(args[1])) {
        print_text(stdout, bounded_format(200, "%s %s: \"%s\" não é um número de %s\n", option, cut(args[1], 40),
                                          cut(args[1], 40), mode == RunMode::server ? "horas" : "minutos"));
        return 1;
    }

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

    int run_minutes = -1;
    std::time_t run_limit = 0;
    if (args.size() == 2 && mode == RunMode::reg) {
        // Read into an int as atoi does, so that the absolute value cannot overflow.
        run_minutes = static_cast<int>(std::labs(static_cast<int>(leading_number(args[1]))));
    } else if (args.size() == 2) {
        run_limit = static_cast<std::time_t>(static_cast<int>(leading_number(args[1]))) * 3600;
        // An error must not report success: the log tells why, the status says it failed.
        if (run_limit <= 0) return fail(log, "-papo", "Tempo de execução menor que zero!\n");
    }

    NameServerClient client;
    client.retry_unit = setting_int(config_path, "*tmpregistro", 1, 60, 5);

    std::time_t started_at = clock.now();
    if (started_at == static_cast<std::time_t>(-1)) return fail(log, "clock", "Não consegui ler a data/hora do sistema");

    {
        std::FILE* f = std::fopen(config_path.c_str(), mode == RunMode::server ? "r+" : "r");
        if (!f)
            return fail(log, config_path, bounded_format(400, "Erro ao abrir o arquivo de configuracao (tarvo.conf): %s",
                                            std::strerror(errno)));
        std::fclose(f);
    }

    const char* const server_keys[] = {"*porta", "*hporta"};
    const char* const client_keys[] = {"*serv", "*email", "*nome", "*info1", "*info2", "*info3"};
    std::vector<std::string> values;
    auto check_keys = [&](auto& keys) {
        for (const char* key : keys) {
            auto v = config_get(config_path, key);
            if (!v) {
                report(log, config_path, bounded_format(400,
                    "Nao foi possivel ler opcao  %s  do arquivo de configuracao (tarvo.conf)\n", key));
                return false;
            }
            values.push_back(*v);
        }
        return true;
    };

    if (mode != RunMode::server) {
        if (!check_keys(client_keys)) {
            std::fclose(log);
            return 1;
        }
        ns_copy_keys(client, values[0], values[1], values[2], values[3], values[4], values[5]);
        client.process_started_at = started_at;
        NsMode ns_mode = NsMode::reg;
        if (mode == RunMode::reg) client.run_minutes = run_minutes;
        else if (mode == RunMode::reg_forever) client.run_minutes = 0;
        else if (mode == RunMode::unreg) ns_mode = NsMode::unreg;
        else if (mode == RunMode::logon) ns_mode = NsMode::logon;
        else ns_mode = NsMode::logoff;
        int status = ns_run(client, ns_mode, clock, log);
        std::fclose(log);
        return status;
    }

    if (!check_keys(server_keys)) {
        std::fclose(log);
        return 1;
    }

    Server srv(clock, make_system_resolver(), config_path);
    srv.started_at = started_at;
    srv.run_limit = run_limit;
    srv.passwords.start();
    settings_load(srv);
    // What the reading took silently, in the start-up log too.
    if (const ConfigIndex* ix = config_view(srv))
        for (const ConfigWarning& w : config_warnings(*ix))
            log_text(log, bounded_format(600, "%s:%d: %s: %s\n", config_path, w.line, w.key, w.text));
    if (const int stale = config_remove_stale_temps(config_path); stale > 0)
        activity(srv, "%d stale temporary files of %s removed", stale, config_path);

    auto porta = config_get(srv, "*porta");
    if (!porta) return fail_key(log, srv, "*porta", invalid_port(""));
    std::vector<int> ports;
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
    if (std::string err = parse_http_port(config_get(srv, "*hporta"), http_port); !err.empty())
        return fail_key(log, srv, "*hporta", err);
    if (!open_port(log, srv, http_port, Serves::http, tls::Wrap::plain) || !open_tls(log, srv)) {
        std::fclose(log);
        return 1;
    }

    // "*metricas PORT": the metrics page, on loopback unless "externo" follows.
    if (auto v = config_get(srv, "*metricas")) {
        int port = 0;
        if (std::string err = parse_http_port(v, port); !err.empty()) return fail_key(log, srv, "*metricas", err);
        const Reach reach = skip_word(*v).substr(0, 7) == "externo" ? Reach::every_address : Reach::loopback;
        if (std::string err = open_listener(srv, port, Serves::metrics, tls::Wrap::plain, reach); !err.empty())
            return fail_key(log, srv, "*metricas", err);
    }

    if (auto pid_path = config_get(srv, "*pid")) {
        if (std::FILE* f = std::fopen(pid_path->c_str(), "w")) {
            std::fprintf(f, "%d\n", static_cast<int>(::getpid()));
            log_text(log, bounded_format(100, "Tarvo[PID %d]\n", static_cast<int>(::getpid())));
            std::fclose(f);
        }
    }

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

}  // namespace tarvo
