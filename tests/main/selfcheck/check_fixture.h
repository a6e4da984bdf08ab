#pragma once
// The self-check as its tests run it: an account of its own on the stand-in server (signed out
// here, its profile with room and the assistant), the settings pointing at that server, a home,
// data folder and Trash of the test's own on one file system, and the application built the way
// the mode builds it. The checks write into a memory buffer and run in a task while the test
// turns the main loop, as the program does.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/app/updater.h"
#include "main/selfcheck/cases.h"
#include "main/selfcheck/harness.h"
#include "main/selfcheck/test_cloud.h"
#include "platform/bundle/bundle.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "platform/task/task.h"
#include "shared/session.h"
#include "tests/server/files.h"
#include "tests/server/fixture.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/main_loop.h"
#include "tests/support/release_kit.h"
#include "tests/support/temp_folder.h"

namespace checktest {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::waitUntil;

inline const char* const password = "senha1234";

// The labels of a whole run, in order, as the stand-in server answers them.
inline const std::vector<std::string> labels = {
    "senha errada recusada: E-mail ou senha incorretos.",
    "entra na conta",
    "conta guardada só para este usuário",
    "envia arquivos novos",
    "baixa o que chegou pela web",
    "envia o alterado",
    "atualiza o que mudou na nuvem",
    "mudou nos dois lados: ficam as duas versões",
    "apagar no computador não apaga na nuvem nem volta sozinho",
    "continua na nuvem",
    "pasta desmarcada não sincroniza",
    "arquivo grande em partes",
    "não reenvia o que já está igual",
    "pasta desaparecida: avisa e não recria",
    "chegou no computador",
    "apagado no site sai do computador (vai para o Lixo)",
    "renomeado no site muda de nome no computador",
    "o que foi apagado não sobe de novo",
    "lixeira esvaziada também vale",
};

// The lines after them: transfers, the drive node, the assistant (as the stand-in answers it),
// the updater and the sign-out.
inline const std::vector<std::string> transferLines = {
    "\u2713 envio: depois da queda só faltam as partes que não foram",
    "\u2713 download: continua de onde parou e chega inteiro",
};
inline const std::vector<std::string> driveLines = {
    "\u2713 HD: caminho não escapa da pasta",
    "\u2713 HD aparece no site",
    "\u2713 HD: lista pastas",
    "\u2713 HD: baixa arquivo",
    "\u2713 HD: guarda sem sobrescrever",
    "\u2713 HD: atalho para fora é recusado",
    "\u2713 HD desconectado: o site avisa e guarda o pedido",
    "\u2713 HD voltou: o pedido termina sozinho, inteiro",
};
inline const std::vector<std::string> lastLines = {
    "   resposta: Pronto.",
    "\u2713 assistente responde pelo servidor",
    "\u2713 atualização: assinatura confere",
    "\u2713 atualização adulterada é recusada",
    "\u2713 comparação de versões",
    "\u2713 troca o app no lugar",
    "\u2713 sai da conta",
    "Tudo certo no app.",
};

// What a whole run prints when every check passes, from `from` on.
inline std::vector<std::string> cleanRun(Stretch from = Stretch::account) {
    std::vector<std::string> lines;
    if (from <= Stretch::server)
        for (const auto& label : labels) lines.push_back("\u2713 " + label);
    if (from <= Stretch::transfer) lines.insert(lines.end(), transferLines.begin(), transferLines.end());
    if (from <= Stretch::drive) lines.insert(lines.end(), driveLines.begin(), driveLines.end());
    lines.insert(lines.end(), lastLines.begin(), lastLines.end());
    return lines;
}

// The release the stand-in publishes for every run: "1.1", signed by a key the process makes
// (it never leaves memory), its package a small bundle of that version.
struct PublishedRelease {
    explicit PublishedRelease(fs::path zip) : package(std::move(zip)) {
        testsupport::writeZip(package, testsupport::bundleEntries("HalvoraCloud.app", Updater::identifier, "1.1"));
        release = {"1.1", "/download/" + package.filename().string(),  platform::sha256File(package), "",
                   "",    static_cast<int64_t>(fs::file_size(package))};
        release.sig = key.sign(release.signedMessage());
    }
    testsupport::SigningKey key;
    fs::path package;
    Updater::Release release;
};

// A POST of `body` to a control address of the stand-in at `base`.
inline void control(const std::string& base, const std::string& path, const json& body) {
    platform::HTTPRequest request;
    request.url = base + path;
    request.method = "POST";
    request.body = body.dump();
    ASSERT_EQ(platform::Session{}.send(request).status, 200) << path;
}

// Publishes `release` as the manifest, with `package` served at its address.
inline void publish(const std::string& base, const Updater::Release& release, const fs::path& package) {
    json manifest = {{"version", release.version},
                     {"url", release.url},
                     {"sha256", release.sha256},
                     {"sig", release.sig},
                     {"size", release.size}};
    control(base, "/_ctl/release", json{{"manifest", manifest}, {"package", package.string()}, {"status", 200}});
}

// The account of a run: the assistant answering "Pronto.", parts of the stand-in's own size. The drive
// switches are the server's own, off unless a test turns them on; a node's poll is held a second
// at most, so that no poll outlives the test by long.
inline void prepareAccount(devserver::DevServer& server, const std::string& email) {
    {
        std::lock_guard lock(server.mutex());
        auto& account = server.addAccount(email, password, "Ana");
        account.extra["ai"] = true;
        account.extra["assistant"] = json{{"answer", "Pronto."}};
    }
    control(server.base(), "/_ctl/device", json{{"onlineAsText", false}, {"noHold", false}, {"maxWaitMs", 1000}});
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Lines written through a FILE*, kept in memory.
class Output {
public:
    Output() : file_(::open_memstream(&data_, &size_)) {}
    ~Output() {
        std::fclose(file_);
        std::free(data_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    std::FILE* file() { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};

class CheckTest : public devserver::ServerTest {
protected:
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        suite = new testsupport::TempFolder("hlv-check");
        // The one account service keeps its list in the suite's folder for the whole process.
        savedBase = baseDir;
        baseDir = (*suite / "data").string();
        fs::create_directories(baseDir);
        published = new PublishedRelease(*suite / "HalvoraCloud-1.1.zip");
    }
    static void TearDownTestSuite() {
        baseDir = savedBase;
        delete published;
        delete suite;
        ServerTest::TearDownTestSuite();
    }

    void SetUp() override {
        ServerTest::SetUp();
        if (auto why = testsupport::noSessionBus()) GTEST_SKIP() << *why;
        email = "conferir." + platform::uuidText().substr(0, 8) + "@exemplo.com";
        prepareAccount(*server, email);
        publish(published->release);
        Updater::publicKey = published->key.publicBase64();
        savedHome = home;
        home = (folder / "home").string();
        fs::create_directories(home);
        ::setenv("XDG_DATA_HOME", (folder / "share").c_str(), 1);
        Prefs::registerDefaults();
        for (const char* key : {"pauseUntil", "excluded", "backup", "online", "hdShares"}) Prefs::d().remove(key);
        Prefs::d().set("server", server->base());
        signOutAll();
        app = checkedApp();
        values = CheckValues{email,
                             password,
                             (folder / "data" / "nuvem").string(),
                             (folder / "data" / "hd").string(),
                             (folder / "app").string(),
                             true};
        // An install of this build's version for the updater to replace.
        fs::create_directories(folder / "app" / "Contents");
        platform::atomicWrite(folder / "app" / "Contents" / "Info.plist",
                              platform::propertyListText({{"CFBundleIdentifier", Updater::identifier},
                                                          {"CFBundleShortVersionString", appVersion()}}));
        check = std::make_unique<Harness>(Account::shared(), app->cloudSync(), output.file());
    }

    void TearDown() override {
        if (app) waitUntil([&] { return !app->cloudSync().running; });
        platform::setClock(nullptr);
        check.reset();
        app.reset();
        if (!email.empty()) {
            signOutAll();
            platform::deleteAccountTokens(email);
        }
        Updater::publicKey.clear();
        for (const char* key : {"excluded", "server", "hdShares"}) Prefs::d().remove(key);
        ::unsetenv("XDG_DATA_HOME");
        if (!savedHome.empty()) home = savedHome;
    }

    static void signOutAll() {
        for (const auto& saved : Account::shared().saved()) Account::shared().logout(saved.email);
    }

    // Runs `body` in a task of its own while the main loop turns, as the program runs its cases;
    // its result, or -1 when it did not end in time.
    int inTask(std::function<int()> body, int milliseconds = 280000) {
        auto result = std::make_shared<std::atomic<int>>(-1);
        platform::detach([result, body = std::move(body)] { result->store(body()); });
        EXPECT_TRUE(waitUntil([&] { return result->load() >= 0; }, milliseconds)) << "the task did not end";
        return result->load();
    }
    // The harness's wait for a pass, run as the cases run it.
    void syncInTask() {
        EXPECT_EQ(inTask([this] {
                      check->sync();
                      return 0;
                  }),
                  0);
    }
    // A fault of the stand-in for `method` requests to `path`: a delay, or a status with a message.
    static void addFault(const std::string& method, const std::string& path, int delayMs, int status = 0,
                         const std::optional<json>& body = std::nullopt) {
        devserver::Fault fault;
        fault.method = method;
        fault.path = path;
        fault.delayMs = delayMs;
        fault.status = status;
        if (body) fault.body = body->dump();
        server->addFault(fault);
    }
    // The whole run in-process, or from a later stretch on (signed in first): its exit status.
    int runAll(Stretch from = Stretch::account) {
        if (from > Stretch::server) Account::shared().login(email, password, "");
        return inTask([this, from] { return runCases(*check, values, *app, from); }, 600000);
    }
    std::vector<std::string> lines() { return linesOf(output.text()); }

    // A switch of the stand-in's files routes, over HTTP as another process would set it.
    void filesSwitch(const std::string& name, const json& value = true) {
        control(server->base(), "/_ctl/files", json{{"email", email}, {name, value}});
    }
    // A switch of the drive routes.
    static void deviceSwitch(const std::string& name, const json& value = true) {
        control(server->base(), "/_ctl/device", json{{name, value}});
    }
    // Publishes `release` with the package of the suite's release.
    static void publish(const Updater::Release& release) {
        checktest::publish(server->base(), release, published->package);
    }
    // A file the server holds for the account, as if uploaded earlier.
    void seed(const std::string& path, const std::string& content) {
        fs::path source = folder / ("seed-" + platform::uuidText());
        platform::atomicWrite(source, content);
        std::lock_guard lock(server->mutex());
        devserver::files::seed(*server, email, path, source);
    }
    // The content the server holds at `path`; none when it holds no such file.
    std::optional<std::string> held(const std::string& path) {
        std::lock_guard lock(server->mutex());
        auto file = devserver::files::held(*server, email, path);
        if (!file) return std::nullopt;
        return platform::readFile(file->content);
    }

    testsupport::TempFolder folder{"hlv-check-test"};
    std::string email;
    std::shared_ptr<App> app;
    CheckValues values;
    Output output;
    std::unique_ptr<Harness> check;

    static inline testsupport::TempFolder* suite = nullptr;
    static inline PublishedRelease* published = nullptr;
    static inline std::string savedBase;
    std::string savedHome;
};

}  // namespace checktest
