#pragma once
// The real program in one of its preview modes, as a user starts it: a home and data folder of
// the test's own, no display (the modes draw offscreen by themselves).

#include <QProcess>
#include <filesystem>
#include <string>

namespace apptest {

struct PreviewOutcome {
    int status = -1;  // -1 when it did not end by itself in time
    std::string errors;
};

inline PreviewOutcome runPreview(const std::string& mode, const std::string& image, const std::filesystem::path& home) {
    QProcess program;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("HLV_BASE", QString::fromStdString((home / "data").string()));
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("DISPLAY");
    program.setProcessEnvironment(environment);
    program.start(HLV_APP_BIN, {QString::fromStdString(mode), QString::fromStdString(image)});
    if (!program.waitForFinished(30000)) return {};
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            program.readAllStandardError().toStdString()};
}

}  // namespace apptest
