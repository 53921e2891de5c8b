// Every refusal on every transport, byte for byte. The texts are written
// once and framed per transport; each transport keeps the bytes it has
// always sent, including the wordings that differ between the line ports and
// the browser pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conn/admission.h"
#include "net/charset.h"
#include "net/resolver.h"
#include "server/server.h"

namespace tarvo {
namespace {

// The server's unmasked text frame with the page's message, then the close
// frame with code 1008.
std::string ws_refusal(std::string_view latin1_text) {
    const std::string json = "{\"c\":\"a\",\"s\":1700000000,\"t\":\"" + latin1_to_utf8(latin1_text) + "\"}";
    std::string f = "\x81";
    if (json.size() < 126) {
        f.push_back(static_cast<char>(json.size()));
    } else {
        f.push_back(static_cast<char>(126));
        f.push_back(static_cast<char>(json.size() >> 8));
        f.push_back(static_cast<char>(json.size() & 0xFF));
    }
    return f + json + std::string("\x88\x02\x03\xF0", 4);
}

constexpr const char* kNever = nullptr;  // not sent on that transport

TEST(AdmissionRefusals, EachRefusalOnEachTransport) {
    struct Case {
        Refusal refusal;
        int figure;
        const char* line;    // Telnet and Quendil, plain or TLS ("": closed without a word)
        const char* page;    // an HTTP page of its own: the HTTP accept and the stream page's start
        const char* stream;  // the stream page already begun, from its hand-off on
        const char* ws;      // the WebSocket message after the 101
    };
    const std::vector<Case> cases = {
        {Refusal::user_limit, 0, "-Atingido o limite de usuários\r\n", kNever, kNever,
         "Atingido o limite de usuários"},
        {Refusal::address_blocked, 0, "-O endereço de sua máquina está bloqueado\r\n", kNever, kNever, kNever},
        {Refusal::banned, 125, "-Você está banido deste servidor por 2:05\r\n",
         "<HTML>Você está banido deste servidor por 2:05</HTML>\r\n", kNever, kNever},
        {Refusal::shutdown, 1, "-Chat sendo finalizado, por favor volte mais tarde\r\n",
         "<HTML>Chat sendo finalizado, por favor volte mais tarde</HTML>", kNever, kNever},
        {Refusal::shutdown, 2, "-Chat reiniciando, por favor entre daqui alguns minutos\r\n",
         "<HTML>Chat reiniciando, por favor entre daqui alguns minutos</HTML>", kNever, kNever},
        {Refusal::per_address_users, 2, "-Não é permitido mais de 2 usuários por máquina.\r\n", kNever,
         "</TITLE></HEAD>Não é permitido mais de 2 usuários por máquina.</HTML>\r\n", kNever},
        {Refusal::per_address_connections, 3, kNever, "<HTML>Não é permitido mais de 3 conexões por máquina.</HTML>\r\n",
         kNever, "Não é permitido mais de 3 conexões por máquina."},
        {Refusal::on_hold, 0, "-Anti-flooder: entre após alguns segundos\r\n",
         "<HTML>Anti-flooder: entre após alguns segundos</HTML>\r\n", kNever, "Anti-flooder: entre após alguns segundos"},
        {Refusal::no_name, 0,
         "-O bate-papo não conseguiu obter informações necessárias para sua segurança e deste servidor; "
         "Provedor não pode ser identificado.\r\n",
         kNever,
         "<HTML>O bate-papo não conseguiu obter informações necessárias para sua segurança e deste servidor; "
         "provedor não pôde ser identificado.</HTML>\r\n",
         "O bate-papo não conseguiu obter informações necessárias para sua segurança e deste servidor; "
         "provedor não pôde ser identificado."},
        {Refusal::private_network, 0,
         "-Algo em sua rede impede este sistema de identificar informações vitais para manter sua segurança "
         "e dos demais usuários, por isso não poderá entrar.\r\n",
         kNever,
         "<HTML>Algo em sua rede impede que este sistema identifique informações vitais à sua segurança e dos "
         "demais usuários, por isso não poderá entrar.</HTML>\r\n",
         "Algo em sua rede impede que este sistema identifique informações vitais à sua segurança e dos "
         "demais usuários, por isso não poderá entrar."},
        {Refusal::internal_error, 0, "", kNever,
         "</TITLE></HEAD>Erro interno, tente novamente após alguns segundos</HTML>\r\n",
         "Erro interno, tente novamente após alguns segundos"},
        {Refusal::page_open, 0, kNever, "<HTML>Página já está aberta, entre novamente</HTML>\r\n", kNever, kNever},
        {Refusal::http_limit, 0, kNever, "<HTML>Atingido o limite de conexões por máquina</HTML>\r\n", kNever, kNever},
        {Refusal::http_full, 0, kNever, "", kNever, kNever},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.refusal));
        if (c.line) {
            EXPECT_EQ(refusal_bytes(c.refusal, Framing::line, c.figure), c.line);
        }
        if (c.page) {
            EXPECT_EQ(refusal_bytes(c.refusal, Framing::page, c.figure), c.page);
        }
        if (c.stream) {
            EXPECT_EQ(refusal_bytes(c.refusal, Framing::stream, c.figure), c.stream);
        }
        if (c.ws) {
            EXPECT_EQ(refusal_bytes(c.refusal, Framing::websocket, c.figure, 1700000000), ws_refusal(c.ws));
        }
    }
}

// A client's network at the line's named stage: private and link-local
// networks are refused unless "*redelocal" admits them; 10/8 and
// 172.16/12 are admitted either way (a server in a container sees its
// clients from its bridge, 172.17.0.1).
TEST(AdmissionRefusals, LocalNetworksOnlyWithRedelocal) {
    const struct {
        const char* address;
        bool refused_without;
    } cases[] = {
        {"192.168.1.10", true}, {"169.254.3.4", true}, {"fe80::1", true}, {"fd00::5", true},
        {"10.0.0.5", false},    {"172.16.0.5", false}, {"200.1.2.3", false},
    };
    for (const bool lan : {false, true}) {
        ManualClock clock;
        Server srv(clock, nullptr, "/nonexistent/tarvo.conf");
        srv.settings.accept_lan = lan;
        srv.settings.admit_nameless = true;
        for (const auto& c : cases) {
            const Admission a = admit(srv, Arrival::line, Stage::named, *parse_address(c.address));
            const bool refused = a.refusal == Refusal::private_network;
            EXPECT_EQ(refused, c.refused_without && !lan) << c.address << (lan ? " with *redelocal" : "");
        }
    }
}

}  // namespace
}  // namespace tarvo
