#include "main/app/entry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "main/app/app.h"
#include "main/app/demo_shots.h"  // demo screenshots
#include "main/app/make_icon.h"   // icon set
#include "main/app/panel_preview.h"
#include "main/cleaner/cleaner.h"
#include "main/design/preview_cafe.h"
#include "main/design/save_png.h"
#include "main/selfcheck/test_cloud.h"  // self-check
#include "main/sync/online_drive.h"     // drive diagnostics
#include "platform/host/host.h"

namespace {

struct ModeRule {
    Mode mode;
    const char* word;
    size_t atLeast;
    const char* arguments;  // as the usage line names them
};

constexpr ModeRule rules[] = {
    {Mode::PreviewCloud, "--preview-cloud", 4, "IMAGEM ABA"},
    {Mode::MakeIcon, "--make-icon", 3, "PASTA"},
    {Mode::Preview, "--preview", 3, "IMAGEM [OPÇÕES…]"},
    {Mode::Shots, "--shots", 3, "PASTA"},
    {Mode::DiagOnline, "--diag-online", 2, "[ligar]"},
    {Mode::TestCloud, "--test-cloud", 4, "E-MAIL SENHA"},
    {Mode::TestScan, "--test-scan", 2, ""},
    {Mode::PreviewDetails, "--preview-details", 3, "IMAGEM"},
    {Mode::PreviewCleaner, "--preview-cleaner", 3, "IMAGEM"},
    {Mode::PreviewCafe, "--preview-cafe", 3, "IMAGEM"},
    {Mode::PreviewLauncher, "--preview-launcher", 3, "IMAGEM"},
};

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

void createJobs(const std::string& folder) {
    std::error_code ignored;  // a data folder we cannot write still stays the data folder
    std::filesystem::create_directories(folder + "/jobs", ignored);
}

}  // namespace

std::string chooseBaseDir(const std::optional<std::string>& hlvBase, const std::string& homeFolder,
                          const std::optional<std::string>& xdgDataHome) {
    // An empty value would put the data files at the file system's root ("" + "/jobs"): it
    // counts as unset here, while the modes that only ask whether HLV_BASE is set still see it.
    if (hlvBase && !hlvBase->empty()) {
        createJobs(*hlvBase);
        return *hlvBase;
    }
    std::string legacy = homeFolder + "/HalvoraTransfer";
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(legacy + "/jobs", error))) return legacy;
    std::string data = xdgDataHome && !xdgDataHome->empty() && xdgDataHome->front() == '/'
                           ? *xdgDataHome
                           : homeFolder + "/.local/share";
    std::string folder = data + "/HALVORA";
    createJobs(folder);
    return folder;
}

void setUpFolders() {
    home = platform::homeFolder();
    baseDir = chooseBaseDir(environment("HLV_BASE"), home, environment("XDG_DATA_HOME"));
    activeJobFile = baseDir + "/active_job.txt";
}

Mode dispatchMode(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return Mode::Normal;
    for (const auto& rule : rules) {
        if (arguments[1] == rule.word) return arguments.size() >= rule.atLeast ? rule.mode : Mode::Usage;
    }
    // A mistyped mode must not start the whole app (keyring, sync, the login unit); files and
    // addresses a desktop hands over never begin so.
    return arguments[1].rfind("--", 0) == 0 ? Mode::Usage : Mode::Normal;
}

std::string usageLine() {
    std::string line = "uso: HalvoraCloud";
    const char* separator = " [";
    for (const auto& rule : rules) {
        line += separator + std::string(rule.word);
        if (*rule.arguments) line += " " + std::string(rule.arguments);
        separator = " | ";
    }
    return line + "]\n";
}

const char* modeWord(Mode mode) {
    for (const auto& rule : rules) {
        if (rule.mode == mode) return rule.word;
    }
    return "";
}

int previewCloud(const std::string& imagePath, const std::string& tabWord) {
    auto application = previewApplication();
    // Only the initialiser runs: no start-up, no timers, no tray icon.
    auto app = std::make_shared<App>();
    app->model->reload();
    app->cloud->app = std::static_pointer_cast<CloudHost>(app);
    app->cloud->setup();
    return previewStatus("--preview-cloud", app->cloud->view->renderPreview(imagePath, tabWord));
}

int runMode(Mode mode, const std::vector<std::string>& arguments) {
    if (mode == Mode::PreviewCloud && arguments.size() >= 4) return previewCloud(arguments[2], arguments[3]);
    if (mode == Mode::MakeIcon && arguments.size() >= 3) return makeIcon(arguments[2]);  // icon set
    if (mode == Mode::Preview && arguments.size() >= 3) return previewPanel(arguments);
    if (mode == Mode::Shots && arguments.size() >= 3) return makeShots(arguments[2]);  // demo screenshots
    if (mode == Mode::PreviewCafe && arguments.size() >= 3) return previewCafe(arguments[2]);
    if (mode == Mode::PreviewLauncher && arguments.size() >= 3) return previewLauncher(arguments[2]);
    if (mode == Mode::PreviewDetails && arguments.size() >= 3) return previewDetails(arguments[2]);
    if (mode == Mode::TestCloud && arguments.size() >= 4) testCloud(arguments[2], arguments[3]);  // self-check
    if (mode == Mode::DiagOnline) OnlineDrive::diag(arguments);                                   // drive diagnostics
    if (mode == Mode::TestScan) return Cleaner::testScan(stdout);
    if (mode == Mode::PreviewCleaner && arguments.size() >= 3) return previewCleaner(arguments[2]);
    std::printf("o modo %s não está disponível nesta versão\n", modeWord(mode));
    return 2;
}
