// Every preview and demo shot of the real program, with the texts its drawing layer was given
// written down as it draws: none runs sideways past the box it was given or the view it is
// drawn in, none names a Mac word, and in the demo shots (their data fixed, chosen to fit) none
// is cut short with "…". The other previews draw this machine's own figures and names, which
// the layouts may cut on purpose.

#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/app/preview_program.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct Drawn {
    bool cut = false;
    double x = 0, y = 0, width = 0, height = 0;
    double limitX = 0, limitY = 0, limitWidth = 0, limitHeight = 0;
    std::string text;
};

std::vector<Drawn> readLog(const fs::path& path) {
    std::vector<Drawn> all;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Drawn d;
        int cut = 0;
        fields >> cut >> d.x >> d.y >> d.width >> d.height >> d.limitX >> d.limitY >> d.limitWidth >> d.limitHeight;
        d.cut = cut != 0;
        fields.get();  // the tab before the text
        std::getline(fields, d.text);
        all.push_back(d);
    }
    return all;
}

// How far the text runs past either side of its limit, in points (0 when it fits, or when the
// drawing went to a recording without a size; half a point of rounding allowed). Line boxes
// may be taller than the Mac's rectangles without any ink outside them, so heights are not
// compared: a text that lost lines says so by being cut.
double overrun(const Drawn& d) {
    if (d.limitWidth <= 0) return 0;
    double over = std::max(d.limitX - d.x, d.x + d.width - (d.limitX + d.limitWidth));
    return over > 0.5 ? over : 0;
}

// Cut on purpose: the disk drawer's junk details end in "…" at their column, whatever the font.
bool cutOnPurpose(const std::string& text) {
    for (const char* detail : {"arquivos de trabalho que", "já apagados, ainda", "apps recriam", "os apps recriam"})
        if (text.starts_with(detail)) return true;
    return false;
}

const std::regex appleWords(R"((^|[^A-Za-z])(Mac|MAC|macOS|MacBook|Finder)([^A-Za-z]|$)|⌘|⇧|⌥)");

TEST(PreviewFit, NoTextRunsPastItsBoxOrIsCutInAnyPreview) {
    testsupport::TempFolder home{"hlv-fit"};
    const fs::path out = home / "out";
    fs::create_directories(out);
    const std::vector<QStringList> previews = {
        {"--preview-cloud", "cloud-home.png", "home"},
        {"--preview-cloud", "cloud-folders.png", "folders"},
        {"--preview-cloud", "cloud-activity.png", "activity"},
        {"--preview", "panel.png"},
        {"--preview", "panel-hover.png", "hover"},
        {"--preview", "panel-system.png", "system"},
        {"--preview", "panel-compact.png", "compact"},
        {"--preview", "panel-compact-system.png", "compact", "system"},
        {"--preview", "panel-alert.png", "alert"},
        {"--preview", "panel-detail0.png", "system", "detail0"},
        {"--preview", "panel-detail1.png", "system", "detail1"},
        {"--preview", "panel-detail2.png", "system", "detail2"},
        {"--preview", "panel-detail3.png", "system", "detail3"},
        {"--preview", "panel-cafe.png", "cafe"},
        {"--preview", "panel-cafeon.png", "cafeon"},
        {"--preview", "panel-chat.png", "chat", "msgs"},
        {"--preview-details", "details.png"},
        {"--preview-cleaner", "cleaner.png"},
        {"--preview-cafe", "cafe.png"},
        {"--preview-launcher", "launcher.png"},
        {"--shots", "shots"},
    };
    for (QStringList arguments : previews) {
        const std::string name = arguments.join(' ').toStdString();
        SCOPED_TRACE(name);
        const fs::path log = home / ("texts-" + std::to_string(&arguments - &previews[0]) + ".tsv");
        arguments[1] = QString::fromStdString((out / arguments[1].toStdString()).string());
        auto environment = apptest::previewEnvironment(home);
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / ".config").string()));
        environment.insert("HLV_TEXT_LOG", QString::fromStdString(log.string()));
        auto run = apptest::runProgram(arguments, environment, 120);
        ASSERT_EQ(run.status, 0) << run.errors;
        auto drawn = readLog(log);
        EXPECT_FALSE(drawn.empty());
        const bool demo = arguments[0] == "--shots";
        for (const Drawn& d : drawn) {
            if (d.text.empty()) continue;
            if (demo && !cutOnPurpose(d.text)) EXPECT_FALSE(d.cut) << "cut: \"" << d.text << "\"";
            EXPECT_EQ(overrun(d), 0) << "\"" << d.text << "\" at (" << d.x << ", " << d.y << ", " << d.width << " × "
                                     << d.height << ") in (" << d.limitX << ", " << d.limitY << ", " << d.limitWidth
                                     << " × " << d.limitHeight << ")";
            EXPECT_FALSE(std::regex_search(d.text, appleWords)) << d.text;
        }
    }
}

}  // namespace
