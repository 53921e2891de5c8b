#include "server/config_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "conn/listeners.h"
#include "core/config_lint.h"
#include "core/settings.h"
#include "core/text.h"
#include "server/server.h"
#include "server/startup.h"

namespace tarvo {

namespace {

// Format for a missing port key; its one argument is the key name.
constexpr const char* kMissingKey = "Nao foi possivel ler opcao  %s  do arquivo de configuracao (tarvo.conf)";

// Lives only during config_check; every finding lands in out.problems.
struct Checker {
    Server& srv;
    const ConfigIndex& ix;
    ConfigCheck& out;

    // Line number of the key's first line (the one every read takes); 0 when absent.
    int line_of(std::string_view key) const {
        auto it = ix.first_line.find(key);
        return it == ix.first_line.end() ? 0 : static_cast<int>(it->second + 1);
    }
    void problem(std::string_view key, std::string text) { problem_at(line_of(key), key, std::move(text)); }
    void problem_at(int line, std::string_view key, std::string text) {
        out.problems.push_back({line, std::string(key), std::move(text)});
    }

    // The ports as the start opens them, with the start's own messages.
    void ports() {
        const Settings& s = srv.settings;
        if (!s.line_ports) problem("*porta", bounded_format(200, kMissingKey, "*porta"));
        if (!s.http_port) problem("*hporta", bounded_format(200, kMissingKey, "*hporta"));
        std::vector<int> lines;
        if (const auto& v = s.line_ports) {
            if (std::string err = parse_line_ports(*v, lines); !err.empty()) problem("*porta", err);
        }
        int port = 0;
        if (const auto& v = s.http_port) {
            if (std::string err = parse_http_port(v, port); !err.empty()) problem("*hporta", err);
        }
        std::vector<int> tls_lines;
        if (const auto& v = s.tls_ports) {
            if (std::string err = parse_line_ports(*v, tls_lines); !err.empty()) problem("*tlsporta", err);
        }
        int https = 0;
        if (const auto& v = s.https_port) {
            if (std::string err = parse_http_port(v, https); !err.empty()) problem("*htlsporta", err);
        }
        // The TLS pair is loaded only when a TLS line port or an HTTPS port parsed; otherwise the
        // certificate keys go unchecked.
        if (tls_lines.empty() && https == 0) return;
        tls_read_settings(srv);
        if (std::string err = tls_load_pair(srv); !err.empty()) {
            // rfind at 0 is a prefix test: an error text starting with "chave" is filed under
            // *chave, any other under *certificado.
            const char* key = err.rfind("chave", 0) == 0 ? "*chave" : "*certificado";
            problem(key, "Erro ao carregar o certificado TLS: " + err);
        }
    }

    // Integer settings that a start would replace by their default.
    void integers() {
        for (const IntSetting& i : kIntSettings) {
            const auto v = config_get(srv, i.key);
            if (!v) continue;
            const std::string_view value = *v;
            // A value is a number only when its first character other than spaces and signs is a
            // digit. " 12" and "-5" pass; "abc" has no digit; "x12" fails because start 0 differs
            // from digits 1.
            const std::size_t digits = value.find_first_of("0123456789");
            const std::size_t start = value.find_first_not_of(" +-");
            const long n = leading_number(value);
            if (digits == std::string_view::npos || start != digits) {
                // The value reported is leading_number's result when accepts takes it and it
                // differs from i.also, otherwise i.fallback.
                problem(i.key, bounded_format(200, "\"%s\" não é um número; vale %d", cut(value, 40),
                                              i.accepts(n) && n != i.also ? static_cast<int>(n) : i.fallback));
            } else if (!i.accepts(n)) {
                // The "(ou N)" part appears only when i.also is not negative; the echoed value is
                // shortened by cut.
                problem(i.key, bounded_format(200, "%s fora dos limites %d a %d%s; vale o padrão %d", cut(value, 40),
                                              i.minimum, i.maximum,
                                              i.also >= 0 ? bounded_format(20, " (ou %d)", i.also) : std::string(),
                                              i.fallback));
            }
        }
    }

    // What the reading itself leaves out: cut lines, later lines of a key,
    // and what the file's own lines would hide (its encoding, unknown keys).
    void lines() {
        for (const CutLine& c : settings_cut_lines(ix))
            problem_at(c.number, c.key,
                       bounded_format(200, "linha com mais de %d bytes: só o começo é lido",
                                      static_cast<int>(kConfigLineMax)));
        for (std::size_t i = 0; i < ix.lines.size(); ++i) {
            const ConfigLine& line = ix.lines[i];
            const std::string_view key = config_key_of(line.text);
            const int number = static_cast<int>(i + 1);
            if (!key.empty() && key[0] == '*' && line_of(key) != number)
                problem_at(number, key, bounded_format(200, "chave repetida: vale a linha %d", line_of(key)));
        }
        for (ConfigWarning& w : config_warnings(ix)) problem_at(w.line, w.key, std::move(w.text));
    }
};

}  // namespace

ConfigCheck config_check(Server& srv) {
    ConfigCheck out;
    // errno is cleared so a failure can be told apart; if nothing set it, ENOENT's text is used.
    errno = 0;
    const ConfigPin pin(config_index_of(srv));
    const ConfigIndex* ix = config_view(srv);
    if (!ix) {
        out.open_error = std::strerror(errno != 0 ? errno : ENOENT);
        return out;
    }
    out.readable = true;
    out.encoding = ix->encoding;
    // Every key as a start would take it (the start's own log stays quiet).
    settings_read(
        srv.settings, [&](std::string_view key) { return config_get(srv, key); },
        [&](std::string_view key) { return config_get_whole(srv, key); });
    // The order of these calls fixes the order of problems that share a line, since the sort below
    // is stable.
    Checker c{srv, *ix, out};
    c.ports();
    c.integers();
    c.lines();
    std::stable_sort(out.problems.begin(), out.problems.end(),
                     [](const ConfigProblem& a, const ConfigProblem& b) { return a.line < b.line; });
    return out;
}

std::string config_check_report(const std::string& path, const ConfigCheck& check) {
    // An unreadable file gives a single line with the system's error and no encoding.
    if (!check.readable) return path + ": Erro ao abrir o arquivo de configuracao (tarvo.conf): " + check.open_error + "\n";
    std::string out = path + ": codificação " + config_encoding_name(check.encoding) + "\n";
    for (const ConfigProblem& p : check.problems) {
        out += path;
        if (p.line > 0) out += ":" + std::to_string(p.line);
        out += ": " + p.key + ": " + p.text + "\n";
    }
    if (check.problems.empty()) out += "configuração OK\n";
    return out;
}

}  // namespace tarvo
