// The help texts: lines of at most 80 characters joined by '\n', sent with
// send_lines. Each page is read by the levels up to its `max_level`.
#include "commands/help_texts.h"

#include "chat/chat_state.h"

namespace tarvo {

namespace {

// The bound given to pages every reader may open: help_page refuses a page only when the reader's
// level is above its max_level, so with 255 only a level above 255 is refused.
constexpr int kEveryone = 255;
// The bound of the pages for operators. help_main_menu also uses it to decide whether to show the
// "?o" line, so that line appears exactly for the levels that can open page 'o'.
constexpr int kOperators = 9;

// One help page. `key` is the character typed after '?', and `max_level` is the numerically
// highest level allowed to read the page. Lower numbers rank higher, so a page with max_level 1 is
// open to levels 0 and 1 only. `text` is null for pages that help_page builds when asked.
struct HelpPage {
    char key;
    int max_level;
    const char* text;
};

// Searched from the front by help_page, so the first entry with a key wins; every key in this
// table appears once. Keys not listed here ('e', 'k', 'q', and others) get no page. The numeric
// bounds on the operator pages ('5' at 5, '6' at 3, '7' to '9' at 1, '0', '=' and '-' at 0) must
// stay in step with the conditions in operator_menu, or the menu will offer pages the reader is
// refused.
constexpr HelpPage kPages[] = {
    {'a', kEveryone,
     "Para mudar seu apelido sem sair do tarvo tecle / seguido\n"
     "da palavra nome (ou nick), um espaço e o novo apelido, exemplo:\n"
     "/nome fulano\n"
     "Se o novo apelido estiver registrado, acrescente um espaço e a senha:\n"
     "/nome fulano minhasenha1\n"
     "O apelido pode ter até 12 letras, números, ~ e/ou @; um número só é\n"
     "aceito como primeiro caractere. Algumas salas não permitem mudar de\n"
     "apelido."},
    {'b', kEveryone,
     "Para não receber mensagens de alguém, escreva o sinal de +\n"
     "e um número depois de / e do apelido da pessoa, exemplos:\n"
     "/fulano+0  não recebe nenhuma mensagem de fulano\n"
     "/fulano+1  não recebe mensagens privativas (pvt) de fulano\n"
     "/fulano+2  volta a receber as mensagens de fulano\n"
     "O mesmo vale para os números das listas (veja ?c), exemplo: /0+0"},
    {'c', kEveryone,
     "Para saber quem você está ignorando (sua lista negra) tecle  ?negra\n"
     "Outras listas dos últimos cinco usuários, do mais recente ao mais antigo:\n"
     "?saiu    quem saiu do bate-papo ou da sala, ou mudou de apelido\n"
     "?entrou  quem entrou no bate-papo ou na sala\n"
     "?msg     quem escreveu na sala\n"
     "?pvt     quem lhe enviou mensagens privativas (pvt)\n"
     "Cada usuário aparece com um número de 0 a 4; use-o no lugar do apelido,\n"
     "por exemplo /0+0 para ignorar as mensagens do primeiro da lista, mesmo\n"
     "que ele já tenha saído ou mudado de apelido."},
    {'d', kEveryone,
     "Administração, tecle sua opção:\n"
     "?f  Sobre operadores\n"
     "?g  Sobre administradores de sala\n"
     "?h  Mudar título das salas\n"
     "?i  Mudar permissões para sala\n"
     "?j  Propriedades das salas\n"
     "?l  Informações sobre salas e usuários"},
    {'f', kEveryone,
     "O tarvo permite dois tipos de usuários: comuns e operadores.\n"
     "Os operadores têm sete níveis, de 0 a 6; o nível 0 é o mais alto, e\n"
     "cada operador só age sobre usuários de hierarquia menor que a sua.\n"
     "Todos os operadores expulsam usuários (+chutar) e dão ou tiram a\n"
     "permissão de registrar apelido (+reg, +dereg, +deop).\n"
     "Nível 5 ou melhor: bane usuários por até 10 minutos e nomeia operadores.\n"
     "Nível 3 ou melhor: bane por até 1440 minutos e bloqueia apelidos.\n"
     "Níveis 0 e 1: administram todas as salas, enviam mensagens\n"
     "administrativas e bloqueiam endereços e provedores.\n"
     "Nível 0: reinicia e encerra o servidor.\n"
     "Para saber quem são os operadores tecle ?registro"},
    {'g', kEveryone,
     "As salas, exceto a 1 e a 9, permitem administradores, que podem ou\n"
     "não ser operadores. O administrador de uma sala muda o título (?h), as\n"
     "propriedades (?j) e as permissões (?i) dela, e não pode ser expulso ali.\n"
     "Operadores 0 e 1 nomeiam administradores com /apelido+adm e os retiram\n"
     "com /apelido+deadm, seguidos ou não do caractere da sala.\n"
     "Numa sala pública (propriedade m) o primeiro a entrar a administra, e\n"
     "pode nomear outros administradores que estejam na mesma sala.\n"
     "Para saber quem administra uma sala tecle ?adm e a sala, exemplo: ?adm 3"},
    {'h', kEveryone,
     "Cada sala pode ter um título de até 30 caracteres, que aparece\n"
     "junto do número da sala nas listas. Para mudar o título da sala em que\n"
     "está, o administrador da sala ou um operador 0 ou 1 tecla, exemplo:\n"
     "/titulo Bate-papo livre\n"
     "Para retirar o título tecle apenas /titulo\n"
     "O título não pode começar com + ou ? nem conter # ou *."},
    {'i', kEveryone,
     "Tecle / seguido do apelido e uma das palavras:\n"
     "+adm     para o usuário administrar a sala\n"
     "+deadm   para o usuário deixar de administrar a sala\n"
     "+perm    para o usuário ter permissão na sala\n"
     "+deperm  para retirar a permissão do usuário\n"
     "Sem mais nada vale a sala em que você está; para outra sala acrescente\n"
     "o caractere dela, exemplo: /fulano+perm3\n"
     "Quem tem permissão entra nas salas privativas e escreve nas de debate.\n"
     "As salas 0 e 9 não permitem administradores nem permissões.\n"
     "Para ver as permissões de alguém tecle /fulano?perm"},
    {'j', kEveryone,
     "Administradores de sala e operadores 0 e 1 podem mudar propriedades\n"
     "das salas teclando / seguido do caractere da sala, + e as letras:\n"
     "a  aberta a todos\n"
     "d  para debates: só quem tem permissão escreve para todos\n"
     "p  privativa: só entra quem tem permissão\n"
     "s  super privativa: como p, e quem está dentro só fala entre si\n"
     "f  fechada\n"
     "c  usuários com permissão não podem ser expulsos\n"
     "n  não é permitido mudar de apelido na sala\n"
     "m  pública: o primeiro a entrar administra a sala (só o operador 0 muda)\n"
     "Use exatamente uma das letras a, d, p, s ou f, exemplo: /3+dn\n"
     "As propriedades da sala 0 não podem ser mudadas."},
    {'l', kEveryone,
     "Para saber sobre uma sala tecle / seguido do número da sala e ?, exemplo:\n"
     "/3?\n"
     "?salas        lista as salas ativas, com título e tipo\n"
     "?quem 3       mostra quem está na sala 3\n"
     "?adm 3        mostra quem administra a sala 3\n"
     "?quantos      mostra quantos usuários há em cada sala\n"
     "/fulano?      informações sobre o usuário fulano\n"
     "/fulano?perm  salas em que fulano tem permissão"},
    {'m', kEveryone,
     "Digite normalmente para escrever mensagens para todos\n"
     "da sala em que você está, e tecle ENTER.\n"
     "Para mandar uma mensagem privativa (pvt) tecle / seguido do apelido,\n"
     "um espaço e a mensagem, exemplo:\n"
     "/fulano Olá, tudo bem?\n"
     "Só fulano a recebe, esteja na sala que estiver.\n"
     "Para saber se alguém recebe pvt tecle /fulano?pvt\n"
     "Nenhuma mensagem é gravada em arquivo pelo tarvo.\n"
     "Mesmo assim, lembre-se de que quem lê pode copiar o que você escreve."},
    {'p', kEveryone,
     "As conversas particulares entre duas pessoas sem o uso de pvt\n"
     "acontecem na sala 9. Entre nela teclando /9 e digite o apelido da\n"
     "pessoa com quem quer conversar; quando ela fizer o mesmo com o seu,\n"
     "o que um escrever só o outro verá.\n"
     "Para terminar a conversa, saia da sala 9."},
    {'r', kEveryone,
     "É muito importante que você registre seu apelido, pois isto\n"
     "impede que outra pessoa o use. Para registrar, entre com o apelido\n"
     "desejado e tecle /senha; digite a senha (pelo menos 6 caracteres, não\n"
     "só letras nem só números) e repita-a. Depois, se quiser, informe um\n"
     "e-mail para recuperar a senha caso a perca.\n"
     "Maiúsculas e acentos da senha não importam. Ao entrar, digite o\n"
     "apelido, um espaço e a senha, exemplo: fulano MinhaSenha1\n"
     "Para deixar de ter o apelido registrado tecle /desenha\n"
     "Em alguns servidores é preciso que um operador lhe dê permissão para\n"
     "registrar."},
    {'s', kEveryone,
     "Este tarvo possui salas de bate-papo, numeradas de 0 a 9 e de A a Z.\n"
     "Todos entram na sala 0. Para mudar de sala tecle / e o caractere da\n"
     "sala, exemplo: /3 ou /B. A sala 9 é para conversas particulares (?p).\n"
     "As salas podem ser abertas, para debates, privativas, super\n"
     "privativas ou fechadas (veja ?j). Para ver as salas ativas tecle ?salas\n"
     "e para saber quem está numa sala tecle ?quem seguido da sala.\n"
     "Antes de entrar no bate-papo você pode escolher a sala digitando só o\n"
     "caractere dela no lugar do apelido."},
    {'t', kEveryone,
     "É possível entrar via navegador, quendil ou telnet. Nos três casos para\n"
     "entrar digite seu apelido (e a senha, se ele for registrado).\n"
     "Via navegador, abra a página inicial do servidor. Via telnet, conecte-se\n"
     "ao endereço e à porta do servidor e tecle ENTER; para sair tecle +sair\n"
     "ou /quit. O quendil, programa para deficientes visuais, usa a mesma\n"
     "porta do telnet.\n"
     "Para saber como você está conectado tecle ?ip"},
    {'u', kEveryone,
     "Para saber quem está na sala tecle ?quem\n"
     "?quem 3       quem está na sala 3\n"
     "?quantos      quantos usuários há em cada sala\n"
     "?registro     os operadores e o total de apelidos registrados\n"
     "?banido       os usuários banidos no momento\n"
     "?bloq         os endereços bloqueados (?sbloq: só apelidos registrados)\n"
     "?ip           como você está conectado\n"
     "?hora         a data e a hora do servidor\n"
     "?sobre        sobre este servidor\n"
     "/fulano?      informações sobre o usuário fulano\n"
     "/fulano?pvt   se fulano está recebendo pvt\n"
     "Veja também ?c para as listas de quem entrou, saiu ou escreveu."},
    {'x', kEveryone,
     "Uma vez dentro do bate-papo, você pode definir suas\n"
     "preferências teclando /modo+ seguido de um ou mais números:\n"
     "0  telnet: volta as últimas mensagens ao pressionar ENTER;\n"
     "   quendil: corta as mensagens em 80 caracteres\n"
     "1  telnet: não volta as últimas mensagens ao pressionar ENTER;\n"
     "   quendil: corta as mensagens em 240 caracteres\n"
     "2  não avisa sobre quem entra no bate-papo\n"
     "3  avisa sobre quem entra no bate-papo\n"
     "Exemplo: /modo+03. Os números que não forem digitados são desligados;\n"
     "0 e 1 não valem juntos, nem 2 e 3."},
    {'z', kEveryone,
     "Para deixar uma mensagem de aviso no recebimento de PVT,\n"
     "tecle /pvt+ seguido da mensagem, exemplo: /pvt+almoçando, volto logo\n"
     "Quem lhe enviar pvt verá o aviso, e você continua recebendo.\n"
     "Para não receber pvt, tecle /pvt, um espaço e o aviso.\n"
     "Para voltar ao normal tecle apenas /pvt+\n"
     "Para saber se alguém recebe pvt tecle /fulano?pvt"},
    {'1', kOperators,
     "Tecle /, o apelido do usuário e:\n"
     "+reg     para permitir que ele registre o apelido (com /senha)\n"
     "+dereg   para retirar essa permissão\n"
     "Exemplo: /fulano+reg\n"
     "Operadores 0 e 1 também excluem um registro com +dedereg.\n"
     "Quando o tarvo permite a todos registrar, +reg e +dereg não são usados."},
    {'2', kOperators,
     "Tecle /, o apelido do usuário e:\n"
     "+op      para torná-lo operador um nível abaixo do seu\n"
     "+op N    para torná-lo operador de nível N (abaixo do seu)\n"
     "+deop    para que deixe de ser operador\n"
     "Exemplo: /fulano+op 4\n"
     "Só é possível agir sobre usuários de hierarquia menor que a sua; o\n"
     "nível de um apelido registrado fica gravado no registro."},
    {'3', kOperators,
     "Operadores podem expulsar usuários de menor hierarquia.\n"
     "/fulano+chutar     expulsa fulano do tarvo\n"
     "/fulano+banir      bane fulano e seu endereço por 10 minutos\n"
     "/fulano+banir 30   bane por 30 minutos\n"
     "Banir exige nível 5 ou melhor; níveis 4 e 5 banem por 1 a 10 minutos e\n"
     "níveis 0 a 3 por 1 a 1440 minutos.\n"
     "Não é possível expulsar o administrador da sala em que ele está, nem\n"
     "quem tem permissão numa sala com a propriedade c.\n"
     "Para ver os banidos tecle ?banido"},
    {'4', kOperators,
     "É possível expulsar usuários que mudam de apelido constantemente.\n"
     "As listas ?saiu, ?entrou, ?msg, ?pvt e ?negra numeram os últimos\n"
     "usuários de 0 a 4; use o número no lugar do apelido:\n"
     "/0+chutar     expulsa o usuário 0 da última lista\n"
     "/1+banir 20   bane o usuário 1 por 20 minutos, mesmo que tenha saído\n"
     "/2?ip         mostra o endereço do usuário 2 (operadores 0 e 1)\n"
     "Os números valem até a próxima lista pedida."},
    {'5', 5,
     "Para desfazer o efeito de banir alguém ou algum apelido primeiro\n"
     "tecle ?banido; cada banimento aparece com um número, exemplo:\n"
     "12= fulano, por 8:30\n"
     "Depois tecle / seguido do número e +banir, exemplo: /12+banir\n"
     "Operadores de nível 4 e 5 só desfazem banimentos nos últimos 10 minutos.\n"
     "/12?ip mostra o endereço de quem foi banido."},
    {'6', 3,
     "Para bloquear um apelido (exemplo: porque descobriram a senha do\n"
     "dono) tecle /fulano+banirnome; o apelido fica banido por 24 horas,\n"
     "esteja o usuário conectado ou não. Para desfazer, use ?banido e\n"
     "/NN+banir (veja ?5)."},
    {'7', 1,
     "Bloquear endereços IP é útil para impedir bots e para bloquear uma provedora\n"
     "inteira quando seus usuários abusam do bate-papo. Um endereço bloqueado\n"
     "continua bloqueado até ser desbloqueado, mesmo depois de reiniciar o\n"
     "servidor. Veja ?8 e ?9 para bloquear endereços e ?\\ para provedores."},
    {'8', 1,
     "Para bloquear conexões vindas de uma máquina, por tempo indeterminado,\n"
     "tecle / seguido do endereço IP e +bloq, exemplo: /200.10.20.30+bloq\n"
     "O mesmo comando desbloqueia um endereço bloqueado. Para bloquear um\n"
     "grupo de endereços use o início deles, exemplo: /200.10.20.+bloq\n"
     "Para ver os endereços bloqueados tecle ?bloq"},
    {'9', 1,
     "Impedir que pessoas entrem no servidor com apelidos não\n"
     "registrados é possível com o endereço IP e +sbloq, exemplo:\n"
     "/200.10.20.30+sbloq\n"
     "Desse endereço só entram apelidos registrados. O mesmo comando\n"
     "desfaz o bloqueio. Para ver esses endereços tecle ?sbloq"},
    {'0', 0,
     "Reiniciar significa encerrar todas as conexões:\n"
     "tecle /reiniciar e, 3 minutos depois, todos os usuários são\n"
     "desconectados; os banimentos e as configurações são mantidos.\n"
     "Tecle /reiniciar de novo antes disso para desistir."},
    {'=', 0,
     "Quando faz-se uma alteração manualmente no banco de dados,\n"
     "o arquivo tarvo.conf, tecle /update para que o tarvo leia as\n"
     "configurações de novo. O comando só vale na própria máquina do\n"
     "servidor (endereço 127.0.0.1)."},
    {'-', 0,
     "É agora possível finalizar o servidor de modo mais fácil, estando logado no\n"
     "próprio servidor (endereço 127.0.0.1) como operador 0: tecle /terminar\n"
     "e o tarvo será encerrado daqui a 1 minuto. Tecle /terminar de novo\n"
     "antes disso para desistir."},
    {'+', 1,
     "Caso queira enviar uma mensagem administrativa, isto\n"
     "é, um aviso para todos os usuários em todas as salas, tecle /adm\n"
     "seguido da mensagem, exemplo: /adm O servidor vai reiniciar\n"
     "A mensagem pode ter até 200 caracteres."},
    {'/', 1,
     "Para efetuar operações de manipulação do registro de\n"
     "apelidos, entre na sala 9 e digite a palavra registro. Um menu\n"
     "permite cadastrar um novo apelido com senha ou trocar a senha de um\n"
     "apelido já registrado; para trocar, é preciso o e-mail informado pelo\n"
     "dono do apelido. Tecle / a qualquer momento para desistir.\n"
     "Trocar a senha retira do registro o nível e as salas do apelido."},
    {'\\', 1,
     "O chamado \"super bloqueio\" é um sistema avançado\n"
     "que bloqueia um provedor inteiro: tecle / seguido do endereço IP de um\n"
     "usuário do provedor e +hbloq, exemplo: /200.10.20.30+hbloq\n"
     "O tarvo descobre o nome do provedor pelo endereço e, a partir daí, só\n"
     "entram por ele os apelidos desbloqueados (veja ?$). Os usuários desse\n"
     "provedor são expulsos, exceto operadores registrados de nível 0 a 4.\n"
     "O mesmo comando desbloqueia o provedor. Para ver os provedores\n"
     "bloqueados tecle ?hbloq"},
    {'$', 1,
     "Desbloquear um apelido significa permitir alguém\n"
     "entrar com ele mesmo vindo de um provedor bloqueado. Tecle /debloq\n"
     "e, em seguida, o apelido; se ele já estiver desbloqueado, volta a ser\n"
     "bloqueado. Tecle / para desistir.\n"
     "Para saber se um apelido está desbloqueado tecle /fulano?"},
    // Pages built at the time they are asked for.
    {'n', kEveryone, nullptr},
    {'o', kOperators, nullptr},
};

// The base of help_main_menu's answer; the operator line is added there when the reader qualifies.
// Its lines end without a trailing newline, so any text appended to it must begin with '\n'.
constexpr const char* kMainMenu =
    "Tecle sua opção:\n"
    "?m  Mandar mensagens, privativas ou não\n"
    "?t  Modos de entrar\n"
    "?n  Normas\n"
    "?a  Mudar de apelido\n"
    "?r  Ser o único a usar seu apelido\n"
    "?b  Não receber mensagens de alguém\n"
    "?c  Ignorar mensagens de quem saiu\n"
    "?x  Suas preferências no bate-papo\n"
    "?z  Recebimento de mensagens privativas (PVT)\n"
    "?u  Informações sobre usuários\n"
    "?s  Salas de bate-papo\n"
    "?p  Conversas privativas sem usar pvt\n"
    "?d  Administrar salas\n"
    "?hora  Informa a Data/Hora corrente do servidor";

// The operator's manual lists only the pages the reader may open.
std::string operator_menu(int op_level) {
    // Starts with the entries whose pages every operator may open: 'f' (everyone) and '1' to '4'
    // (kOperators). Each later block is added only when the reader's level passes the same bound
    // as the page it lists. For example, level 3 gets "?5" and "?6" but nothing from "?7" on,
    // while level 0 gets every line.
    std::string text =
        "Manual do operador, tecle sua opção:\n"
        "?f  Sobre operadores\n"
        "?1  Registro de usuários\n"
        "?2  Controle de operadores\n"
        "?3  Expulsar usuários do tarvo\n"
        "?4  Expulsar usuários, continuação";
    // Each test is "at this rank or above", since a smaller number is a higher rank: level 5
    // passes `<= 5`, level 6 does not.
    if (op_level <= 5) text += "\n?5  Desfazer banir";
    if (op_level <= 3) text += "\n?6  Bloquear apelido";
    // Matches the max_level of 1 on pages '7', '8' and '9'.
    if (op_level <= 1)
        text +=
            "\n?7  Bloquear endereços IP"
            "\n?8  Como bloquear endereços IP"
            "\n?9  Bloquear usuários não registrados";
    // Only level 0 reads pages '0', '=' and '-' (their max_level is 0). This block sits between
    // the two level-1 blocks so the menu keeps its order.
    if (op_level == 0)
        text +=
            "\n?0  Reiniciar o servidor"
            "\n?= Recarregando a configuração"
            "\n?- Encerrar o servidor de bate-papo";
    // A second level-1 test for pages '+', '/', '\\' and '$', all with max_level 1. It is split
    // from the first so that the level-0 lines come between them.
    if (op_level <= 1)
        text +=
            "\n?+ Mensagens administrativas"
            "\n?/ Registro de apelidos"
            "\n?\\ Super bloqueio - bloqueio de provedores"
            "\n?$ Permitir entrada de usuário, mesmo com provedor bloqueado";
    // Every piece after the first begins with '\n', so the result has no trailing newline, like
    // the fixed pages.
    return text;
}

// The page for 'n'. `rules_text` is tested and dereferenced as an optional-like value: when it is
// unset the reader gets the fixed notice, otherwise a heading line followed by the configured
// rules as they stand.
std::string rules_page(const ChatState& srv) {
    // This is the answer when no rules are set, rather than an empty page.
    if (!srv.settings.rules_text) return "Nenhuma norma definida:";
    return "Normas:\n" + *srv.settings.rules_text;
}

}  // namespace

// The operator line is shown to levels up to kOperators (9), the same bound as page 'o' in kPages.
// So "?o" is listed exactly for the readers help_page would let open it.
std::string help_main_menu(int op_level) {
    std::string text = kMainMenu;
    // Appended with a leading '\n' because kMainMenu ends without one.
    if (op_level <= kOperators) text += "\n?o  Opções extras, operadores";
    return text;
}

// Added to the end of page 'u' when the server keeps room history. It starts with '\n' because the
// page text ends without one.
constexpr std::string_view kHistoryQueries =
    "\n?ultimas      as últimas mensagens da sala\n"
    "?busca ação   as mensagens da sala com essas palavras (sem ligar para acentos)";
// Must match the sentence in page 'm' character for character. If it differs, find fails and page
// 'm' is sent unchanged even when rooms are recorded.
constexpr std::string_view kNothingWritten = "Nenhuma mensagem é gravada em arquivo pelo tarvo.";
// The replacement sentence, used when history_days is positive.
constexpr std::string_view kRoomsWritten = "As mensagens das salas ficam gravadas; os pvts, não.";

// Walks kPages for `key`. The rank check comes before any building, so a reader above the page's
// bound gets nothing, exactly as for an unknown key; the caller cannot tell the two cases apart.
// Example: level 4 asking for '6' (max_level 3) gets nullopt because 4 > 3, while level 3 gets the
// page.
std::optional<std::string> help_page(const ChatState& srv, int op_level, char key) {
    for (const HelpPage& page : kPages) {
        // Skips pages with other keys. Since keys are unique, at most one entry gets past this.
        if (page.key != key) continue;
        // Refusal for rank; no text is built for a refused reader, not even the built pages 'n'
        // and 'o'.
        if (op_level > page.max_level) return std::nullopt;
        // 'n' and 'o' have null text in kPages, so they must be answered here, before the final
        // copy from page.text.
        if (key == 'n') return rules_page(srv);
        // The operator menu depends on the reader's level, so it is built per request rather than
        // stored.
        if (key == 'o') return operator_menu(op_level);
        // Page 'u' gains the history queries when either history setting is positive; a server
        // keeping only a line count, with history_days at 0, still lists them.
        if (key == 'u' && (srv.settings.history_lines > 0 || srv.settings.history_days > 0))
            return std::string(page.text).append(kHistoryQueries);
        // Only history_days decides the wording of page 'm'. With history_lines alone the page
        // still says nothing is written to a file.
        if (key == 'm' && srv.settings.history_days > 0) {
            // The page says nothing is written to a file; here the rooms are.
            std::string text(page.text);
            // Looks for the exact sentence in the page text; kNothingWritten.size() is its length
            // in bytes, accented letters included, which is what replace expects.
            const std::size_t at = text.find(kNothingWritten);
            // When the sentence is absent the copy is returned as it was, with no error.
            if (at != std::string::npos) text.replace(at, kNothingWritten.size(), kRoomsWritten);
            // The returned page carries the recorded-rooms sentence in place of the no-file
            // sentence. The rest of page 'm' is unchanged, including its last line.
            return text;
        }
        // Pages with fixed text are returned as a fresh copy, so callers may modify it.
        return std::string(page.text);
    }
    // No entry has this key, for example '?e', which has no page.
    return std::nullopt;
}

// Returns a string literal, which has static storage, so the pointer stays valid for the whole run
// and the caller must not free it.
const char* help_about_text() {
    return "O tarvo é um servidor de bate-papo em português, para navegador,\n"
           "telnet e quendil.\n"
           "Este programa é distribuído como está, sem garantia de qualquer tipo,\n"
           "nem mesmo de que sirva a um propósito determinado, e sem suporte.\n"
           "Quem o instala e o mantém responde pelo seu uso.";
}

}  // namespace tarvo
