/*
 * Runs the cloud self-check as a process of its own: the services are linked, the checks go to a
 * detached task, and the main thread stays in the event loop to serve the calls they hand back to
 * it. Whichever side finishes first ends the process through endRun.
 */
#include "main/selfcheck/test_cloud.h"

#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "main/account/account.h"
#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/design/save_png.h"
#include "main/selfcheck/cases.h"
#include "platform/task/task.h"

std::shared_ptr<App> checkedApp() {
    auto app = std::make_shared<App>();
    app->cloud->app = std::static_pointer_cast<CloudHost>(app);
    app->cloudSync().app = std::static_pointer_cast<SyncHost>(app);
    // A node of another type gets no back-link.
    if (auto drives = std::dynamic_pointer_cast<HDNode>(app->node))
        drives->app = std::static_pointer_cast<NodeHost>(app);
    app->updater->app = app;
    return app;
}

void endRun(int status) {
    // _exit leaves stdio buffers unwritten, so result lines still held would be lost without this.
    std::fflush(stdout);
    // Every settings write was flushed to its file when it was made.
    ::_exit(status);
}

void testCloud(const std::string& email, const std::string& password) {
    const char* appBundle = std::getenv("HLV_APP");
    if (!std::getenv("HLV_BASE") || !appBundle) {
        std::fputs("sem HLV_BASE\n", stdout);
        endRun(1);
    }
    // Nothing is shown: no display is needed.
    auto application = previewApplication();
    auto app = checkedApp();
    CheckValues values{email,           password,  baseDir + "/nuvem",
                       baseDir + "/hd", appBundle, std::getenv("HLV_IA") != nullptr};
    platform::detach([app, values] {
        Harness check(Account::shared(), app->cloudSync(), stdout);
        endRun(runCases(check, values, *app));
    });
    QCoreApplication::exec();
    // Reached only if the event loop quits before the checks end the process; an interrupted run
    // must not count as passed.
    endRun(1);
}
