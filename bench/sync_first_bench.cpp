// The first sync of many small files into an empty account, by the real engine on a Qt main
// loop against the stand-in server (hlv-devserver beside this program, in a process of its own,
// so that its work is not counted): the processor time per file of this whole process and the
// share of it on the main thread, the wall time, the redraws asked of the panel, and the
// resident memory the synced files hold above an empty account's.
//
//   sync_first_bench [FILES [BYTES]]     20,000 files of 4,096 bytes by default
//
// Goals: at most 0.8 ms of processor time per file, the main thread at most 10 % of it, at most
// 0.5 KB of resident memory per synced file.

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/processor_share.h"
#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "main/sync/cloud_sync.h"
#include "platform/fs/fs.h"

namespace fs = std::filesystem;

namespace {

// Resident kilobytes now, as the process holds them.
double residentKB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6);
    }
    return 0;
}

class NoTimers : public SyncTimers {
public:
    void every(double, std::function<void()>) override {}
    void after(double, std::function<void()>) override {}
};

struct Host : SyncHost {
    int redraws = 0;
    int entries = 0;
    void redrawCloud() override { ++redraws; }
    void pokeOnline() override {}
    void activity(const std::string&, const std::string&, const std::string&,
                  const std::optional<std::string>&) override {
        ++entries;
    }
};

// The stand-in server with one account, on a free port; its address, or empty.
std::string startServer(pid_t& pid, const std::string& email, const std::string& password) {
    std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "hlv-devserver").string();
    int out[2];
    if (::pipe(out) != 0) return "";
    pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::execl(program.c_str(), program.c_str(), "--port", "0", "--demo", email.c_str(), password.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    size_t bytes = argc > 2 ? size_t(std::atoll(argv[2])) : 4096;
    fs::path root = fs::temp_directory_path() / ("hlv-bench-first-" + platform::uuidText());
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    ::setenv("HLV_BASE", (root / "data").c_str(), 1);
    QCoreApplication application(argc, argv);
    setUpFolders();
    Prefs::registerDefaults();

    const std::string email = "bench@halvora.local", password = "bench1234";
    pid_t server = 0;
    std::string address = startServer(server, email, password);
    if (address.empty()) {
        std::fprintf(stderr, "o servidor de teste não começou\n");
        return 1;
    }
    Prefs::d().set("server", address);
    Account::shared().login(email, password, "");
    fs::path cloud = root / "home" / "HALVORA Cloud";
    fs::create_directories(cloud);
    setCloudRoot(email, cloud.string());

    auto engine = std::make_shared<CloudSync>(std::make_unique<NoTimers>());
    auto host = std::make_shared<Host>();
    engine->app = host;
    auto pass = [&] {
        engine->syncNow();
        // The main thread sleeps until an event comes, as the app's loop does.
        while (engine->running) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (engine->lastError) std::fprintf(stderr, "a passada terminou com: %s\n", engine->lastError->c_str());
    };
    pass();  // the empty account: the base the files are measured above
    double baseKB = residentKB();

    std::string content(bytes, 'x');
    for (int i = 0; i < count; ++i) {
        fs::path path = cloud / ("pasta " + std::to_string(i / 100)) / ("arquivo " + std::to_string(i) + ".txt");
        if (i % 100 == 0) fs::create_directories(path.parent_path());
        content.replace(0, std::to_string(i).size(), std::to_string(i));
        std::ofstream(path, std::ios::binary) << content;
    }
    // Old enough not to count as still being written.
    auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    for (const auto& entry : fs::recursive_directory_iterator(cloud)) {
        if (entry.is_regular_file()) fs::last_write_time(entry.path(), old);
    }

    double processBefore = bench::processorSeconds(), mainBefore = bench::threadSeconds();
    auto start = std::chrono::steady_clock::now();
    pass();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double processTime = bench::processorSeconds() - processBefore, mainTime = bench::threadSeconds() - mainBefore;
    double syncedKB = residentKB();
    ::malloc_trim(0);  // what the allocator still held free, for comparison
    double trimmedKB = residentKB();
    size_t synced = engine->manifest.size();

    std::printf("primeira sincronização de %d arquivos de %zu bytes: %.1f s, %zu no manifesto\n", count, bytes, wall,
                synced);
    std::printf(
        "processador: %.3f ms por arquivo (meta: até 0.8)   linha principal: %.3f ms por arquivo, %.1f %% "
        "(meta: até 10 %%)\n",
        processTime * 1000 / count, mainTime * 1000 / count, 100 * mainTime / processTime);
    std::printf("redesenhos pedidos ao painel: %d   entradas de atividade: %d\n", host->redraws, host->entries);
    std::printf(
        "memória residente: %.1f MB com a conta vazia, %.1f MB sincronizados: %.2f KB por arquivo (meta: até "
        "0.5); %.2f KB por arquivo depois de malloc_trim\n",
        baseKB / 1024, syncedKB / 1024, (syncedKB - baseKB) / count, (trimmedKB - baseKB) / count);
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(root);
    // Leaving without tearing the engine down lets a heap profiler (heaptrack's leaks) list what
    // the synced files still hold.
    std::fflush(stdout);
    ::_exit(synced == size_t(count) ? 0 : 1);
}
