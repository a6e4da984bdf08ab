#pragma once
// The cloud panel's own walks of the local cloud folder: the recent files and the top-level
// entries of the home and folders tabs, and the search by name. Links are never followed,
// folders that cannot be read are passed over, and a name starting with "." is hidden. Names
// are bytes: a path keeps its bytes, and only matching decodes a name (one that is not UTF-8
// matches nothing). Each walk runs on the caller's thread and touches nothing but the folder.

#include <QString>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cloudwalk {

using Date = std::chrono::system_clock::time_point;

// A file of the recent list: its path, modification date and whether it is a folder.
struct Recent {
    std::string path;
    Date date;
    bool folder = false;
};

struct Listing {
    std::vector<Recent> items;                         // the newest files, newest first
    std::vector<std::pair<std::string, int>> folders;  // every visible top-level entry, in byte order
};

constexpr size_t recentLimit = 12;
constexpr size_t resultLimit = 30;

// The files down to three levels below `root` (hidden entries and everything inside hidden
// folders left out), newest first with ties in walk order, the first 12; and the visible
// entries directly inside it with their count of visible children (0 for a file or a folder
// that cannot be read). A date that cannot be read is the distant past; an entry whose kind
// cannot be read is a file. A missing root gives nothing.
Listing list(const std::string& root);

// The search of the names below `root`.
class NameQuery {
public:
    // `typed` is the search field's text: spaces and tabs around it are dropped, and the rest is
    // compared lower-cased with Unicode's rules and in canonical composition.
    explicit NameQuery(const std::string& typed);
    bool empty() const { return folded_.isEmpty(); }
    // Whether the name (bytes) holds the query; a hidden name never does.
    bool matches(std::string_view name) const;

private:
    QString folded_;
    std::string ascii_;  // the folded query when it is all ASCII, for names that are too
    bool asciiQuery_ = false;
};

// The paths below `root` whose names match, depth first, each folder before what it holds, in
// the order the file system lists them, at most `limit`; hidden folders are entered.
std::vector<std::string> find(const std::string& root, const NameQuery& query, size_t limit = resultLimit);

// Whether the bytes are well-formed UTF-8.
bool isUtf8(std::string_view bytes);

}  // namespace cloudwalk
