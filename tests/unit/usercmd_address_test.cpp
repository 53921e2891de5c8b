// Commands on an address (/ADDRESS+bloq, +sbloq, +hbloq) and the answer to
// the "/debloq" prompt. The reverse lookup of "+hbloq" answers through the
// table resolver when resolver_pass runs, as on a later loop turn.
#include <gtest/gtest.h>

#include "bans/bans.h"
#include "net/socket.h"
#include "server/loop.h"
#include "unit/usercmd_fixture.h"

namespace tarvo {
namespace {

using test::UserCmdTest;

using AddressCommands = UserCmdTest;

TEST_F(AddressCommands, BloqTogglesAndTellsEverybody) {
    User& ana = join("ana", 0, 1, &addr_a_);
    User& bia = join("bia", 3, kLevelOrdinary, &addr_b_);
    // type returns what the typer receives, and the same notice reaches bia through take.
    EXPECT_EQ(type(ana, "/10.1.2.3+bloq"), "*.Endereço bloqueado: 10.1.2.3 (por ana)\r\n");
    EXPECT_EQ(take(bia), "*.Endereço bloqueado: 10.1.2.3 (por ana)\r\n");
    EXPECT_TRUE(address_list_matches(srv().bloq_list, "10.1.2.3"));
    // The block is also persisted to the configuration text as a "*proibido0" line.
    EXPECT_NE(conf_text().find("*proibido0 10.1.2.3\n"), std::string::npos) << conf_text();
    // Another way of writing the same address is not the stored text.
    EXPECT_EQ(type(ana, "/10.1.515+bloq"), "> Endereço já está bloqueado\r\n");
    // Spaces around the plus and an upper-case word still select the same command. A second +bloq
    // on a stored address removes it.
    EXPECT_EQ(type(ana, "/10.1.2.3 + BLOQ"), "*.Endereço desbloqueado: 10.1.2.3 (por ana)\r\n");
    EXPECT_FALSE(address_list_matches(srv().bloq_list, "10.1.2.3"));

    // The trailing dot makes this a prefix. +sbloq keeps it in sbloq_list, apart from bloq_list.
    EXPECT_EQ(type(ana, "/200.1.+sbloq"), "*.Endereço bloqueado: 200.1. (por ana)\r\n");
    EXPECT_TRUE(address_list_matches(srv().sbloq_list, "200.1.7.9"));
    EXPECT_FALSE(address_list_matches(srv().bloq_list, "200.1.7.9"));
    // A full address already covered by a stored prefix is refused as already blocked rather than
    // added.
    EXPECT_EQ(type(ana, "/200.1.7.9+sbloq"), "> Endereço já está bloqueado\r\n");
    EXPECT_EQ(type(ana, "/1.2.3.4.5.6.7.8.9.+bloq"), "> Endereço inválido\r\n");
}

// An IPv6 entry typed in any of its spellings is stored in one form, which
// the notices show, and the same command in any spelling undoes it; a
// prefix that would hold every IPv4 client is refused with the reason.
TEST_F(AddressCommands, IPv6EntriesToggleInAnySpellingAndShowTheStoredForm) {
    User& ana = join("ana", 0, 1, &addr_a_);
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"/2001:DB8:1:3::5+bloq", "*.Endereço bloqueado: 2001:db8:1:3::5 (por ana)"},
        {"/2001:db8:1:3:0:0:0:6+bloq", "> Endereço já está bloqueado"},  // the same /64
        {"/2001:0db8:0001:0003:0000:0000:0000:0005+bloq", "*.Endereço desbloqueado: 2001:db8:1:3::5 (por ana)"},
        {"/::FFFF:10.1.2.3+bloq", "*.Endereço bloqueado: ::ffff:10.1.2.3 (por ana)"},
        {"/::ffff:a01:203+bloq", "*.Endereço desbloqueado: ::ffff:10.1.2.3 (por ana)"},
        {"/2001:DB8:12:+sbloq", "*.Endereço bloqueado: 2001:db8:12: (por ana)"},
        {"/2001:db8:0012:+sbloq", "*.Endereço desbloqueado: 2001:db8:12: (por ana)"},
        {"/0:+bloq",
         "> Esse prefixo bloquearia todos os endereços IPv4; digite um endereço ou um prefixo mais longo"},
        {"/0:0:0:0:0:ffff:+bloq",
         "> Esse prefixo bloquearia todos os endereços IPv4; digite um endereço ou um prefixo mais longo"},
    };
    // Each line is answered in its Latin-1 form. The pairs of rows block and then unblock the same
    // entry, and the ::ffff form is shown dotted.
    for (const auto& c : cases) EXPECT_EQ(type(ana, c.line), test::latin1(c.answer) + "\r\n") << c.line;
    // Every entry added above was removed again, so neither list holds a used slot.
    for (const AddressList* list : {&srv().bloq_list, &srv().sbloq_list})
        EXPECT_EQ(std::count(list->used.begin(), list->used.end(), true), 0);
}

TEST_F(AddressCommands, OnlyLevelsZeroAndOneAndNotInTheGame) {
    User& ana = join("ana", 0, 2, &addr_a_);
    const struct {
        int level;
        const char* line;
        const char* answer;
    } cases[] = {
        {2, "/10.1.2.3+bloq", "> Comando inexistente: /10.1.2.3+bloq"},
        {11, "/10.1.2.3+hbloq", "> Comando inexistente: /10.1.2.3+hbloq"},
        {0, "/10.1.2.3+xbloq", "> Comando inexistente: /10.1.2.3+xbloq"},
        {0, "/10.1.2.3+bloq2", "> Comando inexistente: /10.1.2.3+bloq2"},
        {0, "/10.1.2.3?", "> Comando inexistente: /10.1.2.3?"},
    };
    // Only levels 0 and 1 reach the command. Other levels, and unknown suffixes at any level, get
    // the whole line echoed back as unknown.
    for (const auto& c : cases) {
        ana.op_level = static_cast<std::uint8_t>(c.level);
        EXPECT_EQ(type(ana, c.line), std::string(c.answer) + "\r\n") << c.line;
    }
    srv().settings.unlimited_mode = true;
    // With unlimited_mode set, the command is refused and nothing is stored.
    EXPECT_EQ(type(ana, "/10.1.2.3+bloq"), "> Não é permitido bloquear/desbloquear endereços\r\n");
    EXPECT_FALSE(address_list_matches(srv().bloq_list, "10.1.2.3"));
}

TEST_F(AddressCommands, AddressesReachEveryCommandAsTyped) {
    // Each of these loses characters to the repetition filter in room text;
    // as the word of an address command it must arrive whole.
    const char* addresses[] = {"10.1.1.1", "200.10.10.10", "10.10.10.10", "12.12.12.12",
                               "100.100.100.100", "10.0.0.0", "172.16.16.16", "99.9.9.9"};
    User& ana = join("ana", 0, 0, &addr_a_);
    User& bia = join("bia", 0, kLevelOrdinary, &addr_b_);
    for (const char* a : addresses) {
        const std::string addr = a;
        // This is a precondition: the room filter alters each line. If it did not, passing the
        // address whole would prove nothing.
        ASSERT_NE(filter_text("/" + addr + "+bloq", 320), "/" + addr + "+bloq") << addr;
        for (const char* command : {"+bloq", "+sbloq"}) {
            AddressList& list = std::string_view(command) == "+bloq" ? srv().bloq_list : srv().sbloq_list;
            const std::string line = "/" + addr + command;
            EXPECT_EQ(type(ana, line), "*.Endereço bloqueado: " + addr + " (por ana)\r\n") << line;
            EXPECT_TRUE(address_list_matches(list, addr)) << line;
            // A whole address, not the prefix of 256 others.
            std::string neighbour = addr;
            neighbour.back() = neighbour.back() == '1' ? '2' : '1';
            EXPECT_FALSE(address_list_matches(list, neighbour)) << line;
            EXPECT_EQ(type(ana, "/ " + addr + " " + command), "*.Endereço desbloqueado: " + addr + " (por ana)\r\n")
                << line;
            EXPECT_FALSE(address_list_matches(list, addr)) << line;
        }
        // "+hbloq" looks up the reverse name of exactly the typed address.
        EXPECT_EQ(type(ana, "/" + addr + "+hbloq"), "") << addr;
        ASSERT_EQ(srv().provider_lookups.size(), 1u) << addr;
        EXPECT_EQ(srv().provider_lookups.back().ip, *sock::parse_ipv4(a)) << addr;
        // resolver_ holds no name for these addresses, so the pass delivers the failure notice to
        // ana.
        resolver_pass(srv());  // the lookup answers: no name known
        EXPECT_EQ(take(ana), "> Não foi possível obter dns reverso do IP especificado\r\n") << addr;
        // Users without the rank are told the whole word back.
        take(bia);
        EXPECT_EQ(type(bia, "/" + addr + "+bloq"), "> Comando inexistente: /" + addr + "+bloq\r\n") << addr;
    }
    take(bia);
    // The text after the word, room text and nicknames keep the filter.
    EXPECT_EQ(type(ana, "/10.1.1.1 xyxyxyxyxy"), "> Comando inexistente: /10.1.1.1xyxyx\r\n");
    EXPECT_EQ(type(ana, "o servidor 10.1.1.1 caiu"), " ana: o servidor 10.1.1. caiu\r\n");
    EXPECT_EQ(take(bia), " ana: o servidor 10.1.1. caiu\r\n");
    type(ana, "/bia 10.1.1.1");
    EXPECT_EQ(take(bia), " ana(pvt): 10.1.1.\r\n");
}

class ProviderBlock : public UserCmdTest {
protected:
    std::uint32_t ip(const char* text) { return *sock::parse_ipv4(text); }
    // The loop turn on which the lookup answers.
    void answer() { resolver_pass(srv()); }
};

TEST_F(ProviderBlock, BlockExpelsTheProvidersUsersButExemptsModerators) {
    // The resolver answers this address with a name whose provider, as the notices show, is
    // isp.example.net.
    resolver_->names[ip("10.20.30.40")] = "a1.dsl.isp.example.net";
    User& ana = join("ana", 0, 1, &addr_a_);
    User& cid = join("cid", 3, kLevelOrdinary, &addr_b_);
    cid.host = "cli-1.isp.example.net";
    User& duda = join("duda", 0, 3, &addr_b_);
    duda.registered = 1;
    duda.host = "d.isp.example.net";
    User& eva = join("eva", 0, 5, &addr_c_);
    eva.registered = 1;
    eva.host = "e.isp.example.net";
    User& fabi = join("fabi", 0, kLevelOrdinary, &addr_c_);
    fabi.host = "f.other.example.org";

    // Nothing happens before the lookup answers; the loop does not wait.
    EXPECT_EQ(type(ana, "/10.20.30.40+hbloq"), "");
    EXPECT_EQ(srv().provider_lookups.size(), 1u);
    answer();
    EXPECT_TRUE(srv().provider_lookups.empty());
    // The ban is stored as "*pbloq" followed by the provider, a space and the address.
    EXPECT_NE(conf_text().find("*pbloqisp.example.net 10.20.30.40\n"), std::string::npos) << conf_text();
    const std::string suspended =
        "*.Seu acesso à este bate-papo está sendo permanentemente\r\n"
        "suspenso, devido a má utilização do sistema por parte de outros usuários que\r\n"
        "utilizam o mesmo provedor de serviços que você; por favor, entre em contato\r\n"
        "com o(a) administrador(a) deste servidor, e solicite um apelido autorizado para\r\n"
        "continuar tendo acesso normal ao bate-papo.\r\n";
    EXPECT_EQ(take(cid), "*.Provedor banido: isp.example.net\r\n" + suspended);
    EXPECT_EQ(take(eva), "*.Provedor banido: isp.example.net\r\n" + suspended);
    // duda is registered at level 3, so she stays and her nickname is written as exempt. cid and
    // eva are the two users expelled.
    EXPECT_EQ(take(duda),
              "*.Provedor banido: isp.example.net\r\n"
              "*.Alerta! Você está usando o mesmo provedor banido.\r\n"
              "Entretanto, membros da moderação, dos níveis de 1 à 4 não são banidos, mas\r\n"
              "apenas se o apelido estiver registrado; o apelido em uso foi automaticamente des\r\n"
              "bloqueado.\r\n"
              "*.Dois usuários foram expulsos pelo tarvo\r\n");
    EXPECT_EQ(take(ana), "*.Provedor banido: isp.example.net\r\n*.Dois usuários foram expulsos pelo tarvo\r\n");
    EXPECT_EQ(take(fabi), "*.Provedor banido: isp.example.net\r\n*.Dois usuários foram expulsos pelo tarvo\r\n");
    // Expelled users are only marked as leaving here, not removed from the list during the pass.
    EXPECT_EQ(cid.leaving, Leaving::marked);
    EXPECT_EQ(eva.leaving, Leaving::marked);  // registered, but level 5
    EXPECT_EQ(duda.leaving, Leaving::no);
    EXPECT_EQ(fabi.leaving, Leaving::no);
    EXPECT_NE(conf_text().find("*debloqduda duda\n"), std::string::npos) << conf_text();

    // The same command lifts the block.
    type(ana, "/10.20.30.40+hbloq");
    answer();
    EXPECT_EQ(take(ana), "*.Provedor desbanido: isp.example.net\r\n");
    EXPECT_EQ(conf_text().find("*pbloq"), std::string::npos) << conf_text();
}

// IPv6 words are address commands too, taken whole before the repetition
// filter ("0:0:0:0" would lose characters to it).
TEST_F(ProviderBlock, IPv6AddressesAndProviders) {
    resolver_->names[*parse_address("2001:db8::40")] = "a1.dsl.isp6.example.net";
    User& ana = join("ana", 0, 1, &addr_a_);
    User& cid = join("cid", 3, kLevelOrdinary, &addr_b_);
    // A host that is a bare address yields no provider, so cid survives the ban.
    cid.host = "2001:db8::99";  // admitted without a name: no provider
    EXPECT_EQ(type(ana, "/2001:db8:0:0:0:0:0:1+bloq"), "*.Endereço bloqueado: 2001:db8::1 (por ana)\r\n");
    EXPECT_TRUE(address_list_matches(srv().bloq_list, "2001:db8::1"));
    // An IPv6 +bloq covers the whole /64 of the address, so its own /64 matches and the next /64
    // does not.
    EXPECT_TRUE(address_list_matches(srv().bloq_list, "2001:db8::"));  // its /64
    EXPECT_FALSE(address_list_matches(srv().bloq_list, "2001:db8:0:1::"));
    // Eight groups after "::" make more than eight in all, so the address is refused before any
    // lookup.
    EXPECT_EQ(type(ana, "/2001:db8::1:2:3:4:5:6:7+hbloq"), "> Endereço IP especificado é inválido\r\n");
    EXPECT_EQ(type(ana, "/2001:DB8:0:0:0:0:0:40+hbloq"), "");
    ASSERT_EQ(srv().provider_lookups.size(), 1u);
    EXPECT_EQ(srv().provider_lookups.back().ip, *parse_address("2001:db8::40"));
    answer();
    EXPECT_NE(conf_text().find("*pbloqisp6.example.net 2001:db8::40\n"), std::string::npos) << conf_text();
    EXPECT_EQ(take(ana), "*.Provedor banido: isp6.example.net\r\n");
    EXPECT_EQ(cid.leaving, Leaving::no);
}

TEST_F(ProviderBlock, Refusals) {
    srv().settings.accept_local = true;
    resolver_->names[ip("127.0.0.1")] = "localhost";
    User& ana = join("ana", 0, 0, &addr_a_);
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"/1.2.3.4+hbloq", "> Endereço IP especificado é inválido"},
        {"/10.1.x.3+hbloq", "> Endereço IP especificado é inválido"},
        {"/a10.1.2.3+hbloq", "> Endereço IP especificado é inválido"},
        {"/10.80.70.60+hbloq", "> Não foi possível obter dns reverso do IP especificado"},
        {"/127.0.0.1+hbloq", "> Não foi possível bloquear dns reverso"},
    };
    for (const auto& c : cases) {
        std::string got = type(ana, c.line);
        answer();
        got += take(ana);
        // The answer given on typing and whatever arrives after the lookup pass are joined. A
        // refusal at either moment is checked the same way.
        EXPECT_EQ(got, std::string(c.answer) + "\r\n") << c.line;
    }
    // None of the refusals stored a provider ban.
    EXPECT_EQ(conf_text().find("*pbloq"), std::string::npos) << conf_text();
}

TEST_F(ProviderBlock, AnswerForAnOperatorWhoLeftOrLostTheRankIsDropped) {
    resolver_->names[ip("10.20.30.40")] = "a1.dsl.isp.example.net";
    User& ana = join("ana", 0, 1, &addr_a_);
    type(ana, "/10.20.30.40+hbloq");
    ana.op_level = 2;
    // ana dropped to level 2 before the answer came, so the answer is discarded without a word.
    answer();
    EXPECT_EQ(take(ana), "");
    type(join("bia", 0, 0, &addr_b_), "/10.20.30.40+hbloq");
    srv().users.front().leaving = Leaving::marked;
    answer();
    // With the first user in the list marked as leaving, the pending answer is also dropped. The
    // queue ends empty and no ban is written.
    EXPECT_TRUE(srv().provider_lookups.empty());
    EXPECT_EQ(conf_text().find("*pbloq"), std::string::npos) << conf_text();
}

TEST_F(ProviderBlock, ModeratorWhoseNameCannotBeExemptedStopsTheWalk) {
    resolver_->names[ip("10.20.30.40")] = "a1.dsl.isp.example.net";
    User& ana = join("ana", 0, 1, &addr_a_);
    User& cid = join("cid", 0, kLevelOrdinary, &addr_b_);
    cid.host = "c.isp.example.net";
    User& duda = join("d", 0, 3, &addr_b_);  // a one-letter name is never exempt
    duda.registered = 1;
    duda.host = "d.isp.example.net";
    type(ana, "/10.20.30.40+hbloq");
    answer();
    // The ban is stored and announced, but the failure to exempt duda ends the walk over users
    // there.
    EXPECT_EQ(take(ana),
              "*.Provedor banido: isp.example.net\r\n"
              "> Ocorreu um erro ao desbloquear seu apelido, mas você não será expulso\r\n");
    EXPECT_EQ(duda.leaving, Leaving::no);
    // cid comes after duda in the list: untouched.
    EXPECT_EQ(cid.leaving, Leaving::no);
}

using Debloq = UserCmdTest;

TEST_F(Debloq, ReplyTogglesTheExemption) {
    User& ana = join("ana", 0, 1, &addr_a_);
    ana.dlg_step = 12;
    // A reply with a malformed nickname leaves the prompt open at step 12 so the operator can try
    // again.
    for (const char* line : {"fulano1", "ana!", "12"}) {
        EXPECT_EQ(type(ana, line), "> Apelido inválido, digite até 12 letras, números, ~ e/ou @\r\n") << line;
        EXPECT_EQ(ana.dlg_step, 12) << line;
    }
    for (const char* line : {"Thiago", "pvt", "x y"}) {
        EXPECT_EQ(type(ana, line), "> Apelido inválido, escolha outro\r\n") << line;
        EXPECT_EQ(ana.dlg_step, 12) << line;
    }
    // The accent is folded and the case lowered: "Fulâno" is stored as the nickname "fulano", and
    // the prompt closes.
    EXPECT_EQ(type(ana, "Fulâno"), "*.Apelido desbloqueado para uso com provedor bloqueado\r\n");
    EXPECT_EQ(ana.dlg_step, 0);
    EXPECT_EQ(ana.dlg_nick, "fulano");
    EXPECT_NE(conf_text().find("*debloqfulanu fulano\n"), std::string::npos) << conf_text();
    ana.dlg_step = 12;
    // The same nickname in any case, given again, removes the exemption and leaves no *debloq
    // line.
    EXPECT_EQ(type(ana, "FULANO"), "*.Apelido foi excluído da lista de nomes desbloqueados\r\n");
    EXPECT_EQ(ana.dlg_step, 0);
    EXPECT_EQ(conf_text().find("*debloq"), std::string::npos) << conf_text();
}

TEST_F(Debloq, ReplyAfterLosingTheRankChangesNothing) {
    User& ana = join("ana", 0, 2, &addr_a_);
    ana.dlg_step = 12;
    // Below level 1 the reply only cancels the prompt and stores nothing.
    EXPECT_EQ(type(ana, "fulano"), "*.Cancelado\r\n");
    EXPECT_EQ(ana.dlg_step, 0);
    EXPECT_EQ(conf_text().find("*debloq"), std::string::npos) << conf_text();
}

}  // namespace
}  // namespace tarvo
