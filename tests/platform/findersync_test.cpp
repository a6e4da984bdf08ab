/*
 * Installs the menu entries for Nautilus, Nemo and KDE into a temporary data folder and then runs
 * them much as those file managers would. The program they start is a small script made by
 * recorder, which logs its arguments beside itself; each test compares that log with the verb
 * followed by the picked files. Folder and file names are full of blanks, quotes and shell signs,
 * so a slip in any format's escaping shows up as a wrong log or no log. Other tests cover refused
 * program paths and the folder chosen for each desktop.
 */
#include "platform/findersync/findersync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <sstream>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A missing file gives 0, which is none of the modes the tests expect.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The groups of a key file: group → key → value, with the key file's own escapes undone.
std::map<std::string, std::map<std::string, std::string>> keyFile(const std::string& text) {
    std::map<std::string, std::map<std::string, std::string>> groups;
    std::istringstream lines(text);
    std::string line, group;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[') {
            group = line.substr(1, line.size() - 2);
            // The bare subscript creates the group even if no key follows, so an empty group still
            // counts in groups.size().
            groups[group];
            continue;
        }
        // The first equals sign ends the key; later ones belong to the value, as an Exec line may
        // contain some.
        auto equals = line.find('=');
        std::string value, raw = line.substr(equals + 1);
        for (size_t at = 0; at < raw.size(); ++at) {
            // One level of escapes is undone, from left to right: "\s" gives a blank, "\n" a line
            // break, and a doubled backslash a single one. So two backslashes followed by "s" give
            // a backslash and an "s", not a blank. The quoting inside Exec is a second level, left
            // for the shell in runExec.
            if (raw[at] == '\\' && at + 1 < raw.size()) {
                char next = raw[++at];
                value += next == 's' ? ' ' : next == 'n' ? '\n' : next;
            } else {
                value += raw[at];
            }
        }
        groups[group][line.substr(0, equals)] = value;
    }
    return groups;
}

// Nothing is special to the shell between single quotes except the quote itself, which is written
// by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string word = "'";
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// A program that writes each argument it gets on a line of its own into "args" beside it.
fs::path recorder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::path program = folder / "HLVMenu";
    // The log is overwritten at each run, so it holds the last run alone. It is found through $0,
    // which means the entry must start the program by its path.
    platform::atomicWrite(
        program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n", 0755);
    return program;
}

// The marker separates a program that did not start from one that ran with the wrong arguments.
std::string recorded(const fs::path& program) {
    return platform::readFile(program.parent_path() / "args").value_or("<nothing ran>");
}

class MenuEntries : public ::testing::Test {
protected:
    testsupport::TempFolder temp{"hlv-menu-entries"};
    // A folder whose name a shell would split, expand or end.
    fs::path program = recorder(temp / "App's \"x\" $HOME `id` \\ 100%" / "bin");
    fs::path data = temp / "share";
    // The first name breaks apart if it is not quoted; the second would end a single-quoted word
    // or run a command inside double quotes.
    std::vector<std::string> picked{"/tmp/a b.txt", "/tmp/it's $(x).pdf"};

    // For "up" this gives three lines: up, /tmp/a b.txt and /tmp/it's $(x).pdf.
    std::string expected(const std::string& verb) {
        std::string text = verb + "\n";
        for (const auto& file : picked) text += file + "\n";
        return text;
    }
    // Runs an Exec line as the file manager does: field codes replaced by the quoted files, the
    // rest split by shell rules.
    std::string runExec(std::string exec, bool desktopEntry) {
        std::string files;
        for (const auto& file : picked) files += " " + shellQuoted(file);
        std::string line;
        for (size_t at = 0; at < exec.size(); ++at) {
            // The code "%F" becomes the whole quoted list, without its leading blank. A desktop
            // entry writes a literal percent sign as "%%", which is folded to one here. For Nemo
            // the pair is left as it stands, so a program folder ending in "100%" has to be
            // written differently in the two formats.
            if (exec[at] == '%' && at + 1 < exec.size()) {
                char code = exec[++at];
                if (code == 'F') {
                    line += files.substr(1);
                } else if (code == '%' && desktopEntry) {
                    line += '%';
                } else {
                    line += '%' + std::string(1, code);
                }
            } else {
                line += exec[at];
            }
        }
        // The earlier log is removed, so a command that starts nothing cannot pass on the result
        // of the run before.
        fs::remove(program.parent_path() / "args");
        auto run = platform::runCapturing({"/bin/sh", "-c", line}, {"PATH=/usr/bin:/bin"}, temp.path(), 10s, 1s);
        EXPECT_EQ(run.status, 0) << run.output;
        return recorded(program);
    }
};

TEST_F(MenuEntries, InstallWritesEveryFileWithItsModeAndIsInPlaceAfter) {
    EXPECT_FALSE(platform::menuEntriesInPlace(program, data));
    EXPECT_TRUE(platform::installMenuEntries(program, data).empty());
    const std::vector<std::pair<fs::path, mode_t>> files{
        {"nautilus/scripts/Enviar para o HALVORA Cloud", 0755},
        {"nautilus/scripts/Copiar link do HALVORA", 0755},
        {"nautilus/scripts/Ver no site do HALVORA", 0755},
        {"nemo/actions/halvora-enviar.nemo_action", 0644},
        {"nemo/actions/halvora-link.nemo_action", 0644},
        {"nemo/actions/halvora-site.nemo_action", 0644},
        {"kio/servicemenus/halvora.desktop", 0755},
    };
    for (const auto& [name, mode] : files) EXPECT_EQ(modeOf(data / name), mode) << name;
    EXPECT_TRUE(platform::menuEntriesInPlace(program, data));

    // Moved: every file follows the new place; a file changed by hand is written again.
    fs::path moved = recorder(temp / "moved");
    // The files are all there with the right modes, but they name the old program, so being in
    // place depends on content too.
    EXPECT_FALSE(platform::menuEntriesInPlace(moved, data));
    EXPECT_TRUE(platform::installMenuEntries(moved, data).empty());
    EXPECT_TRUE(platform::menuEntriesInPlace(moved, data));
    // This replaces 0755 by 0600 and leaves the content alone, so the mode by itself is enough to
    // call for a new install.
    fs::permissions(data / files[0].first, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(platform::menuEntriesInPlace(moved, data));
    EXPECT_TRUE(platform::installMenuEntries(moved, data).empty());
    EXPECT_EQ(modeOf(data / files[0].first), 0755u);
}

TEST_F(MenuEntries, ScriptsHandTheSelectionOnUnchanged) {
    ASSERT_TRUE(platform::installMenuEntries(program, data).empty());
    const std::vector<std::pair<std::string, std::string>> scripts{
        {"Enviar para o HALVORA Cloud", "up"}, {"Copiar link do HALVORA", "link"}, {"Ver no site do HALVORA", "site"}};
    for (const auto& [name, verb] : scripts) {
        // The script is started directly with an argument list, with no shell in between, so any
        // change to the names happens inside the script.
        std::vector<std::string> argv{(data / "nautilus" / "scripts" / name).string()};
        argv.insert(argv.end(), picked.begin(), picked.end());
        fs::remove(program.parent_path() / "args");
        auto run = platform::runCapturing(argv, {"PATH=/usr/bin:/bin"}, temp.path(), 10s, 1s);
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_EQ(recorded(program), expected(verb)) << name;
    }
}

TEST_F(MenuEntries, NemoActionsRunTheProgramWithTheFiles) {
    ASSERT_TRUE(platform::installMenuEntries(program, data).empty());
    struct Case {
        const char* file;
        const char* verb;
        const char* title;
        const char* icon;
        const char* selection;
    };
    // The link entry is offered for a single item ("s"), the others for one or more ("notnone").
    // Nemo applies that rule before running anything, so Exec is tried with two files in all three
    // cases.
    for (const auto& test : {Case{"halvora-enviar", "up", "Enviar para o HALVORA Cloud", "document-send", "notnone"},
                             Case{"halvora-link", "link", "Copiar link do HALVORA", "insert-link", "s"},
                             Case{"halvora-site", "site", "Ver no site do HALVORA", "web-browser", "notnone"}}) {
        auto text = platform::readFile(data / "nemo" / "actions" / (std::string(test.file) + ".nemo_action"));
        ASSERT_TRUE(text) << test.file;
        auto groups = keyFile(*text);
        ASSERT_EQ(groups.size(), 1u);
        // Looking up a missing key gives an empty string, so an absent setting fails its
        // comparison below rather than stopping the test.
        auto& action = groups["Nemo Action"];
        EXPECT_EQ(action["Name"], test.title);
        EXPECT_EQ(action["Icon-Name"], test.icon);
        EXPECT_EQ(action["Selection"], test.selection);
        EXPECT_EQ(action["Extensions"], "any;");
        EXPECT_EQ(runExec(action["Exec"], false), expected(test.verb)) << test.file;
    }
}

TEST_F(MenuEntries, ServiceMenuValidatesAndRunsTheProgramWithTheFiles) {
    ASSERT_TRUE(platform::installMenuEntries(program, data).empty());
    const fs::path file = data / "kio" / "servicemenus" / "halvora.desktop";
    auto check = platform::runCapturing({"/usr/bin/desktop-file-validate", file.string()}, {"PATH=/usr/bin:/bin"},
                                        temp.path(), 20s, 1s);
    // The two remarks it makes of every service menu, and nothing else.
    std::istringstream lines(check.output);
    // Each line starts with the file's path; cutting after the first ": " leaves the remark
    // itself, so the comparison does not depend on the temporary folder's name.
    std::string line;
    std::vector<std::string> remarks;
    while (std::getline(lines, line)) remarks.push_back(line.substr(line.find(": ") + 2));
    EXPECT_EQ(remarks, (std::vector<std::string>{
                           "error: key \"MimeType\" is present in group \"Desktop Entry\", but the type is \"Service\" "
                           "while this key is only valid for type \"Application\"",
                           "error: key \"Actions\" is present in group \"Desktop Entry\", but the type is \"Service\" "
                           "while this key is only valid for type \"Application\""}));

    auto groups = keyFile(platform::readFile(file).value_or(""));
    EXPECT_EQ(groups["Desktop Entry"]["Type"], "Service");
    EXPECT_EQ(groups["Desktop Entry"]["MimeType"], "application/octet-stream;inode/directory;");
    EXPECT_EQ(groups["Desktop Entry"]["Actions"], "halvora-up;halvora-link;halvora-site;");
    // The group name is built from each entry's verb and has to agree with the ids in Actions
    // above: "up" is listed as halvora-up and described in "Desktop Action halvora-up".
    for (const auto& entry : platform::menuEntries()) {
        auto& action = groups["Desktop Action halvora-" + entry.verb];
        EXPECT_EQ(action["Name"], entry.title);
        EXPECT_EQ(action["Icon"], entry.icon);
        EXPECT_EQ(runExec(action["Exec"], true), expected(entry.verb)) << entry.verb;
    }
}

TEST(MenuEntriesRefused, AProgramPathNoFormatCarriesInstallsNothing) {
    testsupport::TempFolder temp{"hlv-menu-entries"};
    // A relative path would depend on the folder the file manager happens to run in, and a line
    // break would end the line that holds the command.
    for (const char* program : {"relative/HLVMenu", "/tmp/line\nbreak/HLVMenu"}) {
        EXPECT_FALSE(platform::menuFiles(program, temp.path())) << program;
        // An empty list means success, so the single message here reports the refusal. The folder
        // is checked after both attempts, to show that no file was written before the path was
        // turned down.
        EXPECT_EQ(platform::installMenuEntries(program, temp.path()).size(), 1u);
    }
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST(MenuEntriesFolder, EachDesktopManagesItsOwnFileManagersEntries) {
    struct Case {
        const char* desktop;
        const char* folder;
    };
    // The desktop is a list separated by colons whose names are compared whole: "XFCE:KDE" finds
    // KDE, while "KDEX" falls to the Nautilus folder, as does an empty list. Xfce on its own is
    // managed from the configuration folder, hence "../c/Thunar", which normalizes from /d to
    // /c/Thunar.
    for (const auto& test :
         {Case{"KDE", "kio/servicemenus"}, Case{"X-Cinnamon", "nemo/actions"}, Case{"ubuntu:GNOME", "nautilus/scripts"},
          Case{"", "nautilus/scripts"}, Case{"XFCE:KDE", "kio/servicemenus"}, Case{"KDEX", "nautilus/scripts"},
          Case{"XFCE", "../c/Thunar"}, Case{"X-Cinnamon:XFCE", "nemo/actions"}}) {
        EXPECT_EQ(platform::managementFolder(test.desktop, "/d", "/c"),
                  (fs::path("/d") / test.folder).lexically_normal())
            << test.desktop;
    }
}

}  // namespace
