// Upload and download of one large file through Wire and through the curl program, to the
// stand-in server on loopback, in the same run: the client must not be the bottleneck.
//
//   wire_bench [size in MiB, default 1024] [rounds, default 3]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shared/wire.h"
#include "tests/server/devserver.h"
#include "tests/server/storage.h"

// POSIX leaves it to the program to declare this; runCurl passes it on so that curl gets this
// process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using devserver::json;

// Wall time, so for curl it includes starting the process and waiting for it to end.
double secondsOf(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first argument must be the program's name, as it becomes argv[0]. The pointers borrow the
// caller's strings, which stay alive until curl has ended. A failed start or a nonzero exit ends
// the whole bench, so that run's time is not reported.
void runCurl(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "curl não pôde ser iniciado\n");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl falhou (%d)\n", WEXITSTATUS(status));
        std::exit(1);
    }
}

// Writes blocks of 1 MiB (131,072 words of 8 bytes), each word holding its own byte offset, so no
// two blocks are alike. The last block is cut to what remains: 1.5 MiB is one full block and then
// 512 KiB. The fsync puts the data on disk before any transfer is timed, keeping that writing out
// of the first measurements.
void writeSource(const fs::path& path, int64_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<uint64_t> words(1 << 17);
    for (int64_t offset = 0; offset < size;) {
        for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint64_t>(offset) + i * 8;
        int64_t length = std::min<int64_t>(size - offset, static_cast<int64_t>(words.size() * 8));
        if (::write(fd, words.data(), static_cast<size_t>(length)) != length) std::exit(1);
        offset += length;
    }
    ::fsync(fd);
    ::close(fd);
}

// Seconds, lower is better. The start values are large enough for the first round to replace them.
struct Best {
    double wire = 1e9, curl = 1e9;
};

void report(const char* what, int64_t size, const Best& best) {
    double mib = static_cast<double>(size) / (1 << 20);
    // The last figure divides times the other way round, which gives the ratio of speeds; above 1
    // means Wire was faster. For 1024 MiB in 0.5 s by Wire and 0.4 s by curl it prints 2048.0,
    // 2560.0 and 0.80.
    std::printf("%-22s Wire %8.1f MiB/s   curl %8.1f MiB/s   Wire/curl %.2f\n", what, mib / best.wire, mib / best.curl,
                best.curl / best.wire);
}

}  // namespace

int main(int argc, char** argv) {
    // The shift turns MiB into bytes: 1024 becomes 1,073,741,824.
    int64_t size = (argc > 1 ? std::atoll(argv[1]) : 1024) << 20;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    devserver::DevServer server;
    if (server.start(0) <= 0) return 1;
    fs::path folder = server.storage() / "bench";
    fs::create_directories(folder);
    fs::path source = folder / "source.bin";
    writeSource(source, size);

    Wire wire{server.base(), std::nullopt, platform::Session{}};
    // The server lives in this process, so its state is read under its mutex. The lock ends with
    // the lambda, before a transfer needs the server to answer.
    auto singleURL = [&](const std::string& key) {
        std::lock_guard lock(server.mutex());
        return devserver::storage::singlePlan(server, key)["url"].get<std::string>();
    };
    auto downloadURL = [&](const std::string& key) {
        std::lock_guard lock(server.mutex());
        // The result is dereferenced unchecked, so the key must be one the server can give a link
        // for; each round uploads "wire.bin" before asking.
        return *devserver::storage::downloadURL(server, key);
    };

    Best upload, download, multipart;
    for (int round = 0; round < rounds; ++round) {
        // Made before the clock starts, so that preparing the URL is not counted as transfer time.
        // The callback returns this same plan if Wire asks again.
        json plan = {{"url", singleURL("wire.bin")}};
        upload.wire = std::min(upload.wire, secondsOf([&] { wire.push(source, plan, [&] { return plan; }); }));
        // A key of its own, so that curl's upload leaves "wire.bin" alone for the downloads below.
        std::string curlURL = singleURL("curl.bin");
        upload.curl = std::min(upload.curl, secondsOf([&] {
                                   runCurl({"curl", "-sS", "-T", source.string(), "-o", "/dev/null", curlURL});
                               }));

        fs::path wireTarget = folder / "wire-down.bin", curlTarget = folder / "curl-down.bin";
        // Both targets are removed first, so that each round writes new files instead of finding
        // those of the round before.
        fs::remove(wireTarget);
        fs::remove(curlTarget);
        // Both links lead to the object Wire uploaded, so the two clients fetch the same bytes.
        std::string wireLink = downloadURL("wire.bin"), curlLink = downloadURL("wire.bin");
        download.wire =
            std::min(download.wire, secondsOf([&] { wire.fetch(wireTarget, size, [&] { return wireLink; }); }));
        download.curl = std::min(download.curl, secondsOf([&] {
                                     runCurl({"curl", "-sS", "-o", curlTarget.string(), curlLink});
                                 }));

        // Multipart in 64 MiB parts, three at a time, against curl sending the same file in one PUT.
        json parts;
        {
            // The inner block releases the lock before the push starts. Parts of 64 MiB split the
            // default 1024 MiB into 16.
            std::lock_guard lock(server.mutex());
            parts = devserver::storage::startMultipart(server, "parts.bin", static_cast<uint64_t>(size), 64 << 20);
        }
        // The callback offers no further URLs, so the push has only those already in `parts` to
        // work with.
        json empty = {{"urls", json::array()}, {"part", 64 << 20}, {"size", size}};
        multipart.wire = std::min(multipart.wire, secondsOf([&] { wire.push(source, parts, [&] { return empty; }); }));
        // curl's best single PUT so far is reused, not timed again; after the last round it equals
        // the figure in the first report line.
        multipart.curl = upload.curl;
    }
    std::printf("%lld MiB, best of %d, loopback to the stand-in server\n", static_cast<long long>(size >> 20), rounds);
    report("upload (one PUT)", size, upload);
    report("download", size, download);
    report("upload (parts)", size, multipart);
    return 0;
}
