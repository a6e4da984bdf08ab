#pragma once
// A private X server for tests that need X11 (a tray, clicks from xdotool): Xvfb on a display
// it picks itself, and running the current test again on it in a child under xcb, since the
// tests themselves run offscreen.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <string>

namespace testsupport {

class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb() { stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // Whether Xvfb (package xvfb) is on PATH.
    static bool available() { return !QStandardPaths::findExecutable("Xvfb").isEmpty(); }

    // Starts a 1280×800 screen that listens on no TCP port and waits up to 10 s for the display
    // number it writes (-displayfd); false when none came.
    bool start() {
        server_.start(QStandardPaths::findExecutable("Xvfb"),
                      {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        if (!server_.waitForStarted()) return false;
        QElapsedTimer waited;
        waited.start();
        while (!server_.canReadLine()) {
            int left = 10000 - int(waited.elapsed());
            if (left <= 0 || !server_.waitForReadyRead(left)) return false;
        }
        display_ = ":" + QString::fromLatin1(server_.readLine()).trimmed();
        return true;
    }

    // ":N" once started, else empty.
    const QString& display() const { return display_; }

    void stop() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        server_.waitForFinished(5000);
    }

private:
    QProcess server_;
    QString display_;
};

// Runs the current test again in a child of this test program on `server`'s display under xcb,
// for at most `limitMs`, and makes its result this test's: a failure or a hang fails here with
// the child's output, a skip there skips here.
inline void runTestAgainOn(const Xvfb& server, int limitMs = 120000) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess self;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", server.display());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    self.setProcessEnvironment(environment);
    self.setProcessChannelMode(QProcess::MergedChannels);
    self.start(QCoreApplication::applicationFilePath(),
               {QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
    bool finished = self.waitForFinished(limitMs);
    std::string output = self.readAll().toStdString();
    EXPECT_TRUE(finished) << output;
    EXPECT_EQ(self.exitCode(), 0) << output;
    if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << "on the private display:\n" << output;
}

// For tests of what only X11 shows (clicks from xdotool, window properties): under xcb, false,
// and the test goes on. Otherwise the current test runs again on a private Xvfb display (or is
// skipped where Xvfb or xdotool is missing), and true says that this run of it is over.
inline bool rerunOnXvfb(int limitMs = 60000) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) return false;
    if (!Xvfb::available() || QStandardPaths::findExecutable("xdotool").isEmpty()) {
        [] { GTEST_SKIP() << "needs Xvfb and xdotool"; }();
        return true;
    }
    Xvfb server;
    if (!server.start()) {
        ADD_FAILURE() << "Xvfb gave no display";
        return true;
    }
    runTestAgainOn(server, limitMs);
    return true;
}

}  // namespace testsupport
