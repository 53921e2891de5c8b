/*
 * Checks an index of the configuration file for lines that the reading accepts silently but that
 * an operator probably did not mean. encoding_warnings runs first and reports a byte-order mark
 * and, in a file read as Latin-1, lines in both encodings. config_warnings then walks ix.lines in
 * order, reporting each line that the reading drops: an indented key, an unknown "*" key, or a
 * line without "*" that lacks the registration shape. A near known key is offered where
 * config_nearest_key finds one. Every warning carries its 1-based line number and the key as
 * written, so ix must already hold the lines, bytes and encoding.
 */
#include "core/config_lint.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "net/charset.h"

namespace tarvo {

namespace {

// Every key the server reads, whole.
constexpr std::array<std::string_view, 50> kKeys = {
    "*aceitalocal", "*adm",       "*avisaentrou", "*avisatitulo", "*bloqtempo", "*certificado", "*chave",
    "*comEfeitos",  "*comalertas", "*dominio",    "*email",       "*hporta",    "*hsts",        "*htlsporta",
    "*info1",       "*info2",     "*info3",       "*log",         "*maxconec",  "*maxhconec",   "*maxusr",
    "*nome",        "*origem",    "*pausa",       "*pid",         "*porta",     "*priv",        "*redelocal",
    "*regdias",     "*registro",  "*regmail",     "*regregtempo", "*regtempo",  "*semdns",      "*semipv6",
    "*semlimite",   "*serv",      "*servidor",    "*titulo",      "*tlsporta",  "*tmpFlooder",  "*tmpalertas",
    "*tmpapel",     "*tmpregistro", "*tmpsala",   "*utf8",        "*metricas",    "*retomar",   "*historico",
    "*historicodias",
};

// Families: the prefix and something after it (a room, a letter, a number,
// a domain, a nickname).
constexpr std::array<std::string_view, 6> kFamilies = {"*sala", "*normas", "*proibido", "*sproibido", "*pbloq",
                                                       "*debloq"};

// Edits between two keys, letters compared without case.
std::size_t distance(std::string_view a, std::string_view b) {
    // Levenshtein distance kept in one rolling row: before the inner loop, row[j] holds the
    // previous row's value, and `diagonal` carries the previous row's value at j-1. For example,
    // distance("*nomee", "*NOME") is 1, because case is ignored and one letter is deleted.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = ascii_lower(a[i - 1]) == ascii_lower(b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A registration's value: the nickname, a one-character level, the password.
bool looks_like_registration(std::string_view value) {
    // The value must start with a non-blank word, its second word must be exactly one character
    // (alone, or followed by a blank), and a third word must exist. For example, "Ana 2 segredo"
    // gives level "2 segredo", whose level[1] is ' ', and password "segredo", so it is true.
    const std::string_view level = skip_word(value);
    const std::string_view password = skip_word(level);
    return !value.empty() && value[0] != ' ' && !level.empty() && (level.size() == 1 || level[1] == ' ') &&
           !password.empty();
}

void encoding_warnings(const ConfigIndex& ix, std::vector<ConfigWarning>& out) {
    const std::string_view bytes = ix.bytes;
    if (config_has_bom(bytes))
        out.push_back({1, ix.lines.empty() ? std::string() : std::string(config_key_of(ix.lines[0].text)),
                       "marca de ordem de bytes (BOM) no começo do arquivo: ignorada"});
    // In a file read as UTF-8, mixed lines are not misread, so only the BOM can be worth telling.
    if (ix.encoding == ConfigEncoding::utf8) return;
    // Read as Latin-1, but parts were written in UTF-8: they would show as
    // "Ã¡". Said at the first line of each kind.
    int utf8_line = 0;
    int latin1_line = 0;
    std::string latin1_key;
    // The loop stops as soon as one line of each kind has been found; only the first of each is
    // reported.
    for (std::size_t i = 0; i < ix.lines.size() && (utf8_line == 0 || latin1_line == 0); ++i) {
        std::string_view raw = config_raw(ix, ix.lines[i]);
        // The first line's raw bytes begin after the mark, so here that line is examined together
        // with the mark bytes that come before it.
        if (i == 0 && config_has_bom(bytes)) raw = bytes.substr(0, ix.lines[0].raw_at + ix.lines[0].raw_size);
        if (utf8_line == 0 && holds_utf8_sequence(raw)) utf8_line = static_cast<int>(i + 1);
        // A line counts as Latin-1 when it has a byte above 0x7F and is not valid UTF-8 as a
        // whole; pure ASCII lines count as neither kind.
        if (latin1_line == 0 && !is_utf8_text(raw) &&
            std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
            latin1_line = static_cast<int>(i + 1);
            latin1_key = std::string(config_key_of(ix.lines[i].text));
        }
    }
    // Without both kinds there is nothing mixed. The warning sits at the Latin-1 line and names
    // the UTF-8 line by number.
    if (utf8_line == 0 || latin1_line == 0) return;
    out.push_back({latin1_line, latin1_key,
                   bounded_format(300,
                                  "arquivo com as duas codificações: ISO-8859-1 aqui e UTF-8 na linha %d; lido "
                                  "todo como ISO-8859-1, o texto em UTF-8 aparece trocado (salve-o todo em UTF-8)",
                                  utf8_line)});
}

}  // namespace

bool config_known_key(std::string_view key) {
    // A family key needs at least one character after its prefix: "*salaX" is known, but "*sala"
    // alone is not.
    if (std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end()) return true;
    return std::any_of(kFamilies.begin(), kFamilies.end(), [&](std::string_view prefix) {
        return key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix;
    });
}

// Every key and family prefix is tried, and a tie keeps the one found first because the comparison
// is strict. Since kKeys is not empty, `best` is always set before the test. A key is near when
// its distance times 3 is at most the word's length, counted as at least 3. For "*nomee" (6
// letters), "*nome" at distance 1 passes because 3 <= 6; for a 2-letter word, only distance 1
// passes.
std::string config_nearest_key(std::string_view word) {
    std::string best;
    std::size_t best_distance = 0;
    const auto consider = [&](std::string_view key) {
        const std::size_t d = distance(word, key);
        if (best.empty() || d < best_distance) {
            best = std::string(key);
            best_distance = d;
        }
    };
    for (std::string_view key : kKeys) consider(key);
    for (std::string_view family : kFamilies) consider(family);
    // Near means at most a third of the letters changed.
    return best_distance * 3 <= std::max<std::size_t>(word.size(), 3) ? best : std::string();
}

std::vector<ConfigWarning> config_encoding_warnings(const ConfigIndex& ix) {
    std::vector<ConfigWarning> out;
    encoding_warnings(ix, out);
    return out;
}

std::vector<ConfigWarning> config_warnings(const ConfigIndex& ix) {
    std::vector<ConfigWarning> out;
    encoding_warnings(ix, out);
    for (std::size_t i = 0; i < ix.lines.size(); ++i) {
        const std::string_view text = ix.lines[i].text;
        const int number = static_cast<int>(i + 1);
        // Blank lines and lines starting with '#' are comments and never warned about.
        if (text.empty() || text[0] == '#') continue;
        // An indented line is reported only when its first word after the spaces starts with '*';
        // other indented text is ignored.
        if (text[0] == ' ') {
            const std::size_t start = text.find_first_not_of(' ');
            const std::string_view rest = start == std::string_view::npos ? std::string_view() : text.substr(start);
            if (!rest.empty() && rest[0] == '*')
                out.push_back({number, std::string(config_key_of(rest)),
                               "linha começa com espaço: a chave não é lida"});
            continue;
        }
        const std::string_view key = config_key_of(text);
        if (key[0] == '*') {
            if (config_known_key(key)) continue;
            const std::string near = config_nearest_key(key);
            out.push_back({number, std::string(key),
                           near.empty() ? std::string("chave desconhecida: não é lida")
                                        : bounded_format(200, "chave desconhecida: não é lida; a mais próxima é %s",
                                                         near)});
            continue;
        }
        // Lines without '*' that look like a registration pass. For the others, the nearest key is
        // sought with a '*' added, which catches a known key written without its star.
        if (looks_like_registration(skip_word(text))) continue;
        const std::string near = config_nearest_key("*" + std::string(key));
        out.push_back({number, std::string(key),
                       near.empty() ? std::string("linha sem \"*\" e sem forma de registro: não é lida")
                                    : bounded_format(200, "linha sem \"*\": não é lida; a chave mais próxima é %s",
                                                     near)});
    }
    return out;
}

}  // namespace tarvo
