// "--preview-details" of the real program: the transfer details of the data folder's active job,
// offscreen, as a PNG file.

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "tests/main/app/preview_program.h"
#include "tests/main/transfer/job_fixture.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Builds a data folder with one ended job, has the program draw its details into a PNG, and checks
// the picture's size and two pixels, then repeats the run with a path that cannot be written. The
// program finds the job through active_job.txt, which names the folder holding status.json and
// relatorio.txt, so all three must be in place before preview() is called.
apptest::PreviewOutcome preview(const std::string& image, const fs::path& home) {
    return apptest::runPreview("--preview-details", image, home);
}

TEST(PreviewDetails, AnEndedJobWithMissingFilesIsWrittenAt720By1100AndAFailedWriteIsReported) {
    testsupport::TempFolder home{"hlv-preview"};
    fs::path job = home / "data/jobs/Fotos-20260301-1234";
    fs::path src = home / "Dropbox/Fotos";
    fs::create_directories(job);
    fs::create_directories(src / "2019/Janeiro");
    auto status = jobtest::workerStatus("concluido_com_problemas", jobtest::endedPid());
    // Points the job at the source folder made above, inside the temporary home.
    status["src"] = src.string();
    std::ofstream(job / "status.json") << status.dump();
    // The figures agree with each other: 3 files at the source and 2 at the destination leave 1
    // missing, the one listed.
    std::ofstream(job / "relatorio.txt")
        << "Arquivos na origem: 3  |  conferidos com tamanho conhecido: 3 (30 bytes = 0.0 GB)\n"
           "No destino: 2 arquivos (20 bytes = 0.0 GB)\n"
           "Faltando no destino: 1  |  Tamanho diferente: 0  |  Sobrando no destino: 0\n\n"
           "Faltando (até 100):\n  2019/Janeiro/a.jpg\n";
    std::ofstream(home / "data/active_job.txt") << job.string();

    auto image = (home / "details.png").string();
    apptest::PreviewOutcome written = preview(image, home);
    EXPECT_EQ(written.status, 0) << written.errors;
    QImage png(QString::fromStdString(image));
    ASSERT_EQ(png.size(), QSize(720, 1100));
    // The window's own red is 0x07, or 7, so a value above 18 means something warmer is drawn
    // there.
    EXPECT_GT(qRed(png.pixel(34, 300)), 18) << "the final check's amber card";
    EXPECT_EQ(png.pixel(715, 1090), 0xFF070B1Au) << "the window's colour to both edges";

    // The same job again, so only the output path can account for the failure.
    apptest::PreviewOutcome failed = preview((home / "no such folder/details.png").string(), home);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.errors.find("--preview-details: "), std::string::npos) << failed.errors;
}

}  // namespace
