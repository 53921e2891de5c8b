// set_nickname: its checks in order, registration records and stale holders.
#include <gtest/gtest.h>

#include "chat/user_list.h"
#include "bans/bans.h"
#include "chat/nickname.h"
#include "chat/registration.h"
#include "support/harness.h"
#include "unit/users_fixture.h"

namespace tarvo {
namespace {

// The configuration path points into a temporary directory, so tests can write registration
// records and later read back what logins rewrote.
class Nickname : public test::ChatTest {
protected:
    // This is set in the constructor, before any test looks up a record.
    Nickname() { srv().config_path = dir.file("tarvo.conf"); }

    // A fresh connection at the nickname prompt.
    User& newcomer(HostEntry* addr = nullptr) {
        // A new connection comes from addr_b_ unless an address is given.
        User* u = user_create(srv(), addr ? addr : &addr_b_);
        user_set_state(srv(), *u, kStateNickname);
        return *u;
    }
    // set_nickname; when it hands a password to the worker, the answer as
    // the loop carries it on: nothing when accepted, else the refusal it
    // delivered (at the prompt an accepted name also enters the chat).
    std::optional<std::string> nick(User& u, std::string_view line, bool special = false) {
        // The nickname and chat presence are captured before set_nickname, because an accepted
        // change alters both.
        const std::string before = u.nick;
        const bool in_chat = user_in_chat(u);
        auto refusal = set_nickname(srv(), u, line, special);
        // A direct refusal, or a ticket of 0 (no password handed to the worker), is set_nickname's
        // whole answer.
        if (refusal || u.password_ticket == 0) return refusal;
        // Output from before the worker's answer is discarded, so out holds only what the answer
        // itself delivered.
        take(u);
        settle();
        std::string out = take(u);
        // Success means a changed nickname for a user in the chat, or entry into the chat for one
        // at the prompt. Anything else is a refusal.
        if (in_chat ? u.nick != before : user_in_chat(u)) return std::nullopt;
        // The CRLF is stripped so delivered refusals compare equal to the unterminated form
        // set_nickname returns.
        if (out.ends_with("\r\n")) out.resize(out.size() - 2);
        return out;
    }
    // A user brought into the chat through set_nickname itself.
    User& enter(std::string_view line, HostEntry* addr = nullptr) {
        // The attempt must be accepted, and the user is then moved into the chat with the greeting
        // output discarded.
        User& u = newcomer(addr);
        EXPECT_EQ(nick(u, line), std::nullopt) << line;
        user_set_state(srv(), u, kStateChat);
        take(u);
        return u;
    }
    std::optional<std::string> try_nick(std::string_view line, bool special = false) {
        // Each attempt uses a new connection, so earlier tries leave no state behind.
        User& u = newcomer();
        return nick(u, line, special);
    }
    // The file with every new-form password word shown as "<hash>".
    std::string file_hashes_masked() const {
        // Each "$argon2id$" word, up to the next blank or newline, is replaced by "<hash>". The
        // search resumes at the replacement, which no longer matches, so the loop ends.
        std::string text = dir.read("tarvo.conf");
        for (std::size_t at = text.find("$argon2id$"); at != std::string::npos; at = text.find("$argon2id$", at))
            text.replace(at, text.find_first_of(" \n", at) - at, "<hash>");
        return text;
    }

    test::TempDir dir;
};

TEST_F(Nickname, RefusalsOfTheNicknameItself) {
    const std::string chars = test::latin1("> Apelido inválido, digite até 12 letras, números, ~ e/ou @");
    const std::string word = test::latin1("> Apelido inválido, digite outro");
    const struct {
        const char* line;
        std::string refusal;
    } cases[] = {
        {"joao1", chars}, {"12", chars}, {"", chars}, {"an#a", chars},
        {"fulano senha ", chars}, {"fulano se nha", chars},
        {"b", word}, {"5", word}, {"Thiago", word}, {"nome", word}, {"SAIR", word}, {"Registro", word},
    };
    // "1joao" is accepted in another test, so these refusals depend on the whole form, not just on
    // which characters appear.
    for (const auto& c : cases) EXPECT_EQ(try_nick(c.line), c.refusal) << c.line;
}

TEST_F(Nickname, AcceptedFormsAndTheirKeys) {
    User& a = enter("1joao");
    // With no record, the name is kept as typed.
    EXPECT_EQ(a.nick, "1joao");
    User& b = enter("Rachel");
    // The key is the lower-case form, and the skeleton is the form the look-alike checks compare.
    EXPECT_EQ(b.nick_key, "rachel");
    EXPECT_EQ(b.nick_skeleton, "raCeu");
    User& c = enter("Abcdefgijklmno qualquer coisa");
    // Only the first 12 characters are kept, and the rest of the line is ignored. An unregistered
    // name gets op level 11 and registered 0.
    EXPECT_EQ(c.nick, "Abcdefgijklm");
    EXPECT_EQ(c.op_level, 11);
    EXPECT_EQ(c.registered, 0);
}

TEST_F(Nickname, PasswordOfAnUnregisteredNameIsIgnoredWithANotice) {
    User& u = newcomer();
    // Without a record the password word is dropped, the name is accepted, and a notice is queued.
    EXPECT_EQ(set_nickname(srv(), u, "ana abc123", false), std::nullopt);
    EXPECT_EQ(u.nick, "ana");
    EXPECT_EQ(take(u), test::latin1("*.Senha ignorada porque apelido não está registrado\r\n"));
    // A special message refuses any unregistered name.
    EXPECT_EQ(try_nick("bia", true), test::latin1("> Mensagem especial não permite usar apelido não registrado"));
}

TEST_F(Nickname, DuplicatesAndLookAlikes) {
    User& ana = enter("Ana");
    enter("Luis");
    const std::string in_use = test::latin1("> Apelido já está sendo usado, digite outro");
    // A case change ("ana") and an accent ("Anã") both count as the same name. "Luiz" and "Anna"
    // are refused as look-alikes instead.
    EXPECT_EQ(try_nick("ana"), in_use);
    EXPECT_EQ(try_nick(test::latin1("Anã")), in_use);
    EXPECT_EQ(try_nick("Luiz"), test::latin1("> Apelido muito parecido com outro existente, digite outro"));
    EXPECT_EQ(try_nick("Anna"), test::latin1("> Apelido muito parecido com outro existente, digite outro"));
    // One's own nickname, and another form of it.
    EXPECT_EQ(set_nickname(srv(), ana, "Ana", false), in_use);
    EXPECT_EQ(set_nickname(srv(), ana, "ANA", false), std::nullopt);
    EXPECT_EQ(ana.nick, "ANA");
    // A leaving holder no longer holds its name.
    ana.leaving = Leaving::marked;
    // Once the holder is marked leaving, the name is free again.
    EXPECT_EQ(try_nick("ana"), std::nullopt);
}

TEST_F(Nickname, ChangeDelayForUsersInTheChat) {
    srv().settings.nick_change_delay = 10;
    User& u = enter("ana");
    const struct {
        int elapsed;
        std::optional<std::string> answer;
    } cases[] = {
        {3, test::latin1("> Mude de apelido após 7 segundos")},
        {8, test::latin1("> Mude de apelido após 2 segundos")},
        {9, test::latin1("> Mude de apelido após 1 segundo")},
        {10, test::latin1("> Mude de apelido após 1 segundo")},
        {11, std::nullopt},
    };
    for (const auto& c : cases) {
        // Moving the stamp back simulates elapsed time without advancing the clock, and each
        // refusal leaves the stamp as it was.
        u.nick_changed_at = clock_.now() - c.elapsed;
        EXPECT_EQ(set_nickname(srv(), u, "bia", false), c.answer) << c.elapsed;
    }
    EXPECT_EQ(u.nick, "bia");
    EXPECT_EQ(u.nick_changed_at, clock_.now());
}

TEST_F(Nickname, RegisteredWithPlainPasswordAndWithDigest) {
    // The second record's password word equals password_digest("abc123") in the KnownValues test,
    // which is why "abc123" logs in below.
    dir.write("tarvo.conf",
              "*maxusr 50\n"
              "luis Luis 2AB senha1 01/01/2020\n"
              "markos Marcos - zGaF:%`4VVZO5pK<HLZ*o=yV[ 14/11/2023\n");
    const std::string needs =
        test::latin1("> Nome está registrado, para usá-lo acrescente um espaço e a senha após o nome");
    EXPECT_EQ(try_nick("Luis"), needs);
    // The record is found through the look-alike match, and a wrong password gets the same answer
    // as no password.
    EXPECT_EQ(try_nick("Luiz errada"), needs);  // the record is found by its skeleton
    EXPECT_EQ(try_nick("Marcos"), needs);
    EXPECT_EQ(try_nick("Marcos zGaF:%`4VVZ"), needs);  // the stored digest cut to 12 is no password

    User& luis = enter("luis senha1");
    // The level field "2AB" gives op level 2 and rooms 10 and 11. "-" gives level 10 with no
    // rooms.
    EXPECT_EQ(luis.op_level, 2);
    EXPECT_EQ(luis.registered, 1);
    EXPECT_TRUE(luis.rooms_admin.has(10));
    EXPECT_TRUE(luis.rooms_admin.has(11));
    EXPECT_FALSE(luis.rooms_admin.has(12));
    User& marcos = enter("Marcos abc123");
    EXPECT_EQ(marcos.op_level, 10);
    EXPECT_TRUE(marcos.rooms_admin.empty());
    // Last use: the name as typed and today's date; the old password words
    // are replaced by the new form at these first logins, nothing else.
    EXPECT_EQ(file_hashes_masked(),
              "*maxusr 50\n"
              "luis luis 2AB <hash> 14/11/2023\n"
              "markos Marcos - <hash> 14/11/2023\n");
}

TEST_F(Nickname, PermanentRecordGetsADateAtLogin) {
    // The records have a trailing blank or no date at all, and each gets the login date written
    // back.
    dir.write("tarvo.conf", "luis Luis - senha1 \nana Ana 3 segredo\n");
    enter("Luis senha1");
    enter("Ana segredo");
    EXPECT_EQ(file_hashes_masked(), "luis Luis - <hash> 14/11/2023\nana Ana 3 <hash> 14/11/2023\n");
}

TEST_F(Nickname, RegisteredOwnerEvictsStaleHolders) {
    dir.write("tarvo.conf", "luis Luis 1 senha1 14/11/2023\n");
    // The first holder of "Luis" comes from addr_a_, a different address from the owner's.
    User& stale = enter("Luis senha1", &addr_a_);
    User& other = enter("bia", &addr_c_);
    srv().settings.room_props[5] = kRoomDebate;
    User& debater = enter("caio", &addr_c_);
    user_set_room(srv(), debater, 5);
    User& owner = newcomer();
    // "Luiz" with the right password matches the record through the look-alike check and claims it
    // from the earlier holder.
    EXPECT_EQ(nick(owner, "Luiz senha1"), std::nullopt);
    // The stale holder is renamed and marked to leave, not kept alongside the owner.
    EXPECT_EQ(stale.nick, "#zumbi");
    EXPECT_EQ(stale.leaving, Leaving::marked);
    // The owner's password is checked on the worker; its answer brings the owner in.
    EXPECT_EQ(take(other), test::latin1("*.Usuário caiu: Luis\r\n.Luiz  Entra na conversação (op1)\r\n"));
    // The user in debate room 5 receives neither the departure nor the entry notice.
    EXPECT_EQ(take(debater), "");
    EXPECT_EQ(owner.nick, "Luiz");
    EXPECT_EQ(owner.op_level, 1);
}

TEST_F(Nickname, OperatorKeepsItsLevelOnAnUnregisteredName) {
    User& u = enter("ana");
    u.op_level = 4;
    EXPECT_EQ(set_nickname(srv(), u, "bia", false), std::nullopt);
    // A level below 10 carries over to an unregistered name, while 10 becomes the plain 11.
    EXPECT_EQ(u.op_level, 4);
    u.op_level = 10;
    EXPECT_EQ(set_nickname(srv(), u, "caio", false), std::nullopt);
    EXPECT_EQ(u.op_level, 11);
}

TEST_F(Nickname, PublicRoomAdministrationSurvivesTheChange) {
    srv().settings.room_props[12] = kRoomOpen | kRoomPublic;
    srv().settings.room_props[13] = kRoomOpen;
    User& u = enter("ana");
    user_set_room(srv(), u, 12);
    u.rooms_admin.set(12);
    EXPECT_EQ(set_nickname(srv(), u, "bia", false), std::nullopt);
    // Administration of a public room survives a nickname change, but for room 13, which is not
    // public, it is lost.
    EXPECT_TRUE(u.rooms_admin.has(12));
    user_set_room(srv(), u, 13);
    u.rooms_admin.set(13);
    EXPECT_EQ(set_nickname(srv(), u, "caio", false), std::nullopt);
    EXPECT_FALSE(u.rooms_admin.has(13));
}

TEST_F(Nickname, PrivateSiteNeedsAnExemptName) {
    srv().settings.private_site = true;
    // On a private site a new connection needs an exempt name.
    EXPECT_EQ(try_nick("ana"),
              test::latin1("> Atenção! Para usufruir deste serviço, é necessário ter um apelido desbloqueado "
                           "pelo(a) administrador(a) deste servidor; por favor, entre em contato com o(a) "
                           "administrador(a) e solicite-o"));
    // Only users not yet in the chat are asked.
    srv().settings.private_site = false;
    User& u = enter("bia");
    srv().settings.private_site = true;
    EXPECT_EQ(set_nickname(srv(), u, "caio", false), std::nullopt);
}

TEST_F(Nickname, ProviderBlocksThenNameBansInTheirOrder) {
    dir.write("tarvo.conf",
              "luis Luis 5 senha1 14/11/2023\n"
              "*pbloqprovedor.com.br 127.0.0.2\n"
              "*debloqkaiu caio\n");
    ASSERT_EQ(address_list_add(srv(), srv().sbloq_list, "127.0.0.2", false), std::nullopt);
    const std::string sbloq = test::latin1(
        "> Sua provedora de acesso está bloqueada, entre com um apelido registrado. Se você não possuir um, "
        "solicite ao administrador.");
    const std::string provider = test::latin1(
        "> Seu provedor de acesso está bloqueado neste servidor, e o apelido desejado precisa ser desbloqueado; "
        "por favor, solicite-o ao administrador.");
    const std::string banned = test::latin1("> Nome está temporariamente banido");
    // Name bans on "Caio" and "Luis" are added before any attempt.
    ASSERT_TRUE(ban_add(srv(), 0, "Caio", 0, ""));
    ASSERT_TRUE(ban_add(srv(), 0, "Luis", 0, ""));

    auto attempt = [&](std::string_view line) {
        User& u = newcomer();
        // This host name matches the blocked provider in the records.
        u.host = "cliente.provedor.com.br";
        return nick(u, line);
    };
    // An unregistered name from a listed address; then the blocked provider, which an
    // exempt name passes; the name ban comes last, and needs the fold and the skeleton.
    EXPECT_EQ(attempt("ana"), sbloq);
    EXPECT_EQ(attempt("Luis senha1"), provider);
    srv().sbloq_list = AddressList{};
    EXPECT_EQ(attempt("ana"), provider);
    EXPECT_EQ(attempt("caio"), banned);
    EXPECT_EQ(attempt("Kaio"), std::nullopt);  // same skeleton, another fold
    // Users already in the chat are not asked about their provider.
    User& bia = enter("bia");
    bia.host = "cliente.provedor.com.br";
    // In the chat the provider is not checked, but the name ban still applies once the password is
    // checked.
    EXPECT_EQ(set_nickname(srv(), bia, "duda", false), std::nullopt);
    EXPECT_EQ(nick(bia, "luis senha1"), banned);
}

TEST_F(Nickname, UnlimitedModeTakesAOneLetterPassword) {
    srv().settings.unlimited_mode = true;
    dir.write("tarvo.conf", "luis Luis 1 senha1 14/11/2023\n");
    // Two letters and a single digit are both refused.
    EXPECT_EQ(try_nick("ana xy"), test::latin1("> A senha deve ser uma única letra"));
    EXPECT_EQ(try_nick("ana 1"), test::latin1("> A senha deve ser uma única letra"));
    User& u = enter("ana Q");
    // The single letter is stored in lower case.
    EXPECT_EQ(u.session_letter, 'q');
    // Records are not consulted: the registered name is taken without its password.
    User& l = enter("Luis");
    // A registered name is treated as unregistered, with level 11.
    EXPECT_EQ(l.op_level, 11);
    EXPECT_EQ(l.registered, 0);
}

TEST(PasswordDigest, KnownValues) {
    // These fixed values pin the exact digest function, and the loop below pins the length and
    // character range of any digest.
    EXPECT_EQ(password_digest("abc"), "Q\".BLK1U/3VE2YPUeue?nMw)I");
    EXPECT_EQ(password_digest("abc123"), "zGaF:%`4VVZO5pK<HLZ*o=yV[");
    EXPECT_EQ(password_digest(""), "m<6iXR[w-9XmEo-)Gb2GnSowM");
    for (const char* p : {"x", "yihb87", "uma senha longa com blanks"}) {
        const std::string d = password_digest(p);
        ASSERT_EQ(d.size(), 25u);
        for (char c : d) EXPECT_TRUE(c >= '!' && c <= 'z') << p;
    }
}

}  // namespace
}  // namespace tarvo
