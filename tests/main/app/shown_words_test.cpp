// No text the app shows names a machine, system, program or key the user does not have: every
// string literal of the programs' sources is read (adjacent pieces joined, as the compiler
// joins them), so a new window, menu row, toast or notification is covered the day it is
// written. Only names that are stored or that other programs read may keep those words.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Literal {
    std::string text;
    int line;
};

// The string literals of a C++ source, comments and character literals skipped; literals with
// only blanks between them are one text.
std::vector<Literal> literals(const std::string& source) {
    std::vector<Literal> found;
    bool joinable = false;
    int line = 1;
    for (size_t at = 0; at < source.size();) {
        char c = source[at];
        if (c == '\n') ++line;
        if (source.compare(at, 2, "//") == 0) {
            at = source.find('\n', at);
            if (at == std::string::npos) break;
            continue;
        }
        if (source.compare(at, 2, "/*") == 0) {
            size_t end = source.find("*/", at + 2);
            for (size_t i = at; i < std::min(end, source.size()); ++i) line += source[i] == '\n';
            at = end == std::string::npos ? source.size() : end + 2;
            continue;
        }
        if (c == '\'' && !(at > 0 && std::isalnum(static_cast<unsigned char>(source[at - 1])))) {
            for (++at; at < source.size() && source[at] != '\''; ++at)
                if (source[at] == '\\') ++at;
            ++at;
            joinable = false;
            continue;
        }
        if (c == '"') {
            std::string text;
            bool raw = at > 0 && source[at - 1] == 'R';
            if (raw) {
                size_t open = source.find('(', at);
                std::string close = ")" + source.substr(at + 1, open - at - 1) + "\"";
                size_t end = source.find(close, open);
                text = source.substr(open + 1, end - open - 1);
                for (char k : text) line += k == '\n';
                at = end + close.size();
            } else {
                for (++at; at < source.size() && source[at] != '"'; ++at) {
                    if (source[at] == '\\') text += source[at++];
                    text += source[at];
                }
                ++at;
            }
            if (joinable && !found.empty()) {
                found.back().text += text;
            } else {
                found.push_back({text, line});
            }
            joinable = true;
            continue;
        }
        if (!std::isspace(static_cast<unsigned char>(c))) joinable = false;
        ++at;
    }
    return found;
}

const std::regex appleWords(
    R"((^|[^A-Za-z])(Mac|MAC|macOS|MacBook|Finder)([^A-Za-z]|$)|⌘|⇧|⌥|Ajustes|barra de menus|DMG)");

// What is stored or read by other programs keeps its name.
std::string withoutKeptNames(std::string text) {
    for (const char* kept : {"HLVFinder", "app.halvora.Finder", "Backup do Mac", "versão deste Mac"}) {
        for (size_t at; (at = text.find(kept)) != std::string::npos;) text.erase(at, std::string(kept).size());
    }
    return text;
}

TEST(ShownWords, NoTextOfTheProgramsNamesTheMacItsProgramsOrKeys) {
    // The computer's name when it has none: it names the backup folder on the server.
    const std::set<std::pair<std::string, std::string>> stored = {{"main/account/prefs.cpp", "Mac"}};
    const fs::path root = HLV_SOURCE_DIR;
    std::vector<std::string> found;
    size_t scanned = 0;
    for (const char* folder : {"main", "platform", "shared", "menu", "finder", "transfer"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            std::string extension = entry.path().extension().string();
            if (extension != ".cpp" && extension != ".h") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream source;
            source << in.rdbuf();
            std::string file = fs::relative(entry.path(), root).string();
            for (const Literal& literal : literals(source.str())) {
                ++scanned;
                if (stored.contains({file, literal.text})) continue;
                if (std::regex_search(withoutKeptNames(literal.text), appleWords))
                    found.push_back(file + ":" + std::to_string(literal.line) + ": \"" + literal.text + "\"");
            }
        }
    }
    EXPECT_GT(scanned, 5000u) << "the sources were not found under " << root;
    std::string list;
    for (const auto& line : found) list += line + "\n";
    EXPECT_TRUE(found.empty()) << list;
}

TEST(ShownWords, TheReaderJoinsPiecesAndSkipsComments) {
    auto texts = [](const std::string& source) {
        std::vector<std::string> all;
        for (const auto& literal : literals(source)) all.push_back(literal.text);
        return all;
    };
    EXPECT_EQ(texts("f(\"Abrir no \"\n  \"Finder\"); // \"Mac\"\n/* \"⌘\" */ g('\"', \"x\");"),
              (std::vector<std::string>{"Abrir no Finder", "x"}));
    EXPECT_EQ(texts("auto a = R\"(um \"Mac\")\"; b(\"\\\"\")"), (std::vector<std::string>{"um \"Mac\"", "\\\""}));
    for (const char* shown : {"Abrir no Finder", "este Mac.", "DISCO DO MAC", "Preferências ⌘,", "macOS"})
        EXPECT_TRUE(std::regex_search(withoutKeptNames(shown), appleWords)) << shown;
    for (const char* kept : {"HLVFinder", "Backup do Mac/x", "a (versão deste Mac 01-02 10.00)", "Machine", "finder"})
        EXPECT_FALSE(std::regex_search(withoutKeptNames(kept), appleWords)) << kept;
}

}  // namespace
