// What a reading of tarvo.conf takes silently and an operator would not
// mean, told line by line: marks, mixed encodings, keys never read.
#include <gtest/gtest.h>

#include "core/config.h"
#include "core/config_lint.h"
#include "support/harness.h"

namespace tarvo {
namespace {

using test::latin1;
using test::TempDir;

std::vector<std::string> warnings_of(std::string_view bytes) {
    TempDir dir;
    dir.write("tarvo.conf", bytes);
    ConfigIndex ix;
    config_retarget(ix, dir.file("tarvo.conf"));
    const ConfigIndex* view = config_view(ix);
    if (!view) return {"unreadable"};
    std::vector<std::string> out;
    for (const ConfigWarning& w : config_warnings(*view))
        out.push_back(std::to_string(w.line) + " " + w.key + ": " + w.text);
    return out;
}

TEST(ConfigLint, WarnsWhatTheReadingTakesSilently) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string mark = latin1("marca de ordem de bytes (BOM) no começo do arquivo: ignorada");
    struct Case {
        std::string bytes;
        std::vector<std::string> warnings;
    } cases[] = {
        // What the shipped file and the server's own rewrites hold: nothing to say.
        {"# comentário\n\n*porta 23\n*hporta 80\n*sala7 a0 Sala\n*normasA x\n*proibido0 10.\n*pbloq.x.com\n"
         "*debloqfulano 1\nfulano Fulano 0 abc 20240101\nbeltrano Beltrano 1 xyz \n",
         {}},
        {bom + "*porta 23\n", {"1 *porta: " + mark}},
        {"*servidor Ol\xC3\xA1\n*titulo Ol\xE1\n",
         {latin1("2 *titulo: arquivo com as duas codificações: ISO-8859-1 aqui e UTF-8 na linha 1; lido todo como "
                 "ISO-8859-1, o texto em UTF-8 aparece trocado (salve-o todo em UTF-8)")}},
        // A mark before Latin-1 text is UTF-8 writing too.
        {bom + "*servidor Ol\xE1\n",
         {"1 *servidor: " + mark,
          latin1("1 *servidor: arquivo com as duas codificações: ISO-8859-1 aqui e UTF-8 na linha 1; lido todo "
                 "como ISO-8859-1, o texto em UTF-8 aparece trocado (salve-o todo em UTF-8)")}},
        {"*maxusers 10\n*regitro\n*PORTA 23\n*xyzzyqqq 1\n",
         {latin1("1 *maxusers: chave desconhecida: não é lida; a mais próxima é *maxusr"),
          latin1("2 *regitro: chave desconhecida: não é lida; a mais próxima é *registro"),
          latin1("3 *PORTA: chave desconhecida: não é lida; a mais próxima é *porta"),
          latin1("4 *xyzzyqqq: chave desconhecida: não é lida")}},
        {"porta 23\nsalla0 a0 x\nqualquer coisa\n",
         {latin1("1 porta: linha sem \"*\": não é lida; a chave mais próxima é *porta"),
          latin1("2 salla0: linha sem \"*\": não é lida; a chave mais próxima é *sala"),
          latin1("3 qualquer: linha sem \"*\" e sem forma de registro: não é lida")}},
        {"  *hporta 8080\n", {latin1("1 *hporta: linha começa com espaço: a chave não é lida")}},
    };
    for (const auto& c : cases) EXPECT_EQ(warnings_of(c.bytes), c.warnings) << test::printable(c.bytes);
}

// The mark is no part of the first key, whatever the encoding the rest has.
TEST(ConfigLint, ByteOrderMarkKeepsTheFirstKey) {
    for (std::string rest : {"*porta 23\n*servidor Ol\xC3\xA1\n", "*porta 23\n*servidor Ol\xE1\n", "*porta 23"}) {
        TempDir dir;
        dir.write("tarvo.conf", "\xEF\xBB\xBF" + rest);
        EXPECT_EQ(config_get(dir.file("tarvo.conf"), "*porta"), "23") << test::printable(rest);
    }
}

}  // namespace
}  // namespace tarvo
