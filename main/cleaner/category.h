#pragma once
// What the storage cleaner finds and shows: one found item, the scan state of a category and
// the category itself, with the fixed table of the eight categories.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct BigItem {
    using Date = std::chrono::system_clock::time_point;

    std::string path;
    double size = 0;  // allocated bytes on disk, never the logical length
    std::optional<Date> lastUsed;
    std::optional<std::string> cloud;  // "Google Drive", "OneDrive", "Dropbox"; none elsewhere

    // The last path component, a trailing "/" ignored.
    std::string name() const;

    bool operator==(const BigItem&) const = default;
};

enum class CatState { idle, loading, done };

// One shared object per category: the cleaner's list, its sidebar row and its scan hold the same
// one, and compare it by identity. `items` and `state` change on the main thread only.
class Category {
public:
    Category(std::string id, std::string title, std::string symbol, std::string hint)
        : id(std::move(id)), title(std::move(title)), symbol(std::move(symbol)), hint(std::move(hint)) {}
    Category(const Category&) = delete;
    Category& operator=(const Category&) = delete;

    const std::string id;
    const std::string title;
    const std::string symbol;
    const std::string hint;
    std::vector<BigItem> items;
    CatState state = CatState::idle;

    // The sum of the items' sizes, summed again at every read.
    double total() const;
};

// The eight categories in sidebar order, each new and idle.
std::vector<std::shared_ptr<Category>> makeCategories();
