// "--shots DIR" of the real program: the twelve demo pictures at their sizes, what they show,
// a run that leaves the user's settings, home and temporary folder as they were, the failures
// it reports; and the demo cloud folder it draws from.

#include "main/app/demo_shots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <map>

#include "tests/main/app/preview_program.h"
#include "tests/main/panel/panel_pixels.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const std::map<std::string, QSize> shotSizes = {
    {"entrar", {800, 1120}}, {"inicio", {800, 1120}}, {"hd", {800, 1120}},          {"menu", {800, 1120}},
    {"pastas", {800, 1120}}, {"sistema", {768, 408}}, {"processador", {768, 1020}}, {"disco", {768, 1152}},
    {"cafe", {768, 672}},    {"bateria", {768, 408}}, {"assistente", {768, 1048}},  {"transferencia", {768, 408}},
};

// A home of the test's own with a settings file, its temporary folder inside it.
struct ShotHome {
    testsupport::TempFolder home{"hlv-shots"};
    fs::path settings = home / ".config/HALVORA/HalvoraCloud.json";
    fs::path temporary = home / "tmp";
    fs::path shots = home / "fotos";

    ShotHome() {
        fs::create_directories(settings.parent_path());
        fs::create_directories(temporary);
        // The user's own cloud folder choice, look and a keep-awake running for a day.
        std::ofstream(settings) << R"({"cloudRoots": {"eu@exemplo.com": "/home/eu/Nuvem"}, "glass": 0.3,)"
                                << R"( "mode": "transfer", "caffeineUntil": {"$date": 4102444800}})";
    }

    // The program with the data folder variable set to `base`, or without it.
    apptest::PreviewOutcome run(const std::optional<std::string>& base, const fs::path& dir) const {
        auto environment = apptest::previewEnvironment(home);
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / ".config").string()));
        environment.insert("TMPDIR", QString::fromStdString(temporary.string()));
        if (base)
            environment.insert("HLV_BASE", QString::fromStdString(*base));
        else
            environment.remove("HLV_BASE");
        return apptest::runProgram({"--shots", QString::fromStdString(dir.string())}, environment, 120);
    }

    std::string settingsBytes() const { return platform::readFile(settings).value_or("(none)"); }
    bool temporaryEmpty() const { return fs::is_empty(temporary); }
};

QImage shot(const fs::path& dir, const std::string& name) {
    return QImage(QString::fromStdString((dir / (name + ".png")).string()));
}

// How many pixels of a picture's area (in points at scale 2) have the trait.
int count(const QImage& png, const QRect& points, bool (*trait)(const QColor&)) {
    int n = 0;
    for (int y = points.top() * 2; y <= points.bottom() * 2; ++y)
        for (int x = points.left() * 2; x <= points.right() * 2; ++x) n += trait(QColor(png.pixel(x, y)));
    return n;
}

ino_t inode(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

TEST(DemoShots, WithoutTheDataFolderVariableItSaysSoAndMakesNothing) {
    ShotHome home;
    const std::string before = home.settingsBytes();
    auto run = home.run(std::nullopt, home.shots);
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_EQ(run.output, "Defina HLV_BASE para não usar seus dados.\n");
    EXPECT_FALSE(fs::exists(home.shots));
    EXPECT_EQ(home.settingsBytes(), before);
    EXPECT_TRUE(home.temporaryEmpty());
}

TEST(DemoShots, TwelvePicturesAtTheirSizesAndTheUsersSettingsHomeAndTemporaryFolderUntouched) {
    ShotHome home;
    const std::string before = home.settingsBytes();
    auto run = home.run((home.home / "data").string(), home.shots);
    ASSERT_EQ(run.status, 0) << run.errors;
    std::map<std::string, ino_t> first;
    for (const auto& [name, size] : shotSizes) {
        EXPECT_EQ(shot(home.shots, name).size(), size) << name;
        first[name] = inode(home.shots / (name + ".png"));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(home.shots), fs::directory_iterator()), 12) << "no .ok left";

    // The disk drawer lists the three junk rows, names on the left and sizes on the right, and
    // nothing below them.
    const QImage disk = shot(home.shots, "disco");
    for (int row = 0; row < 3; ++row) {
        EXPECT_GT(count(disk, {28, 452 + 17 * row, 100, 12}, paneltest::light), 20) << "junk row " << row;
        EXPECT_GT(count(disk, {316, 452 + 17 * row, 42, 12}, paneltest::cyanish), 20) << "junk row " << row;
    }
    EXPECT_EQ(count(disk, {28, 504, 330, 12}, paneltest::light), 0);
    // Keep-awake's amber ring at the drawer's top right, absent where the drawer is another.
    const QRect ring{330, 221, 28, 28};
    EXPECT_GT(count(shot(home.shots, "cafe"), ring, paneltest::amberish), 100);
    EXPECT_EQ(count(shot(home.shots, "processador"), ring, paneltest::amberish), 0);
    // The user's two questions in blue bubbles on the right of the chat.
    const QImage chat = shot(home.shots, "assistente");
    EXPECT_GT(count(chat, {200, 308, 150, 20}, paneltest::bluish), 1000);
    EXPECT_GT(count(chat, {200, 408, 150, 20}, paneltest::bluish), 1000);
    // The drive section: the shared drive's switch on, the other drive's off.
    const QImage drives = shot(home.shots, "hd");
    EXPECT_GT(count(drives, {344, 251, 32, 16}, paneltest::bluish), 200);
    EXPECT_LT(count(drives, {344, 305, 32, 16}, paneltest::bluish), 20);
    EXPECT_EQ(home.settingsBytes(), before);
    EXPECT_FALSE(fs::exists(home.home / "HALVORA Cloud")) << "the user's cloud folder is never made";
    EXPECT_TRUE(home.temporaryEmpty()) << "the demo folder goes with the private temporary folder";

    // An empty value counts as set; the second run replaces every picture.
    run = home.run("", home.shots);
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const auto& [name, size] : shotSizes) {
        EXPECT_EQ(shot(home.shots, name).size(), size) << name;
        EXPECT_NE(inode(home.shots / (name + ".png")), first[name]) << name << " written again";
    }
    EXPECT_EQ(home.settingsBytes(), before);
}

TEST(DemoShots, APictureThatCannotBeWrittenIsReportedAndTheOthersGoOn) {
    ShotHome home;
    std::ofstream(home.home / "a file") << "x";
    auto run = home.run((home.home / "data").string(), home.home / "a file/fotos");
    EXPECT_EQ(run.status, 1);
    size_t lines = 0;
    for (size_t at = run.errors.find("--shots: não consegui gravar a imagem: "); at != std::string::npos;
         at = run.errors.find("--shots: não consegui gravar a imagem: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 12u) << run.errors;
    EXPECT_TRUE(home.temporaryEmpty());
}

TEST(DemoFolder, SixOneByteFilesBackDatedReplacingWhatWasThereWithoutFollowingLinks) {
    testsupport::TempFolder scratch{"hlv-demo"};
    const fs::path outside = scratch / "outside";
    fs::create_directories(outside / "keep");
    std::ofstream(outside / "keep/precious.txt") << "mine";
    std::ofstream(outside / "note.txt") << "mine too";
    const fs::path root = scratch / "hlv-demo/HALVORA Cloud";
    fs::create_directories(root / "Projetos");
    std::ofstream(root / "Projetos/old.ai") << "old";
    fs::create_directory_symlink(outside / "keep", root / "a folder link");
    fs::create_symlink(outside / "note.txt", root / "Projetos/a file link");

    const auto now = std::chrono::system_clock::now();
    writeDemoFolder(root, now);
    EXPECT_TRUE(fs::exists(outside / "keep/precious.txt"));
    EXPECT_TRUE(fs::exists(outside / "note.txt"));
    EXPECT_FALSE(fs::exists(root / "Projetos/old.ai"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "a folder link")));
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) files += entry.is_regular_file();
    EXPECT_EQ(files, 6u);
    for (const auto& file : demoFiles()) {
        const fs::path path = root / file.path;
        EXPECT_EQ(platform::readFile(path), std::string(1, '\1')) << file.path;
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << file.path;
        auto modified = std::chrono::system_clock::from_time_t(status.st_mtim.tv_sec) +
                        std::chrono::nanoseconds(status.st_mtim.tv_nsec);
        EXPECT_LT(std::chrono::abs(modified - (now - std::chrono::seconds(file.age))), std::chrono::milliseconds(1))
            << file.path;
    }

    // A demo folder that is itself a link: the link goes, its target stays.
    fs::remove_all(root);
    fs::create_directory_symlink(outside / "keep", root);
    writeDemoFolder(root, now);
    EXPECT_TRUE(fs::exists(outside / "keep/precious.txt"));
    EXPECT_FALSE(fs::is_symlink(root));
    EXPECT_TRUE(fs::is_regular_file(root / "Fotos/Ensaio_012.jpg"));
}

}  // namespace
