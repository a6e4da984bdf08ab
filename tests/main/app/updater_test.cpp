// The self-updater against the stand-in server: the version order, the signature, what a check
// reports and announces, the swap of a copy of the build's own HalvoraCloud.app over packages the
// test builds and signs, the install's refusals, and the restart in a child process.

#include "main/app/updater.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "platform/bundle/bundle.h"
#include "platform/bundle/signature.h"
#include "platform/fs/file_copy.h"
#include "platform/fs/fs.h"
#include "shared/api_error.h"
#include "tests/main/app/app_fixture.h"
#include "tests/server/devserver.h"
#include "tests/support/desktop_bus.h"
#include "tests/support/main_loop.h"
#include "tests/support/plain_user.h"
#include "tests/support/release_kit.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Value;
using Release = Updater::Release;
using testsupport::ZipEntry;

// These lines are compared in full with what the updater reports, so a change of wording there has
// to be repeated here.
constexpr const char* unreachable = "Não consegui falar com o servidor agora.";
constexpr const char* badSignatureLine = "A atualização encontrada não tem assinatura válida e foi ignorada.";
constexpr const char* unsignedLine = "Atualização sem assinatura válida.";
constexpr const char* badPackage = "Pacote inválido. Nada foi alterado.";

// ---- Versions

TEST(UpdaterVersions, DigitRunsByValueEverythingElseByCodePoint) {
    // The last field is the expected answer to "is a newer than b". Equal and older both give
    // false, so equality shows only when a pair is tried in both directions, as with 2.01 and 2.1.
    // In 2.10 against 2.9 the runs 10 and 9 are compared as numbers, where a comparison by
    // character would put 1 before 9.
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"2.10", "2.9", true},
        {"2.9", "2.10", false},
        {"2.0", "2.0", false},
        {"2.0.1", "2.0", true},
        {"2.0", "2.0.1", false},
        {"10.1", "9.9", true},
        {"9.9", "10.1", false},
        {"1.1", "1.0", true},
        {"2.01", "2.1", false},
        {"2.1", "2.01", false},  // leading zeros compare equal
        {"1.0b", "1.0a", true},
        {"1.0B", "1.0a", false},  // case-sensitive: "B" sorts before "a"
        {"1.0a", "1.0", true},
        {"", "", false},
        {"1", "", true},
        {"0", "1.0", false},
        {"1.0\xC3\xA9", "1.0z", true},                            // é after z by code point
        {"100000000000000000000", "99999999999999999999", true},  // runs longer than any integer
    };
    for (const auto& test : cases) {
        EXPECT_EQ(Updater::newer(test.a, test.b), test.newer) << test.a << " vs " << test.b;
    }
}

// ---- Releases signed by a key the test makes

class ReleaseKeyed : public ::testing::Test {
protected:
    // The public key is a static of Updater while the signing key is a member of the fixture, so
    // each test installs its own key and clears it afterwards. Otherwise a later test would verify
    // under a key that no longer has its signer.
    void SetUp() override { Updater::publicKey = key.publicBase64(); }
    void TearDown() override { Updater::publicKey.clear(); }

    Release signedRelease(const std::string& version, const std::string& sha, int64_t size,
                          const std::string& url = "/download/HalvoraCloud-1.1.zip", const std::string& notes = "") {
        // The signature field starts empty and is filled in last, because signedMessage has to be
        // built from the finished version, hash and size.
        Release release{version, url, sha, "", notes, size};
        release.sig = key.sign(release.signedMessage());
        return release;
    }

    testsupport::SigningKey key;
};

using UpdaterSignature = ReleaseKeyed;

TEST_F(UpdaterSignature, HoldsOnlyForTheSignedFieldsUnderTheKey) {
    const std::string sha(64, 'a');
    Release good = signedRelease("1.1", sha, 1234);
    ASSERT_TRUE(Updater::verify(good));
    // The three signed fields are joined by line feeds with none at the end. A signer must produce
    // these exact bytes.
    EXPECT_EQ(good.signedMessage(), "1.1\n" + sha + "\n1234");

    // Each case spoils one thing: change edits a copy of the good release, and rekey replaces the
    // static public key. The first case is the valid one, because url and notes are outside the
    // signed message.
    struct Case {
        const char* what;
        std::function<void(Release&)> change;
        std::function<void()> rekey;
        bool valid;
    } cases[] = {
        {"url and notes are not signed",
         [](Release& r) {
             r.url = "https://elsewhere/x.zip";
             r.notes = "n";
         },
         nullptr, true},
        {"version changed to 99", [](Release& r) { r.version = "99"; }, nullptr, false},
        {"size changed", [](Release& r) { r.size = 1235; }, nullptr, false},
        {"sha256 in upper case", [&](Release& r) { r.sha256 = std::string(64, 'A'); }, nullptr, false},
        {"signature broken over two lines", [](Release& r) { r.sig.insert(44, "\n"); }, nullptr, false},
        {"signature of 63 bytes",
         [&](Release& r) { r.sig = platform::base64Encode(key.signRaw(r.signedMessage()).substr(0, 63)); }, nullptr,
         false},
        {"a key of 31 bytes", nullptr,
         [&] { Updater::publicKey = platform::base64Encode(key.publicRaw().substr(0, 31)); }, false},
        {"the empty key", nullptr, [] { Updater::publicKey.clear(); }, false},
        {"another key", nullptr, [] { Updater::publicKey = testsupport::SigningKey().publicBase64(); }, false},
    };
    for (const auto& test : cases) {
        Release release = good;
        // The key is put back before every case, since a rekey from the case before would
        // otherwise make this one fail for the wrong reason.
        Updater::publicKey = key.publicBase64();
        // An empty std::function tests as false, so a case given nullptr skips that step. Calling
        // it would throw.
        if (test.change) test.change(release);
        if (test.rekey) test.rekey();
        EXPECT_EQ(Updater::verify(release), test.valid) << test.what;
    }
}

TEST(UpdaterManifest, NegativeSizesAreSignedWithTheirSign) {
    Release release{"1.1", "u", "s", "", "", -5};
    // The message is plain text made from the fields as they stand: even "s" as a hash and -5 as a
    // size are written out without being judged.
    EXPECT_EQ(release.signedMessage(), "1.1\ns\n-5");
}

// ---- Against the stand-in server

class UpdaterServer : public apptest::AppFixture {
protected:
    UpdaterServer() : AppFixture({"server", "autoUpdate", "nUpdate", "snoozeUntil"}) {}

    // One server runs for a whole suite, so what one test publishes or requests would be seen by
    // the next if beforeApp did not reset it.
    static void SetUpTestSuite() {
        server = std::make_unique<devserver::DevServer>();
        ASSERT_GT(server->start(0), 0);
    }
    static void TearDownTestSuite() { server.reset(); }

    void beforeApp() override {
        Prefs::d().set("server", Value(server->base()));
        // The key goes in here, along with the server address, so both are in place for the checks
        // a test makes later.
        Updater::publicKey = key.publicBase64();
        server->reset();
        // Version 0 is not newer than the running 1.0, so until a test publishes its own release a
        // check has nothing to offer.
        publish(
            {{"manifest", {{"version", "0"}, {"url", "/download/x.zip"}, {"sha256", ""}, {"sig", ""}, {"size", 0}}}});
    }
    void SetUp() override {
        AppFixture::SetUp();
        // A fatal failure or a skip inside the base SetUp returns from that function alone, so it
        // has to be looked for here before app is used.
        if (IsSkipped() || HasFatalFailure()) return;
        // Without this link the updater can check but neither announces nor installs, as the tests
        // with a separate Updater show.
        app->updater->app = app;
        // The updater works inside the test's own folder, which lets the swap tests prove that it
        // leaves nothing there.
        app->updater->temporaryFolder = temporary;
        fs::create_directories(temporary);
    }
    void TearDown() override {
        Updater::publicKey.clear();
        AppFixture::TearDown();
    }

    // It returns void because ASSERT_TRUE needs a void function. A failed assertion ends this
    // helper and not the test that called it.
    static void publish(const json& release) {
        httplib::Client client("127.0.0.1", server->port());
        auto answer = client.Post("/_ctl/release", release.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }
    Release signedRelease(const std::string& version, const std::string& sha, int64_t size,
                          const std::string& url = "/download/HalvoraCloud-1.1.zip", const std::string& notes = "") {
        Release release{version, url, sha, "", notes, size};
        release.sig = key.sign(release.signedMessage());
        return release;
    }
    // Without notes the key is left out altogether instead of being sent empty, which is how the
    // tests show that notes are optional.
    static json manifestOf(const Release& release, bool withNotes = true) {
        json manifest = {{"version", release.version},
                         {"url", release.url},
                         {"sha256", release.sha256},
                         {"sig", release.sig},
                         {"size", release.size}};
        if (withNotes) manifest["notes"] = release.notes;
        return manifest;
    }
    // A release of the package at `zip`, signed, published with it.
    Release publishPackage(const fs::path& zip, const std::string& version, bool upperCaseSha = false) {
        std::string sha = platform::sha256File(zip);
        // The letters are raised before signing, so the signature covers the upper-case hash and
        // stays valid. Any refusal must then come from the comparison with the downloaded file.
        if (upperCaseSha) std::transform(sha.begin(), sha.end(), sha.begin(), ::toupper);
        Release release = signedRelease(version, sha, static_cast<int64_t>(fs::file_size(zip)),
                                        "/download/" + zip.filename().string());
        publish({{"manifest", manifestOf(release)}, {"package", zip.string()}, {"status", 200}});
        return release;
    }

    // The result line of one check, waited for on the main loop.
    std::string check(Updater& updater, bool manual = true) {
        // The optional tells "no answer yet" from an empty line. After a timeout the text returned
        // matches no expected line, so the caller's comparison fails readably too.
        std::optional<std::string> line;
        updater.check(manual, [&](const std::string& result) { line = result; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return line.has_value(); }, 20000));
        return line.value_or("(no answer)");
    }
    size_t requestsUnder(const std::string& prefix, const std::string& except = "") const {
        size_t count = 0;
        for (const auto& request : server->requests()) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            if (request.path.rfind(prefix, 0) == 0 && request.path != except) ++count;
        }
        return count;
    }
    // The manifest lives under /download/ as well, so it is left out of the count. What remains
    // are requests for packages.
    size_t packageRequests() const { return requestsUnder("/download/", "/download/latest.json"); }
    std::vector<std::string> updateEntries() const {
        std::vector<std::string> list;
        for (const auto& event : app->cloud->activity.events()) {
            // The activity list may hold other events, so the icon picks out those of the updater.
            // Title and detail are joined to be compared as one string.
            if (event.icon == "arrow.down.app") list.push_back(event.title + " | " + event.detail);
        }
        return list;
    }

    static inline std::unique_ptr<devserver::DevServer> server;
    testsupport::SigningKey key;
    // folder belongs to the base fixture, which is constructed first, so it can be used in this
    // initializer.
    fs::path temporary = folder / "tmp";
};

class UpdaterCheckOnBus : public UpdaterServer {
protected:
    bool needsBus() const override { return true; }
    void SetUp() override {
        UpdaterServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Several tests expect few or no notifications. They would pass without proving anything
        // if the recorder were not running.
        ASSERT_TRUE(notifications.running()) << notifications.problem();
    }
    // Asking for one more than is expected makes the wait last for its whole limit, which gives a
    // surplus notification time to arrive.
    std::vector<std::string> summaries(size_t count, std::chrono::milliseconds limit) {
        std::vector<std::string> list;
        for (const auto& note : notifications.waitFor(count, limit)) list.push_back(note.summary);
        return list;
    }

    testsupport::RecordingNotifications notifications{"HALVORA Cloud", ::getpid()};
};

TEST_F(UpdaterCheckOnBus, AnUnusableAnswerSaysSoAndKeepsTheReleaseFound) {
    Release earlier = signedRelease("1.1", std::string(64, 'a'), 10);
    json good = manifestOf(earlier);
    // Both helpers alter a fresh copy of the good manifest, so each case differs from a valid
    // answer in a single field.
    auto without = [&](const char* key) {
        json manifest = good;
        manifest.erase(key);
        return manifest;
    };
    auto with = [&](const char* key, json value) {
        json manifest = good;
        manifest[key] = std::move(value);
        return manifest;
    };
    struct Case {
        const char* what;
        json release;  // what /_ctl/release publishes
        bool closedPort = false;
    } cases[] = {
        {"closed port", json::object(), true},
        {"not JSON", {{"body", "<html>manutenção</html>"}}},
        {"an array", {{"body", "[]"}}},
        {"an empty object", {{"body", "{}"}}},
        {"size as text", {{"manifest", with("size", "10")}}},
        {"version as a number", {{"manifest", with("version", 1.1)}}},
        {"no sig", {{"manifest", without("sig")}}},
        {"url as null", {{"manifest", with("url", nullptr)}}},
    };
    for (const auto& test : cases) {
        // The earlier release is put back for each case, so every answer has to prove on its own
        // that it leaves it alone.
        app->updater->found = earlier;
        if (test.closedPort) {
            Prefs::d().set("server", Value(std::string("http://localhost:1")));
        } else {
            // The address is set again because the closed-port case has pointed it at port 1.
            Prefs::d().set("server", Value(server->base()));
            publish(test.release);
        }
        // A malformed answer gets the same line as a closed port. A manifest with a wrong field
        // type is refused for its shape, before its signature is spoken of.
        EXPECT_EQ(check(*app->updater), unreachable) << test.what;
        // This must be fatal, since the next line reads through the optional.
        ASSERT_TRUE(app->updater->found) << test.what;
        EXPECT_EQ(app->updater->found->version, "1.1") << test.what;
    }
    EXPECT_TRUE(updateEntries().empty());
}

TEST_F(UpdaterCheckOnBus, NotNewerDropsTheReleaseFoundWhateverItsSignature) {
    // The three versions are equal, lower and shorter: "1" ranks below "1.0" because it ends
    // first.
    for (const char* version : {"1.0", "0.9", "1"}) {
        app->updater->found = signedRelease("1.1", std::string(64, 'a'), 10);
        Release same = signedRelease(version, std::string(64, 'b'), 10);
        // With a broken signature the answer is still "you are up to date", so the version is
        // judged before the signature.
        same.sig = "broken";
        publish({{"manifest", manifestOf(same)}});
        EXPECT_EQ(check(*app->updater), "Você já está na versão mais nova (1.0).") << version;
        EXPECT_FALSE(app->updater->found) << version;
    }
}

TEST_F(UpdaterCheckOnBus, ABadSignatureIsIgnoredAndTheReleaseFoundKept) {
    app->updater->found = signedRelease("1.1", std::string(64, 'a'), 10);
    Release tampered = signedRelease("1.2", std::string(64, 'b'), 10);
    // The signature was made for 1.2 and no longer matches. Since 1.3 is still newer than the
    // running 1.0, the check gets as far as the signature.
    tampered.version = "1.3";
    publish({{"manifest", manifestOf(tampered)}});
    EXPECT_EQ(check(*app->updater), badSignatureLine);
    ASSERT_TRUE(app->updater->found);
    EXPECT_EQ(app->updater->found->version, "1.1");
    EXPECT_TRUE(updateEntries().empty());
}

TEST_F(UpdaterCheckOnBus, AValidManifestUnderAnErrorStatusIsUsedAndAnnouncedOncePerProcess) {
    Release release = signedRelease("1.1", std::string(64, 'a'), 10, "/download/HalvoraCloud-1.1.zip", "Mais rápido.");
    // The manifest comes with status 500 and is accepted all the same, so its content and
    // signature decide, not the HTTP status.
    publish({{"manifest", manifestOf(release)}, {"status", 500}});
    EXPECT_EQ(check(*app->updater), "Versão 1.1 disponível.");
    ASSERT_TRUE(app->updater->found);
    EXPECT_EQ(app->updater->found->notes, "Mais rápido.");
    // The second check reports the same line to its caller, while the activity entry and the
    // notification below must not be repeated.
    EXPECT_EQ(check(*app->updater), "Versão 1.1 disponível.");
    EXPECT_EQ(updateEntries(), (std::vector<std::string>{"Atualização 1.1 disponível | Mais rápido."}));
    // Waiting for two while expecting one gives a repeated notification 1.5 seconds to show up.
    auto notes = notifications.waitFor(2, std::chrono::milliseconds(1500));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].summary, "HALVORA · Atualização 1.1 disponível");
    EXPECT_EQ(notes[0].body, "Clique no ícone do HALVORA e em Atualizar.");
    EXPECT_FALSE(app->updater->message) << "a check never sets the install's line";

    // A new process announces it again.
    auto restarted = std::make_shared<Updater>();
    restarted->app = app;
    EXPECT_EQ(check(*restarted), "Versão 1.1 disponível.");
    // The recorder keeps the earlier notification, so two means the first one plus the one from
    // the new Updater.
    EXPECT_EQ(summaries(2, std::chrono::seconds(5)).size(), 2u);
}

TEST_F(UpdaterCheckOnBus, WithoutNotesTheEntryTellsWhereToClickAndWithoutAppNothingIsAnnounced) {
    Release release = signedRelease("1.1", std::string(64, 'a'), 10);
    auto alone = std::make_shared<Updater>();
    publish({{"manifest", manifestOf(release, false)}});
    // The updater without an app goes first. Had it announced the release, the total counted at
    // the end would be two.
    EXPECT_EQ(check(*alone), "Versão 1.1 disponível.");
    ASSERT_TRUE(alone->found);
    // A manifest without notes is accepted, and the field becomes an empty string.
    EXPECT_EQ(alone->found->notes, "");
    EXPECT_EQ(check(*app->updater), "Versão 1.1 disponível.");
    EXPECT_EQ(updateEntries(),
              (std::vector<std::string>{"Atualização 1.1 disponível | Abra o HALVORA e clique em Atualizar"}));
    EXPECT_EQ(summaries(2, std::chrono::milliseconds(1500)).size(), 1u) << "the updater without app posted nothing";
}

TEST_F(UpdaterCheckOnBus, AutoUpdateInstallsAfterAScheduledCheckOnlyAndPostsNothing) {
    Prefs::d().set("autoUpdate", Value(true));
    Release release = signedRelease("1.1", std::string(64, 'a'), 10);
    publish({{"manifest", manifestOf(release)}});
    // The preference is already on here, so the empty message and the idle state below come from
    // the check being manual.
    EXPECT_EQ(check(*app->updater, true), "Versão 1.1 disponível.");
    EXPECT_FALSE(app->updater->message) << "a manual check never installs";
    EXPECT_FALSE(app->updater->busy);
    EXPECT_EQ(check(*app->updater, false), "Versão 1.1 disponível.");
    // The install started; this test program lives in no bundle, so it ends there.
    EXPECT_TRUE(app->updater->message);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !app->updater->busy; }, 20000));
    // Only the beginning is compared, because the rest of the line carries the cause of the
    // failure.
    EXPECT_EQ(app->updater->message->rfind("Não consegui atualizar: ", 0), 0u) << *app->updater->message;
    // Two checks found the same release, yet there is one entry. With automatic updates on, the
    // activity list is still written to, and the desktop notification alone is left out.
    EXPECT_EQ(updateEntries().size(), 1u);
    EXPECT_TRUE(summaries(1, std::chrono::milliseconds(1500)).empty());
}

// ---- The install's refusals

using UpdaterInstall = UpdaterServer;

TEST_F(UpdaterInstall, WhileACopyRunsItWaitsAndAsksForNothing) {
    Release release = signedRelease("1.1", std::string(64, 'a'), 10);
    // These three states count as a running copy. The release stays found, so the install can be
    // asked for again afterwards.
    for (Look look : {Look::copying, Look::verifying, Look::starting}) {
        app->updater->found = release;
        // Clearing the line makes each state set it anew. A message left by the previous pass
        // would otherwise satisfy the check.
        app->updater->message.reset();
        app->model->look = look;
        app->updater->install();
        EXPECT_EQ(app->updater->message, "Atualizo assim que a cópia terminar.");
        EXPECT_FALSE(app->updater->busy);
        EXPECT_TRUE(app->updater->found);
    }
    // Nothing found, already busy, or no application: nothing at all.
    app->model->look = Look::none;
    app->updater->message.reset();
    // Three silent exits follow, each with one condition missing: first no release, then an
    // install already marked busy, then an Updater with no app. Since the message was cleared
    // above, a line set by any of them would show.
    app->updater->found.reset();
    app->updater->install();
    app->updater->found = release;
    app->updater->busy = true;
    app->updater->install();
    // No install was started, so nothing else would clear the flag that the test set by hand.
    app->updater->busy = false;
    auto alone = std::make_shared<Updater>();
    alone->found = release;
    alone->install();
    EXPECT_FALSE(app->updater->message);
    EXPECT_FALSE(alone->message);
    // Work queued on the main loop gets its turn before the requests are counted. Without this a
    // delayed download would go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(server->requests().size(), 0u);
}

TEST_F(UpdaterInstall, TheMenuRowNamesTheReleaseInstallsItAndOpensTheCloudPanel) {
    EXPECT_FALSE(app->menuState().updateVersion);
    app->cloud->app = std::static_pointer_cast<CloudHost>(app);
    app->cloud->setup();
    app->updater->found = signedRelease("1.1", std::string(64, 'a'), 10);
    EXPECT_EQ(app->menuState().updateVersion, "1.1");
    // A running copy makes install stop at its waiting line. That line proves the menu row reached
    // install, without a download being started.
    app->model->look = Look::copying;
    app->menuUpdate();
    EXPECT_EQ(app->updater->message, "Atualizo assim que a cópia terminar.");
    // The panel is waited for, since it need not be visible at the moment menuUpdate returns.
    EXPECT_TRUE(testsupport::waitUntil([&] { return app->cloud->isShown(); }, 5000));
    app->cloud->close();
}

TEST_F(UpdaterInstall, AFailureEndsTheInstallAndKeepsTheRelease) {
    Release release = signedRelease("1.1", std::string(64, 'a'), 10);
    app->updater->found = release;
    // A finished copy does not hold the install back, unlike the three states of the waiting test.
    app->model->look = Look::done;
    app->updater->install();
    // Both the flag and the line are set before install returns. The flag is what turns away the
    // second call below.
    EXPECT_TRUE(app->updater->busy);
    EXPECT_EQ(app->updater->message, "Baixando a versão 1.1…");
    app->updater->install();  // a second one while busy changes nothing
    ASSERT_TRUE(testsupport::waitUntil([&] { return !app->updater->busy; }, 20000));
    ASSERT_TRUE(app->updater->message);
    EXPECT_EQ(app->updater->message->rfind("Não consegui atualizar: ", 0), 0u) << *app->updater->message;
    ASSERT_TRUE(app->updater->found);
    EXPECT_EQ(app->updater->found->version, "1.1");
    // The line already says it is downloading, but the install ends before a package is requested.
    EXPECT_EQ(packageRequests(), 0u);
}

// ---- The swap, on a copy of the build's bundle

class UpdaterSwap : public UpdaterServer {
protected:
    static void SetUpTestSuite() {
        UpdaterServer::SetUpTestSuite();
        // The print of the build's bundle is taken once per suite, because the tests swap a copy
        // and leave the bundle itself alone.
        original = new std::map<std::string, std::string>(testsupport::folderPrint(HLV_BUNDLE_DIR));
    }
    static void TearDownTestSuite() {
        delete original;
        UpdaterServer::TearDownTestSuite();
    }
    void SetUp() override {
        UpdaterServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        fs::create_directories(parent);
        // copyItem returns its error, so a false value means the copy succeeded.
        ASSERT_FALSE(platform::copyItem(HLV_BUNDLE_DIR, target));
        // The copy has to match the original before the test starts. Otherwise a later difference
        // could come from copying and not from the swap.
        ASSERT_EQ(testsupport::folderPrint(target), *original);
    }

    // Packages are written to a folder of their own, outside parent and temporary, so they are not
    // mistaken for leftovers of a swap.
    fs::path zip(const std::string& name, const std::vector<ZipEntry>& entries) {
        fs::path path = folder / "pacotes" / name;
        fs::create_directories(path.parent_path());
        testsupport::writeZip(path, entries);
        return path;
    }
    // What a failure must leave: the bundle as it was, nothing beside it, no update folder.
    void expectUntouched(const std::string& what) {
        EXPECT_EQ(testsupport::folderPrint(target), *original) << what;
        // The distance between the iterators is the number of entries in parent: 1 is the bundle
        // alone, and 2 would mean something was left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1) << what;
        EXPECT_TRUE(fs::is_empty(temporary)) << what;
        // This name and the next are carried by the ../ entry and the absolute entry of the bad
        // packages, so neither file may appear.
        EXPECT_FALSE(fs::exists(folder / "fora.txt")) << what;
        EXPECT_FALSE(fs::exists(folder / "absoluto.txt")) << what;
    }
    std::string swapFailure(const Release& release) {
        try {
            app->updater->swap(release, target);
        } catch (const APIError& error) {
            // These refusals carry status 0, and callers tell them apart by their message.
            EXPECT_EQ(error.status, 0);
            return error.message;
        } catch (const std::exception& error) {
            // The prefix keeps an unexpected exception from matching an expected refusal, while
            // its text still shows in the failed comparison.
            return std::string("system: ") + error.what();
        }
        return "(no failure)";
    }

    static inline std::map<std::string, std::string>* original = nullptr;
    fs::path parent = folder / "Meus Apps";
    fs::path target = parent / "HalvoraCloud.app";
};

TEST_F(UpdaterSwap, ASignedNewerPackageTakesTheBundlesPlaceAndLeavesNothingBehind) {
    auto package =
        zip("HalvoraCloud-1.1.zip", testsupport::bundleEntries("HalvoraCloud.app", Updater::identifier, "1.1"));
    Release release = publishPackage(package, "1.1");
    // swap is called directly with a target, which avoids the need to run from inside a bundle
    // that stops install in the other tests. It has finished when it returns, so the folders can
    // be examined at once.
    app->updater->swap(release, target);
    auto info = platform::readPropertyList(target / "Contents/Info.plist");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["CFBundleShortVersionString"], "1.1");
    EXPECT_EQ(platform::readFile(target / "Contents/bin/HalvoraCloud"), "#!/bin/sh\necho 1.1\n");
    // The package holds no hlv-transfer, so finding it here would mean that the new files were
    // merged into the old bundle instead of replacing it.
    EXPECT_FALSE(fs::exists(target / "Contents/bin/hlv-transfer")) << "the old bundle is gone";
    EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1) << "no staging left";
    EXPECT_TRUE(fs::is_empty(temporary)) << "no update folder left";
    EXPECT_EQ(packageRequests(), 1u);
    // "Instalando…" reaches the main thread on its way.
    EXPECT_TRUE(testsupport::waitUntil([&] { return app->updater->message == "Instalando…"; }, 5000));
}

TEST_F(UpdaterSwap, AnUnsignedOrOlderReleaseDownloadsNothing) {
    auto package =
        zip("HalvoraCloud-1.1.zip", testsupport::bundleEntries("HalvoraCloud.app", Updater::identifier, "1.1"));
    Release good = publishPackage(package, "1.1");
    Release tampered = good;
    // One byte more in the size is enough to change the signed message, so the signature no longer
    // holds.
    tampered.size += 1;
    // This release is correctly signed but equals the running version. swap compares versions for
    // itself and does not rely on an earlier check.
    Release older = signedRelease("1.0", good.sha256, good.size, good.url);
    // The address is not covered by the signature, so this release still verifies. It is the ftp
    // scheme that gets it refused, with the same line as the other two.
    Release nowhere = signedRelease("1.1", good.sha256, good.size, "ftp://elsewhere/x.zip");
    for (const auto& [what, release] : std::vector<std::pair<std::string, Release>>{
             {"signature", tampered}, {"not newer", older}, {"no address", nowhere}}) {
        EXPECT_EQ(swapFailure(release), unsignedLine) << what;
        expectUntouched(what);
    }
    EXPECT_EQ(packageRequests(), 0u);
}

TEST_F(UpdaterSwap, AnArchiveThatDiffersFromItsHashChangesNothing) {
    auto package =
        zip("HalvoraCloud-1.1.zip", testsupport::bundleEntries("HalvoraCloud.app", Updater::identifier, "1.1"));
    Release upper = publishPackage(package, "1.1", true);
    // The signature is valid here, so the refusal shows that the hash is compared in lower case,
    // letter for letter.
    EXPECT_EQ(swapFailure(upper), "O arquivo baixado não confere. Nada foi alterado.");
    expectUntouched("upper-case sha256");
    // A package the server cannot find answers a page of its own, which hashes to something else.
    Release missing = signedRelease("1.1", platform::sha256File(package), 10, "/download/sumiu.zip");
    EXPECT_EQ(swapFailure(missing), "O arquivo baixado não confere. Nada foi alterado.");
    expectUntouched("missing package");
}

TEST_F(UpdaterSwap, EveryBadPackageIsRefusedAndChangesNothing) {
    auto good = [](const std::string& top = "HalvoraCloud.app", const std::string& id = Updater::identifier,
                   const std::string& version = "1.1") { return testsupport::bundleEntries(top, id, version); };
    // The extra entry is added to an otherwise good package, so the refusal can be put down to
    // that entry alone.
    auto plus = [&](ZipEntry extra) {
        auto entries = good();
        entries.push_back(std::move(extra));
        return entries;
    };
    auto noPlist = good();
    // This counts on bundleEntries putting Info.plist third. A change of order there would remove
    // another entry and turn this into a different case.
    noPlist.erase(noPlist.begin() + 2);
    // A case with text in corrupt writes those bytes as the package and ignores its entries. The
    // others are zipped from their entries.
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string corrupt;  // bytes instead of an archive
    } cases[] = {
        {"another identifier", good("HalvoraCloud.app", "app.halvora.other"), ""},
        {"another version", good("HalvoraCloud.app", Updater::identifier, "1.2"), ""},
        {"no .app", good("HalvoraCloud"), ""},
        {"no Info.plist", noPlist, ""},
        {"a ../ entry", plus(ZipEntry::file("../../fora.txt", "x")), ""},
        {"an absolute entry", plus(ZipEntry::file((fs::path(folder) / "absoluto.txt").string(), "x")), ""},
        {"a link that escapes", plus(ZipEntry::link("HalvoraCloud.app/Contents/fora", "../../../..")), ""},
        {"corrupt", {}, "PK\x03\x04 isto não é um zip"},
    };
    int number = 0;
    for (const auto& test : cases) {
        // Each case gets a file name of its own, and with it a download address of its own.
        fs::path package = folder / "pacotes" / ("pacote-" + std::to_string(++number) + ".zip");
        fs::create_directories(package.parent_path());
        if (test.corrupt.empty()) {
            testsupport::writeZip(package, test.entries);
        } else {
            std::ofstream(package, std::ios::binary) << test.corrupt;
        }
        // Hash, size and signature are all right for the bad file, so the refusal must come from
        // unpacking it or from what it contains. In the case of another version, for example, the
        // release says 1.1 and the bundle inside says 1.2.
        Release release = publishPackage(package, "1.1");
        EXPECT_EQ(swapFailure(release), badPackage) << test.what;
        expectUntouched(test.what);
    }
}

TEST_F(UpdaterSwap, AFolderTheUserCannotWriteKeepsTheBundle) {
    auto package =
        zip("HalvoraCloud-1.1.zip", testsupport::bundleEntries("HalvoraCloud.app", Updater::identifier, "1.1"));
    Release release = publishPackage(package, "1.1");
    // Read and execute let the folder be listed and entered, but no entry in it can be created,
    // renamed or removed.
    fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
    std::string failure;
    // Root is not held back by permission bits, so the swap runs as an ordinary user. The result
    // is kept in a variable and compared once the permissions are restored.
    testsupport::asPlainUser([&] { failure = swapFailure(release); });
    // Write permission comes back before the checks, because the bundle could not be deleted from
    // this folder at cleanup without it.
    fs::permissions(parent, fs::perms::owner_all);
    EXPECT_EQ(failure, "Sem permissão para trocar o app em " + parent.string() + ".");
    expectUntouched("unwritable parent");
}

// ---- The restart

class UpdaterRelaunch : public ::testing::Test {
protected:
    void SetUp() override {
        fs::path program = bundle / "Contents/bin/HalvoraCloud";
        fs::create_directories(program.parent_path());
        std::ofstream(bundle / "Contents/Info.plist")
            << platform::propertyListText({{"CFBundleIdentifier", Updater::identifier}});
        // The program notes when it ran, in nanoseconds since the epoch.
        // The stamp takes its name only once written whole, so a reader never sees half of it.
        std::ofstream(program)
            << "#!/bin/sh\nd=$(dirname \"$0\")\ndate +%s%N > \"$d/ran.tmp\" && mv \"$d/ran.tmp\" \"$d/ran\"\n";
        // A file made through a stream is not executable, and the restart has to be able to run
        // this one.
        fs::permissions(program, fs::perms::owner_all);
        // The setting is removed before and after each test, so finding it on disk later means
        // that the child process wrote it.
        Prefs::d().remove("relaunchProbe");
    }
    void TearDown() override { Prefs::d().remove("relaunchProbe"); }

    testsupport::TempFolder folder{"hlv-relaunch"};
    // The path holds spaces, double quotes and an apostrophe, so a restart that passes it through
    // a shell without proper quoting would not find the program.
    fs::path bundle = folder / "Meus \"Apps\" d'ali" / "HalvoraCloud.app";
};

TEST_F(UpdaterRelaunch, UnderTheLoginUnitItExitsWith75AndTheSettingsAreOnDisk) {
    // In the fast style the child is forked and runs the statement straight away. Its environment
    // and settings in memory do not reach this process, which can learn of them through the disk.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            ::setenv("XPC_SERVICE_NAME", App::agentLabel, 1);
            Prefs::d().set("relaunchProbe", Value(std::string("gravado")));
            Updater::relaunch(bundle);
        },
        ::testing::ExitedWithCode(75), "");
    // The file is read directly instead of through Prefs, whose copy in this process knows nothing
    // of the child's change. relaunch must therefore have written the settings out before exiting.
    auto text = platform::readFile(Prefs::d().fileName());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("gravado"), std::string::npos);
    // The other path starts the program about a second after the exit, so the wait goes past that
    // point before its absence is taken as proof.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_FALSE(fs::exists(bundle / "Contents/bin/ran")) << "the unit starts it again, not the app";
}

TEST_F(UpdaterRelaunch, OtherwiseItExitsWith0AndTheBundlesProgramRunsASecondLater) {
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            ::setenv("XPC_SERVICE_NAME", "outro", 1);
            Updater::relaunch(bundle);
        },
        ::testing::ExitedWithCode(0), "");
    // The system clock is used because the program's stamp is wall-clock time from date. It is
    // read just after the child has ended, so it lies slightly later than the exit itself.
    auto exited = std::chrono::system_clock::now();
    fs::path ran = bundle / "Contents/bin/ran";
    // The deadline uses the steady clock, so an adjustment of the system time cannot shorten or
    // lengthen the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(ran) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto stamp = platform::readFile(ran);
    ASSERT_TRUE(stamp) << "the program never ran";
    // stoll stops at the line feed that date adds, and a count of nanoseconds since the epoch fits
    // in its 64 bits.
    auto started = std::chrono::system_clock::time_point(std::chrono::nanoseconds(std::stoll(*stamp)));
    // The limit is 800 ms and not a full second because exited was read a little after the real
    // exit, which shortens the measured gap. The 5 seconds below leave room for a slow machine.
    EXPECT_GT(started - exited, std::chrono::milliseconds(800));
    EXPECT_LT(started - exited, std::chrono::seconds(5));
}

}  // namespace
