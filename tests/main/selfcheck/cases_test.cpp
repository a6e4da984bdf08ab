// The whole run in-process, each time from a fresh, signed-out state: a server or a setting that
// breaks one promise stops the run at the check that proves it, with exactly its lines; a sound
// one passes every check and leaves the user's settings as they were.

#include "main/selfcheck/cases.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/main/selfcheck/check_fixture.h"

namespace {

using namespace checktest;

// Runs the self-check in-process against the fixture's server, from tables in which a row plants a
// fault or a setting and names the lines the run must end with. Row covers whole runs that stop
// with status 1, while StretchRow starts at a given stretch and adds an expected status and a look
// at what is left behind. One plain test covers the run with no fault. Code that reaches into the
// server's accounts or group state holds its mutex, and lets go before the run starts.
struct Row {
    const char* name;
    // The parameter is the base fixture because CasesRun, which takes Row as its parameter, is
    // declared only later. The rows cast it down, which is valid because the only caller is a
    // CasesRun test passing itself.
    std::function<void(CheckTest&)> setUp;
    std::vector<std::string> last;  // the lines the run ends with
};

// Rows print as their names in the test's output.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in the test base class a
// second time, as CheckTest already has it.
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
         // The session opened here outlives the refusal. The printed line carries the server's
         // message, yet the check fails, so a refused password is not enough while an account is
         // signed in.
         Account::shared().login(row.email, password, "");
     },
     {"\u2717 senha errada recusada: E-mail ou senha incorretos.", "   situação: sem erro"}},
    {"NoRoom",
     [](CheckTest& t) {
         auto& row = static_cast<CasesRun&>(t);
         std::lock_guard lock(row.server->mutex());
         // An account without room already fails at the sign-in check, before the run tries to
         // upload anything.
         row.server->findAccount(row.email)->extra["quota"] = 0;
     },
     {"\u2717 entra na conta", "   situação: sem erro"}},
    {"FirstUploadRefused",
     [](CheckTest&) {
         // The server's message comes back as the situation line, where the rows without an error
         // show "sem erro".
         CasesRun::addFault("POST", "/api/files", 0, 403, json{{"message", "Sem permissão."}});
     },
     {"\u2717 envia arquivos novos", "   situação: Sem permissão."}},
    {"DeleteKeepsTheFolder",
     [](CheckTest& t) { static_cast<CasesRun&>(t).filesSwitch("keepDeleted"); },
     {"\u2717 apagado no site sai do computador (vai para o Lixo)", "   situação: sem erro"}},
    {"MoveKeepsTheOldPath",
     [](CheckTest& t) { static_cast<CasesRun&>(t).filesSwitch("keepMoved"); },
     {"\u2717 renomeado no site muda de nome no computador", "   situação: sem erro"}},
    // A fatal step: its error's message and no situation line.
    {"PurgeRefused",
     [](CheckTest&) {
         devserver::Fault fault;
         fault.method = "POST";
         // The fault is picked by the request's action and names no path, so other POST requests
         // go through and the run gets as far as the purge.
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
    // Fewer lines than expected would put the start of the range below before the beginning of the
    // list. The assertion stops the test first and shows the whole output.
    ASSERT_GE(printed.size(), GetParam().last.size()) << output.text();
    // Only the end is compared, as the number of checks passed before it differs from row to row.
    // Since these are the final lines, it also shows that nothing ran after the failure.
    std::vector<std::string> last(printed.end() - static_cast<long>(GetParam().last.size()), printed.end());
    EXPECT_EQ(last, GetParam().last) << output.text();
}

// GoogleTest builds the test names from these strings, so a row's name must be unique in its table
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, CasesRun, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST_F(CheckTest, ASoundServerPassesEveryCheckAndTheExcludedListComesBack) {
    // A value is planted before the run so that the comparison further down can tell a restored
    // list from an emptied one.
    Prefs::d().set("excluded", platform::StringList{"Fotos"});
    EXPECT_EQ(runAll(), 0);
    EXPECT_EQ(lines(), cleanRun());
    // The version is read from the bundle on disk, so this checks what the run left there and not
    // what it printed.
    auto info = platform::readPropertyList(folder / "app" / "Contents" / "Info.plist");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["CFBundleShortVersionString"], "1.1");
    EXPECT_FALSE(Account::shared().signedIn());
    // The drive checks' files, and the copy the website stored beside the first.
    EXPECT_EQ(Harness::read(values.shareRoot + "/Filmes/corte 2.mov"), "chegou");
    EXPECT_EQ(fs::file_size(values.shareRoot + "/grande.mov"), blockSize);
    EXPECT_FALSE(fs::exists(values.shareRoot + "-fora"));
    EXPECT_EQ(held("bloco.bin"), std::nullopt) << "the transfer checks leave nothing on the server";
    EXPECT_EQ(Prefs::d().listFor("excluded"), platform::StringList{"Fotos"});
    // What the run leaves: the cloud folder in use, and on the server only what should stay.
    EXPECT_EQ(cloudRoots()[email], values.cloudRoot);
    // The new name must hold the old file's content, and velho.txt must be gone: a rename that
    // lost the data or left a copy fails one of the two.
    EXPECT_EQ(held("nomes/novo.txt"), "conteudo unico do velho");
    for (const char* gone : {"velho.txt", "purga.txt", "apagar/a.txt"}) EXPECT_EQ(held(gone), std::nullopt) << gone;
}

// ---- Stretches run from the state their predecessors leave (signed in; the block built by the
// run itself), each with one fault of the server or the environment.

class StretchRun;

// The functions take StretchRun by reference, so its forward declaration is enough here. A row may
// leave last and after null, but setUp is called without a check and must be given.
struct StretchRow {
    const char* name;
    Stretch from;
    std::function<void(StretchRun&)> setUp;
    int status;
    // The lines the run ends with; a whole clean run from `from` when empty.
    std::function<std::vector<std::string>(StretchRun&)> last;
    std::function<void(StretchRun&)> after;  // what must hold afterwards
};

void PrintTo(const StretchRow& row, std::ostream* os) {
    *os << row.name;
}

class StretchRun : public CheckTest, public ::testing::WithParamInterface<StretchRow> {
public:
    using CheckTest::addFault;
    using CheckTest::deviceSwitch;
    using CheckTest::email;
    using CheckTest::filesSwitch;
    using CheckTest::folder;
    using CheckTest::output;
    using CheckTest::publish;
    using CheckTest::published;
    using CheckTest::server;
    using CheckTest::values;
    std::map<std::string, std::string> before;  // a folder's print, for rows that must leave it alone
    std::string otherDevice;

    // The sizes of "bloco.bin" that the batch calls asked for, in order.
    std::vector<int64_t> batchSizes() {
        // Reads the server's request log after the run. A plan asked for again at another size
        // adds another entry, so the result shows how the block grew.
        std::vector<int64_t> sizes;
        for (const auto& request : server->requests()) {
            if (request.path != "/api/files") continue;
            // With exceptions turned off, a body that is not JSON gives a discarded value. That is
            // not an object, and the next line skips it.
            json body = json::parse(request.body, nullptr, false);
            // The object test has to come first because value() throws on anything else. If
            // "files" is missing, the lookup adds a null, which is no array, and the request is
            // skipped.
            if (!body.is_object() || body.value("action", "") != "batch" || !body["files"].is_array()) continue;
            for (const auto& file : body["files"])
                if (file.value("path", "") == "bloco.bin") sizes.push_back(file.value("size", int64_t{0}));
        }
        return sizes;
    }
};

// The two closing lines of a check that fails while no error is recorded.
std::vector<std::string> failed(const std::string& label) {
    return {"\u2717 " + label, "   situação: sem erro"};
}

// A status of 0 with a null last asks for a complete clean run from that stretch. With parts of 40
// MiB, 41943040 bytes, the block of 200 MiB is cut into five.
const StretchRow stretchRows[] = {
    // The part size is the server's: the block's parts are what its plan says, at the stand-in's
    // own size (the whole runs above) as at any other.
    {"FiveParts", Stretch::transfer, [](StretchRun& t) { t.filesSwitch("part", 41943040); }, 0, nullptr, nullptr},
    // Two parts of 150 MiB would leave nothing to resume: the block doubles to three.
    {"TwoPartsGrowTheBlock", Stretch::transfer, [](StretchRun& t) { t.filesSwitch("part", 157286400); }, 0, nullptr,
     [](StretchRun& t) {
         auto batches = t.batchSizes();
         // 200 MiB makes two parts of 150 MiB at most, while 400 MiB makes three: 150, 150 and
         // 100.
         EXPECT_EQ(batches, (std::vector<int64_t>{209715200, 419430400}))
             << "the first plan let go, then one of 400 MiB";
     }},
    // 600 MiB parts: one PUT for 200 and 400 MiB, two parts for 800 MiB and for 1 GiB.
    {"PartTooLargeToTest", Stretch::transfer, [](StretchRun& t) { t.filesSwitch("part", 629145600); }, 1,
     [](StretchRun&) {
         return std::vector<std::string>{
             "\u2717 envio: depois da queda só faltam as partes que não foram: a parte do servidor é grande demais "
             "para testar (3 partes passam de 1 GiB)"};
     },
     [](StretchRun& t) {
         // The size doubles from 200 to 400 and 800 MiB, and the last step is held at 1 GiB
         // instead of 1600 MiB. At 600 MiB a part, three parts need more than 1200 MiB, so the
         // limit is reached with only two.
         EXPECT_EQ(t.batchSizes(), (std::vector<int64_t>{209715200, 419430400, 838860800, 1073741824}));
         std::lock_guard lock(t.server->mutex());
         EXPECT_TRUE(t.server->groupState("files")[t.email]["uploads"].empty()) << "every plan let go";
     }},
    {"SentPartsForgotten", Stretch::transfer, [](StretchRun& t) { t.filesSwitch("forgetParts"); }, 1,
     [](StretchRun&) { return failed("envio: depois da queda só faltam as partes que não foram"); }, nullptr},
    {"RangeIgnored", Stretch::transfer,
     [](StretchRun& t) {
         devserver::Fault fault;
         fault.method = "GET";
         fault.path = "/storage/";
         fault.times = 0;
         // The server answers a request for the rest of a file as if no range had been asked for,
         // so a download that stopped halfway cannot simply be continued.
         fault.ignoreRange = true;
         t.server->addFault(fault);
     },
     1, [](StretchRun&) { return failed("download: continua de onde parou e chega inteiro"); }, nullptr},
    {"BatchWithoutUpload", Stretch::transfer,
     [](StretchRun& t) {
         devserver::Fault fault;
         fault.method = "POST";
         fault.path = "/api/files";
         fault.action = "batch";
         fault.status = 200;
         // The reply has status 200 and is valid JSON, but holds no upload to continue with. The
         // failure therefore comes from reading the answer, and the run ends with the error's
         // message and no situation line.
         fault.body = R"({"files": [{"urls": []}]})";
         t.server->addFault(fault);
     },
     1, [](StretchRun&) { return std::vector<std::string>{"\u2717 Resposta inesperada do servidor."}; }, nullptr},
    {"OnlineAsText", Stretch::drive, [](StretchRun&) { StretchRun::deviceSwitch("onlineAsText"); }, 1,
     [](StretchRun&) { return failed("HD aparece no site"); }, nullptr},
    {"NoHold", Stretch::drive, [](StretchRun&) { StretchRun::deviceSwitch("noHold"); }, 1,
     [](StretchRun&) { return failed("HD desconectado: o site avisa e guarda o pedido"); },
     [](StretchRun& t) { EXPECT_TRUE(fs::exists(t.values.shareRoot + "/grande.mov")) << "the folder is back"; }},
    {"CopyLeftOver", Stretch::drive,
     [](StretchRun& t) { Harness::write(t.values.shareRoot + "/Filmes/corte 2.mov", "chegou", 60); }, 1,
     [](StretchRun&) { return failed("HD: guarda sem sobrescrever"); }, nullptr},
    {"AnotherComputerListedFirst", Stretch::drive,
     [](StretchRun& t) {
         std::string token;
         {
             // The inner block frees the mutex before the request below is sent, because the same
             // server has to answer it.
             std::lock_guard lock(t.server->mutex());
             token = t.server->issueToken(*t.server->findAccount(t.email));
         }
         platform::HTTPRequest request;
         request.url = t.server->base() + "/api/device";
         request.method = "POST";
         request.headers = {{"Authorization", "Bearer " + token}};
         json share = {
             {"id", "pasta-do-outro"}, {"name", "Outro"}, {"kind", "folder"}, {"free", 1}, {"total", 2}, {"on", true}};
         // The poll carries a token of the same account, so this folder joins the account's
         // devices before the run's own does. The run must still send its jobs to its own folder.
         request.body =
             json{{"action", "poll"}, {"shares", json::array({share})}, {"active", json::array()}, {"wait", 0}}.dump();
         ASSERT_EQ(platform::Session{}.send(request).status, 200);
     },
     0, nullptr,
     [](StretchRun& t) {
         std::lock_guard lock(t.server->mutex());
         const json& jobs = t.server->groupState("device")["jobs"];
         // An empty job list would let the loop below pass without looking at anything.
         ASSERT_FALSE(jobs.empty());
         for (const auto& [id, job] : jobs.items())
             EXPECT_NE(job["job"].value("root", json()), "pasta-do-outro") << "sent to the other computer: " << id;
     }},
    {"ManifestSignedByAnotherKey", Stretch::last,
     [](StretchRun& t) {
         Updater::Release forged = t.published->release;
         // The message is signed correctly, but with a key made on the spot. Everything except the
         // signer matches the real release, so only the signature check can stop it.
         forged.sig = testsupport::SigningKey().sign(forged.signedMessage());
         StretchRun::publish(forged);
         // The print is taken before the run and compared after it: a refused update must leave
         // the app's folder exactly as it was.
         t.before = testsupport::folderPrint(t.values.appBundle);
     },
     1, [](StretchRun&) { return failed("atualização: assinatura confere"); },
     [](StretchRun& t) { EXPECT_EQ(testsupport::folderPrint(t.values.appBundle), t.before); }},
    {"AppFolderNotOurs", Stretch::last,
     [](StretchRun& t) {
         t.values.appBundle = (t.folder / "pasta").string();
         // The folder holds nothing but a note, so it is no app bundle. The run has to refuse it
         // by its path and leave the note alone.
         Harness::write(t.values.appBundle + "/nota.txt", "minha", 60);
         t.before = testsupport::folderPrint(t.values.appBundle);
     },
     1,
     [](StretchRun& t) {
         return std::vector<std::string>{"\u2717 HLV_APP não é um app do HALVORA: " + t.values.appBundle};
     },
     [](StretchRun& t) { EXPECT_EQ(testsupport::folderPrint(t.values.appBundle), t.before); }},
    {"TokenKeptAfterSignOut", Stretch::last,
     [](StretchRun& t) {
         std::lock_guard lock(t.server->mutex());
         // The server goes on accepting the token after the sign-out, and the check fails on that.
         t.server->findAccount(t.email)->extra["keepTokens"] = true;
     },
     1, [](StretchRun&) { return failed("sai da conta"); }, nullptr},
    {"NoAssistantAsked", Stretch::last, [](StretchRun& t) { t.values.assistant = false; }, 0,
     [](StretchRun&) { return std::vector<std::string>(lastLines.begin() + 2, lastLines.end()); },
     [](StretchRun& t) { EXPECT_EQ(linesOf(t.output.text()).front(), "\u2713 atualização: assinatura confere"); }},
};

// An answer without the word keeps the wait going for its whole minute.
const StretchRow slowRows[] = {
    {"AnotherAnswer", Stretch::last,
     [](StretchRun& t) {
         std::lock_guard lock(t.server->mutex());
         t.server->findAccount(t.email)->extra["assistant"] = json{{"answer", "talvez"}};
     },
     1,
     [](StretchRun&) {
         return std::vector<std::string>{"   resposta: talvez", "\u2717 assistente responde pelo servidor",
                                         "   situação: sem erro"};
     },
     nullptr},
};

TEST_P(StretchRun, EndsWithTheLinesItsFaultCalls) {
    const StretchRow& row = GetParam();
    row.setUp(*this);
    // An ASSERT inside a set-up only leaves that function, as with the poll in
    // AnotherComputerListedFirst. Without this line the run would start from a half-made state.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(runAll(row.from), row.status) << output.text();
    auto printed = lines();
    // last is called after the run and not stored as a list, because some lines depend on the
    // set-up, such as the folder's path in AppFolderNotOurs.
    auto last = row.last ? row.last(*this) : cleanRun(row.from);
    ASSERT_GE(printed.size(), last.size()) << output.text();
    // Lines printed before the expected ones go unseen here, which is why NoAssistantAsked also
    // checks the first line in its after step.
    EXPECT_EQ(std::vector<std::string>(printed.end() - static_cast<long>(last.size()), printed.end()), last)
        << output.text();
    if (row.after) row.after(*this);
}

INSTANTIATE_TEST_SUITE_P(Faults, StretchRun, ::testing::ValuesIn(stretchRows),
                         [](const ::testing::TestParamInfo<StretchRow>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Slow, StretchRun, ::testing::ValuesIn(slowRows),
                         [](const ::testing::TestParamInfo<StretchRow>& info) { return std::string(info.param.name); });

}  // namespace
