#include "main/app/demo_shots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/app/app.h"
#include "main/design/backing_card.h"
#include "main/design/save_png.h"
#include "main/node/drive_places.h"
#include "main/panel/panel_frame.h"
#include "platform/defaults/defaults.h"
#include "platform/fs/temporary_folder.h"
#include "platform/task/task.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* mode = "--shots";

constexpr DemoFile files[] = {
    {"Projetos/Campanha_v4.ai", 40},   {"Vídeos/Filme_final.mov", 180},     {"Comercial/Proposta.pdf", 1500},
    {"Projetos/Identidade.psd", 7200}, {"Planilhas/Orçamento.xlsx", 90000}, {"Fotos/Ensaio_012.jpg", 200000},
};

// The demo person and studio.
const char* const demoEmail = "marina@estudiorocha.com.br";
const char* const demoName = "Marina Rocha";
const char* const demoStudio = "Estúdio Rocha";

// Why the settings could not be set apart; empty once they are.
std::string settingsApart = "as configurações não foram separadas";

void writeDemoFile(const fs::path& path, std::chrono::system_clock::time_point date) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const char one = 1;
    if (::write(fd, &one, 1) == 1) {
        auto since = date.time_since_epoch();
        auto seconds = std::chrono::floor<std::chrono::seconds>(since);
        auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
        timespec stamp{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
        const timespec times[2] = {stamp, stamp};
        ::futimens(fd, times);
    }
    ::close(fd);
}

// Where a drive of this name would be mounted here: under the first folder that holds this
// user's volumes.
std::string demoDrive(const std::string& name) {
    const auto roots = HDNode::places().roots;
    return (roots.empty() ? std::string("/media") : roots.front()) + "/" + name;
}

Account::Me demoProfile() {
    Account::Me me;
    me.email = demoEmail;
    me.name = demoName;
    me.plan = "pro";
    me.planName = "1 TB";
    me.org = demoStudio;
    me.used = 342e9;
    me.quota = 1e12;
    me.cloud = true;
    return me;
}

// Writes one shot; false after its line on standard error.
bool shoot(platform::View& view, const std::string& dir, const char* name) {
    return previewStatus(mode, savePNG(view, dir + "/" + name + ".png", 2)) == 0;
}

void demoStatistics(SystemStats& stats) {
    stats.gpuName = "Radeon RX 580";
    stats.cpu = 0.34;
    stats.gpu = 0.18;
    stats.memTotal = 34.3e9;
    stats.memUsed = 19.8e9;
    stats.diskTotal = 1e12;
    stats.diskFree = 418e9;
    stats.gpuTemp = 52;
    stats.swapUsed = 0;
    stats.cpuHistory.clear();
    stats.gpuHistory.clear();
    for (int i = 0; i < 40; ++i) {
        stats.cpuHistory.push_back(0.26 + 0.12 * std::sin(i / 3.0) + 0.05 * std::sin(1.7 * i));
        stats.gpuHistory.push_back(0.15 + 0.07 * std::cos(0.25 * i));
    }
}

// On this system an application is known by its desktop entry.
std::vector<AppUse> demoApplications() {
    const std::string entries = "/usr/share/applications/";
    return {
        {"Google Chrome", entries + "google-chrome.desktop", 38, 4.2e9, 2.1e6, 3},
        {"Fotos", entries + "org.gnome.Shotwell.desktop", 21, 1.9e9, 9.4e6, 1},
        {"Música", entries + "org.gnome.Rhythmbox3.desktop", 9, 6e8, 4e5, 1},
        {"Mail", entries + "org.gnome.Evolution.desktop", 6, 7.4e8, 2e5, 0},
    };
}

std::vector<CareScan::Item> demoJunk() {
    return {
        {"Cache de mídia de vídeo", "os apps recriam", 8.6e9, "/x"},
        {"Caches de apps", "apps recriam sozinhos", 2.7e9, "/x"},
        {"Lixeira", "já apagados, ainda ocupando", 1.1e9, "/x"},
    };
}

}  // namespace

std::span<const DemoFile> demoFiles() {
    return files;
}

void writeDemoFolder(const fs::path& root, std::chrono::system_clock::time_point now) {
    std::error_code ignored;
    // remove_all removes a link itself, never what it points to.
    fs::remove_all(root, ignored);
    for (const auto& file : files) writeDemoFile(root / file.path, now - std::chrono::seconds(file.age));
}

void setShotSettingsApart() {
    try {
        fs::path folder = platform::privateTemporaryFolder();
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        settingsApart.clear();
    } catch (const std::system_error& error) {
        settingsApart = error.what();
    }
}

int makeShots(const std::string& dir) {
    // The data folder was chosen by this variable at start-up: without it the application
    // would read and write the user's own.
    if (!std::getenv("HLV_BASE")) {
        std::fputs("Defina HLV_BASE para não usar seus dados.\n", stdout);
        return 1;
    }
    fs::path demo;
    try {
        if (!settingsApart.empty()) throw std::runtime_error(settingsApart);
        demo = platform::privateTemporaryFolder() / "hlv-demo";
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: não consegui preparar a pasta temporária: %s\n", mode, error.what());
        return 1;
    }
    auto application = previewApplication();
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    bool written = true;

    // Built, never started: no timers, no tray icon, no sync pass, no drive node poll.
    auto app = std::make_shared<App>();
    app->model->macFree = 418e9;
    auto now = platform::clock().now();
    const fs::path root = demo / "HALVORA Cloud";
    writeDemoFolder(root, now);

    // The demo folder is taken into use first: the cloud panel's set-up makes and watches the
    // folder in use, which would otherwise be the user's own cloud folder.
    setCloudRoot(demoEmail, root.string());
    app->cloud->app = std::static_pointer_cast<CloudHost>(app);
    app->cloudSync().app = std::static_pointer_cast<SyncHost>(app);
    app->cloud->setup();
    Account& account = Account::shared();
    account.me = demoProfile();
    app->cloudSync().lastSync = now;
    const std::string studioDrive = demoDrive("HD do Estúdio");
    if (auto node = std::dynamic_pointer_cast<HDNode>(app->node))
        node->shares = {{"1", studioDrive, "HD do Estúdio", std::nullopt}};
    CloudView& cloud = *app->cloud->view;
    cloud.reload();
    cloud.openedAt = CloudView::distantPast;
    cloud.menuAt = CloudView::distantPast;

    const std::pair<const char*, std::function<void()>> cloudShots[] = {
        {"entrar", [&] { account.setSavedInMemory({}); }},
        {"inicio",
         [&] {
             account.setSavedInMemory({{demoEmail, "x", demoName}});
             app->cloudSync().progress = std::pair{2, 3};
             app->cloudSync().running = true;
         }},
        {"hd",
         [&] {
             app->cloudSync().progress.reset();
             app->cloudSync().running = false;
             cloud.homeHD = true;
             cloud.demoDrives = std::vector<std::string>{studioDrive, demoDrive("Backup 2024")};
         }},
        {"menu",
         [&] {
             cloud.homeHD = false;
             cloud.menuOpen = true;
         }},
        {"pastas",
         [&] {
             cloud.menuOpen = false;
             cloud.tab = CloudView::Tab::folders;
         }},
    };
    // Each shot as the window shows it: the view on its dark backing card, since nothing blurs
    // behind the panel here and the view's glass alone is translucent.
    auto* backing = dynamic_cast<platform::View*>(cloud.parentWidget());
    platform::View& cloudCard = backing ? *backing : cloud;
    for (const auto& [name, change] : cloudShots) {
        change();
        cloud.layoutLogin();
        written &= shoot(cloudCard, dir, name);
    }

    // The main panel.
    const auto full = panel_frame::fullSize;
    BackingCard card({0, 0, full.width, full.height}, 18);
    auto* view = new PanelView({0, 0, full.width, full.height}, &card);
    view->model = app->model.get();
    view->app = app;
    app->view = view;
    view->phase = 0.9;
    view->mode = PanelMode::system;
    demoStatistics(*app->stats);
    app->procs->lastUpdate = now;
    app->procs->apps = demoApplications();
    app->care->at = now;
    app->care->items = demoJunk();
    app->battery->hasBattery = false;

    auto panel = [&](const char* name, PanelDrawer drawer) {
        view->setUserDrawer(drawer);
        view->step();
        // Every transition and staggered entrance counts as finished.
        view->modeChangedAt = platform::distantPast;
        // Closing too: the drawer of the shot before is gone, not half shut under this one.
        view->shownDrawer = view->drawer();
        view->drawerT = view->shownDrawer == PanelDrawer::none() ? 0 : 1;
        view->alertT = 1;
        view->drawerOpenedAt = platform::distantPast;
        // The chat's field as the open drawer has it (the tick above came before it was open).
        view->syncChatField();
        const platform::Rect frame{0, 0, full.width, full.height + app->drawerHeight(view->drawer())};
        card.setFrame(frame);
        view->setFrame(frame);
        written &= shoot(card, dir, name);
    };
    using std::chrono::seconds;
    panel("sistema", PanelDrawer::none());
    panel("processador", PanelDrawer::detail(0));
    panel("disco", PanelDrawer::detail(3));
    app->caffeine->until = now + seconds(8045);
    app->caffeine->startedAt = now - seconds(2760);
    panel("cafe", PanelDrawer::cafe());
    app->caffeine->until.reset();
    app->battery->hasBattery = true;
    app->battery->percent = 20;
    app->battery->charging = false;
    // 0.8 s old when the shot is taken, however long the shots before it took.
    view->toast = PanelView::Toast{"Bateria em 20% · conecte o carregador",
                                   platform::clock().now() - std::chrono::milliseconds(800)};
    panel("bateria", PanelDrawer::none());
    view->toast.reset();
    app->battery->hasBattery = false;
    app->assistant->msgs = {
        {true, "Por que meu computador está lento?", 1},
        {false,
         "O **Google Chrome** está usando 38% do processador. Feche as abas que você não usa. Memória e disco "
         "estão bem.",
         2},
        {true, "Posso limpar os caches?", 3},
    };
    app->assistant->thinking = true;
    panel("assistente", PanelDrawer::chat());
    view->mode = PanelMode::transfer;
    Model& model = *app->model;
    model.look = Look::copying;
    model.st = JobStatus{};
    model.st.name = "Arquivo 2024";
    model.st.src = "/x";
    model.st.dst = studioDrive;
    model.st.part = "Campanha de verão";
    model.st.parts_done = 4;
    model.st.parts_total = 9;
    model.st.files_total = 18400;
    model.st.files_done = 12236;
    model.st.bytes_done = 612e9;
    model.st.total_bytes = 920e9;
    model.samples = {{now - seconds(600), 590e9, 11800}, {now, 612e9, 12236}};
    panel("transferencia", PanelDrawer::none());

    // The end marker a caller can wait for, gone again at once.
    const fs::path marker = fs::path(dir) / ".ok";
    if (int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644); fd >= 0)
        ::close(fd);
    fs::remove(marker, ignored);

    app->view = nullptr;
    fs::remove_all(demo, ignored);
    return written ? 0 : 1;
}
