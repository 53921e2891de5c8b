/*
 * Checks the byte-level nickname folding and matching functions against fixed examples. fold_table
 * gives each byte its folded form or 0, and fold_text, same_fold and skeleton build on that:
 * folding stops at the first byte without an entry, same_fold compares twelve folded characters,
 * and skeleton turns a nickname into a sound-alike key. The last tests cover the length, word and
 * vowel checks that decide whether a nickname may be taken.
 */
#include <gtest/gtest.h>

#include "chat/nickname.h"

namespace tarvo {
namespace {

TEST(FoldTable, LettersAccentsAndSymbols) {
    const auto& t = fold_table();
    // One table entry: the input byte and its expected folded byte, 0 meaning the byte has no
    // entry.
    struct Case {
        unsigned char byte;
        unsigned char folded;
    } cases[] = {
        {'a', 'a'}, {'z', 'z'}, {'A', 'a'}, {'Z', 'z'},
        {0xE3, 'a'}, {0xE1, 'a'}, {0xE0, 'a'}, {0xE2, 'a'}, {0xC2, 'a'}, {0xC3, 'a'}, {0xC1, 'a'}, {0xC0, 'a'},
        {0xEA, 'e'}, {0xE9, 'e'}, {0xE8, 'e'}, {0xCA, 'e'}, {0xC9, 'e'}, {0xC8, 'e'},
        {0xEE, 'i'}, {0xED, 'i'}, {0xEC, 'i'}, {0xCE, 'i'}, {0xCD, 'i'}, {0xCC, 'i'},
        {0xF4, 'o'}, {0xF5, 'o'}, {0xF3, 'o'}, {0xF2, 'o'}, {0xD4, 'o'}, {0xD3, 'o'}, {0xD2, 'o'},
        {0xFB, 'u'}, {0xFA, 'u'}, {0xF9, 'u'}, {0xDA, 'u'}, {0xD9, 'u'},
        {0xE7, 0xE7}, {0xC7, 0xE7},
        {'0', '0'}, {'9', '9'}, {'@', '@'}, {'~', '~'},
        // Not nickname characters: 'Û', 'Õ', 'ä', 'ñ', blank, punctuation, controls.
        {0xDB, 0}, {0xD5, 0}, {0xE4, 0}, {0xF1, 0}, {' ', 0}, {'.', 0}, {'*', 0}, {'_', 0}, {0, 0}, {'\n', 0},
    };
    // Indexing by an unsigned char reaches all 256 entries; the byte is printed as an int so a
    // failure names it by number.
    for (const auto& c : cases) EXPECT_EQ(t[c.byte], c.folded) << "byte " << int(c.byte);
    int entries = 0;
    // Counts every non-zero entry, so a byte mapped by accident anywhere in the table fails here
    // even though no case names it.
    for (unsigned char v : t) entries += v != 0;
    // Upper and lower letters give 26 each; the next six addends match the lengths of the accent
    // and cedilla rows in the cases above.
    EXPECT_EQ(entries, 26 + 26 + 8 + 6 + 6 + 7 + 5 + 2 + 12);
}

TEST(FoldText, Cases) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string folded;
    } cases[] = {
        {"Anã", 12, "ana"},
        {"JOÃO", 12, "joam"},         // "ão" folds like "am"
        {"joão", 12, "joam"},
        {"Ão", 12, "am"},
        {"ao", 12, "ao"},
        {"Çé", 12, "\xE7" "e"},
        {"abc def", 12, "abc"},       // stops at a blank
        {"abc\tdef", 12, "abc"},      // and at a control byte
        {"ab*c.d", 12, "ab*c.d"},     // printable ASCII outside the table passes unchanged
        {"abÛc", 12, "ab"},           // a high byte without an entry stops
        {"abcdef", 3, "abc"},
        {"abcdefghijklmnop", 12, "abcdefghijkl"},
        {"", 12, ""},
        {"X@~9", 12, "x@~9"},
    };
    for (const auto& c : cases) EXPECT_EQ(fold_text(c.text, c.max), c.folded) << c.text;
}

TEST(FoldText, SameFoldComparesTwelveCharacters) {
    EXPECT_TRUE(same_fold("Ana", "ana"));
    EXPECT_TRUE(same_fold("Ana", "Anã"));
    // Folding stops at the blank, so both sides fold to the same four letters.
    EXPECT_TRUE(same_fold("SAIR", "sair agora"));
    // Inputs differing only at the thirteenth character match; at the twelfth, as in the next
    // line, they do not.
    EXPECT_TRUE(same_fold("abcdefghijklX", "abcdefghijklY"));
    EXPECT_FALSE(same_fold("abcdefghijkX", "abcdefghijkY"));
    EXPECT_FALSE(same_fold("Ana", "Anna"));
}

TEST(Skeleton, Examples) {
    struct Case {
        std::string nick;
        std::string key;
    } cases[] = {
        {"carro", "karu"},       {"caro", "kaRu"},       {"Cecília", "sesilia"}, {"Anna", "ana"},
        {"Ana", "ana"},          {"João", "joa"},        {"Joao", "joau"},       {"Marcos", "markos"},
        {"Gabriel", "gabrieu"},  {"Xuxa", "Cuxa"},       {"Rachel", "raCeu"},    {"Jonathan", "jonata"},
        {"Luiz", "luis"},        {"Luis", "luis"},
        // Ending clusters sounding like "x".
        {"Fuchs", "fux"},        {"Fux", "fux"},         {"Macks", "max"},       {"Max", "max"},
        // "sc" before e/i, "qu", "gu", "ge", "x" before a consonant, final e.
        {"Nascimento", "nasimentu"}, {"Nacimento", "nasimentu"},
        {"Queila", "keila"},     {"Guerra", "gera"},     {"Gerson", "jerso"},    {"Texto", "testu"},
        {"Jorge", "jorji"},      {"Rosa", "roza"},       {"Cassio", "kasiu"},    {"Campos", "kapos"},
        {"Sandra", "sadra"},     {"Tom", "to"},          {"Velho", "veLu"},
        // y and w read as vowels.
        {"Yara", "iaRa"},
        // No vowel or a single character: just folded.
        {"Brb", "brb"},          {"X", "x"},             {"", ""},
        // At most 14 input bytes; stops at a non-nickname byte.
        {"aaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaa"}, {"Ana Maria", "ana"}, {"ana.b", "ana"},
    };
    // Upper-case letters in the expected keys are separate symbols from their lower-case forms:
    // "carro" gives "karu" while "caro" gives "kaRu", so the two never share a key.
    for (const auto& c : cases) EXPECT_EQ(skeleton(c.nick), c.key) << c.nick;
    EXPECT_TRUE(same_skeleton("Luiz", "Luis"));
    EXPECT_TRUE(same_skeleton("Anna", "Ana"));
    // The keys differ, "joa" against "joau", so the accented and plain spellings are not merged.
    EXPECT_FALSE(same_skeleton("João", "Joao"));
}

TEST(NickValidity, LengthAndAllowedWords) {
    struct Case {
        std::string text;
        int length;
    } lengths[] = {
        {"joao1", 0}, {"12", 0},          {"1joao", 5},  {"a1", 0},   {"", 0},        {" ana", 0},
        {"ana senha", 3},                 {"Anã", 3},    {"Ú", 1},    {"Û", 0},       {"a.b", 0},
        {"@~", 2},    {"abcdefghijkl", 12}, {"abcdefghijklm", 0},    {"abcdefghijkl x", 12},
        {"9", 1},     {"ana\t", 0},
    };
    // A blank ends the nickname and only the part before it is measured, as "ana senha" giving 3
    // shows, while a trailing tab, a leading blank or a thirteenth letter gives 0; "1joao" is
    // accepted where "joao1" is not.
    for (const auto& c : lengths) EXPECT_EQ(nick_length_valid(c.text), c.length) << c.text;

    struct Word {
        std::string text;
        bool allowed;
    } words[] = {
        {"Thiago", false}, {"Rachel", true},  {"Hugo", true},    {"Lhama", true},   {"Nhoque", true},
        {"Yhago", true},   {"Whin", true},    {"Bhaskar", false}, {"Ahh", false},   {"Sair", false},
        {"SÁIR", false},   {"nomes", true},   {"nome", false},   {"quit", false},   {"terminar", false},
        {"update", false}, {"modo", false},   {"mode", false},   {"registro", false}, {"pvt", false},
        {"alerta", false}, {"adm", false},    {"senha", false},  {"titulo", false}, {"título", false},
        {"desenha", false}, {"debloq", false}, {"reiniciar", false}, {"entrada", false}, {"nick", false},
        {"ana", true},
    };
    // Refusal does not depend on case or accents: "SÁIR" fails like "Sair", and "nomes" passes
    // where "nome" fails.
    for (const auto& c : words) EXPECT_EQ(nick_allowed_word(c.text), c.allowed) << c.text;
}

TEST(NickValidity, FoldedVowels) {
    for (char c : std::string("aeiou")) EXPECT_TRUE(is_vowel_fold(c)) << c;
    // Only the five folded lower-case vowels count; y and w, which skeleton reads as vowels, and
    // upper-case letters do not.
    for (char c : std::string("AyEwbz\xE7\xE3")) EXPECT_FALSE(is_vowel_fold(c)) << c;
}

}  // namespace
}  // namespace tarvo
