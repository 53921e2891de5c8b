// The one-character help pages: their first lines, who may read them, the
// menus that depend on the reader's level, and the rules page.
#include <gtest/gtest.h>

#include "commands/commands.h"
#include "commands/help_texts.h"
#include "users_fixture.h"

namespace tarvo {
namespace {

// Fixture whose ask() sets the reader's level, runs query with the given key and returns what the
// reader was sent; the reader joins as "ana" on first use and is reused for the rest of the test.
class HelpTest : public test::ChatTest {
protected:
    std::string ask(int level, std::string_view key) {
        User& u = reader();
        // Lower levels rank higher: 0 reads every page and 11 only the public ones.
        u.op_level = static_cast<std::uint8_t>(level);
        query(srv(), u, key);
        return take(u);
    }
    User& reader() {
        // Joining once keeps a single user across calls, so each ask changes only its level.
        if (!reader_) reader_ = &join("ana");
        return *reader_;
    }
    User* reader_ = nullptr;
};

// Text before the first CRLF; with none, find gives npos and the whole output is returned.
std::string first_line(const std::string& out) { return out.substr(0, out.find("\r\n")); }

bool ends_with_end_of_help(const std::string& out) {
    const std::string tail = "\r\nFim da ajuda\r\n";
    // The tail starts with CRLF and the output must be strictly longer, so at least one line has
    // to come before the closing line.
    return out.size() > tail.size() && out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
}

struct PageCase {
    char key;
    int lowest_rank;  // the highest op_level that may read the page
    const char* first;
};

// Every page key with its first line; 11 marks a page open to all, and lower numbers restrict it
// to readers of that level or better.
const PageCase kPages[] = {
    {'a', 11, "Para mudar seu apelido sem sair do tarvo tecle / seguido"},
    {'b', 11, "Para não receber mensagens de alguém, escreva o sinal de +"},
    {'c', 11, "Para saber quem você está ignorando (sua lista negra) tecle  ?negra"},
    {'d', 11, "Administração, tecle sua opção:"},
    {'f', 11, "O tarvo permite dois tipos de usuários: comuns e operadores."},
    {'g', 11, "As salas, exceto a 1 e a 9, permitem administradores, que podem ou"},
    {'h', 11, "Cada sala pode ter um título de até 30 caracteres, que aparece"},
    {'i', 11, "Tecle / seguido do apelido e uma das palavras:"},
    {'j', 11, "Administradores de sala e operadores 0 e 1 podem mudar propriedades"},
    {'l', 11, "Para saber sobre uma sala tecle / seguido do número da sala e ?, exemplo:"},
    {'m', 11, "Digite normalmente para escrever mensagens para todos"},
    {'n', 11, "Nenhuma norma definida:"},
    {'o', 9, "Manual do operador, tecle sua opção:"},
    {'p', 11, "As conversas particulares entre duas pessoas sem o uso de pvt"},
    {'r', 11, "É muito importante que você registre seu apelido, pois isto"},
    {'s', 11, "Este tarvo possui salas de bate-papo, numeradas de 0 a 9 e de A a Z."},
    {'t', 11, "É possível entrar via navegador, quendil ou telnet. Nos três casos para"},
    {'u', 11, "Para saber quem está na sala tecle ?quem"},
    {'x', 11, "Uma vez dentro do bate-papo, você pode definir suas"},
    {'z', 11, "Para deixar uma mensagem de aviso no recebimento de PVT,"},
    {'1', 9, "Tecle /, o apelido do usuário e:"},
    {'2', 9, "Tecle /, o apelido do usuário e:"},
    {'3', 9, "Operadores podem expulsar usuários de menor hierarquia."},
    {'4', 9, "É possível expulsar usuários que mudam de apelido constantemente."},
    {'5', 5, "Para desfazer o efeito de banir alguém ou algum apelido primeiro"},
    {'6', 3, "Para bloquear um apelido (exemplo: porque descobriram a senha do"},
    {'7', 1, "Bloquear endereços IP é útil para impedir bots e para bloquear uma provedora"},
    {'8', 1, "Para bloquear conexões vindas de uma máquina, por tempo indeterminado,"},
    {'9', 1, "Impedir que pessoas entrem no servidor com apelidos não"},
    {'0', 0, "Reiniciar significa encerrar todas as conexões:"},
    {'=', 0, "Quando faz-se uma alteração manualmente no banco de dados,"},
    {'-', 0, "É agora possível finalizar o servidor de modo mais fácil, estando logado no"},
    {'+', 1, "Caso queira enviar uma mensagem administrativa, isto"},
    {'/', 1, "Para efetuar operações de manipulação do registro de"},
    {'\\', 1, "O chamado \"super bloqueio\" é um sistema avançado"},
    {'$', 1, "Desbloquear um apelido significa permitir alguém"},
};

TEST_F(HelpTest, EachPageOpensWithItsLineAndClosesTheHelpForItsReadersOnly) {
    for (const PageCase& c : kPages) {
        const std::string key(1, c.key);
        // Asked at exactly its limit, the least privileged level that may still read it.
        const std::string out = ask(c.lowest_rank, key);
        EXPECT_EQ(first_line(out), c.first) << key;
        EXPECT_TRUE(ends_with_end_of_help(out)) << key;
        if (c.lowest_rank < 11) {
            // One level lower in rank the page is answered as an unknown key, the same reply a key
            // without a page gets; level 11 has no level below it to test.
            EXPECT_EQ(ask(c.lowest_rank + 1, key), "> Comando de ajuda desconhecido: " + key + "\r\n") << key;
        }
    }
}

TEST_F(HelpTest, PagesFitTheScreenWidth) {
    // send_lines would break a longer line in the middle of a word.
    for (int level : {0, 11}) {
        for (const PageCase& c : kPages) {
            // Keys for which help_page returns no page at this level are skipped; levels 0 and 11
            // cover the most and the fewest readers.
            const auto page = help_page(srv(), level, c.key);
            if (!page) continue;
            std::size_t start = 0;
            // The bound is <= so the text after the last newline is measured too; for "ab\ncd" the
            // spans are 0–2 and 3–5, then start becomes 6 and the loop ends.
            while (start <= page->size()) {
                std::size_t end = page->find('\n', start);
                if (end == std::string::npos) end = page->size();
                // Each span counts the bytes between newlines and may not exceed 80.
                EXPECT_LE(end - start, 80u) << c.key << ": " << page->substr(start, end - start);
                start = end + 1;
            }
        }
    }
}

TEST_F(HelpTest, KeysWithoutAPageAreUnknown) {
    // Even level 0, which reads everything, gets the unknown-key reply for these.
    for (const char* key : {"e", "k", "q", "y", "?", "#"})
        EXPECT_EQ(ask(0, key), std::string("> Comando de ajuda desconhecido: ") + key + "\r\n") << key;
}

TEST_F(HelpTest, AdministrationMenuListsItsPages) {
    // The whole menu is compared, line ends and closing line included.
    EXPECT_EQ(ask(11, "d"),
              "Administração, tecle sua opção:\r\n"
              "?f  Sobre operadores\r\n"
              "?g  Sobre administradores de sala\r\n"
              "?h  Mudar título das salas\r\n"
              "?i  Mudar permissões para sala\r\n"
              "?j  Propriedades das salas\r\n"
              "?l  Informações sobre salas e usuários\r\n"
              "Fim da ajuda\r\n");
}

// Each lower level sees every line a higher one sees plus its own: 9 and 6 get the base, 5 adds
// unbanning, 3 nick blocking, 1 the address and administration lines, and 0 the server lines
// between those two groups.
TEST_F(HelpTest, OperatorManualGrowsWithRank) {
    const std::string base =
        "Manual do operador, tecle sua opção:\r\n"
        "?f  Sobre operadores\r\n"
        "?1  Registro de usuários\r\n"
        "?2  Controle de operadores\r\n"
        "?3  Expulsar usuários do tarvo\r\n"
        "?4  Expulsar usuários, continuação\r\n";
    const std::string unban = "?5  Desfazer banir\r\n";
    const std::string nick_block = "?6  Bloquear apelido\r\n";
    const std::string addresses =
        "?7  Bloquear endereços IP\r\n"
        "?8  Como bloquear endereços IP\r\n"
        "?9  Bloquear usuários não registrados\r\n";
    const std::string server =
        "?0  Reiniciar o servidor\r\n"
        "?= Recarregando a configuração\r\n"
        "?- Encerrar o servidor de bate-papo\r\n";
    const std::string admin =
        "?+ Mensagens administrativas\r\n"
        "?/ Registro de apelidos\r\n"
        "?\\ Super bloqueio - bloqueio de provedores\r\n"
        "?$ Permitir entrada de usuário, mesmo com provedor bloqueado\r\n";
    const std::string end = "Fim da ajuda\r\n";
    EXPECT_EQ(ask(9, "o"), base + end);
    EXPECT_EQ(ask(6, "o"), base + end);
    EXPECT_EQ(ask(5, "o"), base + unban + end);
    EXPECT_EQ(ask(3, "o"), base + unban + nick_block + end);
    EXPECT_EQ(ask(1, "o"), base + unban + nick_block + addresses + admin + end);
    EXPECT_EQ(ask(0, "o"), base + unban + nick_block + addresses + server + admin + end);
}

TEST_F(HelpTest, RulesPageShowsTheConfiguredRules) {
    // With no rules configured the page is just its empty-rules header and the closing line.
    EXPECT_EQ(ask(11, "n"), "Nenhuma norma definida:\r\nFim da ajuda\r\n");
    srv().settings.rules_text = "1. Respeite os outros.\n2. Nada de propaganda.";
    // Once set, the header changes and each newline in the setting becomes a CRLF line of its own.
    EXPECT_EQ(ask(11, "n"), "Normas:\r\n1. Respeite os outros.\r\n2. Nada de propaganda.\r\nFim da ajuda\r\n");
}

TEST_F(HelpTest, MessagesPageCarriesItsSecondText) {
    // Only looks for the sentence as a whole line somewhere in the page.
    EXPECT_NE(ask(11, "m").find("\r\nNenhuma mensagem é gravada em arquivo pelo tarvo.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
