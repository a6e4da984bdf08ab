#pragma once
// The drive node: folders and drives of this computer that the user publishes to the website,
// which lists them, downloads files from them and stores files onto them while the computer is
// on. This holds the node's record of a published folder and the rules that keep every job of
// the website inside it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class HDNode {
public:
    // One published folder or drive, kept in "hdShares" as JSON with the field names as keys.
    struct Share {
        std::string id;                  // lower-case random UUID; the website knows the share by it
        std::string path;                // absolute path as the user chose it
        std::string name;                // display name when it was added
        std::optional<std::string> vol;  // UUID of the drive that held it, for paths on a drive
        bool operator==(const Share&) const = default;
    };

    // The JSON array of `shares` ("vol" only where present).
    static std::string encodeShares(const std::vector<Share>& shares);
    // The shares of a stored array; none when the text is not such an array or any share lacks
    // "id", "path" or "name" (the whole list is then ignored for the run).
    static std::optional<std::vector<Share>> decodeShares(std::string_view json);

    // Where `relative` (a "/"-separated path from the website) leads inside the share at `base`,
    // links resolved: "." and ".." are applied to the text first, then links are followed, and
    // the result must be the root or lie below it. Links that stay inside are allowed, the
    // target need not exist. None for an escape, a NUL, or a root that cannot be resolved.
    static std::optional<std::string> resolve(const std::string& base, std::string_view relative);

    // (size, whole seconds of the modification time × 1000) of a regular file, links followed;
    // none for anything else.
    static std::optional<std::pair<int64_t, int64_t>> stamp(const std::string& path);
};
