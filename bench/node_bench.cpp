// A large "get" and "put" of the website carried out by the drive node against the stand-in
// server on loopback, beside curl moving the same bytes to and from the same storage.
//
//   node_bench [size in MiB, default 1024]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "main/node/drive_places.h"
#include "main/node/hd_node.h"
#include "platform/fs/fs.h"
#include "tests/server/devserver.h"
#include "tests/server/storage.h"

// Plays the website's part over HTTP: it asks the server for a job on the node's share, then polls
// that job until it ends. The node lives in this same process, so every wait has to keep the Qt
// event loop turning. Setup runs in a fixed order: settings and data folders, server and account,
// sign-in, node, then a wait until the server lists the share. Each direction is timed first
// through the node and then through curl.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using devserver::json;

// Takes the full argument vector, program name included, and finds curl through PATH. A failed
// start, a death by signal or a non-zero exit ends the whole benchmark, so a transfer that curl
// reports as failed never becomes a timing.
void runCurl(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) std::exit(1);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
}

// Each timed run starts with no dirty pages left by the one before, so neither pays for the other's writeback.
double secondsOf(const std::function<void()>& work) {
    ::sync();
    // The clock starts only after the flush, so the flush itself is not counted.
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processes Qt events between checks instead of blocking, because the node's work in this process
// may depend on this thread's event loop. The 1 ms sleep keeps the loop from spinning when no
// events are pending.
void waitFor(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // MiB to bytes by shifting: 1024 << 20 is 1,073,741,824.
    const int64_t size = (argc > 1 ? std::atoll(argv[1]) : 1024) << 20;
    const fs::path folder = fs::temp_directory_path() / ("hlv-node-bench-" + platform::uuidText());
    // The private settings folder must exist and be exported before Prefs is first used, so that
    // the test server's address stays out of the user's own settings.
    fs::create_directories(folder / "config");
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    baseDir = (folder / "data").string();
    fs::create_directories(baseDir);

    devserver::DevServer server;
    if (server.start(0) <= 0) return 1;
    {
        std::lock_guard lock(server.mutex());
        server.addAccount("bench@halvora.local", "senha", "Bench");
    }
    Prefs::registerDefaults();
    Prefs::d().set("server", server.base());
    Account::shared().login("bench@halvora.local", "senha", "");
    const std::string token = Account::shared().token().value_or("");

    const fs::path share = folder / "hd";
    fs::create_directories(share);
    {
        std::ofstream source(share / "grande.bin", std::ios::binary);
        // 2^17 words of 8 bytes make a 1 MiB block.
        std::vector<uint64_t> words(1 << 17);
        for (int64_t offset = 0; offset < size; offset += static_cast<int64_t>(words.size() * 8)) {
            // Each word holds its own byte offset in the file, so no two blocks are alike: the
            // second starts with 1048576.
            for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint64_t>(offset) + i * 8;
            source.write(reinterpret_cast<const char*>(words.data()),
                         static_cast<std::streamsize>(std::min<int64_t>(size - offset, words.size() * 8)));
        }
    }
    fs::create_directories(folder / "media");
    // An empty folder, an empty file and a nonexistent path stand in for the machine's real
    // places. They are set before the node starts, leaving the folder added below as the share to
    // measure.
    std::ofstream(folder / "mountinfo") << "";
    HDNode::setPlaces(
        node::DrivePlaces{{(folder / "media").string()}, (folder / "mountinfo").string(), "/nonexistent"});

    auto node = std::make_shared<HDNode>();
    node->start();
    node->add(share.string());

    httplib::Client site("127.0.0.1", server.port());
    site.set_read_timeout(600, 0);
    site.set_write_timeout(600, 0);
    const httplib::Headers auth{{"Authorization", "Bearer " + token}};
    // A request without an answer gives null, and an unparsable body gives a discarded value
    // instead of an exception.
    auto call = [&](const json& body) {
        auto answer = site.Post("/api/device", auth, body.dump(), "application/json");
        return answer ? json::parse(answer->body, nullptr, false) : json();
    };
    auto state = [&](const std::string& job) {
        auto answer = site.Get("/api/device?job=" + job, auth);
        return answer ? json::parse(answer->body, nullptr, false) : json();
    };
    json device;
    waitFor([&] {
        auto answer = site.Get("/api/device", auth);
        device = answer ? json::parse(answer->body, nullptr, false) : json();
        // contains() is false on null or discarded JSON, so a failed poll simply leads to another
        // one.
        return device.contains("devices") && !device["devices"].empty() && !device["devices"][0]["shares"].empty();
    });
    const json dev = device["devices"][0]["id"], root = node->shares[0].id;
    // Returns on "err" as well as "done", so a failed job ends the wait; the check before the
    // results tells them apart.
    auto finished = [&](const std::string& job) {
        json reply;
        waitFor([&] {
            reply = state(job);
            return reply.value("state", "") == "done" || reply.value("state", "") == "err";
        });
        return reply;
    };

    // get: the node sends the file to storage; curl sends the same file to the same storage.
    json getJob;
    // The node's time covers the whole job: the request, the node picking it up, the transfer and
    // the polling that notices its end.
    const double nodeGet = secondsOf([&] {
        json asked = call(json{{"action", "ask"}, {"dev", dev}, {"root", root}, {"op", "get"}, {"path", "grande.bin"}});
        getJob = finished(asked["job"]);
    });
    std::string plainURL;
    {
        std::lock_guard lock(server.mutex());
        // Obtained before the timing starts, so curl's figure holds only its own run.
        plainURL = devserver::storage::singlePlan(server, "bench/curl.bin")["url"];
    }
    const double curlGet = secondsOf([&] {
        runCurl({"curl", "-sS", "-T", (share / "grande.bin").string(), "-o", "/dev/null", plainURL});
    });

    // put: the node fetches the website's upload from storage; curl fetches the same bytes.
    json asked = call(json{{"action", "ask"},
                           {"dev", dev},
                           {"root", root},
                           {"op", "put"},
                           {"path", "Chegando"},
                           {"name", "grande.bin"},
                           {"size", size}});
    // Acts as the browser uploading the file. This stays untimed, since only the node's fetch from
    // storage is being measured.
    runCurl({"curl", "-sS", "-T", (share / "grande.bin").string(), "-o", "/dev/null", asked["url"].get<std::string>()});
    json putJob;
    const double nodePut = secondsOf([&] {
        // The content must already be in storage when the job is declared ready.
        call(json{{"action", "ready"}, {"job", asked["job"]}});
        putJob = finished(asked["job"]);
    });
    std::string contentURL;
    {
        std::lock_guard lock(server.mutex());
        auto jobs = server.groupState("device")["jobs"];
        // Looks up the content recorded for this very job, so curl downloads the same stored
        // object the node was given.
        contentURL = *devserver::storage::downloadURL(server, jobs[asked["job"].get<std::string>()]["content"]);
    }
    const double curlPut = secondsOf([&] {
        runCurl({"curl", "-sS", "-o", (folder / "curl-down.bin").string(), contentURL});
    });

    // The size is read only once both jobs are done, as file_size throws on a missing file. It
    // compares lengths, not contents.
    const bool whole = getJob.value("state", "") == "done" && putJob.value("state", "") == "done" &&
                       fs::file_size(share / "Chegando" / "grande.bin") == static_cast<uintmax_t>(size);
    const double mib = static_cast<double>(size) / (1 << 20);
    std::printf("%lld MiB through the drive node, loopback to the stand-in server%s\n",
                static_cast<long long>(size >> 20), whole ? "" : " (A JOB FAILED)");
    // A ratio above 1 means the node is slower: 1024 MiB in 2.0 s against curl's 1.6 s prints
    // 512.0, 640.0 and 1.25.
    std::printf("get   node %8.1f MiB/s   curl %8.1f MiB/s   node time / curl time %.2f\n", mib / nodeGet,
                mib / curlGet, nodeGet / curlGet);
    std::printf("put   node %8.1f MiB/s   curl %8.1f MiB/s   node time / curl time %.2f\n", mib / nodePut,
                mib / curlPut, nodePut / curlPut);
    // The node stops before the sign-out and before its shared folder is deleted.
    node->stop();
    Account::shared().logout("bench@halvora.local");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return whole ? 0 : 1;
}
