// "--preview-launcher" of the real program: the new-transfer window offscreen, as a PNG file.

#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <filesystem>

#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string errors;
};

Outcome preview(const std::string& image, const fs::path& home) {
    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("HLV_BASE", QString::fromStdString((home / "data").string()));
    environment.remove("QT_QPA_PLATFORM");  // the mode draws offscreen by itself
    environment.remove("DISPLAY");
    program.setProcessEnvironment(environment);
    program.start(HLV_APP_BIN, {"--preview-launcher", QString::fromStdString(image)});
    if (!program.waitForFinished(30000)) return {};
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            program.readAllStandardError().toStdString()};
}

TEST(PreviewLauncher, TheProgramWritesTheWindowAt560By470AndReportsAFailedWrite) {
    testsupport::TempFolder home{"hlv-preview"};
    fs::create_directories(home / "Dropbox");
    auto image = (home / "launcher.png").string();
    Outcome written = preview(image, home);
    EXPECT_EQ(written.status, 0) << written.errors;
    QImage png(QString::fromStdString(image));
    EXPECT_EQ(png.size(), QSize(560, 470));

    Outcome failed = preview((home / "no such folder/launcher.png").string(), home);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.errors.find("--preview-launcher: "), std::string::npos) << failed.errors;
}

}  // namespace
