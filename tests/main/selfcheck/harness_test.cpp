// The self-check's building blocks against the stand-in server: files as the user's programs
// write them, the website's reads and writes, the exact lines of checks and fatal steps, and a
// pass waited for that is really the one asked for.

#include "main/selfcheck/harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "tests/main/selfcheck/check_fixture.h"

namespace {

using namespace checktest;
using namespace std::chrono_literals;

// Gives the seconds since the file was last modified, with the nanoseconds as a fraction, or -1
// when stat fails. Both times count from the Unix epoch, so they can be subtracted directly. A
// date in the future also comes out negative.
double ageOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return -1;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count() - (status.st_mtim.tv_sec + status.st_mtim.tv_nsec / 1e9);
}

// The third argument of write is the age in seconds the file is to have, not a timestamp. The
// tolerance of 2 leaves room for the time that passes between writing the file and measuring it.
TEST(HarnessFiles, WriteMakesFoldersSetsTheDateAndReplacesWhatWasThere) {
    testsupport::TempFolder folder;
    const auto file = folder / "Projetos" / "fundo" / "ol\u00e1.txt";
    Harness::write(file.string(), "v1", 60);
    EXPECT_EQ(Harness::read(file.string()), "v1");
    EXPECT_NEAR(ageOf(file), 60, 2);

    // A second write with another age tells a replaced date from a kept one: had the old date
    // survived, the age would still be near 60 and not 20.
    Harness::write(file.string(), "novo", 20);
    EXPECT_EQ(Harness::read(file.string()), "novo");
    EXPECT_NEAR(ageOf(file), 20, 2);
    // One file and nothing beside it: the temporary sibling is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);

    // A parent that is a file: nothing written, nothing thrown.
    std::ofstream(folder / "arquivo") << "x";
    Harness::write((folder / "arquivo" / "dentro.txt").string(), "y", 0);
    EXPECT_FALSE(Harness::exists((folder / "arquivo" / "dentro.txt").string()));
}

// An empty string is the single answer for an empty file, a missing one, a folder and bytes that
// are not UTF-8, so a caller cannot tell these apart by read alone.
TEST(HarnessFiles, ReadGivesNothingForMissingOrBrokenText) {
    testsupport::TempFolder folder;
    struct Case {
        const char* name;
        std::string bytes;
        std::string read;
    };
    // The last two rows break UTF-8 in different ways. The byte e1 opens a three-byte sequence and
    // c3 a two-byte one, and in both the file ends before the sequence does. The valid "ol" before
    // it is not returned either.
    const Case cases[] = {
        {"texto.txt", "lado mac", "lado mac"},
        {"vazio.txt", "", ""},
        {"latin1.txt", "ol\xe1", ""},
        {"cortado.txt", "ol\xc3", ""},
    };
    for (const auto& c : cases) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before read opens the same file.
        std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
        EXPECT_EQ(Harness::read((folder / c.name).string()), c.read) << c.name;
    }
    EXPECT_EQ(Harness::read((folder / "nada.txt").string()), "");
    EXPECT_EQ(Harness::read(folder.path().string()), "") << "a folder reads as nothing";
}

// Adds to the base fixture a signed-in account and an existing cloud folder set as its root, which
// web, up and sync work with. Tests that need the signed-out state use CheckTest directly.
class HarnessTest : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        // A skip in the base SetUp returns only from that function. Without this check the login
        // would run with an empty email and no application built.
        if (IsSkipped()) return;
        Account::shared().login(email, password, "");
        ASSERT_TRUE(Account::shared().signedIn());
        fs::create_directories(values.cloudRoot);
        setCloudRoot(email, values.cloudRoot);
    }
    // The bodies of the "batch" calls the server received.
    std::vector<json> batches() {
        std::vector<json> found;
        for (const auto& request : server->requests()) {
            if (request.method != "POST" || request.path != "/api/files") continue;
            // With exceptions turned off, a body that is not JSON parses to a discarded value,
            // which is_object rejects. That test has to come before value, which throws on
            // anything but an object.
            json body = json::parse(request.body, nullptr, false);
            if (body.is_object() && body.value("action", "") == "batch") found.push_back(body);
        }
        return found;
    }
};

TEST_F(HarnessTest, WebReadsWhatTheServerHoldsAndNothingElse) {
    seed("Projetos/ol\u00e1 mundo.txt", "v1");
    // The byte ff cannot occur anywhere in UTF-8, so this content can never pass as text.
    seed("binario.bin", "\xff\xfe\x00");
    EXPECT_EQ(check->web("Projetos/ol\u00e1 mundo.txt"), "v1");
    EXPECT_EQ(check->web("nada.txt"), std::nullopt) << "a path the server does not hold";
    EXPECT_EQ(check->web("binario.bin"), std::nullopt) << "a body that is not UTF-8";

    struct Reply {
        const char* why;
        std::string body;
    };
    const Reply replies[] = {
        {"an url that is no address", R"({"url": "não é endereço"})"},
        {"an url that is not text", R"({"url": 12})"},
        {"no url", R"({})"},
    };
    for (const auto& reply : replies) {
        // The server does hold the path asked for, and the injected reply has status 200. The
        // missing result can therefore come only from the unusable url, not from a failed request
        // or an absent file.
        addFault("POST", "/api/files", 0, 200, json::parse(reply.body));
        EXPECT_EQ(check->web("Projetos/ol\u00e1 mundo.txt"), std::nullopt) << reply.why;
    }
}

TEST_F(HarnessTest, UpSendsTheServersVersionOnlyWhenItHasOne) {
    check->up("novo.txt", "web");
    EXPECT_EQ(held("novo.txt"), "web");
    std::string version;
    {
        // The lock covers just this lookup and is released before the next up makes the server
        // handle requests.
        std::lock_guard lock(server->mutex());
        // Read between the two uploads, because this is the version the second batch has to name.
        // If the file were missing, the default Held would give an empty etag, which the last
        // check of the test catches.
        version = devserver::files::held(*server, email, "novo.txt").value_or(devserver::files::Held{}).etag;
    }
    check->up("novo.txt", "da web 2");
    EXPECT_EQ(held("novo.txt"), "da web 2");

    auto sent = batches();
    // Fatal on purpose: the lines below index both entries, the first upload at 0 and the second
    // at 1.
    ASSERT_EQ(sent.size(), 2u);
    const json& first = sent[0]["files"][0];
    // The whole object is compared, so an extra key such as an empty etag would fail. The sizes
    // are byte counts: "web" is 3 and "da web 2" is 8.
    EXPECT_EQ(first, (json{{"path", "novo.txt"}, {"size", 3}})) << "an unlisted path has no etag";
    EXPECT_EQ(sent[1]["files"][0], (json{{"path", "novo.txt"}, {"size", 8}, {"etag", version}}))
        << "a listed path carries the version the server holds";
    EXPECT_FALSE(version.empty());
}

TEST_F(HarnessTest, UpAfterARefusedBatchPutsToThePlaceholderAndStoresNothing) {
    const json refusal = {{"message", "Sem permissão."}};
    addFault("POST", "/api/files", 0, 403, refusal);
    // Pointing the placeholder at the test's server makes the PUT show up in the request log,
    // where its size can be checked.
    check->placeholder = server->base() + "/lugar-nenhum";
    EXPECT_NO_THROW(check->up("recusado.txt", "nada"));
    EXPECT_EQ(held("recusado.txt"), std::nullopt);
    bool placed = false;
    for (const auto& request : server->requests()) {
        // The 4 is the length of "nada". The result is assigned for each matching request, so the
        // last PUT to this path decides.
        if (request.method == "PUT" && request.path == "/lugar-nenhum") placed = request.bodySize == 4;
    }
    EXPECT_TRUE(placed) << "the bytes went to the placeholder";

    // The placeholder of a run refuses the connection: still no throw.
    Harness run(Account::shared(), app->cloudSync(), output.file());
    // Only the placeholder of `check` was changed above; `run` is a new harness and still has its
    // default one. The refusal is injected again for its batch.
    addFault("POST", "/api/files", 0, 403, refusal);
    EXPECT_NO_THROW(run.up("recusado.txt", "nada"));
    EXPECT_EQ(held("recusado.txt"), std::nullopt);
}

// Transfers of the later checks: a reply's address taken only when it is one, a download compared
// as it streams (shorter, longer and other bytes all differ), files compared piece by piece.
TEST_F(HarnessTest, AddressesDownloadsAndFilesAreTakenOnlyWhenTheyAreWhatTheyShouldBe) {
    struct Case {
        const char* why;
        json reply;
        std::string address;  // or the line the run ends with
        bool ends;
    } cases[] = {
        {"no url", json::object(), check->placeholder, false},
        {"an address", json{{"url", server->base() + "/x"}}, server->base() + "/x", false},
        {"a number", json{{"url", 7}}, "\u2717 Resposta inesperada do servidor.", true},
        {"no address", json{{"url", "não é endereço"}}, "\u2717 Resposta inesperada do servidor.", true},
        {"plain http elsewhere", json{{"url", "http://exemplo.com/x"}},
         "\u2717 " + std::string(platform::insecureAddressText), true},
    };
    // Each row ends in one of two ways: address returns the text to use, or it prints a line and
    // throws End. For {"url": 7} nothing is returned, so the last printed line is compared; for an
    // empty object the placeholder itself comes back.
    for (const auto& c : cases) {
        std::string taken;
        bool ended = false;
        try {
            taken = check->address(c.reply);
        } catch (const Harness::End& end) {
            ended = end.status == 1;
        }
        EXPECT_EQ(ended, c.ends) << c.why;
        EXPECT_EQ(ended ? lines().back() : taken, c.address) << c.why;
    }

    // In this test the name hides the fixture's held method. The changed byte at 123456 lies well
    // inside the 300000, so comparing lengths, or only the start and end, would not notice it.
    const std::string held(300000, 'h');
    seed("trecho.bin", held);
    json reply = Account::shared().call("files", json{{"action", "download"}, {"path", "trecho.bin"}});
    const std::string url = reply["url"];
    std::string other = held;
    other[123456] = 'x';
    struct Download {
        const char* why;
        std::string expected;
        bool same;
    } downloads[] = {
        {"the same bytes", held, true},
        {"expected longer", held + "h", false},
        {"expected shorter", held.substr(0, held.size() - 1), false},
        {"one byte other", other, false},
    };
    const std::string file = (folder / "trecho.bin").string();
    Harness::create(file, held);
    // The same four expectations go through both comparisons, the streamed download and the local
    // file, so the two must agree on what counts as equal.
    for (const auto& d : downloads) {
        EXPECT_EQ(inTask([&] { return check->downloads(url, d.expected) ? 1 : 0; }), d.same ? 1 : 0) << d.why;
        EXPECT_EQ(Harness::holds(file, d.expected), d.same) << d.why;
    }
    // Expecting empty content is the telling case: read answers "" for a missing file, but holds
    // must not take that for a match.
    EXPECT_FALSE(Harness::holds((folder / "nada.bin").string(), "")) << "a missing file holds nothing";
}

// Runs on CheckTest, whose SetUp signs every account out. That is why the server call in the table
// ends with the expired session message. Its row also sets a last error that must not appear: the
// "situação" line belongs to failed checks, not to refused calls.
TEST_F(CheckTest, ChecksAndFatalStepsPrintExactlyTheirLines) {
    struct Case {
        const char* why;
        std::function<void(Harness&)> step;
        std::optional<std::string> lastError;
        std::string printed;
        int status;
    };
    const std::string missing = (folder / "sumiu").string();
    const Case cases[] = {
        {"a passed check", [](Harness& h) { h.ok("entra na conta", true); }, std::nullopt, "\u2713 entra na conta\n",
         0},
        {"a failed check without a last error", [](Harness& h) { h.ok("senha errada", false); }, std::string(),
         "\u2717 senha errada\n   situação: sem erro\n", 1},
        {"a failed check with the engine's last error", [](Harness& h) { h.ok("envia arquivos novos", false); },
         "Sem permissão.", "\u2717 envia arquivos novos\n   situação: Sem permissão.\n", 1},
        {"a server call refused",
         [](Harness& h) {
             h.call("files", json{{"action", "purge"}});
         },
         "Sem permissão.", "\u2717 Sessão expirada. Entre novamente.\n", 1},
        {"a move of what is not there", [&](Harness& h) { h.move(missing, missing + "-x"); }, std::nullopt,
         "\u2717 mover " + missing + " para " + missing + "-x: No such file or directory\n", 1},
        {"attributes of what is not there", [&](Harness& h) { h.permissions(missing); }, std::nullopt,
         "\u2717 ler os atributos de " + missing + ": No such file or directory\n", 1},
        {"a listing of what is not there", [&](Harness& h) { h.list(missing); }, std::nullopt,
         "\u2717 listar " + missing + ": No such file or directory\n", 1},
    };
    // Every case gets its own buffer and harness, so the whole text can be compared. The harness
    // is declared after the buffer and so is destroyed before the FILE* it was given is closed.
    for (const auto& c : cases) {
        Output lines;
        Harness harness(Account::shared(), app->cloudSync(), lines.file());
        // An empty last error and none at all are different values here, yet a failed check prints
        // "sem erro" for the empty one too.
        app->cloudSync().lastError = c.lastError;
        int status = 0;
        // The status stays 0 when the step returns normally. Only End is caught, so any other
        // exception fails the test.
        try {
            c.step(harness);
        } catch (const Harness::End& end) {
            status = end.status;
        }
        EXPECT_EQ(lines.text(), c.printed) << c.why;
        EXPECT_EQ(status, c.status) << c.why;
    }
}

// Whatever a check's steps throw, the run ends at once with lines and a status, never in the task.
TEST_F(CheckTest, AnExceptionNoStepExpectedEndsTheRunUnderItsChecksLabel) {
    // The expected text is taken from the JSON library by provoking the same error, so the test
    // does not depend on the library's exact wording.
    std::string typeError;
    try {
        (void)json{{"n", 1}}["n"].get<std::string>();
    } catch (const json::exception& error) {
        typeError = error.what();
    }
    struct Case {
        const char* why;
        std::function<void(Harness&)> checks;
        std::optional<std::string> lastError;
        std::string printed;
        int status;
    };
    const Case cases[] = {
        {"checks that all ran", [](Harness& h) { h.ok("entra na conta", true); }, std::nullopt,
         "\u2713 entra na conta\n", 0},
        {"a failed check", [](Harness& h) { h.ok("senha errada", false); }, std::nullopt,
         "\u2717 senha errada\n   situação: sem erro\n", 1},
        {"an error of the system",
         [](Harness& h) {
             h.ok("HD: caminho não escapa da pasta", true);
             // begin names the check under way before any result exists. Without it the error
             // could not be printed under this label, as the check before it has already passed.
             h.begin("HD aparece no site");
             throw std::runtime_error("falhou de repente");
         },
         std::nullopt,
         "\u2713 HD: caminho não escapa da pasta\n\u2717 HD aparece no site: falhou de repente\n   situação: sem "
         "erro\n",
         1},
        {"a reply read as the wrong type",
         [](Harness& h) {
             h.begin("HD: lista pastas");
             (void)json{{"n", 1}}["n"].get<std::string>();
         },
         "Sem conexão.", "\u2717 HD: lista pastas: " + typeError + "\n   situação: Sem conexão.\n", 1},
        {"something that is no exception of the library",
         [](Harness& h) {
             h.begin("sai da conta");
             // An int has no what(), so the line carries a fixed text in place of a message.
             throw 42;
         },
         std::nullopt, "\u2717 sai da conta: erro desconhecido\n   situação: sem erro\n", 1},
        {"the application going away", [](Harness&) { throw platform::Cancelled(); }, std::nullopt, "", 1},
    };
    // guarded turns each outcome into a status: 0 when the checks return, 1 when they throw.
    // Cancelled also gives 1 but prints nothing. A result of -1 would come from inTask, when the
    // task outlasted its 5 seconds.
    for (const auto& c : cases) {
        Output lines;
        Harness harness(Account::shared(), app->cloudSync(), lines.file());
        app->cloudSync().lastError = c.lastError;
        // In a task, as the program runs its checks: the run ends within seconds.
        EXPECT_EQ(inTask([&] { return harness.guarded([&] { c.checks(harness); }); }, 5000), c.status) << c.why;
        EXPECT_EQ(lines.text(), c.printed) << c.why;
    }
}

TEST_F(CheckTest, MovesNeverReplaceAndListingsComeInNfcByteOrder) {
    const fs::path root = folder / "nuvem";
    for (const char* name : {"b.txt", "a.txt", "Z.txt", "ole\u0301.txt"})
        Harness::write((root / name).string(), "x", 0);
    // Byte order puts "Z" (5a) before "a" (61). The last name was written as e plus a combining
    // accent and is listed with the single composed letter.
    EXPECT_EQ(check->list(root.string()), (std::vector<std::string>{"Z.txt", "a.txt", "b.txt", "ol\u00e9.txt"}));

    // The target is an empty folder, which a plain POSIX rename of a folder would silently
    // replace. The move therefore has to refuse an existing target itself.
    fs::create_directories(folder / "nuvem-x");
    int status = 0;
    try {
        check->move(root.string(), root.string() + "-x");
    } catch (const Harness::End& end) {
        status = end.status;
    }
    EXPECT_EQ(status, 1) << "a leftover folder stops the run";
    EXPECT_EQ(check->list(root.string()).size(), 4u) << "and the cloud folder stays where it was";
}

class HarnessSync : public HarnessTest {
protected:
    // Outlives the passes the tests leave running: the fixture waits for them before it goes.
    platform::FakeClock clock;
};

TEST_F(HarnessSync, WaitsForAPassOfItsOwnWhenAskedDuringAnother) {
    Harness::write(values.cloudRoot + "/antes.txt", "antes", 60);
    // Holds the first pass inside its request for 1.5 seconds, long enough to write the second
    // file and ask for a sync while that pass is still running.
    addFault("POST", "/api/files", 1500);
    app->cloudSync().syncNow();
    ASSERT_TRUE(app->cloudSync().running);
    // The request being logged is the sign that the pass has got past its scan. Writing the second
    // file earlier could let the first pass pick it up, and the test would prove nothing.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& request : server->requests())
            if (request.method == "POST" && request.path == "/api/files") return true;
        return false;
    }));
    // The running pass has scanned the folder already: only a pass of its own sends this one.
    Harness::write(values.cloudRoot + "/durante.txt", "durante", 60);
    syncInTask();
    EXPECT_FALSE(app->cloudSync().running);
    EXPECT_EQ(held("antes.txt"), "antes");
    EXPECT_EQ(held("durante.txt"), "durante");
}

TEST_F(HarnessSync, AMissingFolderEndsTheWaitAtOnceWithTheEnginesMessage) {
    fs::remove_all(values.cloudRoot);
    auto started = std::chrono::steady_clock::now();
    syncInTask();
    // The bound is in real time: the wait has to notice that the pass ended with an error, not sit
    // out a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(app->cloudSync().lastError, "A pasta da nuvem não foi encontrada");
    EXPECT_FALSE(fs::exists(values.cloudRoot));
}

TEST_F(HarnessSync, APassThatNeverEndsStopsTheRunAfterTenMinutes) {
    Harness::write(values.cloudRoot + "/preso.txt", "x", 60);
    addFault("GET", "/api/files", 2000);
    // The ten minutes pass on the fake clock, so the test does not take that long. The 2 second
    // delay above is the server's and keeps the pass from finishing first.
    platform::setClock(&clock);
    const auto start = clock.now();
    // On the main thread the pass's end can never be delivered: to the wait it hangs.
    int status = 0;
    try {
        // Called directly and not through syncInTask, which would turn the main loop and let the
        // pass finish.
        check->sync();
    } catch (const Harness::End& end) {
        status = end.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output.text(), "\u2717 A sincronização não terminou em 10 minutos.\n");
    // Measured on the fake clock. The upper bound shows that the wait gives up within a second of
    // its limit.
    EXPECT_GE(clock.now() - start, 600s);
    EXPECT_LT(clock.now() - start, 601s);
}

}  // namespace
