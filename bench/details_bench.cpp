// The transfer details' measures on a tree of 100,000 small files in 2,000 sub-folders (20 top
// folders of 100): the allocated size of the whole tree against `du -s -B1`, the entry count
// against `find | wc -l`, each as a ratio of times, and a warm part-list computation (counts
// cached, verified sizes within their minute) in milliseconds, since the window runs one every
// 5 s. Usage: details_bench [folder to build the tree in] (default: a new folder under $TMPDIR).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "main/cleaner/scan.h"
#include "main/design/save_png.h"
#include "main/transfer/transfer_details.h"
#include "platform/fs/fs.h"

namespace fs = std::filesystem;

namespace {

double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
        ::pclose(pipe);
    }
    return output;
}

std::string ratio(double ours, double theirs) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f s vs %.3f s = %.2f x", ours, theirs, theirs > 0 ? ours / theirs : 0);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    auto application = previewApplication();
    std::string base = argc > 1 ? argv[1] : "";
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hlv-details-bench-XXXXXX";
        if (!::mkdtemp(pattern.data())) return 1;
        base = pattern;
    }
    const std::string src = base + "/src", job = base + "/job";
    fs::create_directories(job);
    nlohmann::json parts = nlohmann::json::object();
    for (int top = 0; top < 20; ++top) {
        for (int sub = 0; sub < 100; ++sub) {
            std::string name = "top" + std::to_string(top) + "/sub" + std::to_string(sub);
            fs::create_directories(src + "/" + name);
            for (int file = 0; file < 50; ++file) {
                std::string path = src + "/" + name + "/f" + std::to_string(file);
                int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    ssize_t ignored = ::write(fd, "some bytes of a small file", 26);
                    (void)ignored;
                    ::close(fd);
                }
            }
            parts[name] = {{"status", "conferida"}, {"bytes", 1300}};
        }
    }
    platform::atomicWrite(job + "/state.json", nlohmann::json{{"parts", parts}}.dump());
    std::printf("tree: 100000 files in 2000 sub-folders under %s\n", src.c_str());
    // Once each first, so both sides find the tree in the cache.
    run("du -s -B1 '" + src + "' >/dev/null; find '" + src + "' | wc -l >/dev/null");

    double allocated = 0;
    double ours = seconds([&] { allocated = Scan::allocated(src); });
    std::string du;
    double theirs = seconds([&] { du = run("du -s -B1 '" + src + "'"); });
    std::printf("allocated %.0f bytes (du: %s) %s\n", allocated, du.substr(0, du.find('\t')).c_str(),
                ratio(ours, theirs).c_str());

    int64_t count = 0;
    {
        TransferDetails cold;
        ours = seconds([&] { count = cold.countFiles(src); });
    }
    std::string find;
    theirs = seconds([&] { find = run("find '" + src + "' | wc -l"); });
    // find lists the folder itself too.
    std::printf("entries %lld (find: %lld) %s\n", static_cast<long long>(count), std::atoll(find.c_str()) - 1,
                ratio(ours, theirs).c_str());

    TransferDetails details;
    JobStatus st;
    st.src = src;
    double first = seconds([&] { details.compute(job, st); });
    double warm = seconds([&] { details.compute(job, st); });
    std::printf("part list of 2000 verified parts: first %.1f ms (counts and sizes measured), warm %.1f ms\n",
                first * 1000, warm * 1000);
    if (argc <= 1) fs::remove_all(base);
    return 0;
}
