// The registration dialogues answer by answer, with the record lines they
// leave in tarvo.conf; the password rules; the level-and-rooms word.
#include <gtest/gtest.h>

#include "chat/nickname.h"
#include "chat/password_hash.h"
#include "chat/registration.h"
#include "core/config.h"
#include "core/settings.h"
#include "support/harness.h"
#include "users_fixture.h"

namespace tarvo {
namespace {

// Digests written out: abc123, yihb87.
constexpr const char* kAbc123 = "zGaF:%`4VVZO5pK<HLZ*o=yV[";
constexpr const char* kYihb87 = "%NJDXjdma`M#n6\"ZANsQ$)IMO";

// Every test starts from a file holding only "*maxusr 20". Unlike the query fixture, conf() here
// loads nothing: the dialogues consult the file themselves, which is why rewriting it mid-dialogue
// changes their outcome.
class DialogueTest : public test::ChatTest {
protected:
    DialogueTest() { conf("*maxusr 20\n"); }
    void conf(std::string_view text) {
        dir_.write("tarvo.conf", text);
        srv().config_path = dir_.file("tarvo.conf");
    }
    std::string file() const { return dir_.read("tarvo.conf"); }
    // The file with each new-form password word shown as "<password>" when
    // it holds `password`, "<?>" when not: salted words differ every time.
    std::string file_with(std::string_view password) const {
        std::string text = file();
        // Each "$argon2id$" word runs to the next blank or newline. The search resumes at the
        // replacement, which holds no such word, so the loop always moves forward. For example,
        // "fulanu fulano - $argon2id$... " becomes "fulanu fulano - <abc123> ".
        for (std::size_t at = text.find("$argon2id$"); at != std::string::npos; at = text.find("$argon2id$", at)) {
            const std::size_t end = text.find_first_of(" \n", at);
            const std::string word = text.substr(at, end - at);
            const std::string shown =
                password_check(word, password, kCheapCost).accepted ? "<" + std::string(password) + ">" : "<?>";
            text.replace(at, word.size(), shown);
        }
        return text;
    }
    // One answer typed into the running dialogue; what it queued once a
    // password it hands to the worker is hashed.
    std::string answer(User& u, std::string_view text) {
        // Passwords are hashed by a worker, so settle() must run before take(), or the reply would
        // not yet be queued.
        dialogue_step(srv(), u, text);
        settle();
        return take(u);
    }
    User& operator_at_menu() {
        User& op = join("op");
        op.op_level = 1;
        // Step 255 is the operator menu waiting for its choice: "1" adds a registration, and any
        // other answer changes a password.
        op.dlg_step = 255;
        return op;
    }
    User& own_registration(std::string_view nick) {
        User& u = join(nick);
        // The nick keys are set to the skeleton of the nickname, which is the record key ("Fulano"
        // is stored under fulanu). Step 9 is the first password prompt of one's own registration.
        user_set_nick_keys(srv(), u, u.nick_key, skeleton(nick));
        u.dlg_step = 9;
        return u;
    }

    test::TempDir dir_;
};

// Six characters at minimum: "abc12" has five. Digits alone or letters alone are refused, whatever
// their case, while punctuation alone passes. A leading + or ? is refused even when the length is
// fine.
TEST(PasswordRules, ClassesAndLength) {
    struct Case {
        const char* password;
        PasswordVerdict verdict;
    } cases[] = {
        {"abc123", PasswordVerdict::acceptable},  {"abcdef!", PasswordVerdict::acceptable},
        {"!!!!!!", PasswordVerdict::acceptable},  {"ação12", PasswordVerdict::acceptable},
        {"123456", PasswordVerdict::only_digits}, {"abcdef", PasswordVerdict::only_letters},
        {"ABCdef", PasswordVerdict::only_letters}, {"ab12", PasswordVerdict::too_short},
        {"abc12", PasswordVerdict::too_short},    {"", PasswordVerdict::too_short},
        {"+abc123", PasswordVerdict::bad_start},  {"?abc123", PasswordVerdict::bad_start},
    };
    for (const Case& c : cases) EXPECT_EQ(password_acceptable(c.password), c.verdict) << c.password;
}

TEST_F(DialogueTest, SaveLevelRoomsKeepsOnlyNonPublicRoomsAndTheOtherWords) {
    conf("fulanu fulano 1AB x 14/11/2023\nbia bia 2 y \n");
    srv().settings.room_props[12] = kRoomOpen | kRoomPublic;  // C
    RoomSet rooms;
    for (int r : {10, 12, 13, 3}) rooms.set(r);
    // Word 3 becomes the level followed by the kept rooms in order: level 3 with rooms 3, A and D
    // gives "33AD". Public room C is dropped, and 10 with no rooms is written as '-'. The other
    // words are untouched, including bia's empty last word.
    EXPECT_TRUE(save_level_rooms(srv(), "fulanu", 3, rooms));
    EXPECT_TRUE(save_level_rooms(srv(), "bia", 10, RoomSet{}));
    EXPECT_EQ(file(), "fulanu fulano 33AD x 14/11/2023\nbia bia - y \n");
    // A key with no record is reported as false.
    EXPECT_FALSE(save_level_rooms(srv(), "ninguem", 3, rooms));
    EXPECT_EQ(regmail_key("fulanu"), "*regmailfulanu");
}

TEST_F(DialogueTest, OperatorAddsADatedRegistration) {
    User& op = operator_at_menu();
    EXPECT_EQ(answer(op, "1"), "*.Digite o apelido a cadastrar ou / para desistir\r\n");
    EXPECT_EQ(answer(op, "Fulano"), "*.Digite uma senha para o apelido ou / para desistir\r\n");
    // The nickname is kept lower-cased, while the record key is its skeleton, fulanu.
    EXPECT_EQ(op.dlg_nick, "fulano");
    EXPECT_EQ(answer(op, "abc123"), "*.Repita a senha digitada\r\n");
    EXPECT_EQ(answer(op, "abc123"),
              "*.Digite + para registrar apelido como permanente, ou / para registro normal\r\n");
    // '/' here chooses the normal registration: it does not cancel.
    EXPECT_EQ(answer(op, "/"), "*.Apelido registrado sem permanência\r\n");
    // The menu writes a '-' level, the hashed password and a date after the line already in the
    // file.
    EXPECT_EQ(file_with("abc123"), "*maxusr 20\nfulanu fulano - <abc123> 14/11/2023\n");
    // Finishing clears the step and every held field, so nothing of the password stays in the
    // user.
    EXPECT_EQ(op.dlg_step, 0);
    EXPECT_EQ(op.dlg_nick, "");
    EXPECT_EQ(op.dlg_pass, "");
}

// When *regdias is set, '+' writes the record with an empty last word instead of a date. Without
// it, '+' cancels and writes nothing.
TEST_F(DialogueTest, OperatorAddsAPermanentRegistrationOnlyWhenRecordsArePurged) {
    conf("*regdias 30\n");
    User& op = operator_at_menu();
    for (const char* a : {"1", "fulano", "abc123", "abc123"}) answer(op, a);
    EXPECT_EQ(answer(op, "+"), "*.Apelido registrado como permanente\r\n");
    EXPECT_EQ(file_with("abc123"), "*regdias 30\nfulanu fulano - <abc123> \n");

    conf("*maxusr 20\n");
    op.dlg_step = 255;
    for (const char* a : {"1", "fulano", "abc123", "abc123"}) answer(op, a);
    EXPECT_EQ(answer(op, "+"),
              "> Cancelado; tarvo já está configurado para permitir nomes cadastrados permanentemente\r\n");
    EXPECT_EQ(file(), "*maxusr 20\n");
    EXPECT_EQ(op.dlg_step, 0);
}

// A refusal keeps the current step: 1 for the nickname, 2 for the password. "fulanodetal123" has
// 14 characters, over the 12 allowed. "Bia" clashes with the existing record bia although the case
// differs.
TEST_F(DialogueTest, NewNicknameAndPasswordRefusalsKeepTheStep) {
    conf("bia bia - x 14/11/2023\n");
    User& op = operator_at_menu();
    answer(op, "1");
    struct Case {
        const char* text;
        const char* reply;
    } nick_cases[] = {
        {"fu!ano", "> Apelido inválido, digite até 12 letras, números, ~ e/ou @\r\n"},
        {"fulanodetal123", "> Apelido inválido, digite até 12 letras, números, ~ e/ou @\r\n"},
        {"x", "> Apelido inválido, escolha outro\r\n"},
        {"registro", "> Apelido inválido, escolha outro\r\n"},
        {"Bia", "> Apelido já existe; escolha outro\r\n"},
    };
    for (const Case& c : nick_cases) {
        EXPECT_EQ(answer(op, c.text), c.reply) << c.text;
        EXPECT_EQ(op.dlg_step, 1) << c.text;
    }
    answer(op, "fulano");
    Case password_cases[] = {
        {"+abc123", "> A senha não pode começar com + ou ?\r\n"},
        {"abc12", "> A senha deve ter pelo menos 6 caracteres, digite outra\r\n"},
        {"123456", "> A senha não pode ter somente números, digite outra\r\n"},
        {"abcdef", "> A senha não pode ter somente letras, digite outra\r\n"},
    };
    for (const Case& c : password_cases) {
        EXPECT_EQ(answer(op, c.text), c.reply) << c.text;
        EXPECT_EQ(op.dlg_step, 2) << c.text;
    }
    EXPECT_EQ(answer(op, "abc123"), "*.Repita a senha digitada\r\n");
    // A repeat that does not match sends the dialogue back to step 2 for a fresh password rather
    // than asking for the repeat again. Nothing reaches the file.
    EXPECT_EQ(answer(op, "abc124"), "> As senhas são diferentes, escolha outra\r\n");
    EXPECT_EQ(op.dlg_step, 2);
    EXPECT_EQ(file(), "bia bia - x 14/11/2023\n");
}

TEST_F(DialogueTest, ThePasswordIsNeverHeldInTheClear) {
    User& op = operator_at_menu();
    for (const char* a : {"1", "fulano"}) answer(op, a);
    answer(op, "abc123");
    // Only the digest is held between entries. One's own registration digests the folded text, so
    // typing "Yihb87" yields the digest of yihb87.
    EXPECT_EQ(op.dlg_pass, kAbc123);
    User& own = own_registration("bia");
    answer(own, "Yihb87");
    EXPECT_EQ(own.dlg_pass, kYihb87);
    answer(own, "yihb87");
    EXPECT_EQ(own.dlg_pass, "");  // nothing kept while the e-mail is asked
}

TEST_F(DialogueTest, ARecordMadeMeanwhileCancelsTheAddition) {
    User& op = operator_at_menu();
    for (const char* a : {"1", "fulano", "abc123", "abc123"}) answer(op, a);
    // The record appears between the repeat and the permanence choice. The choice then cancels,
    // leaving that record as it stands and the dialogue closed.
    config_set(srv(), "fulanu", "Fulano 3 x 14/11/2023");
    EXPECT_EQ(answer(op, "/"), "> Cancelado porque alguém registrou o nome\r\n");
    EXPECT_EQ(file(), "*maxusr 20\nfulanu Fulano 3 x 14/11/2023\n");
    EXPECT_EQ(op.dlg_step, 0);
}

TEST_F(DialogueTest, OperatorChangesAPasswordWithTheOwnersMail) {
    conf("fulanu Fulano 1AB x \n*regmailfulanu fulano@exemplo.com\n");
    User& op = operator_at_menu();
    EXPECT_EQ(answer(op, "2"), "*.Digite o apelido a alterar a senha ou / para desistir\r\n");
    // An unknown nickname keeps step 5 waiting for another one.
    EXPECT_EQ(answer(op, "ciclano"), "> Usuário não existe, escolha outro\r\n");
    EXPECT_EQ(op.dlg_step, 5);
    EXPECT_EQ(answer(op, "fulano"), "*.Digite o e-mail fornecido pelo usuário, ou / para cancelar\r\n");
    // Only the mail stored under *regmail for that key is accepted. A mismatch keeps dlg_mail
    // empty.
    EXPECT_EQ(answer(op, "outro@exemplo.com"), "> E-mail inválido; tente novamente ou / para cancelar\r\n");
    EXPECT_EQ(op.dlg_mail, "");
    EXPECT_EQ(answer(op, "fulano@exemplo.com"), "*.E-mail confere; digite uma nova senha para o usuário\r\n");
    EXPECT_EQ(answer(op, "?nova12"), "> A senha não pode começar com + ou ?\r\n");
    EXPECT_EQ(answer(op, "nova"), "> A senha deve ter pelo menos 6 caracteres, digite outra\r\n");
    EXPECT_EQ(answer(op, "nova12"), "*.Repita a senha digitada\r\n");
    EXPECT_EQ(answer(op, "nova13"), "> As senhas são diferentes, escolha outra\r\n");
    // As in the addition, a mismatched repeat returns to step 7, the new-password prompt.
    EXPECT_EQ(op.dlg_step, 7);
    EXPECT_EQ(answer(op, "nova12"), "*.Repita a senha digitada\r\n");
    EXPECT_EQ(answer(op, "nova12"), "*.Senha alterada\r\n");
    // Written anew: dated, without the old level and rooms, folded name.
    EXPECT_EQ(file_with("nova12"), "*regmailfulanu fulano@exemplo.com\nfulanu fulano - <nova12> 14/11/2023\n");
    EXPECT_EQ(op.dlg_step, 0);
}

TEST_F(DialogueTest, ChangeWithoutARecordedMailOrAfterDeregistration) {
    conf("fulanu fulano 1 x 14/11/2023\n");
    User& op = operator_at_menu();
    for (const char* a : {"2", "fulano"}) answer(op, a);
    // With no *regmail line every answer is refused, empty text included, so the change cannot go
    // on.
    EXPECT_EQ(answer(op, ""), "> E-mail inválido; tente novamente ou / para cancelar\r\n");
    EXPECT_EQ(answer(op, "a@b"), "> E-mail inválido; tente novamente ou / para cancelar\r\n");

    conf("fulanu fulano 1 x 14/11/2023\n*regmailfulanu a@b\n");
    for (const char* a : {"a@b", "nova12"}) answer(op, a);
    // The record vanishes after the mail and password are accepted, so the repeat cancels without
    // writing anything.
    conf("*regmailfulanu a@b\n");
    EXPECT_EQ(answer(op, "nova12"), "> Cancelado porque nome foi descadastrado antes da alteração\r\n");
    EXPECT_EQ(file(), "*regmailfulanu a@b\n");
    EXPECT_EQ(op.dlg_step, 0);
}

TEST_F(DialogueTest, OwnRegistrationStoresTheFoldedPasswordAndTheMail) {
    User& u = own_registration("Fulano");
    u.op_level = 3;
    u.rooms_admin.set(10);
    u.rooms_admin.set(11);
    // The own level 3 is kept with room A. Room B is public and is dropped, which gives "3A".
    srv().settings.room_props[11] = kRoomOpen | kRoomPublic;  // B: not kept
    EXPECT_EQ(answer(u, "Yihb87"), "*.Repita a senha digitada\r\n");
    // The repeat is folded like the first entry: the same text typed twice matches.
    EXPECT_EQ(answer(u, "Yihb87"),
              "*.Apelido registrado; digite um endereço de e-mail válido, para\r\n"
              "recuperação de sua senha caso a perca (opcional) ou / para terminar\r\n");
    EXPECT_EQ(u.registered, 1);
    EXPECT_EQ(u.dlg_step, 11);
    // The nickname keeps its case as typed, unlike the operators' menu. Step 11 now waits for the
    // optional mail.
    EXPECT_EQ(file_with("yihb87"), "*maxusr 20\nfulanu Fulano 3A <yihb87> 14/11/2023\n");

    // An address without '@' is refused, and the step stays 11.
    EXPECT_EQ(answer(u, "fulano.exemplo.com"),
              "> Endereço de e-mail inválido; tente novamente ou / para terminar\r\n");
    // The address goes to tarvo.conf and to operators' screens: no control bytes.
    for (const char* mail : {"ful\x9b" "1m@exemplo.com", "ful\x1b[1m@exemplo.com", "ful\x7f@exemplo.com"})
        EXPECT_EQ(answer(u, mail), "> Endereço de e-mail inválido; tente novamente ou / para terminar\r\n");
    EXPECT_EQ(u.dlg_step, 11);
    EXPECT_EQ(answer(u, "fulano@exemplo.com"), "*.E-mail foi registrado\r\n");
    EXPECT_EQ(u.dlg_step, 0);
    // The mail is appended as a *regmail line after the record.
    EXPECT_EQ(file_with("yihb87"), "*maxusr 20\nfulanu Fulano 3A <yihb87> 14/11/2023\n*regmailfulanu fulano@exemplo.com\n");

    // The record holds the folded digest; the login folds what is typed.
    const auto rec = registration_find(srv(), "fulanu");
    ASSERT_TRUE(rec);
    EXPECT_TRUE(password_matches(*rec, "yihb87"));
    EXPECT_TRUE(password_matches(*rec, "Yihb87"));
}

// New passwords are passphrases of up to 64 characters in both dialogues:
// the operators' record keeps them as typed, one's own folded.
TEST_F(DialogueTest, PassphrasesInTheMenuAndInOwnRegistration) {
    // 12 characters of "frase longa ", 50 x's and "12" make exactly 64.
    const std::string longest = "frase longa " + std::string(50, 'x') + "12";
    ASSERT_EQ(longest.size(), 64u);
    // Case 1: blanks around the phrase are trimmed. Case 2: text past 64 characters is cut off, so
    // a 64-character phrase differing in its last character is refused. Case 3: one's own
    // registration folds case, so the all-capitals form matches.
    struct Case {
        bool own;
        std::string typed, matches, refused;
    } cases[] = {
        {false, "  minha senha longa 1 ", "minha senha longa 1", "minha senha longa"},
        {false, longest + "ZZ", longest, longest.substr(0, 63) + "3"},
        {true, "Minha Frase Longa 2024", "MINHA FRASE LONGA 2024", "minha frase longa"},
    };
    const char* nicks[] = {"Fulano", "Beltrano", "Ciclano"};
    int n = 0;
    for (const Case& c : cases) {
        conf("*maxusr 20\n");
        const std::string nick = nicks[n++];
        if (c.own) {
            User& u = own_registration(nick);
            EXPECT_EQ(answer(u, c.typed), "*.Repita a senha digitada\r\n");
            EXPECT_NE(answer(u, c.typed).find("*.Apelido registrado;"), std::string::npos);
        } else {
            User& op = operator_at_menu();
            answer(op, "1");
            answer(op, nick);
            EXPECT_EQ(answer(op, c.typed), "*.Repita a senha digitada\r\n") << c.typed;
            answer(op, c.typed);
            EXPECT_EQ(answer(op, "/"), "*.Apelido registrado sem permanência\r\n") << c.typed;
        }
        // Records are found by the skeleton of the nickname, which is their key.
        const auto rec = registration_find(srv(), skeleton(nick));
        ASSERT_TRUE(rec) << file();
        EXPECT_TRUE(password_matches(*rec, c.matches)) << c.typed;
        EXPECT_FALSE(password_matches(*rec, c.refused)) << c.typed;
    }
}

// Case and accents are ignored when the repeat is compared, but any other difference in characters
// or length fails. A failure returns to step 9 with the file unchanged.
TEST_F(DialogueTest, OwnRepeatIsComparedFolded) {
    struct Case {
        const char* first;
        const char* repeat;
        bool registers;
    } cases[] = {
        {"Segredo123", "Segredo123", true}, {"Segredo123", "segredo123", true},
        {"Segredo123", "SEGREDO123", true}, {"segredo123", "Segredo123", true},
        {"Ótimo123", "otimo123", true},     {"otimo123", "ÓTIMO123", true},
        {"Segredo123", "Segredo124", false}, {"Segredo123", "Segredo12", false},
        {"Segredo123", "Segredo123x", false},
    };
    for (const Case& c : cases) {
        conf("*maxusr 20\n");
        User& u = own_registration("Fulano");
        EXPECT_EQ(answer(u, c.first), "*.Repita a senha digitada\r\n") << c.first;
        const std::string reply = answer(u, c.repeat);
        if (c.registers) {
            EXPECT_EQ(reply.substr(0, 23), "*.Apelido registrado; d") << c.first << " / " << c.repeat;
            EXPECT_EQ(u.dlg_step, 11) << c.repeat;
            // The record holds the digest of the folded first entry, shown here through fold_text,
            // and a '-' level.
            EXPECT_EQ(file_with(fold_text(c.first, 12)),
                      "*maxusr 20\nfulanu Fulano - <" + fold_text(c.first, 12) + "> 14/11/2023\n")
                << c.first;
        } else {
            EXPECT_EQ(reply, "> As senhas são diferentes, escolha outra\r\n") << c.repeat;
            EXPECT_EQ(u.dlg_step, 9) << c.repeat;
            EXPECT_EQ(file(), "*maxusr 20\n") << c.repeat;
        }
    }
}

TEST_F(DialogueTest, OwnRegistrationNeverReplacesARecordWrittenMeanwhile) {
    // An operator registers the name for its owner while the holder is between
    // the password and its repeat: the holder's dialogue ends, the record stays.
    const std::string owners = std::string("fulanu fulano - ") + kAbc123 + " 14/11/2023\n";
    User& u = own_registration("Fulano");
    EXPECT_EQ(answer(u, "yihb87"), "*.Repita a senha digitada\r\n");
    conf(owners);
    // A holder who was not registered when the dialogue began never overwrites a record that
    // appeared since. The dialogue ends, the digest is dropped and registered stays 0.
    EXPECT_EQ(answer(u, "yihb87"), "> Cancelado porque alguém registrou o nome\r\n");
    EXPECT_EQ(u.dlg_step, 0);
    EXPECT_EQ(u.dlg_pass, "");
    EXPECT_EQ(u.registered, 0);
    EXPECT_EQ(file(), owners);

    // A hand-written record with a plain password is kept the same way.
    const std::string hand = "fulanu fulano 2 segredo1 \n";
    User& v = own_registration("Fulano");
    answer(v, "yihb87");
    conf(hand);
    EXPECT_EQ(answer(v, "yihb87"), "> Cancelado porque alguém registrou o nome\r\n");
    EXPECT_EQ(file(), hand);

    // The holder who entered with the record may still replace its password.
    User& owner = own_registration("Fulano");
    owner.registered = 1;
    answer(owner, "nova12");
    EXPECT_EQ(answer(owner, "NOVA12").substr(0, 23), "*.Apelido registrado; d");
    EXPECT_EQ(file_with("nova12"), "fulanu Fulano - <nova12> 14/11/2023\n");
}

TEST_F(DialogueTest, OwnRegistrationRefusalsAndDiscardedMail) {
    conf("*regmailbia velho@exemplo.com\n");
    User& u = own_registration("bia");
    struct Case {
        const char* text;
        const char* reply;
    } cases[] = {
        {"+abc123", "> A senha não pode começar com + ou ?, escolha outra\r\n"},
        {"abc 1", "> A senha deve ter pelo menos 6 caracteres, digite outra\r\n"},  // the blank counts
        {"ÁÉÍÓÚÇ1", "*.Repita a senha digitada\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer(u, c.text), c.reply) << c.text;
    // Accents are folded away: "aeiouç1" is what must be repeated.
    EXPECT_EQ(answer(u, "aeiouç1").substr(0, 23), "*.Apelido registrado; d");
    // Registering leaves this user at level 11.
    EXPECT_EQ(u.op_level, 11);
    // Answering '/' to the mail prompt also removes the old *regmailbia line: only the record
    // stays in the file.
    EXPECT_EQ(answer(u, "/"),
              "*.E-mail foi descartado; lembre-se que devido a isto pode não ser\r\n"
              "possível recuperar seu apelido, em caso de perda da senha\r\n");
    EXPECT_EQ(u.dlg_step, 0);
    EXPECT_EQ(file_with("aeiouç1"), "bia bia - <aeiouç1> 14/11/2023\n");
}

TEST_F(DialogueTest, SlashCancelsEveryStepButPermanenceAndMail) {
    // Steps 4 (permanence) and 11 (mail) are absent because '/' means normal registration and
    // finish there. Any text after the '/' is ignored. The clock moves one second per pass, so
    // equal timestamps show all three were refreshed by this cancel.
    for (int step : {255, 1, 2, 3, 5, 6, 7, 8, 9, 10, 12}) {
        User& u = join("ana");
        u.dlg_step = static_cast<std::uint8_t>(step);
        u.dlg_nick = "fulano";
        u.dlg_pass = kAbc123;
        u.dlg_mail = "a@b";
        clock_.advance(1);
        EXPECT_EQ(answer(u, "/nome bia"), "*.Cancelado\r\n") << step;
        EXPECT_EQ(u.dlg_step, 0) << step;
        EXPECT_EQ(u.dlg_nick + u.dlg_pass + u.dlg_mail, "") << step;
        EXPECT_EQ(u.reg_cmd_at, srv().now()) << step;
        EXPECT_EQ(u.regmaint_at, srv().now()) << step;
        EXPECT_EQ(u.debloq_at, srv().now()) << step;
    }
    EXPECT_EQ(file(), "*maxusr 20\n");
}

TEST_F(DialogueTest, MenuChoosesAdditionOnlyForOne) {
    // Anything but "1", valid or not, leads to the password change at step 5.
    for (const char* choice : {"2", "9", "abc"}) {
        User& op = operator_at_menu();
        EXPECT_EQ(answer(op, choice), "*.Digite o apelido a alterar a senha ou / para desistir\r\n") << choice;
        EXPECT_EQ(op.dlg_step, 5) << choice;
    }
}

// A digest record accepts the typed text either as typed or folded. A lower-case, accent-free
// digest therefore matches any case or accent, while the digest of "Segredo123" needs its exact
// case. A plain record needs an exact match.
TEST(PasswordMatches, FoldedFormsAgainstEachKindOfRecord) {
    // Word 3 as written by the own registration (digest of the folded
    // password), by the operators' menu (digest as typed) and by hand (plain).
    struct Case {
        const char* stored;
        bool digest;
        const char* typed;
        bool accepted;
    } cases[] = {
        {"segredo123", true, "Segredo123", true},  {"segredo123", true, "segredo123", true},
        {"segredo123", true, "SEGREDO123", true},  {"segredo123", true, "Segredo124", false},
        {"segredo123", true, "segredo12", false},  {"segredo123", true, "", false},
        {"otimo12", true, "ÓTIMO12", true},        {"otimo12", true, "ótimo12", true},
        {"Segredo123", true, "Segredo123", true},  {"Segredo123", true, "segredo123", false},
        {"Segredo123", false, "Segredo123", true}, {"Segredo123", false, "segredo123", false},
        {"segredo123", false, "segredo123", true}, {"segredo123", false, "Segredo123", false},
    };
    for (const Case& c : cases) {
        RegistrationRecord rec;
        rec.password = c.digest ? password_digest(c.stored) : c.stored;
        EXPECT_EQ(password_matches(rec, c.typed), c.accepted) << c.stored << " " << c.digest << " " << c.typed;
    }
}

// An empty stored password matches nothing, not even empty text, and empty typed text never
// matches a plain record.
TEST(PasswordMatches, PlainDigestAndMissingPassword) {
    RegistrationRecord rec;
    rec.password = "segredo1";
    EXPECT_TRUE(password_matches(rec, "segredo1"));
    EXPECT_FALSE(password_matches(rec, ""));
    rec.password = password_digest("segredo1");
    EXPECT_TRUE(password_matches(rec, "segredo1"));
    EXPECT_FALSE(password_matches(rec, "segredo2"));
    rec.password.clear();
    EXPECT_FALSE(password_matches(rec, ""));
    EXPECT_FALSE(password_matches(rec, "x"));
}

}  // namespace
}  // namespace tarvo
