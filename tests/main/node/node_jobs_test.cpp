// The website's jobs carried out by the node over real HTTP on real files.
#include <sys/stat.h>
#include <unistd.h>

#include "tests/main/node/node_fixture.h"

namespace {

using namespace nodetest;

using NodeJobs = NodeTest;

// The same answer serves a path that leads out of the share and a job whose root is no known
// share.
constexpr const char* gone = "Esta pasta não está mais disponível.";

// Sets access and modification time alike. With AT_SYMLINK_NOFOLLOW a link would be stamped
// itself, leaving its target's time alone.
void setMtime(const fs::path& path, time_t seconds, long nanoseconds) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Refusal depends on where a path ends up, not on whether it has a link in it: "dentro" is a link
// and is listed, while "atalho", made by the fixture, points beside the share and is refused.
TEST_F(NodeJobs, PathsInsideTheShareAreServedAndThoseLeavingItRefused) {
    fs::create_directories(share / "Fotos");
    fs::create_symlink(share / "Fotos", share / "dentro");
    startSharing();
    struct Case {
        const char* op;
        std::string path;
        const char* state;
        const char* error;  // "" when none is expected
    };
    // The explicit length 18 keeps the NUL and the "x" behind the 16 bytes of "Filmes/corte.mov".
    // Built from the bare literal, the string would stop at the NUL and name the file that is
    // served. The last two cases stay inside the share and fail on the file system instead, so
    // they carry other messages.
    const Case cases[] = {
        {"list", "", "done", ""},
        {"list", "Filmes", "done", ""},
        {"list", "dentro", "done", ""},  // a link that stays inside
        {"get", "Filmes/corte.mov", "done", ""},
        {"get", "../segredo.txt", "err", gone},
        {"get", "Filmes/../../segredo.txt", "err", gone},
        {"get", "atalho", "err", gone},  // a link to a file outside
        {"get", std::string("Filmes/corte.mov\0x", 18), "err", gone},
        {"get", "Filmes", "err", "O arquivo não foi encontrado no computador."},
        {"list", "falta", "err", "O computador não deixou abrir esta pasta."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.path);
        json job = run(c.op, c.path);
        EXPECT_EQ(job.value("state", ""), c.state) << job.dump();
        if (*c.error) {
            EXPECT_EQ(job.value("error", ""), c.error);
        }
    }
    // The one get that was served arrives as it is on disk.
    json got = run("get", "Filmes/corte.mov");
    EXPECT_EQ(download(got), "filme");
    EXPECT_EQ(read(root / "segredo.txt"), "segredo");
    // The activity entry can reach the host after the server already shows the job done, hence the
    // wait.
    EXPECT_TRUE(testsupport::waitUntil([&] { return host->titles.back() == "Baixado do HD: corte.mov"; }, 5000));
}

// The hook runs between the decision that a path is inside the share and the use of that path. It
// swaps the approved folder for a link to "fora", so a node that simply opened the path again by
// name would end up outside.
TEST_F(NodeJobs, AFolderSwappedForALinkAfterTheDecisionLeadsNowhereOutside) {
    const fs::path outside = root / "fora";
    write(outside / "corte.mov", "de fora");
    startSharing();
    HDNode::afterResolve = [&](const std::string&) {
        // The hook can run again within one case. By then "Filmes" is the link, and moving it onto
        // "Filmes-antes", where the real folder lies, would fail.
        if (fs::is_symlink(share / "Filmes")) return;
        fs::rename(share / "Filmes", share / "Filmes-antes");
        fs::create_symlink(outside, share / "Filmes");
    };
    struct Case {
        const char* op;
        const char* path;
        json extra;
    };
    const Case cases[] = {
        {"list", "Filmes", json::object()},
        {"get", "Filmes/corte.mov", json::object()},
        {"put", "Filmes", json{{"name", "novo.mov"}, {"size", 6}}},
        {"put", "Filmes/sub", json{{"name", "novo.mov"}, {"size", 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.path);
        json job = run(c.op, c.path, c.extra);
        EXPECT_EQ(job.value("state", ""), "err") << job.dump();
        EXPECT_EQ(job.value("error", ""), gone);
        EXPECT_FALSE(job.contains("items"));
        // The outside folder keeps just its own file: neither "novo.mov" nor the folder "sub" was
        // made through the link.
        EXPECT_EQ(names(outside), std::vector<std::string>{"corte.mov"});
        // Removes the link, not the folder it points to. It has to go first, because a folder
        // cannot be renamed onto a link; after that the next case starts from the real folder
        // again.
        fs::remove(share / "Filmes");
        fs::rename(share / "Filmes-antes", share / "Filmes");
    }
}

// The order is the one people expect, not byte order: "a2" comes before "a10" because digits
// compare as numbers, and "elo" before "Sub" because case does not decide.
TEST_F(NodeJobs, AListingIsInNameOrderWithoutHiddenItemsAndCarriesEachItemsOwnValues) {
    for (const char* name : {"b", "a10", "a2", ".oculto"}) write(share / "pasta" / name, "12345");
    fs::create_directories(share / "pasta" / "Sub");
    // 1.5 s, to show that a listing keeps the milliseconds (1500), unlike the stamp sent with a
    // transit, which is cut to whole seconds.
    setMtime(share / "pasta" / "a2", 1, 500000000);
    fs::create_symlink(root / "segredo.txt", share / "pasta" / "elo");  // its own size, not the target's
    for (int i = 1; i <= 2500; ++i) write(share / "muitos" / ("f" + std::to_string(i)), "");
    startSharing();

    json job = run("list", "pasta");
    ASSERT_EQ(job.value("state", ""), "done") << job.dump();
    std::vector<std::string> order;
    for (const json& item : job["items"]) order.push_back(item["n"]);
    EXPECT_EQ(order, (std::vector<std::string>{"a2", "a10", "b", "elo", "Sub"}));
    const json& items = job["items"];
    EXPECT_EQ(items[0], (json{{"n", "a2"}, {"d", false}, {"s", 5}, {"t", 1500}}));
    // A link's size is the length of the path it holds, so it is compared with the link's text and
    // not with the 7 bytes of "segredo".
    EXPECT_EQ(items[3]["s"], fs::read_symlink(share / "pasta" / "elo").string().size());
    EXPECT_EQ(items[4]["d"], true);
    EXPECT_EQ(items[4]["s"], 0);

    // 2500 files give 2000 items, and the cut comes after sorting: the last one is "f2000".
    // Cutting in directory or byte order would leave other names at the ends.
    json many = run("list", "muitos");
    ASSERT_EQ(many["items"].size(), 2000u);
    EXPECT_EQ(many["items"][0]["n"], "f1");
    EXPECT_EQ(many["items"][1999]["n"], "f2000");
}

TEST_F(NodeJobs, AGetArrivesByteIdenticalBySingleAndMultipartPlans) {
    // Parts of 1 MiB: the 1000-byte file fits in one, while the large file needs four, the last of
    // them 12345 bytes long.
    control(json{{"part", 1 << 20}});
    std::string small(1000, 's'), large((3 << 20) + 12345, 'x');
    // The 26-letter pattern does not divide 1 MiB evenly, so the four parts begin with 'a', 'w',
    // 's' and 'o'. Parts joined in the wrong order would therefore change the content, which a
    // file of equal bytes would not reveal.
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
    write(share / "pequeno.bin", small);
    write(share / "grande.bin", large);
    startSharing();
    for (const auto& [name, content] : {std::pair{"pequeno.bin", small}, std::pair{"grande.bin", large}}) {
        SCOPED_TRACE(name);
        json job = run("get", name);
        ASSERT_EQ(job.value("state", ""), "done") << job.dump();
        // A plain comparison, so that a failure does not print megabytes of content.
        EXPECT_TRUE(download(job) == content);
    }
    // Each transit named the file's size and an mtime of whole seconds.
    for (const json& message : log())
        if (message["action"] == "transit") {
            EXPECT_EQ(message["mtime"].get<int64_t>() % 1000, 0);
        }
}

TEST_F(NodeJobs, APutNeverReplacesAFileAndLeavesNoTemporaryFile) {
    startSharing();
    // The size matches the six bytes of "chegou", the content that run() uploads by default.
    json job = run("put", "Filmes", json{{"name", "corte.mov"}, {"size", 6}});
    ASSERT_EQ(job.value("state", ""), "done") << job.dump();
    EXPECT_EQ(read(share / "Filmes" / "corte 2.mov"), "chegou");
    EXPECT_EQ(read(share / "Filmes" / "corte.mov"), "filme");
    // names() includes hidden entries, so a temporary file left behind would show up here.
    EXPECT_EQ(names(share / "Filmes"), (std::vector<std::string>{"corte 2.mov", "corte.mov"}));
    EXPECT_TRUE(testsupport::waitUntil([&] { return host->titles.back() == "Guardado no HD: corte 2.mov"; }, 5000));

    // Into a folder still to be made, and again after the server lost the result: one copy.
    json deep = run("put", "Novos/2024", json{{"name", "nota.txt"}, {"size", 6}});
    ASSERT_EQ(deep.value("state", ""), "done") << deep.dump() << log().dump().substr(0, 3000);
    EXPECT_EQ(read(share / "Novos" / "2024" / "nota.txt"), "chegou");
    const std::string id = ask("put", "Filmes", json{{"name", "outro.mov"}, {"size", 6}});
    ASSERT_EQ(finish(id).value("state", ""), "done");
    // Has the finished job delivered a second time. A node that stored it again would find
    // "outro.mov" taken and add an "outro 2.mov".
    control(json{{"again", id}});
    testsupport::waitUntil([&] { return serverJobs()[id].value("state", "") == "done"; }, 20000);
    EXPECT_EQ(names(share / "Filmes"), (std::vector<std::string>{"corte 2.mov", "corte.mov", "outro.mov"}));
}

// These jobs are queued directly instead of through ask, because the test has to choose the id
// itself. The id matters as much as the name: it becomes part of the temporary file's name in the
// target folder, so a slash in it would change the folder and 300 letters would exceed the 255
// bytes Linux allows a file name.
TEST_F(NodeJobs, HostilePutNamesAndIdsCreateNothingAnywhere) {
    startSharing();
    const std::string shareId = node->shares.at(0).id;
    const json base = {{"op", "put"}, {"root", shareId}, {"path", "Filmes"}, {"url", server->base() + "/x"},
                       {"size", 6},   {"name", "ok.mov"}};
    struct Case {
        std::string id;
        json change;
    };
    const Case cases[] = {
        {"../../fora", json::object()},
        {"", json::object()},
        {std::string(300, 'i'), json::object()},
        {"n1", json{{"name", ".escondido"}}},
        {"n2", json{{"name", "../fora.mov"}}},
        {"n3", json{{"name", std::string("a\0b", 3)}}},
        {"n4", json{{"name", std::string(256, 'n')}}},
        {"n5", json{{"size", -1}}},
        {"n6", json{{"name", 7}}},
        {"n7", json{{"size", "6"}}},
        {"n8", json{{"name", ""}}},
        {"n9", json{{"size", 1e300}}},
        {"n10", json{{"size", 9223372036854775808ull}}},
        {"n11", json{{"size", 2.5}}},
    };
    // Taken once sharing has started, so that a difference afterwards can come just from the jobs.
    const auto before = names(root), inside = names(share / "Filmes");
    for (const Case& c : cases) {
        json job = base;
        job.update(c.change);
        // Set after the merge, so that the job is stored under the id that finish() looks for.
        job["id"] = c.id;
        queue(job);
        SCOPED_TRACE(job.dump().substr(0, 120));
        json done = finish(c.id);
        EXPECT_EQ(done.value("state", ""), "err");
        EXPECT_EQ(done.value("error", ""), "Nome de arquivo inválido.");
    }
    EXPECT_EQ(names(root), before);
    EXPECT_EQ(names(share / "Filmes"), inside);
}

// A shared home folder: what its listings hide (".ssh", ".config") the website can neither list,
// read nor write, whichever way the path gets there.
TEST_F(NodeJobs, HiddenItemsOfASharedHomeAreNeitherListedReadNorWritten) {
    write(share / ".ssh" / "id_ed25519", "chave");
    fs::create_directories(share / ".config");
    fs::create_symlink(share / ".ssh", share / "chaves");  // a link that stays inside
    startSharing();
    struct Case {
        const char* op;
        const char* path;
        const char* name;  // a put's
    };
    // The check has to look at the resolved path as well as the requested one: "chaves/id_ed25519"
    // has no hidden component as written, but its link leads into ".ssh". The ".config/autostart"
    // put also asks for a hidden folder's subfolder to be created.
    const Case cases[] = {
        {"get", ".ssh/id_ed25519", ""},
        {"get", "Filmes/../.ssh/id_ed25519", ""},
        {"get", "chaves/id_ed25519", ""},
        {"put", ".config/autostart", "x.desktop"},
        {"put", ".config", "x.desktop"},
        {"put", "Filmes/.oculta", "x.txt"},
        {"list", ".ssh", ""},
        {"list", "chaves", ""},
    };
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.path);
        // 15 is the length of "[Desktop Entry]", so a put cannot fail over a size that does not
        // match its content.
        json extra = *c.name ? json{{"name", c.name}, {"size", 15}} : json::object();
        ids.push_back(ask(c.op, c.path, extra, "[Desktop Entry]"));
        json job = finish(ids.back());
        EXPECT_EQ(job.value("state", ""), "err") << job.dump();
        EXPECT_EQ(job.value("error", ""), "Nome de arquivo inválido.");
    }
    // Still empty: the refusal came before the folder "autostart" was made.
    EXPECT_EQ(names(share / ".config"), std::vector<std::string>{});
    EXPECT_EQ(names(share / "Filmes"), std::vector<std::string>{"corte.mov"});
    EXPECT_EQ(names(share / ".ssh"), std::vector<std::string>{"id_ed25519"});
    // A get announces the file's size and time in a transit message before sending it. The absence
    // of one for these jobs shows that they were stopped earlier than that.
    for (const json& message : log()) {
        const bool ours = std::find(ids.begin(), ids.end(), message.value("job", "")) != ids.end();
        EXPECT_FALSE(ours && message["action"] == "transit") << "nothing was read to be sent: " << message.dump();
    }
}

TEST_F(NodeJobs, APutTooLargeForTheDriveIsRefusedBeforeAnythingIsWritten) {
    startSharing();
    for (const char* path : {"Filmes", "Nova/Pasta"}) {
        SCOPED_TRACE(path);
        // The job claims 2^60 bytes, an exbibyte, while the uploaded content is six bytes; the
        // refusal must rest on the announced size. "Nova/Pasta" does not exist yet, so the space
        // has to be checked before the missing folders are created.
        json job = run("put", path, json{{"name", "enorme.mov"}, {"size", int64_t{1} << 60}});
        EXPECT_EQ(job.value("state", ""), "err");
        EXPECT_EQ(job.value("error", ""), "Não há espaço livre no HD para este arquivo.");
    }
    EXPECT_EQ(names(share / "Filmes"), std::vector<std::string>{"corte.mov"});
    EXPECT_FALSE(fs::exists(share / "Nova"));
}

// The job is asked for while the share is away. The website is told so by "off", yet it gets a job
// id, and that same job must complete once the folder is back, without being asked for again.
TEST_F(NodeJobs, AShareMovedAwayHoldsItsJobsAndCompletesThemWhenBack) {
    std::string block(2 << 20, 'g');
    write(share / "grande.mov", block);
    startSharing();
    fs::rename(share, root / "hd-fora");
    node->restart();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            json listing = site("GET", "/api/device");
            return listing["devices"][0]["shares"][0]["on"] == false;
        },
        20000));
    // With the folder gone there is no file system to measure, so both figures are reported as
    // zero.
    json shares = site("GET", "/api/device")["devices"][0]["shares"];
    EXPECT_EQ(shares[0]["free"], 0);
    EXPECT_EQ(shares[0]["total"], 0);
    json asked = site(
        "POST", "/api/device",
        json{
            {"action", "ask"}, {"dev", deviceId}, {"root", node->shares[0].id}, {"op", "get"}, {"path", "grande.mov"}});
    EXPECT_EQ(asked.value("off", ""), "hd");
    // The folder returns before the restart, so that the restarted node finds it in place.
    fs::rename(root / "hd-fora", share);
    node->restart();
    json job = finish(asked["job"]);
    ASSERT_EQ(job.value("state", ""), "done") << job.dump();
    EXPECT_TRUE(download(job) == block);
}

TEST_F(NodeJobs, AShareThatGoesAwayDuringAJobHoldsItAndAnUnknownOperationFails) {
    startSharing();
    // Takes the whole share away after the job's path has been resolved. The existence check is
    // for repeated deliveries: the held job can come back while the share is still gone, and a
    // second rename would throw.
    HDNode::afterResolve = [&](const std::string&) {
        if (fs::exists(share)) fs::rename(share, root / "hd-fora");
    };
    const std::string id = ask("get", "Filmes/corte.mov");
    // At least one hold, since the job may be delivered and held more than once before the share
    // returns.
    ASSERT_TRUE(testsupport::waitUntil([&] { return serverJobs()[id].value("holds", 0) >= 1; }, 20000));
    EXPECT_EQ(serverJobs()[id]["hold"], "O HD foi desconectado. Continua quando ele voltar.");
    // Cleared before the folder comes back; otherwise the next delivery would move the share away
    // again and the job would not finish.
    HDNode::afterResolve = nullptr;
    fs::rename(root / "hd-fora", share);
    node->restart();
    EXPECT_EQ(finish(id).value("state", ""), "done");

    // An operation the node does not know is a final error, not a hold, and the path it names is
    // left untouched.
    queue(json{{"id", "apagar"}, {"op", "delete"}, {"root", node->shares[0].id}, {"path", "Filmes"}});
    json deleted = finish("apagar");
    EXPECT_EQ(deleted.value("error", ""), "Pedido desconhecido. Atualize o app.");
    EXPECT_TRUE(fs::exists(share / "Filmes" / "corte.mov"));
    queue(json{{"id", "sem-raiz"}, {"op", "list"}, {"root", "outra"}, {"path", ""}});
    EXPECT_EQ(finish("sem-raiz").value("error", ""), gone);
}

// The storage faults below hit only the website's content and the get's uploads.
void storageFault(httplib::Client client, json fault) {
    // Faults posted for the same method are used up in the order they were posted, which the
    // resume test relies on for its cut followed by a 404.
    fault["path"] = "/storage/";
    client.Post("/_ctl/fault", fault.dump(), "application/json");
}

// The node has two ways to recover: a dropped download is first retried at once, and when that
// retry fails too the job is held and delivered again later. Both must continue from the bytes on
// disk.
TEST_F(NodeJobs, APutCutHalfwayIsHeldKeepsItsBytesAndResumesByRange) {
    std::string content((2 << 20) + 777, 'x');
    // At 1 MiB the pattern stands at 'y' while the content begins with 'a', so a resumed download
    // that appended the file from its start would not compare equal.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i * 7) % 26);
    const int64_t half = 1 << 20;
    startSharing();
    // The first download drops halfway; the retry finds nothing, so the job is held.
    storageFault(http(), json{{"method", "GET"}, {"cut_after", half}});
    storageFault(http(), json{{"method", "GET"}, {"status", 404}});
    const std::string id = ask("put", "Filmes", json{{"name", "longo.mov"}, {"size", content.size()}}, content);
    json job = finish(id);
    ASSERT_EQ(job.value("state", ""), "done") << job.dump();
    // One hold for two failures: the cut alone led to a retry, and the 404 on that retry led to
    // the hold.
    EXPECT_EQ(job.value("holds", 0), 1);
    EXPECT_EQ(job.value("hold", ""), "A conexão caiu. Continua sozinho.");
    EXPECT_TRUE(read(share / "Filmes" / "longo.mov") == content);
    EXPECT_EQ(names(share / "Filmes"), (std::vector<std::string>{"corte.mov", "longo.mov"}));

    // The held bytes stayed on disk: the redelivered job asked only for what was missing.
    std::vector<std::string> ranges;
    // The upload made by ask is a PUT and is not counted, so these are the node's own downloads:
    // the whole file, the retry from byte 1048576, and the redelivered job from that same byte.
    for (const auto& request : server->requests())
        if (request.method == "GET" && request.path.rfind("/storage/", 0) == 0)
            ranges.push_back(request.header("Range"));
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=" + std::to_string(half) + "-",
                                                "bytes=" + std::to_string(half) + "-"}));
}

TEST_F(NodeJobs, APutTheWebsiteWithdrawsEndsSilentlyAndLeavesNoTemporaryFile) {
    std::string content(4 << 20, 'w');
    startSharing();
    // Slow enough that the withdrawal arrives while the bytes are still coming.
    storageFault(http(), json{{"method", "GET"}, {"slow_ms", 40}, {"times", 0}});
    const std::string id = ask("put", "Filmes", json{{"name", "retirado.mov"}, {"size", content.size()}}, content);
    const std::string part = ".hlv-" + id + ".part";
    // The temporary file is the sign that the download has begun. Withdrawing the job earlier
    // would test a job that had nothing to clean up.
    ASSERT_TRUE(testsupport::waitUntil([&] { return fs::exists(share / "Filmes" / part); }, 20000));
    control(json{{"drop", id}});
    // Whatever the node still says of the job is answered 410 from now on.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !fs::exists(share / "Filmes" / part); }, 20000));
    // Expects the wait to run out: for three seconds no error may appear on the job.
    EXPECT_FALSE(testsupport::waitUntil([&] { return serverJobs()[id].contains("error"); }, 3000));
    EXPECT_EQ(names(share / "Filmes"), std::vector<std::string>{"corte.mov"});
    for (const json& message : log()) {
        if (message.value("job", "") == id) {
            EXPECT_NE(message["action"], "result") << message.dump();
        }
    }
    // A withdrawal must not be taken for a lost connection, which would have held the job.
    EXPECT_EQ(serverJobs()[id].value("holds", 0), 0);
}

TEST_F(NodeJobs, AFileRewrittenWhileItIsSentGoesAgainUnderANewTransit) {
    write(share / "notas.txt", "primeira versão");
    // A known whole-second time, so that the first transit's stamp can be predicted exactly.
    setMtime(share / "notas.txt", 1700000000, 0);
    startSharing();
    // The first upload is answered late; the file changes meanwhile, in place.
    storageFault(http(), json{{"method", "PUT"}, {"delay_ms", 1500}});
    const std::string id = ask("get", "notas.txt");
    // Waits until the first upload has reached the server, so that the rewrite falls between
    // sending the old content and receiving the delayed answer.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (const auto& request : server->requests())
                if (request.method == "PUT" && request.path.rfind("/storage/", 0) == 0) return true;
            return false;
        },
        20000));
    {
        // Truncates and refills the same file instead of replacing it. The stream closes at the
        // end of the block, before the time is set; a later flush would overwrite that time.
        std::ofstream rewrite(share / "notas.txt", std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
        rewrite << "segunda versão, mais longa";
    }
    setMtime(share / "notas.txt", 1700000100, 0);
    json job = finish(id);
    ASSERT_EQ(job.value("state", ""), "done") << job.dump();
    // The website must end up with the new content, not the old version or a mixture of the two.
    EXPECT_EQ(download(job), "segunda versão, mais longa");
    std::vector<std::pair<int64_t, int64_t>> stamps;
    for (const json& message : log())
        if (message["action"] == "transit" && message.value("job", "") == id)
            stamps.emplace_back(message["size"].get<int64_t>(), message["mtime"].get<int64_t>());
    // Counts bytes, not letters: "ã" takes two in UTF-8, so the sizes are 16 and 27. Each send is
    // expected to have its own transit, with the size and time the file had at that moment.
    const auto length = [](const char* text) { return static_cast<int64_t>(std::string(text).size()); };
    EXPECT_EQ(stamps, (std::vector<std::pair<int64_t, int64_t>>{
                          {length("primeira versão"), int64_t{1700000000000}},
                          {length("segunda versão, mais longa"), int64_t{1700000100000}}}));
}

}  // namespace
