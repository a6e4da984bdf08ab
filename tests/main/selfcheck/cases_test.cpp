// The whole run in-process, each time from a fresh, signed-out state: a server or a setting that
// breaks one promise stops the run at the check that proves it, with exactly its lines; a sound
// one passes every check and leaves the user's settings as they were.

#include "main/selfcheck/cases.h"

#include <gtest/gtest.h>

#include "tests/main/selfcheck/check_fixture.h"

namespace {

using namespace checktest;

struct Row {
    const char* name;
    std::function<void(CheckTest&)> setUp;
    std::vector<std::string> last;  // the lines the run ends with
};

// Rows print as their names in the test's output.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class CasesRun : public CheckTest, public ::testing::WithParamInterface<Row> {
public:
    // The fixture's helpers, for the rows' set-ups.
    using CheckTest::addFault;
    using CheckTest::email;
    using CheckTest::filesSwitch;
    using CheckTest::server;
};

const Row rows[] = {
    {"AnyPassword",
     [](CheckTest& t) {
         auto& row = static_cast<CasesRun&>(t);
         std::lock_guard lock(row.server->mutex());
         row.server->findAccount(row.email)->extra["anyPassword"] = true;
     },
     {"\u2717 senha errada", "   situação: sem erro"}},
    {"AlreadySignedIn",
     [](CheckTest& t) {
         auto& row = static_cast<CasesRun&>(t);
         Account::shared().login(row.email, password, "");
     },
     {"\u2717 senha errada recusada: E-mail ou senha incorretos.", "   situação: sem erro"}},
    {"NoRoom",
     [](CheckTest& t) {
         auto& row = static_cast<CasesRun&>(t);
         std::lock_guard lock(row.server->mutex());
         row.server->findAccount(row.email)->extra["quota"] = 0;
     },
     {"\u2717 entra na conta", "   situação: sem erro"}},
    {"FirstUploadRefused",
     [](CheckTest&) {
         CasesRun::addFault("POST", "/api/files", 0, 403, json{{"message", "Sem permissão."}});
     },
     {"\u2717 envia arquivos novos", "   situação: Sem permissão."}},
    {"DeleteKeepsTheFolder",
     [](CheckTest& t) { static_cast<CasesRun&>(t).filesSwitch("keepDeleted"); },
     {"\u2717 apagado no site sai do Mac (vai para o Lixo)", "   situação: sem erro"}},
    {"MoveKeepsTheOldPath",
     [](CheckTest& t) { static_cast<CasesRun&>(t).filesSwitch("keepMoved"); },
     {"\u2717 renomeado no site muda de nome no Mac", "   situação: sem erro"}},
    // A fatal step: its error's message and no situation line.
    {"PurgeRefused",
     [](CheckTest&) {
         devserver::Fault fault;
         fault.method = "POST";
         fault.action = "purge";
         fault.status = 500;
         fault.body = json{{"message", "Lixeira indisponível."}}.dump();
         CasesRun::server->addFault(fault);
     },
     {"\u2713 o que foi apagado não sobe de novo", "\u2717 Lixeira indisponível."}},
};

TEST_P(CasesRun, StopsAtTheCheckThatProvesTheFault) {
    GetParam().setUp(*this);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(runAll(), 1);
    auto printed = lines();
    ASSERT_GE(printed.size(), GetParam().last.size()) << output.text();
    std::vector<std::string> last(printed.end() - static_cast<long>(GetParam().last.size()), printed.end());
    EXPECT_EQ(last, GetParam().last) << output.text();
}

INSTANTIATE_TEST_SUITE_P(Faults, CasesRun, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(CheckTest, ASoundServerPassesEveryCheckAndTheExcludedListComesBack) {
    Prefs::d().set("excluded", platform::StringList{"Fotos"});
    EXPECT_EQ(runAll(), 2);
    EXPECT_EQ(lines(), cleanRun());
    EXPECT_EQ(Prefs::d().listFor("excluded"), platform::StringList{"Fotos"});
    // What the run leaves: the cloud folder in use, and on the server only what should stay.
    EXPECT_EQ(cloudRoots()[email], values.cloudRoot);
    EXPECT_EQ(held("nomes/novo.txt"), "conteudo unico do velho");
    for (const char* gone : {"velho.txt", "purga.txt", "apagar/a.txt"}) EXPECT_EQ(held(gone), std::nullopt) << gone;
}

}  // namespace
