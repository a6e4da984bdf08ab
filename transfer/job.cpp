#include "transfer/job.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdarg>
#include <ctime>
#include <filesystem>

#include "platform/fs/fs.h"
#include "platform/fs/json_text.h"
#include "platform/task/task.h"

double nowSeconds() {
    auto since = platform::clock().now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

std::string localTime(const char* pattern) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(platform::clock().now());
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    size_t length = std::strftime(text, sizeof text, pattern, &local);
    return std::string(text, length);
}

std::string format(const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    va_list copy;
    va_copy(copy, arguments);
    int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, pattern, arguments);
    va_end(arguments);
    return text;
}

namespace {

json readState(const std::string& path) {
    auto text = platform::readFile(path);
    if (text) {
        json parsed = json::parse(*text, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) return parsed;
    }
    return json{{"parts", json::object()}};
}

std::string dumped(const json& value, int indent) {
    // Every text went through jsonText; replacing stays as a last guard so that one odd
    // value can never stop the file from being written again.
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Job::Job(Args args)
    : a(std::move(args)),
      logf(a.job + "/log.txt"),
      statef(a.job + "/state.json"),
      donef(a.job + "/done.tsv"),
      reportf(a.job + "/relatorio.txt"),
      statusf(a.job + "/status.json"),
      home(standardizePath(homeFolder(), "/")),
      mounts(std::make_unique<MountTable>()) {
    std::error_code ignored;
    std::filesystem::create_directories(a.job, ignored);
    state = readState(statef);
    if (auto text = platform::readFile(donef)) {
        std::string_view rest = *text;
        while (!rest.empty()) {
            size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (auto entry = parseDoneLine(line)) done[entry->first] = entry->second;
        }
    }
    st = json{{"name", platform::jsonText(a.name)},
              {"src", platform::jsonText(a.src)},
              {"dst", platform::jsonText(a.dst)},
              {"pid", static_cast<int64_t>(::getpid())},
              {"state", "iniciando"},
              {"message", ""},
              {"part", ""},
              {"parts_done", 0},
              {"parts_total", 0},
              {"files_total", 0},
              {"files_done", 0},
              {"bytes_done", 0},
              {"bytes_known", 0},
              {"total_bytes", a.totalBytes},
              {"failures", 0},
              {"started", nowSeconds()}};
}

Job::~Job() {
    statusThread_.request_stop();
    if (statusThread_.joinable()) statusThread_.join();
    if (doneFd_ >= 0) ::close(doneFd_);
}

// Paths may hold newlines on Linux. Such a path is written escaped, on a line that begins
// with "/" (no relative path can): "\\" for a backslash and "\n" for a line feed. Every
// other line keeps the plain form, so files written before stay readable.
std::string Job::doneLine(const std::string& rel, int64_t size) {
    std::string path = rel;
    if (rel.find('\n') != std::string::npos) {
        path = "/";
        for (char c : rel) {
            if (c == '\\') {
                path += "\\\\";
            } else if (c == '\n') {
                path += "\\n";
            } else {
                path += c;
            }
        }
    }
    return path + "\t" + std::to_string(size) + "\n";
}

std::optional<std::pair<std::string, int64_t>> Job::parseDoneLine(std::string_view line) {
    size_t tab = line.rfind('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    auto size = decimalInteger(line.substr(tab + 1));
    if (!size) return std::nullopt;
    std::string_view path = line.substr(0, tab);
    if (path.empty() || path.front() != '/') return std::make_pair(std::string(path), *size);
    std::string unescaped;
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '\\' && i + 1 < path.size()) {
            ++i;
            unescaped += path[i] == 'n' ? '\n' : path[i];
        } else {
            unescaped += path[i];
        }
    }
    return std::make_pair(unescaped, *size);
}

namespace {

int openForAppending(const std::string& file) {
    return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

bool writeWhole(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        written += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

void Job::append(const std::string& file, const std::string& text) {
    int fd = openForAppending(file);
    if (fd < 0) return;
    writeWhole(fd, text);
    ::close(fd);
}

void Job::log(const std::string& text) {
    std::string line = localTime("%Y-%m-%d %H:%M:%S ") + text + "\n";
    std::lock_guard guard(lock);
    append(logf, line);
}

void Job::recordDone(const std::string& rel, int64_t size) {
    std::lock_guard guard(lock);
    done[rel] = size;
    // Each line is written at once, unbuffered, so a crash loses none; only the opening is
    // kept from one copy to the next. A failed write opens the file afresh for the next.
    if (doneFd_ < 0) doneFd_ = openForAppending(donef);
    if (doneFd_ >= 0 && !writeWhole(doneFd_, doneLine(rel, size))) {
        ::close(doneFd_);
        doneFd_ = -1;
    }
}

void Job::writeStatus() {
    std::string text;
    uint64_t sequence;
    {
        std::lock_guard guard(lock);
        st["updated"] = nowSeconds();
        text = dumped(st, -1);
        sequence = ++statusSequence_;
    }
    // The status thread and the final report both write; a snapshot taken earlier must
    // never land after a later one, or a finished job would read as still running.
    std::lock_guard writing(statusWriteMutex_);
    if (sequence < writtenSequence_) return;
    writtenSequence_ = sequence;
    try {
        platform::atomicWrite(statusf, text, 0644, false);
    } catch (const std::exception&) {
    }
}

namespace {

// `value` as dump(2) writes it when it stands `depth` levels deep in the document: JSON texts
// hold no raw line feed, so every line feed in the value's own text starts one of its lines.
void appendNested(std::string& out, const std::string& text, size_t depth) {
    const std::string indent(2 * depth, ' ');
    size_t start = 0;
    for (size_t feed = text.find('\n'); feed != std::string::npos; feed = text.find('\n', start)) {
        out.append(text, start, feed + 1 - start);
        out += indent;
        start = feed + 1;
    }
    out.append(text, start, std::string::npos);
}

std::string keyText(const std::string& key) { return dumped(json(key), -1); }

}  // namespace

// The same bytes as dumped(state, 2). Each part's text is made again only when its result
// differs from the one it was made from; told which part changed, only that one is looked at.
std::string Job::stateText(const std::string* changed) {
    const auto found = state.is_object() ? state.find("parts") : state.end();
    if (found == state.end() || !found->is_object() || found->empty()) {
        partTexts_.clear();
        partTextsWhole_ = false;
        return dumped(state, 2);
    }
    auto memberText = [](const std::string& key, const json& value) {
        std::string text = keyText(key) + ": ";
        appendNested(text, dumped(value, 2), 2);
        return text;
    };
    const auto& results = found->get_ref<const json::object_t&>();
    if (changed && partTextsWhole_) {
        const std::string key = partKey(*changed);
        auto result = results.find(key);
        if (result == results.end()) {
            partTexts_.erase(key);
        } else {
            partTexts_.insert_or_assign(key, std::make_pair(result->second, memberText(key, result->second)));
        }
        partTextsWhole_ = partTexts_.size() == results.size();
    }
    if (!changed || !partTextsWhole_) {
        // Both maps are in key order, so one walk through both pairs them up.
        auto cached = partTexts_.begin();
        for (const auto& [key, value] : results) {
            while (cached != partTexts_.end() && cached->first < key) cached = partTexts_.erase(cached);
            if (cached != partTexts_.end() && cached->first == key) {
                if (cached->second.first != value) cached->second = {value, memberText(key, value)};
            } else {
                cached = partTexts_.emplace_hint(cached, key, std::make_pair(value, memberText(key, value)));
            }
            ++cached;
        }
        partTexts_.erase(cached, partTexts_.end());
        partTextsWhole_ = true;
    }

    std::string out;
    out.reserve(stateSize_ + 64);
    out += "{\n";
    bool firstKey = true;
    for (auto entry = state.begin(); entry != state.end(); ++entry) {
        out += firstKey ? "  " : ",\n  ";
        firstKey = false;
        out += keyText(entry.key());
        out += ": ";
        if (entry != found) {
            appendNested(out, dumped(*entry, 2), 1);
            continue;
        }
        out += "{\n";
        bool firstPart = true;
        for (const auto& [key, cached] : partTexts_) {
            out += firstPart ? "    " : ",\n    ";
            firstPart = false;
            out += cached.second;
        }
        out += "\n  }";
    }
    out += "\n}";
    stateSize_ = out.size();
    return out;
}

void Job::writeState(const std::string* changed) {
    // Rewritten after every part; a lost write only means those parts are verified again.
    std::lock_guard writing(stateWriteMutex_);
    std::string text;
    {
        std::lock_guard guard(lock);
        text = stateText(changed);
    }
    try {
        platform::atomicWrite(statef, text, 0644, false);
    } catch (const std::exception&) {
    }
}

void Job::saveState() { writeState(nullptr); }

void Job::saveState(const std::string& changed) { writeState(&changed); }

void Job::startStatusThread() {
    statusThread_ = std::jthread([this](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any woken;
        while (!stop.stop_requested()) {
            writeStatus();
            std::unique_lock guard(mutex);
            woken.wait_for(guard, stop, std::chrono::seconds(3), [] { return false; });
        }
    });
}

std::string Job::partKey(const std::string& name) { return platform::jsonText(name); }

const json& Job::parts() const {
    static const json none = json::object();
    auto found = state.find("parts");
    return found == state.end() || !found->is_object() ? none : *found;
}

std::optional<std::string> Job::partStatus(const std::string& name) {
    auto found = state.find("parts");
    if (found == state.end() || !found->is_object()) return std::nullopt;
    auto part = found->find(partKey(name));
    if (part == found->end() || !part->is_object()) return std::nullopt;
    auto status = part->find("status");
    if (status == part->end() || !status->is_string()) return std::nullopt;
    return status->get<std::string>();
}
