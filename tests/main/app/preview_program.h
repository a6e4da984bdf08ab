#pragma once
// The real program in one of its preview modes, as a user starts it: a home and data folder of
// the test's own, no display (the modes draw offscreen by themselves).

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <string>

namespace apptest {

struct PreviewOutcome {
    int status = -1;  // -1 when it did not end by itself in time
    std::string errors;
    std::string output;
};

// The environment of a preview: this process's, with `home` as the home folder, its "data" as
// the data folder, settings in the home's own config folder, a runtime folder of its own and no
// display. Without a runtime folder Qt makes one in the temporary folder ("runtime-<user>"),
// which a test of that folder would take for the program's.
inline QProcessEnvironment previewEnvironment(const std::filesystem::path& home) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home.string()));
    environment.insert("HLV_BASE", QString::fromStdString((home / "data").string()));
    const std::filesystem::path runtime = home / "runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    environment.remove("XDG_CONFIG_HOME");
    environment.remove("QT_QPA_PLATFORM");
    environment.remove("DISPLAY");
    return environment;
}

inline PreviewOutcome runProgram(const QStringList& arguments, const QProcessEnvironment& environment,
                                 int seconds = 30) {
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(HLV_APP_BIN, arguments);
    if (!program.waitForFinished(seconds * 1000)) return {};
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            program.readAllStandardError().toStdString(), program.readAllStandardOutput().toStdString()};
}

// `flags` follow the image's path.
inline PreviewOutcome runPreview(const std::string& mode, const std::string& image, const std::filesystem::path& home,
                                 const QStringList& flags = {}, int seconds = 30) {
    return runProgram(QStringList{QString::fromStdString(mode), QString::fromStdString(image)} + flags,
                      previewEnvironment(home), seconds);
}

}  // namespace apptest
