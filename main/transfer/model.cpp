#include "main/transfer/model.h"

#include <algorithm>
#include <exception>

#include "main/app/entry.h"
#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/task/task.h"
#include "platform/volumes/volumes.h"

using nlohmann::json;

namespace {

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\n\r\f\v";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

json objectIn(const std::string& path) {
    auto text = platform::readFile(path);
    if (!text) return json::object();
    json parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return json::object();
    return parsed;
}

}  // namespace

Look lookOf(const std::string& state, bool running) {
    if (state == "concluido") return Look::done;
    if (state == "concluido_com_problemas") return Look::doneIssues;
    if (state == "erro") return Look::error;
    if (!running) return Look::stopped;
    if (state == "copiando") return Look::copying;
    if (state == "conferindo") return Look::verifying;
    if (state == "aguardando_espaco") return Look::waitingSpace;
    if (state == "aguardando_hd") return Look::waitingHD;
    if (state == "pausado") return Look::paused;
    return Look::starting;
}

bool Model::workerRuns(int pid, const std::string& folder) {
    return platform::processRunsWith(pid, {"--job", folder});
}

void Model::reload() {
    // 1. The pointer. An empty or relative one names no folder: reading "/status.json" or
    // writing "/control.json" at the root would be the result.
    jobDir.reset();
    if (auto pointer = platform::readFile(activeJobFile)) {
        std::string folder = trimmed(*pointer);
        if (!folder.empty() && folder.front() == '/') jobDir = folder;
    }
    // 2. Free space, job or not.
    macFree = platform::availableBytes(home).value_or(0);
    // 3-5. Without a readable status the last one stays, and so do the samples.
    if (!jobDir) {
        look = Look::none;
        return;
    }
    auto text = platform::readFile(*jobDir + "/status.json");
    std::optional<JobStatus> decoded = text ? JobStatus::decode(*text) : std::nullopt;
    if (!decoded) {
        look = Look::none;
        return;
    }
    // 6-8.
    st = std::move(*decoded);
    look = lookOf(st.state, workerRuns(st.pid, *jobDir));
    // 9.
    auto now = platform::clock().now();
    samples.push_back({now, st.bytes_done, static_cast<double>(st.files_done)});
    std::erase_if(samples, [&](const Sample& sample) {
        return std::chrono::duration<double>(now - sample.date).count() > sampleWindow;
    });
}

double Model::fraction() const {
    double progress = 0;
    if (st.total_bytes > 0) {
        progress = st.bytes_done / st.total_bytes;
    } else if (st.files_total > 0) {
        progress = static_cast<double>(st.files_done) / static_cast<double>(st.files_total);
    }
    return std::min(progress, 1.0);
}

std::optional<Model::Rates> Model::rates() const {
    if (samples.empty()) return std::nullopt;
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    double span = std::chrono::duration<double>(last.date - first.date).count();
    if (span < 60) return std::nullopt;
    return Rates{(last.bytes - first.bytes) / span, (last.files - first.files) / span};
}

std::optional<double> Model::eta() const {
    auto measured = rates();
    if (!measured) return std::nullopt;
    if (st.total_bytes > 0) {
        if (measured->bytes > 100000) return (st.total_bytes - st.bytes_done) / measured->bytes;
        return std::nullopt;
    }
    if (measured->files > 0.001) return static_cast<double>(st.files_total - st.files_done) / measured->files;
    return std::nullopt;
}

json Model::control() const {
    if (!jobDir) return json::object();
    return objectIn(*jobDir + "/control.json");
}

void Model::writeControl(const json& changes) const {
    if (jobDir) writeControl(*jobDir, changes);
}

void Model::writeControl(const std::string& folder, const json& changes) {
    std::string path = folder + "/control.json";
    json values = objectIn(path);
    for (const auto& [key, value] : changes.items()) values[key] = value;
    try {
        // The worker reads the file at any moment: it sees the old controls or the new ones,
        // never a torn file that would count as none (a paused job copying one more file).
        platform::atomicWrite(path, values.dump(), 0644, false);
    } catch (const std::exception&) {
        // A job folder we cannot write keeps its old controls; nobody is told.
    }
}
