#include "platform/login/login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace platform {
void PrintTo(const LoginUnitReading& reading, std::ostream* out) {
    *out << "{program " << (reading.program ? "\"" + *reading.program + "\"" : std::string("none")) << ", KillMode "
         << (reading.killMode ? "set" : "missing") << "}";
}
}  // namespace platform

namespace {

using namespace std::chrono_literals;

constexpr const char* label = "app.halvora.cloud";
constexpr const char* unitName = "app.halvora.cloud.service";

std::optional<fs::path> onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

void writeProgram(const fs::path& path, const std::string& text = "#!/bin/sh\n") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all);
}

// Sets PATH for one test and puts the old one back.
class PathSetting {
public:
    explicit PathSetting(const std::string& value) {
        const char* old = std::getenv("PATH");
        saved_ = old ? old : "";
        ::setenv("PATH", value.c_str(), 1);
    }
    ~PathSetting() { ::setenv("PATH", saved_.c_str(), 1); }

private:
    std::string saved_;
};

// What systemd's own checker says of a user unit file, in an environment of its own (no user
// manager, no user configuration of ours): its exit status and everything it printed.
struct Verdict {
    std::optional<int> status;
    std::string output;
};

Verdict systemdVerify(const fs::path& systemdAnalyze, const fs::path& unit, const fs::path& scratch) {
    fs::create_directories(scratch / "home");
    // Socket units of other packages name sockets in the runtime folder, and a socket path has at
    // most 107 bytes: the runtime folder is a short one of its own, wherever TMPDIR points.
    char pattern[] = "/tmp/hlvrt-XXXXXX";
    if (!::mkdtemp(pattern)) return {};
    fs::path runtime = pattern;
    fs::path output = scratch / "verify.txt";
    Verdict verdict;
    verdict.status = platform::runAndWait(
        {"/bin/sh", "-c", "exec \"$@\" > \"$0\" 2>&1", output.string(), "env", "-i", "PATH=/usr/bin:/bin",
         "HOME=" + (scratch / "home").string(), "XDG_RUNTIME_DIR=" + runtime.string(),
         "XDG_CONFIG_HOME=" + (scratch / "home/.config").string(), systemdAnalyze.string(), "--user", "verify",
         unit.string()},
        60s);
    verdict.output = platform::readFile(output).value_or("");
    std::error_code ignored;
    fs::remove_all(runtime, ignored);
    return verdict;
}

// Blanks, "%" (a specifier otherwise), "$" (kept: the program is never a variable), ";" and
// "#", accents, and a byte that is not UTF-8 all reach systemd as the same program.
TEST(LoginUnit, SystemdAcceptsTheUnitAndItReadsBackTheSameProgram) {
    auto systemdAnalyze = onPath("systemd-analyze");
    if (!systemdAnalyze) GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
    const char* folders[] = {
        "Área de Trabalho/100% HALVORA", "preço $5 ${HOME}", "a;b #c", "%h%%n", "caf\xe9",
    };
    for (const char* name : folders) {
        SCOPED_TRACE(name);
        testsupport::TempFolder scratch{"hlv-login"};
        fs::path program = scratch / name / "HalvoraCloud";
        writeProgram(program);
        auto text = platform::loginUnitText(label, program);
        ASSERT_TRUE(text);
        fs::path unit = scratch / "units" / unitName;
        fs::create_directories(unit.parent_path());
        platform::atomicWrite(unit, *text);
        Verdict verdict = systemdVerify(*systemdAnalyze, unit, scratch / "verify");
        EXPECT_EQ(verdict.status, 0) << verdict.output;
        EXPECT_EQ(verdict.output, "") << "no warning either:\n" << *text;
        EXPECT_EQ(platform::readLoginUnit(*text), (platform::LoginUnitReading{program.string(), true}));
    }
}

// The unit plays the part of the launch agent: its label in the environment, restarted after
// an unsuccessful exit, started and stopped with the graphical session, and what the program
// started survives it.
TEST(LoginUnit, EachSettingInItsSection) {
    auto text = platform::loginUnitText(label, "/opt/HalvoraCloud.app/Contents/bin/HalvoraCloud");
    ASSERT_TRUE(text);
    std::multimap<std::string, std::string> settings;
    std::string section;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            section = line;
        } else {
            settings.emplace(section, line);
        }
    }
    EXPECT_EQ(settings, (std::multimap<std::string, std::string>{
                            {"[Unit]", "PartOf=graphical-session.target"},
                            {"[Unit]", "After=graphical-session.target"},
                            {"[Service]", "ExecStart=\"/opt/HalvoraCloud.app/Contents/bin/HalvoraCloud\""},
                            {"[Service]", "Environment=XPC_SERVICE_NAME=app.halvora.cloud"},
                            {"[Service]", "Restart=on-failure"},
                            {"[Service]", "KillMode=process"},
                            {"[Install]", "WantedBy=graphical-session.target"},
                        }));
}

// systemd will not run such a program whatever the quoting: no unit rather than a broken one.
TEST(LoginUnit, ProgramsSystemdRefusesGiveNoUnit) {
    const char* programs[] = {
        "",
        "HalvoraCloud",
        "bin/HalvoraCloud",
        "/a\"b/HalvoraCloud",
        "/a'b/HalvoraCloud",
        "/a\\b/HalvoraCloud",
        "/a\tb/HalvoraCloud",
        "/a\nb/HalvoraCloud",
        "/a\x7f"
        "b/HalvoraCloud",
    };
    for (const char* program : programs) {
        EXPECT_EQ(platform::loginUnitText(label, program), std::nullopt) << program;
    }
}

TEST(ReadLoginUnit, TheProgramOfTheLastExecStartOfTheServiceAndWhetherKillModeIsSet) {
    using Reading = std::optional<platform::LoginUnitReading>;
    auto reading = [](std::optional<std::string> program, bool killMode) {
        return Reading(platform::LoginUnitReading{std::move(program), killMode});
    };
    const struct {
        const char* name;
        std::string text;
        Reading expected;
    } cases[] = {
        {"unquoted, with arguments", "[Service]\nExecStart=/opt/h/HalvoraCloud --x y\n",
         reading("/opt/h/HalvoraCloud", false)},
        {"prefixes", "[Service]\nExecStart=-@/opt/h/HalvoraCloud argv0\n", reading("/opt/h/HalvoraCloud", false)},
        {"single quotes", "[Service]\nExecStart='/a b/H' x\nKillMode=process\n", reading("/a b/H", true)},
        {"escapes", "[Service]\nExecStart=\"/a\\x41\\sb/H\\xe9\"\n", reading("/aA b/H\xe9", false)},
        {"doubled percent", "[Service]\nExecStart=\"/a 100%%/H\"\n", reading("/a 100%/H", false)},
        {"spaces around =", "[Service]\nExecStart = /opt/H\nKillMode = none\n", reading("/opt/H", true)},
        {"the last one counts", "[Service]\nExecStart=/old/H\nExecStart=/new/H\n", reading("/new/H", false)},
        {"empty: no program", "[Service]\nExecStart=\n", reading(std::nullopt, false)},
        {"continued on the next line", "[Service]\nExecStart=\\\n  /opt/H\n", reading("/opt/H", false)},
        {"KillMode of any value", "[Service]\nExecStart=/H\nKillMode=control-group\n", reading("/H", true)},
        {"KillMode elsewhere does not count", "[Unit]\nKillMode=process\n[Service]\nExecStart=/H\n",
         reading("/H", false)},
        {"comments", "[Service]\n#KillMode=process\n; KillMode=process\nExecStart=/H\n", reading("/H", false)},
        {"CRLF lines", "[Service]\r\nExecStart=\"/a b/H\"\r\nKillMode=process\r\n", reading("/a b/H", true)},
        {"ExecStart outside the service", "[Unit]\nExecStart=/H\n[Service]\nKillMode=process\n", std::nullopt},
        {"no ExecStart", "[Service]\nRestart=on-failure\n", std::nullopt},
        {"an open quote", "[Service]\nExecStart=\"/a b/H\n", std::nullopt},
        {"not a unit", "<?xml version=\"1.0\"?><plist/>", std::nullopt},
        {"empty file", "", std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(platform::readLoginUnit(test.text), test.expected) << test.name;
    }
}

// A unit folder of its own, with systemctl going where each test says.
class LoginLink : public ::testing::Test {
protected:
    void TearDown() override { platform::setSystemctlRunner(nullptr); }

    std::string text() const { return *platform::loginUnitText(label, "/opt/HalvoraCloud"); }

    testsupport::TempFolder folder{"hlv-login"};
    fs::path unit = folder / "config/systemd/user" / unitName;
    fs::path link = folder / "config/systemd/user/graphical-session.target.wants" / unitName;
};

// The real runner runs the systemctl found on PATH, by argv; one that enables nothing leaves the
// link for us to make.
TEST_F(LoginLink, TheRealRunnerRunsSystemctlFromPath) {
    fs::path calls = folder / "calls";
    writeProgram(folder / "bin/systemctl", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + calls.string() + "'\n");
    PathSetting path((folder / "bin").string() + ":/usr/bin:/bin");
    ASSERT_TRUE(platform::installLoginUnit(unit, text()));
    EXPECT_EQ(platform::readFile(unit), text());
    EXPECT_EQ(fs::read_symlink(link), fs::path("../") / unitName);
    EXPECT_TRUE(platform::loginUnitEnabled(unit));
    platform::removeLoginUnit(unit);
    EXPECT_EQ(platform::readFile(calls),
              "--user enable app.halvora.cloud.service\n--user disable app.halvora.cloud.service\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(platform::loginUnitEnabled(unit));
}

TEST_F(LoginLink, WithoutSystemctlTheLinkIsOursAndRemovingStillWorks) {
    fs::create_directories(folder / "empty");
    PathSetting path((folder / "empty").string());
    ASSERT_TRUE(platform::installLoginUnit(unit, text()));
    EXPECT_EQ(fs::read_symlink(link), fs::path("../") / unitName);
    EXPECT_TRUE(platform::loginUnitEnabled(unit));
    platform::removeLoginUnit(unit);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(unit));
}

// A link that leads elsewhere, or nowhere, is replaced by ours.
TEST_F(LoginLink, AStaleLinkIsReplaced) {
    platform::setSystemctlRunner([](const std::vector<std::string>&) { return std::optional<int>(1); });
    for (const fs::path& target : {fs::path("../other.service"), fs::path("/nonexistent/app.halvora.cloud.service")}) {
        SCOPED_TRACE(target.string());
        fs::create_directories(link.parent_path());
        fs::remove(link);
        fs::create_symlink(target, link);
        EXPECT_FALSE(platform::loginUnitEnabled(unit));
        ASSERT_TRUE(platform::installLoginUnit(unit, text()));
        EXPECT_EQ(fs::read_symlink(link), fs::path("../") / unitName);
        EXPECT_TRUE(platform::loginUnitEnabled(unit));
    }
}

TEST_F(LoginLink, EnabledMeansTheFileAndALinkToIt) {
    platform::setSystemctlRunner([](const std::vector<std::string>&) { return std::optional<int>(1); });
    ASSERT_TRUE(platform::installLoginUnit(unit, text()));
    // systemctl makes its link absolute: that counts too.
    fs::remove(link);
    fs::create_symlink(unit, link);
    EXPECT_TRUE(platform::loginUnitEnabled(unit));
    // The file without the link (disabled by hand), the link without the file: off.
    fs::remove(link);
    EXPECT_FALSE(platform::loginUnitEnabled(unit));
    fs::create_symlink(fs::path("../") / unitName, link);
    fs::remove(unit);
    EXPECT_FALSE(platform::loginUnitEnabled(unit));
}

// A folder that cannot be made: no unit, no link, and systemctl is not asked.
TEST_F(LoginLink, AnUnwritableFolderWritesNothing) {
    int calls = 0;
    platform::setSystemctlRunner([&calls](const std::vector<std::string>&) {
        ++calls;
        return std::optional<int>(0);
    });
    fs::create_directories(folder / "config");
    std::ofstream(folder / "config/systemd") << "a file where the folder should be";
    EXPECT_FALSE(platform::installLoginUnit(unit, text()));
    EXPECT_FALSE(platform::loginUnitEnabled(unit));
    EXPECT_EQ(calls, 0);
}

}  // namespace
