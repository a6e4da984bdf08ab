#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>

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

[[noreturn]] void becomeProgram(const char* program, char* const* args, int report, int highest) {
    // The report pipe must not be one of the three standard descriptors about to be replaced.
    if (report < 3) {
        int moved = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) ::_exit(127);
        report = moved;
    }
    int null = ::open("/dev/null", O_RDWR);
    if (null < 0) giveUp(report);
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(null, fd) < 0) giveUp(report);
    }
    // Every other descriptor goes; the report pipe closes itself when exec succeeds.
    closeFrom(3, static_cast<unsigned>(report) - 1, highest);
    closeFrom(static_cast<unsigned>(report) + 1, ~0U, highest);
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

}  // namespace

bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    for (const auto& argument : argv) {
        if (argument.find('\0') != std::string::npos) return false;  // could not reach the program verbatim
    }
    std::optional<std::string> program = findProgram(argv[0]);
    if (!program) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    struct rlimit limit = {};
    int highest =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur) : 65536;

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
        becomeProgram(program->c_str(), args.data(), report[1], highest);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (middle < 0) {
        ::close(report[0]);
        return false;
    }
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
