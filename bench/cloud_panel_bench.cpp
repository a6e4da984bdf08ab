// The cloud panel's work at every keystroke and every batch of file events, over a cloud folder
// of 20,000 files in 2,000 folders: the search for a name that matches nothing against
// `find -iname`, and the recent-file reload against `find -maxdepth 3 -printf`; then one full
// redraw, offscreen at scale 2, of the home tab with 12 rows and of the open account menu.
// Goals: at most 1.5 × find, and a redraw under 8 ms.

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/cloud/cloud_walk.h"
#include "platform/fs/fs.h"
#include "tests/server/devserver.h"

namespace fs = std::filesystem;

namespace {

// The median of five runs, in seconds.
double median(const std::function<void()>& work) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> runs;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        work();
        runs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[2];
}

std::string quoted(const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    fs::path base = fs::temp_directory_path() / ("hlv-cloud-bench-" + platform::uuidText().substr(0, 8));
    fs::path root = base / "HALVORA Cloud";
    // 20 folders of 100 folders of 10 files: every file three levels down.
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 100; ++b) {
            fs::path folder = root / ("pasta " + std::to_string(a)) / ("sub " + std::to_string(b));
            fs::create_directories(folder);
            for (int f = 0; f < 10; ++f)
                platform::atomicWrite(folder / ("arq" + std::to_string(f) + ".txt"), "x", 0644, false);
        }
    }
    std::string dir = quoted(root.string());
    cloudwalk::NameQuery nothing("zzz");
    size_t found = 0;
    // Warm the caches for both sides.
    cloudwalk::find(root.string(), nothing);
    shell("find " + dir + " -iname '*zzz*' > /dev/null");

    double search = median([&] { found += cloudwalk::find(root.string(), nothing).size(); });
    double findName = median([&] { shell("find " + dir + " -iname '*zzz*' > /dev/null"); });
    double reload = median([&] { found += cloudwalk::list(root.string()).items.size(); });
    double findTimes = median([&] { shell("find " + dir + " -maxdepth 3 -type f -printf '%T@ %p\\n' > /dev/null"); });
    std::printf("search (no match):  %.1f ms, find -iname %.1f ms, ratio %.2f (goal <= 1.5)\n", search * 1e3,
                findName * 1e3, search / findName);
    std::printf("reload:             %.1f ms, find -printf %.1f ms, ratio %.2f (goal <= 1.5)\n", reload * 1e3,
                findTimes * 1e3, reload / findTimes);

    // The redraws: a signed-in account on the stand-in server, 12 recent files.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    devserver::DevServer server;
    server.start(0);
    baseDir = (base / "data").string();
    home = (base / "home").string();
    fs::create_directories(baseDir);
    fs::create_directories(home);
    Prefs::registerDefaults();
    Prefs::d().set("server", server.base());
    {
        std::lock_guard lock(server.mutex());
        server.addAccount("bench@halvora.local", "senha1", "Ana Souza");
    }
    Account::shared().login("bench@halvora.local", "senha1", "");
    for (int i = 0; i < 200 && Account::shared().me.email.empty(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    setCloudRoot(Account::shared().me.email, root.string());
    auto app = std::make_shared<App>();
    app->cloud->app = std::static_pointer_cast<CloudHost>(app);
    app->cloud->setup();
    CloudView& view = *app->cloud->view;
    view.layoutLogin();
    view.reload();
    view.openedAt = CloudView::distantPast;
    view.menuAt = CloudView::distantPast;
    QImage image(800, 1120, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    auto redraw = [&] {
        image.fill(Qt::transparent);
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    };
    redraw();
    double homeTab = median(redraw);
    view.toggleMenu();
    view.menuAt = CloudView::distantPast;
    redraw();
    double menu = median(redraw);
    std::printf("redraw at scale 2:  home with %zu rows %.2f ms, open menu %.2f ms (goal < 8 ms)\n", view.items.size(),
                homeTab * 1e3, menu * 1e3);

    Account::shared().logout("bench@halvora.local");
    Prefs::d().remove("server");
    app.reset();
    std::error_code ignored;
    fs::remove_all(base, ignored);
    // `found` keeps the walks from being optimised away.
    return found == size_t(-1) ? 1 : 0;
}
