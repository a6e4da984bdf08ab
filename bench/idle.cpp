// What the app costs at rest: the real HalvoraCloud signed in on the stand-in server with N
// files synced (20,000 unless a number is given), once its first pass has ended, with the main
// panel shown and then hidden, and last signed out. For each it prints the share of one core the
// process used over the measuring time (60 s unless given), its resident memory, and how often
// its main thread woke up (the kernel's count of its runs, over 30 s of that time). Goals: under
// 0.3 % of a core hidden, under 0.5 % shown, the main thread awake fewer than twice a second.
// Run it through bench/idle.sh, which gives it a private session bus with an unlocked keyring.
//
//   idle [files] [seconds]

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/design/design.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "tests/server/devserver.h"
#include "tests/server/files.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devserver::DevServer;

namespace {

// Starts `args`; with `output` its standard output and error go to that file.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            const std::string& output = {}) {
    std::vector<char*> argv, envp;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = 0;
    int failed = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

// A private Xvfb on a display it picks (-displayfd); its pid, or 0 when there is none.
pid_t startXvfb(std::string& display) {
    int fds[2];
    if (::pipe(fds) != 0) return 0;
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    pid_t pid = spawn(args, environment);
    ::close(fds[1]);
    char number[32] = {};
    ssize_t got = pid ? ::read(fds[0], number, sizeof number - 1) : 0;
    ::close(fds[0]);
    if (got <= 0) {
        if (pid) ::kill(pid, SIGTERM);
        return 0;
    }
    display = ":" + std::string(number, size_t(got));
    while (!display.empty() && (display.back() == '\n' || display.back() == ' ')) display.pop_back();
    return pid;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// utime + stime of a process or one of its threads, in seconds.
double processorSeconds(const fs::path& stat) {
    std::string text = readText(stat);
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index)
        if (index == 14 || index == 15) ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// How many times the kernel ran the thread: its third schedstat figure.
long long runs(pid_t pid, pid_t thread) {
    std::istringstream fields(
        readText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/schedstat"));
    long long onCpu = 0, waiting = 0, count = 0;
    fields >> onCpu >> waiting >> count;
    return count;
}

double residentMegabytes(pid_t pid) {
    std::istringstream lines(readText("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

struct Rest {
    double share = 0;         // of one core
    double megabytes = 0;     // resident at the end
    double mainWakeups = 0;   // per second, the main thread
    double otherWakeups = 0;  // per second, every other thread together
};

long long otherRuns(pid_t pid) {
    long long total = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        pid_t thread = std::atoi(entry.path().filename().c_str());
        if (thread != pid) total += runs(pid, thread);
    }
    return total;
}

Rest measure(pid_t pid, double seconds) {
    fs::path stat = "/proc/" + std::to_string(pid) + "/stat";
    double start = processorSeconds(stat);
    auto begun = std::chrono::steady_clock::now();
    long long mainBefore = runs(pid, pid), othersBefore = otherRuns(pid);
    std::this_thread::sleep_for(30s);
    long long mainAfter = runs(pid, pid), othersAfter = otherRuns(pid);
    std::this_thread::sleep_until(begun + std::chrono::duration<double>(seconds));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    Rest rest;
    rest.share = (processorSeconds(stat) - start) / wall;
    rest.megabytes = residentMegabytes(pid);
    rest.mainWakeups = double(mainAfter - mainBefore) / 30;
    rest.otherWakeups = double(othersAfter - othersBefore) / 30;
    return rest;
}

size_t filesUnder(const fs::path& folder) {
    size_t count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_regular_file(error)) ++count;
    return count;
}

bool alive(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100 && alive(pid); ++i) std::this_thread::sleep_for(100ms);
    if (alive(pid)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

// Waits until the app has listed the account and, with `files` in its cloud folder, sent
// nothing to the server for 5 s: its first pass is over. False when it died or took 10 minutes.
bool firstPassEnded(pid_t pid, DevServer& server, size_t requestsBefore, const fs::path& cloud, size_t files) {
    auto deadline = std::chrono::steady_clock::now() + 10min;
    size_t seen = 0;
    auto quietSince = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
        if (!alive(pid)) return false;
        std::this_thread::sleep_for(500ms);
        auto requests = server.requests();
        bool listed = false;
        for (size_t i = requestsBefore; i < requests.size(); ++i)
            if (requests[i].target.find("files?all=sync") != std::string::npos) listed = true;
        if (requests.size() != seen) {
            seen = requests.size();
            quietSince = std::chrono::steady_clock::now();
        }
        if (listed && std::chrono::steady_clock::now() - quietSince > 5s && filesUnder(cloud) >= files) return true;
    }
    return false;
}

void print(const char* what, const Rest& rest, double goal) {
    std::printf(
        "%-28s %s %% of a core (goal < %s %%), %s MB resident, main thread awake %s/s (goal < 2/s), "
        "other threads %s/s\n",
        what, fixedText(rest.share * 100, 3).c_str(), fixedText(goal, 1).c_str(), fixedText(rest.megabytes, 1).c_str(),
        fixedText(rest.mainWakeups, 2).c_str(), fixedText(rest.otherWakeups, 2).c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
    double seconds = argc > 2 ? std::max(30.0, std::atof(argv[2])) : 60;
    fs::path root = fs::temp_directory_path() / ("hlv-idle-bench-" + platform::uuidText().substr(0, 8));
    for (const char* folder : {"home", "data", "config/HALVORA", "share", "cache", "state"})
        fs::create_directories(root / folder);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("HLV_BASE", (root / "data").c_str(), 1);
    QCoreApplication application(argc, argv);
    Prefs::registerDefaults();

    pid_t xvfb = 0;
    std::string display;
    if (!std::getenv("DISPLAY")) xvfb = startXvfb(display);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const char* name :
             {"DISPLAY=", "QT_QPA_PLATFORM=", "HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_STATE_HOME="})
            replaced = replaced || text.rfind(name, 0) == 0;
        if (!replaced) environment.push_back(text);
    }
    if (xvfb) {
        environment.push_back("DISPLAY=" + display);
        environment.push_back("QT_QPA_PLATFORM=xcb");
    } else if (const char* shown = std::getenv("DISPLAY")) {
        environment.push_back(std::string("DISPLAY=") + shown);
    } else {
        environment.push_back("QT_QPA_PLATFORM=offscreen");
    }
    for (auto [name, folder] : {std::pair{"HOME", "home"},
                                {"XDG_DATA_HOME", "share"},
                                {"XDG_CACHE_HOME", "cache"},
                                {"XDG_STATE_HOME", "state"}})
        environment.push_back(std::string(name) + "=" + (root / folder).string());
    std::printf("display: %s\n", xvfb ? ("private Xvfb " + display).c_str() : "as given");

    DevServer server;
    server.start();
    std::string email = "idle." + platform::uuidText().substr(0, 8) + "@halvora.local";
    {
        std::lock_guard lock(server.mutex());
        server.addAccount(email, "senha", "Ana");
        for (size_t i = 0; i < files; ++i)
            devserver::files::seedGenerated(
                server, email, "Pasta " + std::to_string(i / 100) + "/arquivo " + std::to_string(i) + ".txt", 4096);
    }
    Prefs::d().set("server", platform::Value(server.base()));
    Prefs::d().set("online", platform::Value(false));
    {
        Account account((root / "data" / "account.json").string());
        account.login(email, "senha", "");
        if (!account.signedIn()) {
            std::fprintf(stderr, "idle: the sign-in on the stand-in server failed (is a keyring running?)\n");
            return 1;
        }
    }
    fs::path cloud = root / "home" / "HALVORA Cloud";
    const std::string app = HLV_APP_BIN;

    auto run = [&](const char* what, bool hidden, size_t expected, double goal) {
        Prefs::d().set("hidden", platform::Value(hidden));
        size_t before = server.requests().size();
        pid_t pid = spawn({app}, environment, (root / "app.log").string());
        if (!pid) {
            std::fprintf(stderr, "idle: %s did not start\n", app.c_str());
            return false;
        }
        auto started = std::chrono::steady_clock::now();
        if (!firstPassEnded(pid, server, before, cloud, expected)) {
            std::fprintf(stderr,
                         "idle: %s the first pass did not end (%s, %zu files in the cloud folder); the app said:\n%s\n",
                         what, alive(pid) ? "still running" : "the app ended", filesUnder(cloud),
                         readText(root / "app.log").c_str());
            stop(pid);
            return false;
        }
        std::printf(
            "%-28s first pass ended %s s after the start\n", what,
            fixedText(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1).c_str());
        print(what, measure(pid, seconds), goal);
        stop(pid);
        return true;
    };

    std::printf("%zu files of 4 KiB, %s s each\n", files, fixedText(seconds, 0).c_str());
    bool ok = run("signed in, panel shown:", false, files, 0.5) && run("signed in, panel hidden:", true, files, 0.3);
    // Signed out: the account list and its token gone.
    platform::deleteAccountTokens(email);
    std::error_code ignored;
    fs::remove(root / "data" / "account.json", ignored);
    if (ok) {
        Prefs::d().set("hidden", platform::Value(false));
        pid_t pid = spawn({app}, environment, (root / "app.log").string());
        std::this_thread::sleep_for(10s);
        if (pid && alive(pid)) {
            print("signed out, panel shown:", measure(pid, seconds), 0.5);
            stop(pid);
        }
    }

    server.stop();
    fs::remove_all(root, ignored);
    if (xvfb) {
        ::kill(xvfb, SIGTERM);
        ::waitpid(xvfb, nullptr, 0);
    }
    return ok ? 0 : 1;
}
