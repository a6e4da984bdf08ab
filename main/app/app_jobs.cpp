// The application's transfer jobs: starting the copy worker for a new job and again for the
// active one, the 3 s job poll, lowering the free-space margin and pointing the user at the
// folders already copied. The worker is a program of its own that outlives the application;
// it is told its job once, on its command line, and afterwards only through its job folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/app/reactions.h"
#include "platform/fs/fs.h"
#include "platform/fs/json_text.h"
#include "platform/notify/sound.h"
#include "platform/power/inhibit_check.h"
#include "platform/process/process.h"
#include "platform/task/task.h"
#include "platform/ui/dialogs.h"
#include "platform/workspace/workspace.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* keepAwakeWho = "HALVORA Cloud";
constexpr const char* keepAwakeWhy = "Cópia para o HD em andamento";

std::string digits(long value, int width) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string written(text, end);
    return std::string(written.size() < size_t(width) ? size_t(width) - written.size() : 0, '0') + written;
}

// "yyyyMMdd-HHmm" of the local time.
std::string startStamp(std::chrono::system_clock::time_point when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return digits(local.tm_year + 1900, 4) + digits(local.tm_mon + 1, 2) + digits(local.tm_mday, 2) + "-" +
           digits(local.tm_hour, 2) + digits(local.tm_min, 2);
}

// A new folder for the job: a second start in the same minute gets "-2", then "-3"..., so no
// two workers ever share a job folder. The last component is made exclusively; a folder that
// cannot be made for another reason is returned all the same (the writes into it fail quietly).
std::string makeJobFolder(const std::string& name, std::chrono::system_clock::time_point when) {
    std::string safeName = name;
    std::replace(safeName.begin(), safeName.end(), '/', '-');
    std::string jobs = baseDir + "/jobs";
    std::error_code ignored;
    fs::create_directories(jobs, ignored);
    std::string base = jobs + "/" + safeName + "-" + startStamp(when);
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::string candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (::mkdir(candidate.c_str(), 0755) == 0 || errno != EEXIST) return candidate;
    }
    return base;
}

void writeQuietly(const std::string& path, const std::string& text) {
    try {
        // Not flushed: the main thread must not wait on a disk the worker keeps busy.
        platform::atomicWrite(path, text, 0644, false);
    } catch (const std::exception&) {
        // Nothing of a job's start is reported: the job then shows no status.
    }
}

std::string lastComponent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isExecutableFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// ---- Start-up

void App::loadJob() {
    std::weak_ptr<App> weak = weak_from_this();
    launcher->app = [weak](const std::string& src, const std::string& dst, const std::string& name,
                           int64_t totalBytes) {
        if (auto app = weak.lock()) app->startJob(src, dst, name, totalBytes);
    };
    model->reload();
}

void App::startJobPoll() {
    // The first poll reports only what changes after launch.
    lastLook = model->look;
    timers_.push_back(platform::Timer::every<App>(3, shared_from_this(), [](App& app) { app.tick(); }));
}

// ---- The job poll

void App::tick() {
    model->reload();
    Look look = model->look;
    if (look != lastLook) {
        Look old = lastLook;
        lastLook = look;
        JobFacts facts{model->st.name, model->st.message, platform::jsonTextBytes(model->st.dst), model->alertText()};
        JobPollReaction reaction = jobPollReaction(old, look, facts);
        // 3. The transfer by assignment: the user's saved mode stays as it was.
        if (reaction.showPanel && view) {
            view->mode = PanelMode::transfer;
            showPanel();
        }
        if (reaction.entry)
            activity(reaction.entry->icon, reaction.entry->title, reaction.entry->detail, reaction.entry->path);
        if (reaction.notice) notify(reaction.notice->title, reaction.notice->body, reaction.notice->kind);
        if (!reaction.sound.empty()) platform::playSound(reaction.sound);
    }
    // 5. Always: the panel's height follows its drawer or alert. The panel is drawn again only
    // when what it shows of the job changed.
    syncAlertSize();
    if (view) view->jobPolled();
}

void App::jobMenuState(MenuState& state) const {
    state.hasJob = model->jobDir.has_value();
    state.look = model->look;
    state.jobName = model->st.name;
    state.fraction = model->fraction();
    state.lookLabel = model->lookInfo().label;
}

TransferDetails& App::details() {
    if (!details_) {
        details_ = std::make_shared<TransferDetails>();
        details_->app = std::static_pointer_cast<DetailsHost>(shared_from_this());
    }
    return *details_;
}

void App::showLauncher() {
    launcher->show();
}

// ---- Starting the worker

void App::startJob(const std::string& src, const std::string& dst, const std::string& name, int64_t totalBytes) {
    // 1-2.
    std::string folder = makeJobFolder(name, platform::clock().now());
    // 3. Empty, so that the worker's output of this job starts at its beginning.
    int output = ::open((folder + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (output >= 0) ::close(output);
    // 4.
    std::vector<std::string> options = {"--src", src, "--dst", dst, "--name", name};
    if (totalBytes >= 1) {
        options.push_back("--total-bytes");
        options.push_back(std::to_string(totalBytes));
    }
    // 5. Names that are not UTF-8 enter the JSON as the worker writes them into its own files.
    json recorded = json::array();
    for (const auto& option : options) recorded.push_back(platform::jsonText(option));
    writeQuietly(folder + "/job.json", json{{"args", recorded}}.dump());
    // 6-7. The pointer after the start, so the reload below follows the new folder.
    launchEngine(folder, options);
    writeQuietly(activeJobFile, folder);
    // 8-9.
    model->samples.clear();
    model->reload();
    if (view) view->dataChanged();
    if (panel) panel->orderFrontRegardless();
}

void App::launchEngine(const std::string& jobDir, const std::vector<std::string>& args,
                       std::function<void(bool started)> started) {
    std::vector<std::string> worker = {resources() + "/hlv-transfer"};
    worker.insert(worker.end(), args.begin(), args.end());
    worker.push_back("--job");
    worker.push_back(jobDir);
    // The machine stays awake while the worker runs, where logind lets us: systemd-inhibit
    // itself gives up without a lock, and a copy must never fail to start for that.
    std::vector<std::string> awake = {inhibitProgram, "--what=idle:sleep", std::string("--who=") + keepAwakeWho,
                                      std::string("--why=") + keepAwakeWhy, "--mode=block"};
    awake.insert(awake.end(), worker.begin(), worker.end());
    auto granted = keepAwakeGranted ? keepAwakeGranted : [] {
        return platform::logindGrantsInhibitor("idle:sleep", keepAwakeWho, keepAwakeWhy, "block");
    };
    startingWorkers.insert(jobDir);
    std::weak_ptr<App> weak = weak_from_this();
    platform::detach([weak, jobDir, worker, awake, granted, started] {
        bool ok = platform::spawnSession(granted() ? awake : worker, fs::path(jobDir) / "stdout.txt").has_value();
        platform::onMain([weak, jobDir, ok, started] {
            if (auto app = weak.lock()) app->startingWorkers.erase(jobDir);
            if (started) started(ok);
        });
    });
}

std::string App::resources() const {
    // Beside the application, as the build and an install put it; else the data folder's own.
    if (auto program = platform::runningExecutable()) {
        fs::path folder = program->parent_path();
        if (isExecutableFile(folder / "hlv-transfer")) return folder.string();
    }
    return baseDir + "/engine";
}

void App::resumeActive() {
    if (!model->jobDir) return;
    std::string jobDir = *model->jobDir;
    auto text = platform::readFile(jobDir + "/job.json");
    if (!text) return;
    json record = json::parse(*text, nullptr, false);
    if (record.is_discarded() || !record.is_object()) return;
    auto found = record.find("args");
    if (found == record.end() || !found->is_array()) return;
    std::vector<std::string> args;
    for (const auto& element : *found) {
        if (!element.is_string()) return;
        args.push_back(platform::jsonTextBytes(element.get<std::string>()));
    }
    // Never a second worker in one job folder: one still on its way, or one that runs (under
    // the keep-awake program or not), whatever its status says.
    if (startingWorkers.count(jobDir) || !platform::processesWith({"--job", jobDir}).empty()) return;
    launchEngine(jobDir, args);
}

// ---- Margin and freeing the Mac

void App::lowerMargin() {
    // The poll goes on while the user reads: the answer belongs to the job that was asked about.
    std::optional<std::string> asked = model->jobDir;
    platform::Alert question;
    question.messageText = "Usar margem menor de espaço?";
    // The worker's two floors (its defaults, then the lower margin) are checked against one
    // measure here, the home file system's free space, so the higher of each pair is the one in force.
    constexpr int floorGB = 80, realFloorGB = 50;
    constexpr int lowerFloorGB = 20, lowerRealFloorGB = 15;
    constexpr int inForce = std::max(floorGB, realFloorGB), lowered = std::max(lowerFloorGB, lowerRealFloorGB);
    question.informativeText = "Hoje a cópia pausa quando o computador fica com menos de " + std::to_string(inForce) +
                               " GB livres. Com margem menor, ela continua até sobrar " + std::to_string(lowered) +
                               " GB. Ganha uns " + std::to_string(inForce - lowered) +
                               " GB de cópia, mas o computador fica mais apertado enquanto isso.";
    question.buttons = {"Usar margem menor", "Cancelar"};
    if (question.runModal() != 0 || !asked) return;
    Model::writeControl(*asked, json{{"real_floor_gb", lowerRealFloorGB}, {"floor_gb", lowerFloorGB}});
}

void App::revealDone() {
    std::vector<std::string> tops = model->st.tops_done.value_or(std::vector<std::string>{});
    if (tops.empty()) return;
    std::vector<fs::path> folders;
    std::string names;
    for (const auto& top : tops) {
        folders.emplace_back(platform::jsonTextBytes(top));
        names += (names.empty() ? "" : ", ") + lastComponent(top);
    }
    platform::reveal(folders);
    platform::Alert explanation;
    explanation.messageText = "Liberar do computador o que já está no HD";
    explanation.informativeText =
        "Selecionei no gerenciador de arquivos as pastas que já foram copiadas e conferidas no HD (" + names +
        ").\n\nA cópia continua sozinha em seguida.";
    explanation.buttons = {"Entendi"};
    explanation.runModal();
}
