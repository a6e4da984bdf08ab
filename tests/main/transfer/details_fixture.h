#pragma once
// The transfer details as their tests make them: an application with a data folder, a source
// tree and a job folder of the test's own, the worker's files written as it writes them, and
// the real worker run to its end on a tree.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "main/app/app.h"
#include "main/app/entry.h"
#include "main/transfer/details_view.h"
#include "main/transfer/transfer_details.h"
#include "platform/fs/fs.h"
#include "platform/workspace/workspace.h"
#include "tests/main/app/app_fixture.h"
#include "tests/main/transfer/job_fixture.h"

namespace detailstest {

namespace fs = std::filesystem;
using nlohmann::json;

inline void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Bytes the file or tree really takes on disk, as `find -type f` lists its regular files.
inline double blocksOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? double(info.st_blocks) * 512 : 0;
}

class DetailsTest : public apptest::AppFixture {
protected:
    DetailsTest() : AppFixture({}) {}

    void beforeApp() override {
        savedPointer_ = activeJobFile;
        activeJobFile = baseDir + "/active_job.txt";
        src = folder / "home/Dropbox/Fotos";
        dst = folder / "home/HD/Fotos";
        job = folder / "data/jobs/Fotos-20260301-1234";
        fs::create_directories(src);
        fs::create_directories(job);
    }
    void TearDown() override {
        platform::setWorkspaceHook(nullptr);
        AppFixture::TearDown();
        if (!savedPointer_.empty()) activeJobFile = savedPointer_;
    }

    TransferDetails& details() { return app->details(); }

    // The job of this test as the model reads it: its status (the worker's keys, `changes`
    // merged in) and the pointer at its folder.
    void activate(const json& changes = json::object()) {
        json status = jobtest::workerStatus("copiando", jobtest::endedPid());
        status["src"] = src.string();
        status["dst"] = dst.string();
        status.update(changes);
        platform::atomicWrite(job / "status.json", status.dump());
        platform::atomicWrite(activeJobFile, job.string());
        app->model->reload();
    }
    JobStatus statusOf(const std::string& part) {
        JobStatus st;
        st.src = src.string();
        st.part = part;
        return st;
    }
    void writeState(const json& parts) { writeFile(job / "state.json", json{{"parts", parts}}.dump()); }

    // The real worker on `src`, run to its end with both free-space floors at 0 and no bus for
    // its notifications; its exit status.
    int runWorker() {
        QProcess worker;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home));
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hlv-no-bus");
        worker.setProcessEnvironment(environment);
        worker.start(
            HLV_TRANSFER_BIN,
            {"--src", QString::fromStdString(src.string()), "--dst", QString::fromStdString(dst.string()), "--name",
             "Fotos", "--job", QString::fromStdString(job.string()), "--floor-gb", "0", "--real-floor-gb", "0"});
        if (!worker.waitForFinished(60000)) {
            worker.kill();
            worker.waitForFinished();
            return -1;
        }
        return worker.exitStatus() == QProcess::NormalExit ? worker.exitCode() : -1;
    }
    std::string report() const { return platform::readFile(job / "relatorio.txt").value_or(""); }

    fs::path src, dst, job;

private:
    std::string savedPointer_;
};

}  // namespace detailstest
