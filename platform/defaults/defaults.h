#pragma once
// The user-defaults store: values the user (or the app on the user's behalf) stored, kept in
// a settings file under $XDG_CONFIG_HOME/HALVORA, over a registration domain of defaults that
// lives in memory only. A stored value wins; removing it brings the registered one back.
// Safe to use from any thread.

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QSettings;

namespace platform {

using Date = std::chrono::system_clock::time_point;
using StringList = std::vector<std::string>;
using StringMap = std::map<std::string, std::string>;
// Bytes stored as they are (the file keeps them as {"$data": base64}).
struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
};
using Value = std::variant<bool, double, std::string, Date, StringList, StringMap, Data>;

// The distant past: the earliest date a Date holds. The store writes it as the distant past of
// the settings files, {"$date": -62135769600}, and reads any date earlier than a Date can hold
// as this one (a Date counts nanoseconds and ends near the years 1677 and 2262).
inline constexpr Date distantPast = Date::min();

class Defaults {
public:
    // The process-wide store, opened on first use.
    static Defaults& standard();

    // A store over one settings file (tests use their own).
    explicit Defaults(const std::string& file);
    ~Defaults();

    void registerDefaults(const std::map<std::string, Value>& values);
    void set(const std::string& key, const Value& value);
    void remove(const std::string& key);

    // The stored value, else the registered one.
    std::optional<Value> object(const std::string& key) const;
    bool stored(const std::string& key) const;

    // Readings in the store's own way: a number reads as true when not zero and as its
    // text; a text reads as true when it says so ("true", "yes", or a non-zero number).
    bool boolFor(const std::string& key) const;
    std::optional<std::string> stringFor(const std::string& key) const;  // text or number
    double numberFor(const std::string& key) const;                      // 0 when not a number
    std::optional<Date> dateFor(const std::string& key) const;
    std::optional<StringList> listFor(const std::string& key) const;
    std::optional<StringMap> mapFor(const std::string& key) const;
    std::optional<std::string> dataFor(const std::string& key) const;  // the bytes of a Data value

    std::string fileName() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    std::map<std::string, Value> registered_;
};

// A number as the store writes it as text: "5", "0.72".
std::string numberText(double value);

}  // namespace platform
