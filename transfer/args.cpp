/*
 * Turns the argument list into an Args value: parse walks the options once, reads numbers through
 * the strict converter, and normalizes source and destination only after the required options are
 * known to be present. Options it does not know are passed over, and a number that does not
 * convert becomes that option's fallback instead of an error. The path helpers work on text, so
 * symbolic links are not resolved.
 */
#include "transfer/args.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "platform/host/host.h"

const std::set<std::string> SKIP = {".DS_Store", "Icon\r", "desktop.ini", "Thumbs.db"};
const char* const usageLine = "uso: --src --dst --job\n";

namespace {

// The whole text as one number: an optional sign (a "+" may not be followed by another
// sign), then the digits; blanks or anything else around them make it invalid.
template <class Number>
std::optional<Number> wholeNumber(std::string_view text) {
    // from_chars takes "-" but not "+", so the plus is removed here. Without the second test "+-5"
    // would go on as "-5" and be accepted.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use: "12x" yields 12 with end at
    // the "x", and only the end test rejects it. A number out of range comes back as an error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A decimal number with a point as separator.
std::optional<double> numberValue(const std::string& text) { return wholeNumber<double>(text); }

}  // namespace

std::string lastComponent(const std::string& path) {
    if (path == "/") return path;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<int64_t> decimalInteger(std::string_view text) { return wholeNumber<int64_t>(text); }

std::string homeFolder() {
    std::string folder = platform::homeFolder();
    return folder.empty() ? "/" : folder;
}

std::string standardizePath(const std::string& path, const std::string& home) {
    std::string text = path;
    if (!text.empty() && text.front() == '~') {
        auto slash = text.find('/');
        // "~ana/docs" splits into user "ana" and rest "/docs". An unknown user leaves the text
        // unchanged, so it is then taken as a relative path.
        std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
        std::string rest = slash == std::string::npos ? "" : text.substr(slash);
        if (user.empty()) {
            text = home + rest;
        } else if (const passwd* entry = ::getpwnam(user.c_str()); entry && entry->pw_dir) {
            text = entry->pw_dir + rest;
        }
    }
    if (text.empty() || text.front() != '/') {
        // With a null buffer getcwd allocates the result, which has to be freed here; free accepts
        // the null of a failed call.
        char* cwd = ::getcwd(nullptr, 0);
        std::string base = cwd ? cwd : "/";
        std::free(cwd);
        text = base + "/" + text;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at each slash: "/a/./b//../c" keeps a, drops ".", adds b, drops the empty piece,
    // removes b at ".." and ends as "/a/c". A ".." with nothing left to remove stays at the root.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const auto& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

std::optional<Args> Args::parse(const std::vector<std::string>& arguments, const std::string& home) {
    Args args;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Moves the loop's own index, so the value is not read as an option afterwards. After the
        // last argument it gives an empty text, which counts as missing for a required option and
        // as the fallback for a number.
        auto value = [&]() -> std::string {
            ++i;
            return i < arguments.size() ? arguments[i] : std::string();
        };
        if (option == "--src") {
            args.src = value();
        } else if (option == "--dst") {
            args.dst = value();
        } else if (option == "--job") {
            args.job = value();
        } else if (option == "--name") {
            args.name = value();
        } else if (option == "--total-bytes") {
            args.totalBytes = decimalInteger(value()).value_or(0);
        } else if (option == "--floor-gb") {
            args.floorGB = numberValue(value()).value_or(80);
        } else if (option == "--real-floor-gb") {
            args.realFloorGB = numberValue(value()).value_or(50);
        } else if (option == "--workers") {
            args.workers = decimalInteger(value()).value_or(4);
        } else if (option == "--hydrate") {
            ++i;
        }
    }
    // Has to come before the paths are standardized: an empty path would turn into the current
    // folder and pass as given.
    if (args.src.empty() || args.dst.empty() || args.job.empty()) return std::nullopt;
    args.src = standardizePath(args.src, home);
    args.dst = standardizePath(args.dst, home);
    // Taken from the standardized path, since "/data/photos/" as typed would give an empty last
    // component instead of "photos".
    if (args.name.empty()) args.name = lastComponent(args.src);
    return args;
}
