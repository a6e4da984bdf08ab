/*
 * Builds the exact text and mode of the files through which Nautilus, Nemo and Dolphin run the
 * menu program, writes them and checks them. Installing and checking both start from menuFiles and
 * compare the disk with its result, so a change to a title, a quoting rule or a mode there makes
 * the check fail until the next install. The program and the folders come in as parameters;
 * extensionEnabled takes them from the environment and the running executable's place.
 */
#include "platform/findersync/findersync.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "platform/fs/fs.h"
#include "platform/host/host.h"
#include "platform/process/process.h"
#include "platform/workspace/workspace.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// A word for sh and for the shell-like splitting Nemo does: single quotes, each quote in it
// closed, escaped and opened again.
std::string shellWord(const std::string& text) {
    std::string word = "'";
    for (char c : text) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the word is closed around the quote:
            // it's becomes 'it'\''s'.
            word += "'\\''";
        } else {
            word += c;
        }
    }
    return word + "'";
}

// A word of a desktop entry's Exec: double quotes with `"`, `` ` ``, `$` and `\` escaped, and
// "%" doubled so that no field code hides in it.
std::string execWord(const std::string& text) {
    std::string word = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') word += '\\';
        // The percent sign is doubled, not backslashed, because it belongs to the field codes and
        // not to the quoting: /opt/a$b%c becomes "/opt/a\$b%%c".
        if (c == '%') word += '%';
        word += c;
    }
    return word + "\"";
}

// A key file's string value: backslashes escaped once more.
std::string keyFileValue(const std::string& text) {
    // Goes on last, over a word that is already quoted, because a reader undoes the key file's
    // escapes before it splits the command. The \$ from execWord becomes \\$ here and is \$ again
    // once the value is read.
    std::string value;
    for (char c : text) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    // A missing file gives 0, which equals neither 0755 nor 0644, so it counts as out of place.
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

}  // namespace

std::string iconForSymbol(const std::string& symbol) {
    if (symbol == "icloud.and.arrow.up") return "document-send";
    if (symbol == "link") return "insert-link";
    if (symbol == "globe") return "web-browser";
    return symbol;
}

const std::vector<MenuEntry>& menuEntries() {
    // A title is also the file name of the Nautilus script, so it must not contain a slash. The
    // verbs go into the commands unquoted and must stay plain words.
    static const std::vector<MenuEntry> entries{
        {"up", "Enviar para o HALVORA Cloud", iconForSymbol("icloud.and.arrow.up"), "halvora-enviar.nemo_action",
         false},
        {"link", "Copiar link do HALVORA", iconForSymbol("link"), "halvora-link.nemo_action", true},
        {"site", "Ver no site do HALVORA", iconForSymbol("globe"), "halvora-site.nemo_action", false},
    };
    return entries;
}

std::optional<std::vector<MenuFile>> menuFiles(const fs::path& program, const fs::path& dataHome) {
    const std::string path = program.string();
    // A line break would end the Exec line early and start a new key, and a relative path would
    // depend on the folder the file manager runs in.
    if (!program.is_absolute() || path.find_first_of("\n\r") != std::string::npos) return std::nullopt;
    std::vector<MenuFile> files;
    for (const auto& entry : menuEntries()) {
        // The selection reaches HLVMenu as its own arguments, never through a shell.
        files.push_back({dataHome / "nautilus" / "scripts" / entry.title,
                         "#!/bin/sh\nexec " + shellWord(path) + " " + entry.verb + " \"$@\"\n", 0755});
    }
    for (const auto& entry : menuEntries()) {
        std::string text = "[Nemo Action]\n";
        text += "Name=" + entry.title + "\n";
        text += "Icon-Name=" + entry.icon + "\n";
        // Quoted for the shell-like split first, then for the key file: the '\'' around a quote is
        // written as '\\''. The %F stays outside the quoting so that Nemo replaces it with the
        // selection.
        text += "Exec=" + keyFileValue(shellWord(path)) + " " + entry.verb + " %F\n";
        // With "s" Nemo offers the action for exactly one item, with "notnone" for one or more.
        text += std::string("Selection=") + (entry.single ? "s" : "notnone") + "\n";
        text += "Extensions=any;\n";
        files.push_back({dataHome / "nemo" / "actions" / entry.nemoFile, text, 0644});
    }
    std::string service =
        "[Desktop Entry]\nType=Service\nName=HALVORA "
        "Cloud\nMimeType=application/octet-stream;inode/directory;\nActions=";
    // Gives "halvora-up;halvora-link;halvora-site;". These names must match the "Desktop Action"
    // groups written below, or the entry has no command.
    for (const auto& entry : menuEntries()) service += "halvora-" + entry.verb + ";";
    service += "\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\n";
    for (const auto& entry : menuEntries()) {
        service += "\n[Desktop Action halvora-" + entry.verb + "]\n";
        service += "Name=" + entry.title + "\n";
        service += "Icon=" + entry.icon + "\n";
        service += "Exec=" + keyFileValue(execWord(path)) + " " + entry.verb + " %F\n";
    }
    // Dolphin runs a service menu from the user's folder only when it is executable.
    files.push_back({dataHome / "kio" / "servicemenus" / "halvora.desktop", service, 0755});
    return files;
}

std::string thunarCommand(const fs::path& program, const std::string& verb) {
    std::string word;
    // The doubling runs over the finished shell word, and %F is added afterwards so that it
    // remains a field code: /opt/50%/HLVMenu with "up" gives '/opt/50%%/HLVMenu' up %F.
    for (char c : shellWord(program.string())) {
        if (c == '%') word += '%';
        word += c;
    }
    return word + " " + verb + " %F";
}

std::optional<fs::path> configHome() {
    // An empty or relative value counts as unset, and the default below applies.
    if (const char* chosen = std::getenv("XDG_CONFIG_HOME"); chosen && chosen[0] == '/') return fs::path(chosen);
    std::string home = homeFolder();
    if (home.empty()) return std::nullopt;
    return fs::path(home) / ".config";
}

std::optional<fs::path> dataHome() {
    if (const char* chosen = std::getenv("XDG_DATA_HOME"); chosen && chosen[0] == '/') return fs::path(chosen);
    std::string home = homeFolder();
    if (home.empty()) return std::nullopt;
    return fs::path(home) / ".local" / "share";
}

std::optional<fs::path> menuProgram() {
    auto running = runningExecutable();
    if (!running) return std::nullopt;
    // Builds the path without looking whether the program exists there.
    return running->parent_path() / "HLVMenu";
}

std::vector<std::string> installMenuEntries(const fs::path& program, const fs::path& dataHome) {
    auto files = menuFiles(program, dataHome);
    if (!files) return {program.string() + ": este caminho não cabe nos menus dos gerenciadores de arquivos"};
    std::vector<std::string> failures;
    for (const auto& file : *files) {
        // A file that is missing or cannot be read gives no text, which differs from the wanted
        // one, so it is written. Files that already match are left untouched.
        if (readFile(file.path) == file.text && modeOf(file.path) == file.mode) continue;
        std::error_code error;
        fs::create_directories(file.path.parent_path(), error);
        try {
            // A folder that could not be made goes through the same handler as a failed write, so
            // a file adds at most one message and the loop carries on with the next.
            if (error) throw std::system_error(error, file.path.parent_path().string());
            atomicWrite(file.path, file.text, file.mode);
        } catch (const std::system_error& failed) {
            failures.push_back(file.path.string() + ": " + failed.code().message());
        }
    }
    return failures;
}

bool menuEntriesInPlace(const fs::path& program, const fs::path& dataHome) {
    auto files = menuFiles(program, dataHome);
    if (!files) return false;
    for (const auto& file : *files) {
        if (readFile(file.path) != file.text || modeOf(file.path) != file.mode) return false;
    }
    return true;
}

fs::path managementFolder(const std::string& currentDesktop, const fs::path& dataHome, const fs::path& configHome) {
    size_t start = 0;
    bool kde = false, cinnamon = false, xfce = false;
    // The "<=" lets the last name be read and an empty string pass once as an empty name. For
    // "X:KDE" (size 5) start goes 0, 2, 6 and the loop ends.
    while (start <= currentDesktop.size()) {
        size_t end = currentDesktop.find(':', start);
        if (end == std::string::npos) end = currentDesktop.size();
        std::string name = currentDesktop.substr(start, end - start);
        kde = kde || name == "KDE";
        cinnamon = cinnamon || name == "X-Cinnamon" || name == "Cinnamon";
        xfce = xfce || name == "XFCE";
        start = end + 1;
    }
    // The order of these tests decides when several names are listed, not their order in the
    // string: "XFCE:KDE" gives the KDE folder.
    if (kde) return dataHome / "kio" / "servicemenus";
    if (cinnamon) return dataHome / "nemo" / "actions";
    if (xfce) return configHome / "Thunar";
    return dataHome / "nautilus" / "scripts";
}

bool extensionEnabled() {
    auto program = menuProgram();
    auto home = dataHome();
    return program && home && menuEntriesInPlace(*program, *home);
}

void showExtensionManagement() {
    auto home = dataHome();
    auto config = configHome();
    if (!home || !config) return;
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    // Without the variable the name is empty, which leads to the Nautilus scripts.
    fs::path folder = managementFolder(desktop ? desktop : "", *home, *config);
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    openPath(folder);
}

}  // namespace platform
