// The engine's server calls against the stand-in server: listings, and the upload of one file
// with its resumption.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <filesystem>
#include <fstream>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "main/sync/cloud_sync.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "platform/task/task.h"
#include "tests/server/files.h"
#include "tests/server/fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Signed in on the stand-in server as a fresh account of each test, through the one account
// service of the process, which the engine uses.
class CloudFiles : public devserver::ServerTest {
protected:
    // The suite shares one temporary folder, and its uuid keeps two runs of this program at the
    // same time out of each other's files. Each test then gets its own folder inside it, so
    // removing this one at the end clears them all.
    static void SetUpTestSuite() {
        ServerTest::SetUpTestSuite();
        suiteFolder = fs::temp_directory_path() / ("hlv-cloud-files-" + platform::uuidText());
        fs::create_directories(suiteFolder);
    }
    static void TearDownTestSuite() {
        fs::remove_all(suiteFolder);
        ServerTest::TearDownTestSuite();
    }
    void SetUp() override {
        ServerTest::SetUp();
        // A skip here leaves `email` empty. googletest still calls TearDown after a skipped SetUp,
        // which is why TearDown tests `email` before signing out.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run inside scripts/test";
        savedBase = baseDir;
        baseDir = suiteFolder.string();
        folder = suiteFolder / platform::uuidText();
        fs::create_directories(folder);
        Prefs::d().set("server", server->base());
        email = "sync." + platform::uuidText().substr(0, 8) + "@exemplo.com";
        {
            // In this fixture, calls to `addAccount` and to devserver::files hold the server's
            // mutex, while `addFault`, `clearFaults`, `requests` and `clearRequests` are called
            // without it. The inner scope releases the lock before the login sends its request.
            std::lock_guard lock(server->mutex());
            server->addAccount(email, "senha", "Ana");
        }
        // `login` gives back something that tests false when it succeeds. The fatal assertion
        // matters: after it fails googletest skips the test body, which would otherwise use an
        // `engine` that is still null.
        ASSERT_FALSE(Account::shared().login(email, "senha", ""));
        engine = std::make_shared<CloudSync>();
        engine->openManifest(server->base(), email);
        platform::setClock(&clock);
    }
    void TearDown() override {
        // The clock is a member of the fixture, so the process must let go of the pointer before
        // the fixture is destroyed, or later code would read a dead object.
        platform::setClock(nullptr);
        if (!email.empty()) {
            Account::shared().logout(email);
            platform::deleteAccountTokens(email);
        }
        Prefs::d().remove("server");
        baseDir = savedBase;
    }

    // Byte i is `fill` + i % 23, so 'a' gives a to w over and over. As 65536 % 23 is 9, the second
    // part of a large file starts with 'j' and not 'a': parts joined in the wrong order would show
    // in `sameContent`. An existing file of the same name is overwritten, and the temporary stream
    // is closed before the return, so `item` reads the full size.
    fs::path make(const std::string& name, size_t size, char fill = 'a') {
        auto path = folder / name;
        std::string content(size, fill);
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(fill + i % 23);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
        return path;
    }
    // The size is read from disk at the call, but the modification time is the argument and not
    // the file's own. Two items of an unchanged file are therefore equal, and a test can change
    // the time alone.
    CloudSync::Item item(const fs::path& path, int64_t mtime = 1700000000) {
        return CloudSync::Item{path.string(), static_cast<int64_t>(fs::file_size(path)), mtime};
    }
    // The batch answer for one new file, as the pass would ask for it.
    json batch(const std::string& key, int64_t size) {
        // No "etag" is sent, which declares the file as new to the server. One file is asked for,
        // so its answer is the first.
        auto reply = Account::shared().call(
            "files", json{{"action", "batch"}, {"files", json::array({json{{"path", key}, {"size", size}}})}});
        return reply["files"][0];
    }
    void setSwitches(const devserver::files::Switches& switches) {
        std::lock_guard lock(server->mutex());
        devserver::files::setSwitches(*server, email, switches);
    }
    std::optional<devserver::files::Held> held(const std::string& key) {
        std::lock_guard lock(server->mutex());
        return devserver::files::held(*server, email, key);
    }
    size_t openUploads() {
        std::lock_guard lock(server->mutex());
        return devserver::files::openUploads(*server, email);
    }
    // Part numbers PUT to `upload` since the requests were last cleared.
    std::vector<int> partsSentTo(const std::string& upload) {
        std::vector<int> parts;
        for (const auto& request : server->requests()) {
            // The closing slash keeps an upload whose id merely begins with this one from
            // matching, and leaves just the number: "/storage/ID/3" gives 3. A part sent twice is
            // listed twice, so the comparisons with {1, 2, 3, 4, 5} also catch repeats.
            std::string prefix = "/storage/" + upload + "/";
            if (request.method == "PUT" && request.path.rfind(prefix, 0) == 0) {
                parts.push_back(std::stoi(request.path.substr(prefix.size())));
            }
        }
        std::sort(parts.begin(), parts.end());
        return parts;
    }
    // Actions posted to "files" since the requests were last cleared, as "action upload".
    std::vector<std::string> actions() {
        std::lock_guard lock(server->mutex());
        return devserver::files::actions(*server, email);
    }
    void clearRequests() {
        server->clearRequests();
        std::lock_guard lock(server->mutex());
        devserver::files::clearActions(*server, email);
    }
    // A key the server does not hold gives false instead of reading through an empty optional.
    bool sameContent(const fs::path& local, const std::string& key) {
        auto file = held(key);
        return file && platform::readFile(file->content) == platform::readFile(local);
    }
    // Every part PUT from the third on is refused: two parts arrive, then the upload gives up.
    void refuseFromThirdPart() {
        devserver::Fault fault;
        fault.method = "PUT";
        fault.path = "/storage/";
        fault.nth = 3;
        // Zero sets no limit on how often the fault fires: it stands until `clearFaults`. It
        // counts PUTs as they arrive, whatever their part number.
        fault.times = 0;
        fault.status = 500;
        server->addFault(fault);
    }
    // A multipart upload of `key` broken after its first two parts.
    std::string breakAfterTwoParts(const std::string& key, const fs::path& path) {
        refuseFromThirdPart();
        auto plan = batch(key, static_cast<int64_t>(fs::file_size(path)));
        std::string upload = plan["upload"];
        EXPECT_THROW(engine->send(key, item(path), plan), APIError);
        server->clearFaults();
        // `send` has thrown, yet the record of the upload must remain in `flying`, since the next
        // `send` resumes from it. Clearing the logs afterwards lets the caller's checks see the
        // resumption alone. The id returned is that of the broken upload.
        EXPECT_EQ(engine->flying[key].at("upload"), upload);
        clearRequests();
        return upload;
    }

    static inline fs::path suiteFolder;
    fs::path folder;
    std::string savedBase, email;
    std::shared_ptr<CloudSync> engine;
    platform::FakeClock clock;
};

// Sizes in the tests are built on this: kPart * 4 + 100 is 262244 bytes, four full parts and one
// of 100 bytes, and kPart * 2 + 1 makes three parts, the last of a single byte.
constexpr uint64_t kPart = 65536;

TEST_F(CloudFiles, SyncNowReadsTheActiveAccountAndItsCloudFolder) {
    auto cloud = folder / "Nuvem";
    setCloudRoot(email, cloud.string());
    // "Pictures" becomes a one-way root under "Imagens/", while "Nada" yields no root, hence two
    // roots in all. The preference is removed as soon as the roots are read, so the passes below
    // cover the cloud folder alone.
    Prefs::d().set("backup", platform::StringList{"Pictures", "Nada"});
    auto roots = engine->roots();
    Prefs::d().remove("backup");
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0], (CloudSync::Root{cloud.string(), "", true}));
    EXPECT_EQ(roots[1].prefix, CloudSync::backupBase() + "Imagens/");
    EXPECT_FALSE(roots[1].twoWay);

    // A cloud folder that is absent stops the pass with an error. It is neither created nor taken
    // for an empty folder.
    engine->syncNow();
    EXPECT_FALSE(engine->running);
    EXPECT_EQ(engine->lastError, "A pasta da nuvem não foi encontrada");
    EXPECT_FALSE(fs::exists(cloud));

    fs::create_directories(cloud);
    // The folder exists by now, so the block on the account is what keeps the pass from starting.
    // The account service is shared by the whole process, so the block has to be lifted again.
    Account::shared().blocked = "Conta bloqueada.";
    engine->syncNow();
    EXPECT_FALSE(engine->running);
    Account::shared().blocked.reset();

    // Emptied so that the check on `owner` below can pass only if `syncNow` itself sets it again.
    engine->owner.clear();
    engine->syncNow();
    EXPECT_TRUE(engine->running);
    EXPECT_EQ(engine->owner, email) << "the active account's manifest is loaded before the pass";
    QElapsedTimer timer;
    timer.start();
    // The pass goes on after `syncNow` returns, so Qt's events are processed here to let whatever
    // it posts to this thread run. QElapsedTimer measures real time, which the fake clock does not
    // affect, so the five-second limit holds.
    while (engine->running && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    EXPECT_FALSE(engine->running);
    EXPECT_FALSE(engine->lastError.has_value()) << "a successful pass clears the earlier error";
    EXPECT_TRUE(engine->lastSync.has_value());
}

TEST_F(CloudFiles, TheListingKeepsOneEntryPerNormalisedPathAndSkipsWhatIsNoPath) {
    auto local = make("a.txt", 10);
    {
        std::lock_guard lock(server->mutex());
        devserver::files::seed(*server, email, "Caf\xC3\xA9/menu.txt", local);
        devserver::files::seed(*server, email, "notas.txt", local);
    }
    auto etag = *CloudSync::md5(local.string());
    struct Case {
        const char* what;
        devserver::files::Switches switches;
        std::map<std::string, CloudSync::Remote> expected;
    };
    std::map<std::string, CloudSync::Remote> asHeld = {{"Caf\xC3\xA9/menu.txt", {10, etag}}, {"notas.txt", {10, etag}}};
    // The same two files are held throughout and only the form of the server's answer changes.
    // Names come out composed (\xC3\xA9) even when sent decomposed, a stale duplicate does not win
    // over the current entry, and an entry whose path is a number is dropped without losing the
    // others. An entry lacking size and etag is kept, with 0 and an empty text.
    const Case cases[] = {
        {"as held", {}, asHeld},
        {"decomposed paths", {.nfd = true}, asHeld},
        {"a stale decomposed duplicate first", {.duplicates = true}, asHeld},
        {"a numeric path", {.numericPath = true}, asHeld},
        {"no size nor etag", {.missingKeys = true}, {{"Caf\xC3\xA9/menu.txt", {0, ""}}, {"notas.txt", {0, ""}}}},
    };
    for (const auto& c : cases) {
        setSwitches(c.switches);
        EXPECT_EQ(engine->remote(), c.expected) << c.what;
    }
}

TEST_F(CloudFiles, TheTrashListingCoversAFolderButNotItsLookalike) {
    {
        std::lock_guard lock(server->mutex());
        devserver::files::trash(*server, email, "Fotos", true, false);
        devserver::files::trash(*server, email, "velho.txt", false, true);
    }
    auto entries = engine->trashed();
    EXPECT_EQ(entries, (std::vector<CloudSync::Trashed>{{"Fotos", true}, {"velho.txt", false}}));
    // A trashed folder covers what lies below its name and a slash, not each path that begins with
    // the same letters: "Fotos" covers "Fotos/praia.jpg" but not "Fotos 2/praia.jpg". A trashed
    // file covers its own path.
    auto covered = [&](const std::string& key) {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.covers(key); });
    };
    EXPECT_TRUE(covered("Fotos/praia.jpg"));
    EXPECT_FALSE(covered("Fotos 2/praia.jpg"));
    EXPECT_TRUE(covered("velho.txt"));
}

TEST_F(CloudFiles, AListingFailureIsTheServersError) {
    devserver::Fault fault;
    fault.method = "GET";
    fault.path = "/api/files";
    fault.status = 503;
    server->addFault(fault);
    // The failure must come out as an exception, because an empty listing would look the same as
    // an account that holds no files.
    EXPECT_THROW(engine->remote(), APIError);
}

TEST_F(CloudFiles, ASmallFileGoesUpInOnePutAndLeavesNoUploadRecord) {
    auto path = make("nota.txt", 1000);
    auto plan = batch("nota.txt", 1000);
    ASSERT_FALSE(plan.contains("upload"));
    clearRequests();
    // The empty result marks a file sent in one piece: no etag comes from a "finish" call, and no
    // action is posted. The server's etag is then simply the MD5 of the content, as checked at the
    // end.
    EXPECT_EQ(engine->send("nota.txt", item(path), plan), "");
    int puts = 0;
    for (const auto& request : server->requests()) puts += request.method == "PUT";
    EXPECT_EQ(puts, 1);
    EXPECT_TRUE(actions().empty());
    EXPECT_FALSE(fs::exists(engine->manifestFile() + ".envios"));
    EXPECT_TRUE(sameContent(path, "nota.txt"));
    EXPECT_EQ(held("nota.txt")->etag, CloudSync::md5(path.string()));
}

TEST_F(CloudFiles, ALargeFileGoesUpInPartsAndIsFinished) {
    setSwitches({.part = kPart});
    auto path = make("video.mp4", kPart * 4 + 100);
    auto plan = batch("video.mp4", static_cast<int64_t>(fs::file_size(path)));
    std::string upload = plan["upload"];
    clearRequests();
    auto etag = engine->send("video.mp4", item(path), plan);
    // The etag of an upload in parts contains a dash, so it cannot equal the plain MD5 of the
    // file. `send` returns it because the caller could not work it out from the content's MD5
    // alone.
    EXPECT_NE(etag.find('-'), std::string::npos) << etag;
    EXPECT_EQ(etag, held("video.mp4")->etag);
    EXPECT_EQ(partsSentTo(upload), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(sameContent(path, "video.mp4"));
    EXPECT_TRUE(engine->flying.empty());
    // Finishing removes the entry but leaves the record file in place, holding an empty object.
    EXPECT_EQ(platform::readFile(engine->manifestFile() + ".envios"), "{}");
}

TEST_F(CloudFiles, ABrokenUploadResumesTheSameIdWithOnlyTheMissingPartsAndAbortsTheNewOne) {
    setSwitches({.part = kPart});
    auto path = make("disco.iso", kPart * 4 + 100);
    auto first = breakAfterTwoParts("disco.iso", path);
    auto record = CloudSync::readRecords(engine->manifestFile() + ".envios");
    ASSERT_TRUE(record.has_value());
    // The record is read back from disk, not from `flying`, so it would outlive the process. Its
    // values are all texts, the size being "262244" here.
    EXPECT_EQ(
        (*record)["disco.iso"],
        (CloudSync::Record{{"upload", first}, {"size", std::to_string(fs::file_size(path))}, {"mtime", "1700000000"}}));

    auto plan = batch("disco.iso", static_cast<int64_t>(fs::file_size(path)));
    std::string opened = plan["upload"];
    ASSERT_NE(opened, first);
    // The batch call knows nothing of the local record and opens a second upload for the same
    // file. `send` must choose between the two: it asks which parts the first holds, aborts the
    // new one, sends what is missing and finishes the first, leaving none open.
    EXPECT_EQ(openUploads(), 2u);
    clearRequests();
    auto etag = engine->send("disco.iso", item(path), plan);

    auto sent = partsSentTo(first);
    // The count is checked and not the numbers, because the fault let through the first two PUTs
    // to arrive, whichever parts they carried.
    EXPECT_EQ(sent.size(), 3u) << "only the three missing parts";
    EXPECT_TRUE(partsSentTo(opened).empty());
    auto posted = actions();
    ASSERT_GE(posted.size(), 3u);
    EXPECT_EQ(posted[0], "parts " + first);
    EXPECT_EQ(posted[1], "abort " + opened);
    EXPECT_EQ(posted.back(), "finish " + first);
    EXPECT_EQ(openUploads(), 0u);
    EXPECT_TRUE(sameContent(path, "disco.iso"));
    EXPECT_EQ(etag, held("disco.iso")->etag);
    EXPECT_EQ(engine->flying.count("disco.iso"), 0u);
    EXPECT_EQ(CloudSync::readRecords(engine->manifestFile() + ".envios")->count("disco.iso"), 0u);
}

TEST_F(CloudFiles, AModifiedFileStartsANewUploadAndReplacesTheRecord) {
    setSwitches({.part = kPart});
    auto path = make("disco.iso", kPart * 4 + 100);
    auto first = breakAfterTwoParts("disco.iso", path);
    struct Case {
        const char* what;
        size_t size;
        int64_t mtime;
    };
    // Another size, then the same size with another modification time.
    const Case cases[] = {{"size", kPart * 4 + 200, 1700000000}, {"mtime", kPart * 4 + 200, 1700000099}};
    std::string previous = first;
    for (const auto& c : cases) {
        make("disco.iso", c.size, 'k');
        auto plan = batch("disco.iso", static_cast<int64_t>(c.size));
        std::string opened = plan["upload"];
        // Broken again after two parts, so the record of the new upload can be seen.
        refuseFromThirdPart();
        clearRequests();
        EXPECT_THROW(engine->send("disco.iso", item(path, c.mtime), plan), APIError) << c.what;
        server->clearFaults();
        // No action may name the earlier upload: it is not asked for its parts, finished or
        // aborted. `previous` then moves on, so the second case is checked against the upload left
        // by the first.
        for (const auto& action : actions()) EXPECT_EQ(action.find(previous), std::string::npos) << c.what << action;
        EXPECT_EQ(engine->flying["disco.iso"].at("upload"), opened) << c.what;
        EXPECT_EQ(engine->flying["disco.iso"].at("size"), std::to_string(c.size)) << c.what;
        EXPECT_EQ(engine->flying["disco.iso"].at("mtime"), std::to_string(c.mtime)) << c.what;
        previous = opened;
    }
}

TEST_F(CloudFiles, AServerThatForgotTheUploadGetsTheFileFromTheBatchPlan) {
    setSwitches({.part = kPart});
    auto path = make("disco.iso", kPart * 4 + 100);
    auto first = breakAfterTwoParts("disco.iso", path);
    {
        std::lock_guard lock(server->mutex());
        devserver::files::forgetUploads(*server, email);
    }
    auto plan = batch("disco.iso", static_cast<int64_t>(fs::file_size(path)));
    std::string opened = plan["upload"];
    clearRequests();
    engine->send("disco.iso", item(path), plan);
    // The local record still names the lost upload, so `send` asks about it first. Only when the
    // server does not know it does the new upload from the plan take all five parts, and its
    // completion clears the record.
    EXPECT_EQ(actions().front(), "parts " + first);
    EXPECT_EQ(partsSentTo(opened), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(sameContent(path, "disco.iso"));
    EXPECT_TRUE(engine->flying.empty());
}

TEST_F(CloudFiles, AFailedFinishKeepsTheRecordAndTheNextSendOnlyFinishes) {
    setSwitches({.part = kPart});
    auto path = make("disco.iso", kPart * 2 + 1);
    auto plan = batch("disco.iso", static_cast<int64_t>(fs::file_size(path)));
    std::string upload = plan["upload"];
    devserver::Fault fault;
    fault.method = "POST";
    fault.path = "/api/files";
    fault.nth = 2;  // after the "parts" call that ends the wave, the "finish"
    fault.status = 500;
    fault.body = R"({"message": "Erro interno."})";
    // Added after `batch`, which is itself a POST to this route and would otherwise be counted as
    // the first call.
    server->addFault(fault);
    EXPECT_THROW(engine->send("disco.iso", item(path), plan), APIError);
    EXPECT_EQ(engine->flying["disco.iso"].at("upload"), upload);

    auto again = batch("disco.iso", static_cast<int64_t>(fs::file_size(path)));
    clearRequests();
    engine->send("disco.iso", item(path), again);
    // All three parts had arrived before the failure, so the second `send` resumes the recorded
    // upload and has nothing left to transfer.
    EXPECT_TRUE(partsSentTo(upload).empty());
    EXPECT_EQ(actions().back(), "finish " + upload);
    EXPECT_TRUE(sameContent(path, "disco.iso"));
    EXPECT_TRUE(engine->flying.empty());
}

TEST_F(CloudFiles, BatchAnswersForAFullAccountAndForConflicts) {
    auto local = make("a.txt", 10);
    {
        std::lock_guard lock(server->mutex());
        devserver::files::seed(*server, email, "existe.txt", local);
        devserver::files::seed(*server, email, "Caf\u00e9.txt", local);
    }
    setSwitches({.quota = 100});
    auto etag = *CloudSync::md5(local.string());
    // Answers come in the order of the entries. "grande.txt" alone would fit (20 + 60 = 80), so
    // its refusal shows that the 50 bytes accepted just before count within the same batch. The
    // refused 60 are not counted in turn, or the later replacement of "existe.txt" would not get
    // its url.
    auto reply = Account::shared().call(
        "files", json{{"action", "batch"},
                      {"files", json::array({json{{"path", "novo.txt"}, {"size", 50}},
                                             json{{"path", "grande.txt"}, {"size", 60}},
                                             json{{"path", "existe.txt"}, {"size", 5}},
                                             json{{"path", "existe.txt"}, {"size", 5}, {"etag", "velho"}},
                                             json{{"path", "existe.txt"}, {"size", 5}, {"etag", etag}},
                                             json{{"path", "sumiu.txt"}, {"size", 5}, {"etag", etag}},
                                             json{{"path", "Cafe\u0301.txt"}, {"size", 5}}})}});
    auto answers = reply["files"];
    ASSERT_EQ(answers.size(), 7u);
    EXPECT_TRUE(answers[0].contains("url"));
    EXPECT_EQ(answers[1].value("full", false), true) << "20 held + 50 accepted + 60 exceeds 100";
    EXPECT_EQ(answers[2].value("conflict", false), true) << "a new entry naming an existing file";
    EXPECT_EQ(answers[3].value("conflict", false), true) << "a stale base etag";
    EXPECT_TRUE(answers[4].contains("url")) << "the current base etag";
    EXPECT_EQ(answers[5].value("conflict", false), true) << "a base for a file the server no longer has";
    EXPECT_EQ(answers[6].value("conflict", false), true) << "the decomposed name of a held file is that file";
}

TEST_F(CloudFiles, DownloadSyncedAndTopLevelFoldersAsTheClientReadsThem) {
    auto local = make("a.txt", 3000);
    {
        std::lock_guard lock(server->mutex());
        devserver::files::seed(*server, email, "Fotos/2024/praia.jpg", local);
        devserver::files::seed(*server, email, "raiz.txt", local);
        devserver::files::addFolder(*server, email, "Vazia");
    }
    auto link = Account::shared().call("files", json{{"action", "download"}, {"path", "Fotos/2024/praia.jpg"}});
    ASSERT_TRUE(link["url"].is_string());
    auto into = folder / ".hlv-praia.jpg.part";
    Account::shared().wire().fetch(into, 3000, [&] { return link["url"].get<std::string>(); });
    EXPECT_EQ(platform::readFile(into), platform::readFile(local));
    // Caught by hand and not with EXPECT_THROW, because the status of the error is checked as
    // well.
    try {
        Account::shared().call("files", json{{"action", "download"}, {"path", "nada.txt"}});
        ADD_FAILURE() << "no error for a missing file";
    } catch (const APIError& error) {
        EXPECT_EQ(error.status, 404);
    }

    Account::shared().call("files", json{{"action", "synced"}, {"count", 3}});
    {
        std::lock_guard lock(server->mutex());
        EXPECT_EQ(devserver::files::syncedCount(*server, email), 3);
    }
    // Called without a body, "files" answers with the listing. Its folders are those of the top
    // level: "Fotos" comes from a file two levels down, "2024" is left out, and "Vazia" appears
    // although it holds nothing. The order counts in this comparison.
    EXPECT_EQ(Account::shared().call("files")["folders"], json::array({"Fotos", "Vazia"}));
}

}  // namespace
