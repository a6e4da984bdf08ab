// FinderMenu::send of one item into a cloud folder, timed from the call to its report on the
// main thread, for bench/send_vs_cp.sh to compare with `cp -a` of the same item.
//
//   finder_send_bench SOURCE CLOUD   prints the seconds taken, then checks nothing failed
//
// The script gives the program settings and a data home of their own (XDG_CONFIG_HOME,
// XDG_DATA_HOME), so the user's cloud folder setting is never touched.

#include <QCoreApplication>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "main/account/cloud_root.h"
#include "main/sync/finder_host.h"
#include "main/sync/finder_menu.h"

namespace {

struct Report : FinderHost {
    std::string problem;
    bool done = false;
    void notify(const std::string& title, const std::string& body, const std::string&) override {
        if (title == "Não consegui copiar para a nuvem") problem = body;
    }
    void copyLink(const std::string&, bool) override {}
    void syncNow() override {}
    void reloadCloud() override {
        done = true;
        QCoreApplication::quit();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "uso: %s ORIGEM NUVEM\n", argv[0]);
        return 2;
    }
    QCoreApplication application(argc, argv);
    const std::string source = std::filesystem::absolute(argv[1]).string();
    const std::string cloud = std::filesystem::absolute(argv[2]).string();
    setCloudRoot("bench@halvora.local", cloud);

    auto report = std::make_shared<Report>();
    auto menu = std::make_shared<FinderMenu>();
    menu->app = report;
    auto start = std::chrono::steady_clock::now();
    menu->send({source});
    application.exec();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!report->done || !report->problem.empty()) {
        std::fprintf(stderr, "falhou: %s\n", report->problem.c_str());
        return 1;
    }
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3).ptr;
    std::fwrite(text, 1, static_cast<size_t>(end - text), stdout);
    std::fputc('\n', stdout);
    return 0;
}
