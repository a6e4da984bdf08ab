#include <gtest/gtest.h>

#include "main/sync/sync_plan.h"
#include "tests/main/sync/pass_fixture.h"

namespace passtest {
namespace {

using Transfers = PassTest;

devserver::Fault fault(const std::string& method, const std::string& path) {
    devserver::Fault made;
    made.method = method;
    made.path = path;
    return made;
}

std::vector<std::pair<int, int>> countUp(int total) {
    std::vector<std::pair<int, int>> steps;
    for (int done = 1; done <= total; ++done) steps.push_back({done, total});
    return steps;
}

TEST_F(Transfers, UploadsThenDownloadsWithProgressAndEntries) {
    write(cloud / "um.txt", "1");
    write(cloud / "pasta/dois.txt", "22");
    write(cloud / "três.txt", "333");
    seed("nuvem/quatro.txt", "4444");
    seed("cinco.txt", "55555");

    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    EXPECT_EQ(host->steps, countUp(5));
    EXPECT_FALSE(engine->progress);

    struct Entry {
        std::string icon, title, detail, path;
    };
    const std::vector<Entry> expected = {
        {"icloud.and.arrow.up", "Enviado: um.txt", "para a nuvem", (cloud / "um.txt").string()},
        {"icloud.and.arrow.up", "Enviado: dois.txt", "para a nuvem", (cloud / "pasta/dois.txt").string()},
        {"icloud.and.arrow.up", "Enviado: três.txt", "para a nuvem", (cloud / "três.txt").string()},
        {"icloud.and.arrow.down", "Baixado: cinco.txt", "da nuvem", (cloud / "cinco.txt").string()},
        {"icloud.and.arrow.down", "Baixado: quatro.txt", "da nuvem", (cloud / "nuvem/quatro.txt").string()},
    };
    ASSERT_EQ(host->entries.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        // Uploads come in the order of their keys, downloads in the order of theirs, uploads first.
        auto found = std::find_if(host->entries.begin(), host->entries.end(),
                                  [&](const Host::Entry& entry) { return entry.title == expected[i].title; });
        ASSERT_NE(found, host->entries.end());
        EXPECT_EQ(found->icon, expected[i].icon);
        EXPECT_EQ(found->detail, expected[i].detail);
        EXPECT_EQ(found->path, expected[i].path);
        EXPECT_EQ(found - host->entries.begin() < 3, i < 3);
    }
    EXPECT_EQ(read(cloud / "nuvem/quatro.txt"), "4444");
    EXPECT_EQ(read(cloud / "cinco.txt"), "55555");

    // The end of the pass: "synced" with the count, the listing's etag for every file sent in
    // one request, the report to the application.
    {
        std::lock_guard lock(server->mutex());
        EXPECT_EQ(devserver::files::syncedCount(*server, email), 3);
    }
    for (const char* key : {"um.txt", "pasta/dois.txt", "três.txt"}) {
        std::lock_guard lock(server->mutex());
        auto held = devserver::files::held(*server, email, key);
        ASSERT_TRUE(held) << key;
        EXPECT_EQ(engine->manifest[key]["etag"], held->etag) << key;
        EXPECT_FALSE(held->etag.empty());
    }
    ASSERT_EQ(host->reports.size(), 1u);
    EXPECT_EQ(host->reports[0].second, 5);
    EXPECT_EQ(host->reports[0].first, (std::vector<std::string>{"pasta/dois.txt", "três.txt", "um.txt"}));
    EXPECT_EQ(requestsTo("GET", "/api/files").size(), 2u);  // the listing at the start and after the uploads
    // The manifest file holds what memory holds.
    auto written = CloudSync::readRecords(engine->manifestFile());
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, engine->manifest);
}

TEST_F(Transfers, MoreThanTwentyTransfersLeaveTheSummaryToTheApplication) {
    for (int i = 0; i < 15; ++i) write(cloud / ("envio " + std::to_string(i) + ".txt"), std::to_string(i));
    for (int i = 0; i < 6; ++i) seed("baixa " + std::to_string(i) + ".txt", std::to_string(i));

    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    EXPECT_TRUE(host->entries.empty());
    ASSERT_EQ(host->reports.size(), 1u);
    EXPECT_EQ(host->reports[0].first.size(), 15u);
    EXPECT_EQ(host->reports[0].second, 21);
    EXPECT_EQ(host->steps, countUp(21));
    EXPECT_EQ(filesUnder(cloud).size(), 21u);
}

// A large pass does no work per file on the main thread: its steps are shown at most four times a
// second (however fast or slow the transfers go), always ending with the last, and the records
// of what went up reach the manifest and its file by the end.
TEST_F(Transfers, ALargePassShowsItsProgressAFewTimesASecondAndRecordsEveryFile) {
    const int count = 150;
    for (int i = 0; i < count; ++i) write(cloud / ("lote/f" + std::to_string(1000 + i)), "x");
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(pass());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(engine->lastError, std::nullopt);
    ASSERT_FALSE(host->steps.empty());
    EXPECT_EQ(host->steps.back(), std::make_pair(count, count));
    EXPECT_LE(host->steps.size(), size_t(2 + seconds * 4)) << seconds << " s";
    for (size_t i = 1; i < host->steps.size(); ++i) EXPECT_LT(host->steps[i - 1].first, host->steps[i].first);
    EXPECT_EQ(engine->manifest.size(), size_t(count));
    EXPECT_EQ(CloudSync::readRecords(engine->manifestFile()), engine->manifest);
}

// The manifest file is written each time an eighth of it changed: records a crash lost in between
// are taken again from the listing by the next pass, which sends nothing again.
TEST_F(Transfers, RecordsLostBeforeTheManifestWasWrittenComeBackWithoutSendingAgain) {
    const int count = 120;
    for (int i = 0; i < count; ++i) write(cloud / ("f" + std::to_string(1000 + i)), "conteúdo " + std::to_string(i));
    ASSERT_TRUE(pass());
    ASSERT_EQ(engine->manifest.size(), size_t(count));
    auto complete = engine->manifest;
    // As if the app stopped with the last 70 records only in memory.
    auto kept = complete;
    for (int i = 50; i < count; ++i) kept.erase("f" + std::to_string(1000 + i));
    platform::privateWrite(engine->manifestFile(), json(kept).dump());
    auto timers = std::make_unique<NotedTimers>();
    followUps = timers->followUps;
    engine = std::make_shared<CloudSync>(std::move(timers));
    host->engine = engine.get();
    engine->app = host;
    server->clearRequests();

    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    EXPECT_TRUE(requestsTo("PUT", "").empty());
    EXPECT_TRUE(batches().empty());
    EXPECT_EQ(engine->manifest, complete);
    EXPECT_EQ(CloudSync::readRecords(engine->manifestFile()), complete);
}

TEST_F(Transfers, BatchesOfFiftyEachAfterThePreviousOnesUploads) {
    for (int i = 0; i < 120; ++i) write(cloud / ("f" + std::to_string(1000 + i)), "x");

    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    std::vector<size_t> sizes;
    size_t putsSinceBatch = 0;
    std::vector<size_t> putsBefore;  // PUTs seen between one batch request and the next
    for (const auto& request : server->requests()) {
        if (request.method == "PUT") ++putsSinceBatch;
        if (request.method != "POST" || request.path != "/api/files") continue;
        json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || body.value("action", "") != "batch") continue;
        putsBefore.push_back(putsSinceBatch);
        putsSinceBatch = 0;
        sizes.push_back(body["files"].size());
    }
    putsBefore.push_back(putsSinceBatch);
    EXPECT_EQ(sizes, (std::vector<size_t>{50, 50, 20}));
    EXPECT_EQ(putsBefore, (std::vector<size_t>{0, 50, 50, 20}));
    EXPECT_EQ(serverFiles().size(), 120u);
}

TEST_F(Transfers, AFullAccountSendsTheOthersAndEndsWithTheSpaceError) {
    write(cloud / "a.txt", "pequeno");
    write(cloud / "b.bin", std::string(1000, 'b'));
    write(cloud / "c.txt", "pequeno");
    seed("d.txt", "da nuvem");
    devserver::files::Switches switches;
    switches.quota = 200;
    {
        std::lock_guard lock(server->mutex());
        devserver::files::setSwitches(*server, email, switches);
    }

    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, "Espaço cheio: parte dos arquivos não subiu");
    auto held = serverFiles();
    EXPECT_EQ(held.count("a.txt"), 1u);
    EXPECT_EQ(held.count("b.bin"), 0u);
    EXPECT_EQ(held.count("c.txt"), 1u);
    EXPECT_EQ(read(cloud / "d.txt"), "da nuvem");
    EXPECT_EQ(host->steps, countUp(4));
    ASSERT_EQ(host->reports.size(), 1u);
    EXPECT_FALSE(engine->manifest.contains("b.bin"));
}

TEST_F(Transfers, AShrinkingFileNeverFillsAnAccountWithoutQuota) {
    write(cloud / "grande.txt", std::string(5000, 'g'), 600);
    seed("grande.txt", std::string(5000, 'g'));
    ASSERT_TRUE(pass());
    write(cloud / "grande.txt", "pequeno");
    write(cloud / "outro.txt", "outro");
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    EXPECT_EQ(serverFiles(), (std::map<std::string, std::string>{{"grande.txt", "pequeno"}, {"outro.txt", "outro"}}));
}

TEST_F(Transfers, AConflictAnswerLeavesTheFileForAFollowUpPass) {
    write(cloud / "disputa.txt", "do Mac");
    // Between the listing and the batch another device sends the same name.
    auto slow = fault("POST", "/api/files");
    slow.delayMs = 500;
    server->addFault(slow);
    engine->syncNow();
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("GET", "/api/files").empty(); }));
    seed("disputa.txt", "do outro");
    ASSERT_TRUE(waitUntil([&] { return !engine->running; }));

    EXPECT_EQ(engine->lastError, std::nullopt);
    EXPECT_EQ(serverFiles(), (std::map<std::string, std::string>{{"disputa.txt", "do outro"}}));
    EXPECT_TRUE(followUp());
    EXPECT_EQ(*followUps, (std::vector<double>{2}));
    EXPECT_TRUE(host->reports.empty());
    EXPECT_FALSE(engine->manifest.contains("disputa.txt"));
    // The follow-up finds both versions changed and keeps both.
    ASSERT_TRUE(pass());
    EXPECT_EQ(read(cloud / "disputa.txt"), "do outro");
    EXPECT_EQ(filesUnder(cloud).size(), 2u);
}

// Pausing sync, or another account becoming the active one, stops the pass after the transfer
// in hand: nothing further is sent or fetched and nothing is reported.
TEST_F(Transfers, PauseOrAccountSwitchStopsFurtherTransfers) {
    std::string other = "outra." + platform::uuidText().substr(0, 8) + "@exemplo.com";
    {
        std::lock_guard lock(server->mutex());
        server->addAccount(other, "senha", "Bia");
    }
    used.push_back(other);
    struct Case {
        const char* name;
        std::function<void()> interrupt;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"pause", [&] { Prefs::d().set("pauseUntil", platform::Date(clock->now() + std::chrono::hours(1))); },
         [&] { Prefs::d().remove("pauseUntil"); }},
        {"account switch", [&] { Account::shared().use(other); }, [&] { Account::shared().use(email); }},
    };
    // The second account is saved here too; the first stays the active one.
    Account::shared().login(other, "senha", "");
    Account::shared().use(email);
    ASSERT_TRUE(waitUntil([&] { return Account::shared().me.email == email; }));

    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string tag = std::to_string(round++);
        for (const char* name : {"1", "2", "3"}) write(cloud / (tag + "/" + name + ".txt"), name);
        seed(tag + "/baixa.txt", "b");
        host->onStep = [&](int done) {
            if (done == 2) c.interrupt();
        };
        ASSERT_TRUE(pass());
        host->onStep = nullptr;
        EXPECT_EQ(engine->lastError, std::nullopt);
        EXPECT_EQ(host->steps.size(), 2u);  // the second step found the pass told to stop
        auto held = serverFiles();
        EXPECT_EQ(held.count(tag + "/1.txt"), 1u);
        EXPECT_EQ(held.count(tag + "/2.txt"), 0u);
        EXPECT_EQ(held.count(tag + "/3.txt"), 0u);
        EXPECT_FALSE(fs::exists(cloud / tag / "baixa.txt"));
        EXPECT_TRUE(host->reports.empty());
        c.undo();
        ASSERT_TRUE(waitUntil([&] { return Account::shared().me.email == email; }));
        // The next pass does the rest.
        host->entries.clear();
        ASSERT_TRUE(pass());
        EXPECT_EQ(engine->lastError, std::nullopt);
        EXPECT_EQ(serverFiles().count(tag + "/3.txt"), 1u);
        EXPECT_EQ(read(cloud / tag / "baixa.txt"), "b");
        host->reports.clear();
    }
}

TEST_F(Transfers, AFileEditedWhileItGoesUpIsSentAgainByTheFollowUp) {
    fs::path file = write(cloud / "editado.txt", "antes");
    int64_t scanned = now - 60;
    host->onStep = [&](int) {
        // Same size, new content and time: the upload reads what is there now.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "agora";
        stamp(file, now - 30);
    };
    ASSERT_TRUE(pass());
    host->onStep = nullptr;
    EXPECT_TRUE(followUp());
    EXPECT_EQ(engine->manifest["editado.txt"]["mtime"], std::to_string(scanned));

    ASSERT_TRUE(pass());
    EXPECT_FALSE(followUp());
    EXPECT_EQ(serverFiles(), (std::map<std::string, std::string>{{"editado.txt", "agora"}}));
    EXPECT_EQ(engine->manifest["editado.txt"]["mtime"], std::to_string(now - 30));
}

// Another device replaces a file right after this Mac sent it in one request: the listing at the
// end of the pass shows that other version, and the Mac must not take it for its own.
TEST_F(Transfers, AVersionWrittenElsewhereRightAfterAnUploadIsNotOverwrittenLater) {
    write(cloud / "a.txt", "do Mac");
    seed("b.txt", "baixa");
    host->onStep = [&](int done) {
        if (done != 2) return;  // the download comes after the upload
        serverFiles();          // the upload that arrived is the file now; then the other device writes
        seed("a.txt", "do outro aparelho");
    };
    ASSERT_TRUE(pass());
    host->onStep = nullptr;
    EXPECT_EQ(engine->manifest["a.txt"]["etag"], "");

    write(cloud / "a.txt", "editado no Mac", 10);
    ASSERT_TRUE(pass());
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    auto held = serverFiles();
    EXPECT_EQ(held["a.txt"], "do outro aparelho");
    EXPECT_EQ(read(cloud / "a.txt"), "do outro aparelho");
    size_t copies = 0;
    for (const auto& [path, text] : held) copies += text == "editado no Mac";
    EXPECT_EQ(copies, 1u);
    EXPECT_EQ(filesUnder(cloud), held);
}

TEST_F(Transfers, AFileEditedOnTheMacDuringThePassIsNotReplaced) {
    write(cloud / "a.txt", "v1", 600);
    engine->openManifest(Account::server(), email);
    engine->manifest["a.txt"] = {{"size", "2"}, {"mtime", std::to_string(now - 600)}, {"etag", "antigo"}};
    seed("a.txt", "v2 da nuvem");
    host->onStep = [&](int) { write(cloud / "a.txt", "editado aqui", 5); };
    ASSERT_TRUE(pass());
    host->onStep = nullptr;
    EXPECT_EQ(read(cloud / "a.txt"), "editado aqui");
    EXPECT_TRUE(trashed().empty());
    EXPECT_TRUE(followUp());
    // The downloaded version waits in its partial file for the next decision.
    auto files = filesUnder(cloud);
    EXPECT_EQ(files.size(), 2u);
}

TEST_F(Transfers, MoreThanTwentyFilesDeletedInTheCloudGoToTheTrashWithoutEntries) {
    for (int count : {20, 21}) {
        SCOPED_TRACE(count);
        std::string top = "Fotos " + std::to_string(count);
        engine->openManifest(Account::server(), email);
        for (int i = 0; i < count; ++i) {
            std::string key = top + "/dia " + std::to_string(i % 3) + "/foto " + std::to_string(i) + ".jpg";
            write(cloud / key, "f", 600);
            engine->manifest[key] = {{"size", "1"}, {"mtime", std::to_string(now - 600)}, {"etag", "e"}};
        }
        {
            std::lock_guard lock(server->mutex());
            devserver::files::trash(*server, email, top, true, false);
        }
        host->entries.clear();
        ASSERT_TRUE(pass());
        EXPECT_EQ(engine->lastError, std::nullopt);
        EXPECT_FALSE(fs::exists(cloud / top));
        EXPECT_EQ(host->entries.size(), count <= 20 ? static_cast<size_t>(count) : 0u);
        for (const auto& entry : host->entries) {
            EXPECT_EQ(entry.icon, "trash");
            EXPECT_EQ(entry.detail, "Foi para o Lixo deste computador");
            EXPECT_EQ(entry.path, std::nullopt);
        }
        EXPECT_TRUE(serverFiles().empty());
    }
    EXPECT_EQ(trashed().size(), 41u);
    EXPECT_TRUE(engine->manifest.empty());
}

class Downloads : public PassTest {
protected:
    // A file of the cloud with its partial download's name in the cloud folder.
    std::string big(const std::string& path, size_t size) {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7 + i / 997) % 26);
        seed(path, content);
        return content;
    }
    fs::path partOf(const std::string& path) {
        std::lock_guard lock(server->mutex());
        auto held = devserver::files::held(*server, email, path);
        return (cloud / path).parent_path() / SyncPlan::partName(held->etag, CloudSync::hash(path));
    }
};

TEST_F(Downloads, ACutDownloadIsResumedFromItsPartialFileByTheNextPass) {
    std::string content = big("grande.bin", 1 << 20);
    // The first answer breaks off after 300,000 bytes; the retries then fail without a byte.
    auto cut = fault("GET", "/storage");
    cut.cutAfter = 300000;
    server->addFault(cut);
    auto failing = fault("GET", "/storage");  // counted once the cut has fired
    failing.times = 0;
    failing.status = 500;
    server->addFault(failing);
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, "O download falhou (500).");
    fs::path part = partOf("grande.bin");
    ASSERT_TRUE(fs::exists(part));
    EXPECT_EQ(fs::file_size(part), 300000u);
    EXPECT_FALSE(fs::exists(cloud / "grande.bin"));

    server->clearFaults();
    server->clearRequests();
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    EXPECT_EQ(read(cloud / "grande.bin"), content);
    EXPECT_FALSE(fs::exists(part));
    auto gets = requestsTo("GET", "/storage");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].header("Range"), "bytes=300000-");
}

// A partial download of a version that has since been replaced would never be resumed: once a
// download lands in its folder, only the partial files this pass still wants stay.
TEST_F(Downloads, PartialFilesOfOlderVersionsGoOnceTheFolderGetsItsDownload) {
    seed("fotos/nova.jpg", "versão nova");
    seed("fotos/espera.jpg", "esperando");
    fs::path stale = write(cloud / "fotos" / ".hlv-0123456789abcdef0123456789abcdef.part", "versão velha");
    fs::path other = write(cloud / "outra" / ".hlv-0123456789abcdef0123456789abcdef.part", "de outra pasta");
    fs::path mine = write(cloud / "fotos" / ".notas", "não é parcial");
    // "espera.jpg" finds its place taken: its partial file must stay for the next pass.
    fs::create_directories(cloud / "fotos" / "espera.jpg");
    write(cloud / "fotos" / "espera.jpg" / ".x", "x");
    ASSERT_TRUE(pass());
    EXPECT_EQ(read(cloud / "fotos/nova.jpg"), "versão nova");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_TRUE(fs::exists(partOf("fotos/espera.jpg")));
}

TEST_F(Downloads, AContentThatDoesNotMatchItsDigestIsDiscarded) {
    seed("a.txt", "conteúdo");
    {
        std::lock_guard lock(server->mutex());
        server->groupState("files")[email]["files"]["a.txt"]["etag"] = std::string(32, 'f');
    }
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    EXPECT_TRUE(filesUnder(cloud).empty());
    EXPECT_TRUE(followUp());
    EXPECT_FALSE(engine->manifest.contains("a.txt"));
}

TEST_F(Downloads, AMultipartEtagIsCheckedBySizeAlone) {
    seed("a.txt", "conteúdo");
    {
        std::lock_guard lock(server->mutex());
        server->groupState("files")[email]["files"]["a.txt"]["etag"] = "0123456789abcdef0123456789abcdef-2";
    }
    ASSERT_TRUE(pass());
    EXPECT_EQ(read(cloud / "a.txt"), "conteúdo");
    EXPECT_EQ(engine->manifest["a.txt"]["etag"], "0123456789abcdef0123456789abcdef-2");
}

TEST_F(Downloads, AFileGoneFromStorageIsSkippedAndItsPartialRemoved) {
    big("sumiu.bin", 4096);
    fs::path part = partOf("sumiu.bin");
    write(part, "começo");
    seed("fica.txt", "fica");
    auto gone = fault("GET", "/storage");
    gone.nth = 2;  // "fica.txt" comes first
    gone.status = 404;
    server->addFault(gone);
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(cloud / "sumiu.bin"));
    EXPECT_EQ(read(cloud / "fica.txt"), "fica");
    EXPECT_TRUE(followUp());
}

TEST_F(Downloads, AnAnswerWithoutAddressSkipsTheFile) {
    seed("a.txt", "a");
    seed("b.txt", "b");
    auto bare = fault("POST", "/api/files");
    bare.status = 200;
    bare.body = "{}";
    server->addFault(bare);
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    EXPECT_EQ(filesUnder(cloud), (std::map<std::string, std::string>{{"b.txt", "b"}}));
    EXPECT_FALSE(followUp());
}

TEST_F(Downloads, ATakenPlaceLeavesTheDownloadWaiting) {
    seed("pasta", "um arquivo onde há uma pasta");
    fs::create_directories(cloud / "pasta");
    write(cloud / "pasta" / ".escondido", "x");
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    EXPECT_TRUE(fs::is_directory(cloud / "pasta"));
    EXPECT_TRUE(followUp());
    EXPECT_FALSE(engine->manifest.contains("pasta"));
}

TEST_F(Downloads, AServerPathThroughALinkOutOfTheCloudFolderIsNotWritten) {
    fs::create_directories(folder / "fora");
    fs::create_directory_symlink(folder / "fora", cloud / "atalho");
    seed("atalho/invasor.txt", "x");
    seed("../fora2/invasor.txt", "x");
    ASSERT_TRUE(pass());
    EXPECT_EQ(engine->lastError, std::nullopt);
    EXPECT_TRUE(fs::is_empty(folder / "fora"));
    EXPECT_FALSE(fs::exists(folder / "fora2"));
}

}  // namespace
}  // namespace passtest
