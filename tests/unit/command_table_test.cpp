// The command tables: how a row's word meets the typed text, and the
// nicknames the command words keep for themselves.
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "commands/commands.h"
#include "core/nick_keys.h"

namespace tarvo {
namespace {

TEST(CommandTable, WordMeetsTypedText) {
    struct Case {
        std::string_view word;
        Match match;
        std::string_view typed;
        bool matches;
    } cases[] = {
        {"ip", Match::exact, "ip", true},          {"ip", Match::exact, "ipx", false},
        {"ip", Match::exact, "", false},           {"", Match::exact, "", true},
        {"quem", Match::prefix, "quem", true},     {"quem", Match::prefix, "quem3", true},
        {"quem", Match::prefix, "que", false},     {"+banir", Match::prefix, "+banirnome", true},
        {"busca", Match::word, "busca", true},     {"busca", Match::word, "busca gato", true},
        {"busca", Match::word, "buscas", false},   {"busca", Match::word, "bus", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(row_matches(c.word, c.match, c.typed), c.matches) << c.word << " / " << c.typed;
}

TEST(CommandTable, CommandWordsAreNoNicknames) {
    reserve_command_words();
    // The slash commands' words (also the newest), the words the interpreter
    // takes before the table, folded as nicknames are.
    for (const char* word : {"apagar", "APAGAR", "nome", "nick", "entrada", "sair", "quit", "pvt", "registro"})
        EXPECT_FALSE(nick_allowed_word(word)) << word;
    // "bloq" is an operator's word that a nickname may still take.
    for (const char* word : {"bloq", "ana", "apagado"}) EXPECT_TRUE(nick_allowed_word(word)) << word;
}

}  // namespace
}  // namespace tarvo
