#include "platform/login/login.h"

#include <unistd.h>
#include <utf8proc.h>

#include <mutex>
#include <system_error>

#include "platform/fs/fs.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr const char* sessionTarget = "graphical-session.target";
// Long enough for a busy user manager to reload; a hung one must not hold the task forever.
constexpr std::chrono::seconds systemctlLimit{10};

std::mutex runnerMutex;
SystemctlRunner systemctlRunner;

std::optional<int> runSystemctl(const std::vector<std::string>& argv) {
    SystemctlRunner runner;
    {
        std::lock_guard lock(runnerMutex);
        runner = systemctlRunner;
    }
    if (runner) return runner(argv);
    return runAndWait(argv, systemctlLimit);
}

// systemd refuses a program whose name holds quotes, backslashes or control characters
// ("Executable name contains special characters"), whatever the quoting.
bool systemdRunsProgram(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
    }
    return true;
}

// The program as the first word of a command line: quoted for the blanks, "%" doubled so that
// no specifier is read into it, and bytes that are not UTF-8 written as "\xNN" (systemd ignores
// a line that is not UTF-8). "$" stays: the program is never a variable, and "$$" would be taken
// as it stands.
std::string programWord(const std::string& path) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string word = "\"";
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(path.data());
    size_t i = 0;
    while (i < path.size()) {
        if (bytes[i] < 0x80) {
            if (path[i] == '%') word += '%';
            word += path[i++];
            continue;
        }
        utf8proc_int32_t character;
        utf8proc_ssize_t length =
            utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(path.size() - i), &character);
        if (length > 0) {
            word.append(path, i, static_cast<size_t>(length));
            i += static_cast<size_t>(length);
        } else {
            word += "\\x";
            word += hex[bytes[i] >> 4];
            word += hex[bytes[i] & 0xf];
            ++i;
        }
    }
    return word + "\"";
}

std::string_view trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The unit's lines as systemd reads them: a line ending in a backslash goes on in the next.
std::vector<std::string> logicalLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string pending;
    bool continuing = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (continuing && !line.empty() && (line.front() == '#' || line.front() == ';')) continue;
        if (!line.empty() && line.back() == '\\') {
            pending += line.substr(0, line.size() - 1);
            pending += ' ';
            continuing = true;
            continue;
        }
        pending += line;
        lines.push_back(std::move(pending));
        pending.clear();
        continuing = false;
    }
    if (!pending.empty()) lines.push_back(std::move(pending));
    return lines;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first word of a command line, unquoted and unescaped; an empty text when there is none,
// none when a quote is left open.
std::optional<std::string> firstWord(std::string_view line) {
    std::string word;
    char quote = 0;
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    for (; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            char next = line[++i];
            int high = i + 2 < line.size() ? hexDigit(line[i + 1]) : -1;
            int low = high >= 0 ? hexDigit(line[i + 2]) : -1;
            if (next == 'x' && low >= 0) {
                word += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                word += next == 's' ? ' ' : next;
            }
        } else if (quote) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ' ' || c == '\t') {
            break;
        } else {
            word += c;
        }
    }
    if (quote) return std::nullopt;
    return word;
}

// "%%" is a literal "%"; other specifiers stay as written (they never name our program).
std::string withoutDoubledPercent(const std::string& word) {
    std::string plain;
    for (size_t i = 0; i < word.size(); ++i) {
        plain += word[i];
        if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%') ++i;
    }
    return plain;
}

// The program of an ExecStart= value: its first word without the prefixes that change how
// systemd runs it ("-", "@", ":", "+", "!"). None when the value does not read; an empty
// program when it names none.
std::optional<std::optional<std::string>> execProgram(std::string_view value) {
    std::optional<std::string> word = firstWord(value);
    if (!word) return std::nullopt;
    size_t prefix = word->find_first_not_of("-@:+!");
    if (prefix == std::string::npos) return std::optional<std::string>();
    std::string program = withoutDoubledPercent(word->substr(prefix));
    if (program.empty()) return std::optional<std::string>();
    return std::optional<std::string>(program);
}

void makeLink(const fs::path& unit) {
    fs::path link = loginLink(unit);
    std::error_code error;
    fs::create_directories(link.parent_path(), error);
    // Made beside and renamed over, so a stale link or file there is replaced whole.
    fs::path temporary = link.parent_path() / ("." + link.filename().string() + "." + uuidText().substr(0, 8));
    if (::symlink(("../" + unit.filename().string()).c_str(), temporary.c_str()) != 0) return;
    if (::rename(temporary.c_str(), link.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace

std::optional<std::string> loginUnitText(const std::string& label, const fs::path& program) {
    if (!systemdRunsProgram(program.string())) return std::nullopt;
    std::string text;
    text += "[Unit]\n";
    text += "PartOf=" + std::string(sessionTarget) + "\n";
    text += "After=" + std::string(sessionTarget) + "\n";
    text += "\n[Service]\n";
    text += "ExecStart=" + programWord(program.string()) + "\n";
    text += "Environment=XPC_SERVICE_NAME=" + label + "\n";
    text += "Restart=on-failure\n";
    text += "KillMode=process\n";
    text += "\n[Install]\n";
    text += "WantedBy=" + std::string(sessionTarget) + "\n";
    return text;
}

std::optional<LoginUnitReading> readLoginUnit(std::string_view text) {
    std::string section;
    std::optional<std::string> lastExec;
    bool killMode = false;
    for (const std::string& line : logicalLines(text)) {
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            section = close == std::string::npos ? std::string() : line.substr(1, close - 1);
            continue;
        }
        if (section != "Service") continue;
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string_view key = trimmed(std::string_view(line).substr(0, equals));
        std::string_view value = trimmed(std::string_view(line).substr(equals + 1));
        if (key == "ExecStart") {
            lastExec = std::string(value);
        } else if (key == "KillMode") {
            killMode = true;
        }
    }
    if (!lastExec) return std::nullopt;
    std::optional<std::optional<std::string>> program = execProgram(*lastExec);
    if (!program) return std::nullopt;
    return LoginUnitReading{*program, killMode};
}

void setSystemctlRunner(SystemctlRunner runner) {
    std::lock_guard lock(runnerMutex);
    systemctlRunner = std::move(runner);
}

fs::path loginLink(const fs::path& unit) {
    return unit.parent_path() / (std::string(sessionTarget) + ".wants") / unit.filename();
}

bool loginUnitEnabled(const fs::path& unit) {
    std::error_code error;
    return fs::is_regular_file(unit, error) && fs::equivalent(loginLink(unit), unit, error);
}

bool installLoginUnit(const fs::path& unit, const std::string& text) {
    std::error_code error;
    fs::create_directories(unit.parent_path(), error);
    try {
        atomicWrite(unit, text, 0644);
    } catch (const std::system_error&) {
        return false;
    }
    // The user manager makes the link and reloads, so a rewritten unit counts at once; without
    // one the same link, made here, is read at the next login.
    runSystemctl({"systemctl", "--user", "enable", unit.filename().string()});
    if (!loginUnitEnabled(unit)) makeLink(unit);
    return true;
}

void removeLoginUnit(const fs::path& unit) {
    runSystemctl({"systemctl", "--user", "disable", unit.filename().string()});
    std::error_code error;
    fs::remove(loginLink(unit), error);
    fs::remove(unit, error);
}

}  // namespace platform
