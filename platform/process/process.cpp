#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/process/descriptor_limit.h"
#include "platform/task/task.h"

namespace platform {

namespace {

// The program execvp would run: argv[0] itself when it names a path, else the first executable
// file of that name along PATH (an empty entry is the current folder, as for the shell).
std::optional<std::string> findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* variable = std::getenv("PATH");
    std::string_view folders = variable ? variable : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        size_t colon = folders.find(':');
        std::string_view folder = folders.substr(0, colon);
        std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + name;
        struct stat info;
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        folders.remove_prefix(colon + 1);
    }
}

// Everything below runs between fork and exec in a copy of a process that may have had other
// threads: system calls only, no allocation, no locks.

[[noreturn]] void giveUp(int report) {
    int error = errno;
    [[maybe_unused]] ssize_t written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

void closeFrom(unsigned first, unsigned last, int highest) {
    if (first > last) return;
    if (::close_range(first, last, 0) == 0) return;
    for (long fd = first; fd <= last && fd <= highest; ++fd) ::close(static_cast<int>(fd));
}

// `output` (or -1) takes standard output and error instead of /dev/null.
[[noreturn]] void becomeProgram(const char* program, char* const* args, int report, int highest, int output = -1) {
    // Neither the report pipe nor the output may be one of the three standard descriptors about
    // to be replaced.
    if (report < 3) {
        int moved = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) ::_exit(127);
        report = moved;
    }
    if (output >= 0 && output < 3) {
        output = ::fcntl(output, F_DUPFD_CLOEXEC, 3);
        if (output < 0) giveUp(report);
    }
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) giveUp(report);
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(fd > 0 && output >= 0 ? output : null, fd) < 0) giveUp(report);
    }
    // Every other descriptor goes; the report pipe closes itself when exec succeeds.
    closeFrom(3, static_cast<unsigned>(report) - 1, highest);
    closeFrom(static_cast<unsigned>(report) + 1, ~0U, highest);
    // So do resource limits: the program gets the descriptor limit we started with.
    restoreDescriptorLimit();
    // Dispositions and the signal mask survive exec: the program starts with the defaults.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, args, environ);
    giveUp(report);
}

// What both ways of starting a program need before they fork: the program's file, the argument
// vector as exec takes it, and the highest descriptor to close when close_range is missing.
struct Launch {
    std::string program;
    std::vector<char*> args;
    int highest = 0;
};

std::optional<Launch> prepare(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return std::nullopt;
    for (const auto& argument : argv) {
        if (argument.find('\0') != std::string::npos) return std::nullopt;  // could not reach the program verbatim
    }
    std::optional<std::string> program = findProgram(argv[0]);
    if (!program) return std::nullopt;
    Launch launch;
    launch.program = std::move(*program);
    launch.args.reserve(argv.size() + 1);
    for (const auto& argument : argv) launch.args.push_back(const_cast<char*>(argument.c_str()));
    launch.args.push_back(nullptr);
    struct rlimit limit = {};
    launch.highest =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;
    return launch;
}

// The errno the child reported through the pipe before giving up, or 0 when the exec happened
// (end of file: the pipe closed itself).
int execOutcome(int report) {
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report);
    return got == 0 ? 0 : (error != 0 ? error : EIO);
}

std::optional<int> reap(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// A child of ours that first takes itself apart from us (`apart`, a system call made between fork
// and exec: a session or a group of its own) and then becomes the program, its standard output
// and error in `output` (or /dev/null). Its process id once the program runs; none when it
// could not be started (a child that got as far as the fork reaped already).
std::optional<pid_t> startChild(const Launch& launch, int (*apart)(), int output = -1) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0) return std::nullopt;
    // No signal handler of ours may run in the copy before exec.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        if (apart() < 0) giveUp(report[1]);
        becomeProgram(launch.program.c_str(), launch.args.data(), report[1], launch.highest, output);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return std::nullopt;
    }
    if (execOutcome(report[0]) != 0) {
        reap(child);
        return std::nullopt;
    }
    return child;
}

}  // namespace

bool spawnDetached(const std::vector<std::string>& argv) {
    std::optional<Launch> launch = prepare(argv);
    if (!launch) return false;

    // The exec's outcome comes back through this pipe: end of file when the program runs, the
    // errno otherwise.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) < 0) return false;
    // No signal handler of ours may run in the copies before exec.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t middle = ::fork();
    if (middle == 0) {
        // The intermediate process: a new session, then the program as its child, then gone, so
        // the program is adopted by init and never becomes a zombie of ours.
        ::close(report[0]);
        if (::setsid() < 0) giveUp(report[1]);
        pid_t child = ::_Fork();
        if (child < 0) giveUp(report[1]);
        if (child > 0) ::_exit(0);
        becomeProgram(launch->program.c_str(), launch->args.data(), report[1], launch->highest);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (middle < 0) {
        ::close(report[0]);
        return false;
    }
    int error = execOutcome(report[0]);
    std::optional<int> status = reap(middle);
    return error == 0 && status == 0;
}

std::optional<int> spawnSession(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    std::optional<Launch> launch = prepare(argv);
    if (!launch) return std::nullopt;
    // Opened here, close-on-exec, so that no other thread's child inherits it; the program gets
    // it as its descriptors 1 and 2 only. Not created: the caller made the file.
    int out = ::open(output.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    std::optional<pid_t> child = startChild(
        *launch, [] { return ::setsid() < 0 ? -1 : 0; }, out);
    if (out >= 0) ::close(out);
    if (!child) return std::nullopt;
    // Reaped the moment it ends while we run; once we are gone, init adopts it.
    try {
        std::thread([pid = *child] { reap(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to wait on: it stays a zombie until we end, which harms nothing else.
    }
    return *child;
}

std::optional<int> runAndWait(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    std::optional<Launch> launch = prepare(argv);
    if (!launch) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // A group of its own, so that running out of time ends whatever it started too.
    std::optional<pid_t> started = startChild(*launch, [] { return ::setpgid(0, 0); });
    if (!started) return std::nullopt;
    pid_t child = *started;
    // The child stays unreaped (a zombie at worst) until we wait for it, so its group id cannot
    // pass to another process before the kill below.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            if (pidfd >= 0) ::close(pidfd);
            if (!WIFEXITED(status)) return std::nullopt;
            return WEXITSTATUS(status);
        }
        if (done < 0 && errno != EINTR) break;
        // Rounded up, so the program gets its whole time and is never killed a fraction early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds(0)) {
            ::kill(-child, SIGKILL);
            break;
        }
        if (pidfd >= 0) {
            // Readable once the child has ended.
            struct pollfd ended = {pidfd, POLLIN, 0};
            ::poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            // Kernels without pidfd_open: look again shortly.
            ::usleep(static_cast<useconds_t>(std::min<long long>(left.count(), 10)) * 1000);
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    reap(child);
    return std::nullopt;
}

namespace {

// Frees what posix_spawn needs described, whichever way the start goes.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Appends what the pipe holds now without waiting for more; false once its writers are all gone.
bool drain(int fd, std::string& output) {
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return got < 0;  // 0: end of file; EAGAIN: open, nothing more now
    }
}

}  // namespace

CapturedRun runCapturing(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::filesystem::path& folder, std::chrono::milliseconds limit,
                         std::chrono::milliseconds grace) {
    if (argv.empty() || argv[0].empty()) throw std::system_error(ENOENT, std::generic_category());
    for (const auto& text : argv) {
        if (text.find('\0') != std::string::npos) throw std::system_error(EINVAL, std::generic_category());
    }
    std::vector<char*> args;
    for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    std::vector<char*> variables;
    for (const auto& entry : environment) variables.push_back(const_cast<char*>(entry.c_str()));
    variables.push_back(nullptr);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) < 0) throw std::system_error(errno, std::generic_category(), "pipe");
    Descriptor reading{ends[0]}, writing{ends[1]};

    SpawnSetup setup;
    // dup2 clears close-on-exec on the copies the program gets; the originals close at exec,
    // and so does anything another thread of ours opened without it.
    ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, writing.fd, 1);
    ::posix_spawn_file_actions_adddup2(&setup.actions, writing.fd, 2);
    ::posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setflags(&setup.attributes,
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &all);

    pid_t child = 0;
    if (int error =
            ::posix_spawn(&child, argv[0].c_str(), &setup.actions, &setup.attributes, args.data(), variables.data());
        error != 0) {
        throw std::system_error(error, std::generic_category(), argv[0]);
    }
    restoreDescriptorLimit(child);
    ::close(writing.fd);
    writing.fd = -1;
    ::fcntl(reading.fd, F_SETFL, ::fcntl(reading.fd, F_GETFL) | O_NONBLOCK);
    // The child stays unreaped until the end, so its group id cannot pass to another process
    // while we may still signal the group.
    Descriptor ended{static_cast<int>(::syscall(SYS_pidfd_open, child, 0))};

    CapturedRun run;
    auto now = std::chrono::steady_clock::now();
    auto terminateAt = now + limit;
    auto never = std::chrono::steady_clock::time_point::max();
    auto killAt = never;
    bool pipeOpen = true;
    for (;;) {
        // Seen without being reaped, so that the group can still be signalled by its id.
        siginfo_t info = {};
        int looked = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT);
        if (looked == 0 && info.si_pid == child) {
            drain(reading.fd, run.output);
            if (run.timedOut) ::kill(-child, SIGKILL);
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
            return run;
        }
        if (looked < 0 && errno != EINTR) {
            drain(reading.fd, run.output);
            return run;
        }
        if (isCancelled()) {
            ::kill(-child, SIGKILL);
            reap(child);
            throw Cancelled();
        }
        now = std::chrono::steady_clock::now();
        if (!run.timedOut && now >= terminateAt) {
            run.timedOut = true;
            ::kill(-child, SIGTERM);
            killAt = now + grace;
        }
        if (now >= killAt) {
            ::kill(-child, SIGKILL);
            killAt = never;
        }
        auto next = run.timedOut ? (killAt != never ? killAt : now + std::chrono::milliseconds(250)) : terminateAt;
        auto wait = std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 1,
                                          ended.fd >= 0 ? 250 : 10);
        struct pollfd watched[2] = {{ended.fd, POLLIN, 0}, {pipeOpen ? reading.fd : -1, POLLIN, 0}};
        ::poll(watched, 2, static_cast<int>(wait));
        if (pipeOpen && (watched[1].revents & (POLLIN | POLLHUP | POLLERR))) pipeOpen = drain(reading.fd, run.output);
    }
}

namespace {

// The arguments of a process, from /proc; none when it has gone (or has ended and waits to be
// reaped, which leaves the file empty).
std::optional<std::vector<std::string>> commandLine(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/cmdline", std::ios::binary);
    if (!file) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (text.empty()) return std::nullopt;
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

bool holdsInOrder(const std::vector<std::string>& line, const std::vector<std::string>& arguments) {
    if (arguments.empty()) return true;
    return std::search(line.begin(), line.end(), arguments.begin(), arguments.end()) != line.end();
}

}  // namespace

bool processRunsWith(int pid, const std::vector<std::string>& arguments) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    auto line = commandLine(std::to_string(pid));
    return line && holdsInOrder(*line, arguments);
}

std::vector<int> processesWith(const std::vector<std::string>& arguments) {
    std::vector<int> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto line = commandLine(name);
        if (line && holdsInOrder(*line, arguments)) found.push_back(std::stoi(name));
    }
    return found;
}

std::optional<std::filesystem::path> runningExecutable() {
    std::error_code error;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return std::nullopt;
    return program;
}

}  // namespace platform
