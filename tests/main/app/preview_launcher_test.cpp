// "--preview-launcher" of the real program: the new-transfer window offscreen, as a PNG file.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "tests/main/app/preview_program.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs with runPreview's defaults: no flags after the image path and thirty seconds to finish,
// past which the status is -1.
apptest::PreviewOutcome preview(const std::string& image, const fs::path& home) {
    return apptest::runPreview("--preview-launcher", image, home);
}

TEST(PreviewLauncher, TheProgramWritesTheWindowAt560By470AndReportsAFailedWrite) {
    testsupport::TempFolder home{"hlv-preview"};
    fs::create_directories(home / "Dropbox");
    auto image = (home / "launcher.png").string();
    apptest::PreviewOutcome written = preview(image, home);
    EXPECT_EQ(written.status, 0) << written.errors;
    QImage png(QString::fromStdString(image));
    // A file that is missing or unreadable leaves the image null, with size 0 by 0, so this also
    // proves that a picture was written.
    EXPECT_EQ(png.size(), QSize(560, 470));

    // The parent folder does not exist, so the write fails. Expecting exactly 1 tells a reported
    // failure from a crash or a timeout, which both give -1.
    apptest::PreviewOutcome failed = preview((home / "no such folder/launcher.png").string(), home);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.errors.find("--preview-launcher: "), std::string::npos) << failed.errors;
}

}  // namespace
