// Queries: lines beginning with '?', answered only to the asking user.
#include "chat/delivery.h"
#include "commands/commands.h"
#include "core/text.h"

namespace tarvo {

namespace {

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
constexpr const char* kOperatorLine = "?o  Opções extras, operadores";
constexpr const char* kEndOfHelp = "Fim da ajuda";
constexpr const char* kUnknownQuery = "> Comando de ajuda desconhecido: %s";

void main_menu(Server& srv, User& user) {
    std::string text = kMainMenu;
    if (user.op_level <= 9) text += std::string("\n") + kOperatorLine;
    text += std::string("\n") + kEndOfHelp;
    send_lines(srv, user, text);
}

}  // namespace

void query(Server& srv, User& user, std::string_view text) {
    if (text.empty()) {
        main_menu(srv, user);
        return;
    }
    deliver(srv, user, bounded_format(200, kUnknownQuery, text));
}

}  // namespace tarvo
