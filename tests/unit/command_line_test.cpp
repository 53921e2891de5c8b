// The operator's options: their parsing, the configuration check fed broken
// files, and the first administrator's record.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "chat/nickname.h"
#include "chat/registration.h"
#include "core/config.h"
#include "net/resolver.h"
#include "server/command_line.h"
#include "server/config_check.h"
#include "server/server.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::latin1;
using test::TempDir;

// Options match exactly and with case. A known option with a missing or extra argument becomes
// misuse. Anything the operator layer does not know, including the chat's own options, gives none,
// so normal startup carries on.
TEST(OperatorOptions, Parsing) {
    using A = OperatorAction;
    struct Case {
        std::vector<std::string_view> args;
        A action;
        std::string nick;
        bool replace;
    } cases[] = {
        {{"--version"}, A::version, "", false},
        {{"-v"}, A::version, "", false},
        {{"--help"}, A::help, "", false},
        {{"-h"}, A::help, "", false},
        {{"-teste"}, A::check, "", false},
        {{"-admin", "Fulano"}, A::admin, "Fulano", false},
        {{"-admin", "Fulano", "-substituir"}, A::admin, "Fulano", true},
        {{"-admin"}, A::misuse, "", false},
        {{"-admin", "Fulano", "-x"}, A::misuse, "", false},
        {{"-admin", "a", "-substituir", "x"}, A::misuse, "", false},
        {{"-teste", "x"}, A::misuse, "", false},
        {{"--version", "x"}, A::misuse, "", false},
        // The chat's own command line, and unknown options, go on as before.
        {{}, A::none, "", false},
        {{"-papo"}, A::none, "", false},
        {{"-papo", "2"}, A::none, "", false},
        {{"-reg2"}, A::none, "", false},
        {{"-V"}, A::none, "", false},
        {{"--versao"}, A::none, "", false},
        {{"-Teste"}, A::none, "", false},
    };
    for (const auto& c : cases) {
        const OperatorOption o = parse_operator_option(c.args);
        std::string label;
        for (auto a : c.args) label += std::string(a) + " ";
        EXPECT_EQ(o.action, c.action) << label;
        EXPECT_EQ(o.nick, c.nick) << label;
        EXPECT_EQ(o.replace, c.replace) << label;
        // Only misuse carries a message; every other action leaves it empty.
        EXPECT_EQ(o.message.empty(), c.action != A::misuse) << label;
    }
}

TEST(OperatorOptions, HelpHasOneLinePerOption) {
    const std::string help = operator_help_text("tarvo");
    for (const char* option : {"-papo ", "-reg ", "-reg2 ", "-unreg ", "-logon ", "-logoff ", "-teste ", "-admin ",
                               "-substituir ", "--version ", "--help ", "-c "})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // rfind at position 0 only checks that the text starts with the usage line.
    EXPECT_EQ(help.rfind("Uso: tarvo ", 0), 0u);
    // Twelve options are named in fifteen lines, so adding an option means changing this count.
    EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 15);
    EXPECT_EQ(version_text().rfind("tarvo 0.95b\n", 0), 0u);
    EXPECT_NE(version_text().find("OpenSSL"), std::string::npos);
}

std::vector<std::string> checked(const TempDir& dir, std::string_view conf) {
    dir.write("tarvo.conf", conf);
    ManualClock clock;
    Server srv(clock, nullptr, dir.file("tarvo.conf"));
    const ConfigCheck check = config_check(srv);
    std::vector<std::string> out;
    for (const auto& p : check.problems) out.push_back(std::to_string(p.line) + " " + p.key + ": " + p.text);
    return out;
}

// Broken files and what the check says of each: the line, the key, the text.
TEST(ConfigCheck, NamesLineAndKeyOfEveryProblem) {
    TempDir dir;
    // Both required port keys are present, so cases built on this report only the problem they
    // add.
    const std::string ports = "*porta 2323\n*hporta 8080\n";
    using V = std::vector<std::string>;
    // A repeated key is reported on its later line while the first one counts. Numbers that do not
    // parse or are out of range fall back to the value the message names. *servidor stops at 195
    // bytes, yet *origem accepts 300 and refuses 301, so the length limit differs by key.
    struct Case {
        std::string conf;
        V problems;
    } cases[] = {
        {ports + "*maxusr 80\n*registro\n# " + std::string(300, 'c') + "\n", {}},
        {"*porta 2323\n*hporta abc\n", {latin1("2 *hporta: Porta inválida: \"abc\" (vale de 1 a 65535)")}},
        {"*porta 2323\n*hporta 70000\n",
         {latin1("2 *hporta: Porta inválida: \"70000\" (vale de 1 a 65535)")}},
        {"*hporta 8080\n",
         {"0 *porta: Nao foi possivel ler opcao  *porta  do arquivo de configuracao (tarvo.conf)"}},
        {"# nada\n", {"0 *porta: Nao foi possivel ler opcao  *porta  do arquivo de configuracao (tarvo.conf)",
                      "0 *hporta: Nao foi possivel ler opcao  *hporta  do arquivo de configuracao (tarvo.conf)"}},
        {"*hporta 8080\n*porta 4000 23\n",
         {"2 *porta: Defina as portas em ordem crescente: 23 depois de 4000"}},
        {"*hporta 8080\n*porta abc\n", {latin1("2 *porta: Nenhuma porta definida: \"abc\" (até quatro portas de 1 a 65535)")}},
        {ports + "*tlsporta 2324\n",
         {latin1("0 *certificado: Erro ao carregar o certificado TLS: certificado não definido (*certificado)")}},
        {ports + "*htlsporta 8443\n*certificado /nao/existe.pem\n*chave /nao/existe.key\n",
         {"4 *certificado: Erro ao carregar o certificado TLS: certificado /nao/existe.pem: No such file or directory"}},
        {ports + "*maxusr 5\n*tmpapel abc\n*regtempo x30\n",
         {"3 *maxusr: 5 fora dos limites 10 a 50000; vale o padr\xE3o 50",
          latin1("4 *tmpapel: \"abc\" não é um número; vale 0"),
          latin1("5 *regtempo: \"x30\" não é um número; vale 60")}},
        {ports + "*maxusr 80\n*maxusr 20\n", {"4 *maxusr: chave repetida: vale a linha 3"}},
        {ports + "*pausa 5\n", {latin1("3 *pausa: 5 fora dos limites 10 a 100 (ou 0); vale o padrão 100")}},
        {ports + "*servidor " + std::string(200, 's') + "\n",
         {latin1("3 *servidor: linha com mais de 195 bytes: só o começo é lido")}},
        {ports + "*origem " + std::string(300, 'o') + "\n", {}},
        {ports + "*origem " + std::string(301, 'o') + "\n",
         {latin1("3 *origem: linha com mais de 195 bytes: só o começo é lido")}},
        // Characters beyond Latin-1 in a UTF-8 file are kept: nothing to report.
        {ports + "*servidor Ol\xC3\xA1\n*titulo 5 \xE2\x82\xAC\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(checked(dir, c.conf), c.problems) << test::printable(c.conf);
}

// The first report line names the encoding found: UTF-8 for a file holding a UTF-8 sequence,
// ISO-8859-1 for the plain one. Each problem follows as path, line, key and text.
TEST(ConfigCheck, ReportNamesTheEncodingAndTouchesNothing) {
    TempDir dir;
    const std::string utf8 = "*porta 2323\n*hporta 8080\n*servidor Ol\xC3\xA1\n";
    dir.write("tarvo.conf", utf8);
    ManualClock clock;
    Server srv(clock, nullptr, dir.file("tarvo.conf"));
    const std::string path = dir.file("tarvo.conf");
    EXPECT_EQ(config_check_report(path, config_check(srv)),
              path + latin1(": codificação UTF-8\nconfiguração OK\n"));
    // The same Server is checked again after the file changes, and the report follows the new
    // contents.
    dir.write("tarvo.conf", "*porta 2323\n*hporta abc\n");
    EXPECT_EQ(config_check_report(path, config_check(srv)),
              path + latin1(": codificação ISO-8859-1\n") + path +
                  latin1(":2: *hporta: Porta inválida: \"abc\" (vale de 1 a 65535)\n"));
    // The check leaves the file byte for byte as it was.
    EXPECT_EQ(dir.read("tarvo.conf"), "*porta 2323\n*hporta abc\n");
    // A missing file gives one line with the open error and no encoding line.
    Server none(clock, nullptr, dir.file("absent.conf"));
    EXPECT_EQ(config_check_report("absent.conf", config_check(none)),
              "absent.conf: Erro ao abrir o arquivo de configuracao (tarvo.conf): No such file or directory\n");
}

// The record -admin writes is the maintenance menu's record with level 0:
// the folded nickname, the salted hash of the password, today's date (or
// none when "*regdias" allows permanent records).
TEST(FirstAdministrator, WritesTheMenuRecordWithLevelZero) {
    TempDir dir;
    const std::string path = dir.file("tarvo.conf");
    ManualClock clock;
    // The date comes from real time, not the ManualClock, since admin_register is given no clock.
    const std::string today = today_text(std::time(nullptr));
    // The record with its password word taken out, and whether that word is
    // a fresh hash that accepts `password`.
    const auto record_without_hash = [&](const std::string& file, std::string_view password) {
        // " fulano 0 " is ten characters, so the password word starts ten past the match and ends
        // at the next blank.
        const std::size_t at = file.find(" fulano 0 ");
        if (at == std::string::npos) return std::string("no record: ") + file;
        const std::size_t word = at + 10, end = file.find(' ', word);
        const std::string hash = file.substr(word, end - word);
        RegistrationRecord rec;
        rec.password = hash;
        // Only an argon2id hash that accepts the password becomes HASH. Anything else turns the
        // result into a message, so the comparison fails.
        if (hash.rfind("$argon2id$", 0) != 0 || !password_matches(rec, password)) return "bad hash " + hash;
        return file.substr(0, word) + "HASH" + file.substr(end);
    };
    // Builds the option as parse_operator_option would and hands admin_register a password as if
    // it had already been read. mismatch stands for a repeat that differed.
    const auto admin = [&](std::string nick, bool replace, std::string password, bool mismatch = false) {
        OperatorOption o;
        o.action = OperatorAction::admin;
        o.nick = std::move(nick);
        o.replace = replace;
        AdminIo io;
        io.password = std::move(password);
        io.mismatch = mismatch;
        return admin_register(path, o, io);
    };
    dir.write("tarvo.conf", "*porta 1\n");
    AdminResult r = admin("Fulano", false, "troque123");
    EXPECT_EQ(r.status, 0) << r.text;
    // The record key is the skeleton of the folded nickname, and the stored nickname is lowercase
    // whatever case was typed.
    const std::string key = skeleton("fulano");
    EXPECT_EQ(record_without_hash(dir.read("tarvo.conf"), "troque123"), "*porta 1\n" + key + " fulano 0 HASH " + today + "\n");

    // Already registered: refused, unless asked to replace.
    r = admin("FULANO", false, "outra123");
    // "FULANO" folds to the same nickname, so it is refused, and the message repeats the spelling
    // as typed.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, latin1("Apelido fulano já registrado; use -admin FULANO -substituir para substituí-lo\n"));
    // Replacement rewrites the old record where it stood and keeps the lines around it; here the
    // date field is written empty.
    dir.write("tarvo.conf", "*regdias 90\n" + key + " Fulano 3A velho 01/01/2020\n*fim\n");
    r = admin("Fulano", true, "troque123");
    EXPECT_EQ(r.status, 0) << r.text;
    EXPECT_EQ(record_without_hash(dir.read("tarvo.conf"), "troque123"), "*regdias 90\n" + key + " fulano 0 HASH \n*fim\n");

    // The menu's checks of the nickname and the password.
    struct Refusal {
        std::string nick, password;
        bool mismatch;
        std::string text;
    } refusals[] = {
        {"a", "troque123", false, latin1("Apelido inválido, escolha outro\n")},
        {"ful ano", "troque123", false, latin1("Apelido inválido, digite até 12 letras, números, ~ e/ou @\n")},
        {"beltrano", "123456", false, latin1("A senha não pode ter somente números, digite outra\n")},
        {"beltrano", "abc", false, "A senha deve ter pelo menos 6 caracteres, digite outra\n"},
        {"beltrano", "+abc123", false, latin1("A senha não pode começar com + ou ?\n")},
        {"beltrano", "troque 123 " + std::string(55, 'x'), false, latin1("A senha deve ter no máximo 64 caracteres\n")},
        {"beltrano", "  abc12", false, "A senha deve ter pelo menos 6 caracteres, digite outra\n"},  // blanks around do not count
        {"beltrano", "", true, latin1("As senhas são diferentes\n")},
        {"beltrano", "", false, "Nenhuma senha lida\n"},
    };
    const std::string before = dir.read("tarvo.conf");
    for (const auto& c : refusals) {
        r = admin(c.nick, false, c.password, c.mismatch);
        EXPECT_EQ(r.status, 1) << c.nick << " " << c.password;
        EXPECT_EQ(r.text, c.text) << c.nick << " " << c.password;
    }
    // No refusal may touch the file.
    EXPECT_EQ(dir.read("tarvo.conf"), before);

    // A passphrase: blanks inside, 64 characters at most, the blanks around dropped.
    const std::string longest = "troque a senha " + std::string(49, 'x');
    ASSERT_EQ(longest.size(), 64u);
    // The second form adds two blanks on each side, 68 characters typed, and is still accepted
    // because the blanks are dropped first.
    for (const std::string& typed : {std::string("uma frase de senha"), "  " + longest + "  "}) {
        dir.write("tarvo.conf", "*porta 1\n");
        r = admin("Fulano", false, typed);
        EXPECT_EQ(r.status, 0) << r.text;
        // Trims leading and trailing blanks to learn which password the stored hash must accept.
        const std::string kept = typed.substr(typed.find_first_not_of(' '), typed.find_last_not_of(' ') - typed.find_first_not_of(' ') + 1);
        EXPECT_EQ(record_without_hash(dir.read("tarvo.conf"), kept), "*porta 1\n" + key + " fulano 0 HASH " + today + "\n")
            << typed;
    }
}

// On a terminal: echo is off before each question is shown and back on at
// the end; what was typed before the first question is read, not thrown
// away; a repeat that differs asks for both again, three times at most.
TEST(FirstAdministrator, PasswordIsReadHiddenFromATerminalAndAskedAgain) {
    // In "three misses", a third differing pair shows no retry message; the result has mismatch
    // set and an empty password. In "input ends", end of input at the repeat gives an empty
    // password without mismatch. The reader does not reject short words such as "a1".
    struct Case {
        const char* name;
        std::string typed;  // all of it typed before the first question
        bool end_of_input;  // typed after it
        std::string password;
        bool mismatch;
        int questions, told_different;
    } cases[] = {
        {"same at once", "frase de senha 1\nfrase de senha 1\n", false, "frase de senha 1", false, 2, 0},
        {"second try", "abc12345\nabc12346\nnova1234\nnova1234\n", false, "nova1234", false, 4, 1},
        {"three misses", "a1\nb1\nc1\nd1\ne1\nf1\ng1\ng1\n", false, "", true, 6, 2},
        {"input ends", "abc12345\n", true, "", false, 2, 0},
    };
    for (const Case& c : cases) {
        int master = -1, slave = -1;
        // The slave end of the pseudo-terminal stands for the operator's terminal that
        // read_admin_password reads.
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios mode {};
        ASSERT_EQ(::tcgetattr(slave, &mode), 0);
        // Echo and canonical mode are turned on first, so the test can see the reader turn echo
        // off and back on.
        mode.c_lflag |= ECHO | ICANON;
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);
        // All input is written before the reader starts, so any input it threw away on changing
        // terminal modes would fail the cases.
        ASSERT_EQ(::write(master, c.typed.data(), c.typed.size()), static_cast<ssize_t>(c.typed.size()));
        if (c.end_of_input) {
            // In canonical mode the VEOF character ends the pending read with nothing, which the
            // reader takes as end of input.
            const char eof = static_cast<char>(mode.c_cc[VEOF]);
            ASSERT_EQ(::write(master, &eof, 1), 1);
        }
        std::vector<std::string> shown;
        bool echo_at_a_question = false;
        // The callback receives each text to be shown and samples the terminal mode at that
        // moment.
        const AdminIo io = read_admin_password(slave, [&](std::string_view text) {
            termios now {};
            ::tcgetattr(slave, &now);
            if (now.c_lflag & ECHO) echo_at_a_question = true;
            shown.emplace_back(text);
        });
        EXPECT_EQ(io.password, c.password) << c.name;
        EXPECT_EQ(io.mismatch, c.mismatch) << c.name;
        EXPECT_FALSE(echo_at_a_question) << c.name;
        ASSERT_EQ(::tcgetattr(slave, &mode), 0);
        // Echo must be on again after return, whatever the outcome.
        EXPECT_TRUE(mode.c_lflag & ECHO) << c.name;
        // Only the two prompts count as questions; retry messages are counted separately below.
        const int asked = static_cast<int>(std::count_if(shown.begin(), shown.end(), [](const std::string& s) {
            return s == "Senha: " || s == "Repita a senha: ";
        }));
        EXPECT_EQ(asked, c.questions) << c.name;
        const int again = static_cast<int>(std::count(shown.begin(), shown.end(), latin1("As senhas são diferentes; digite de novo\n")));
        EXPECT_EQ(again, c.told_different) << c.name;
        ::close(master);
        ::close(slave);
    }
}

}  // namespace
}  // namespace tarvo
