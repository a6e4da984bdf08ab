/*
 * Turns the worker's status text into a record and back. `decode` parses without exceptions, then
 * passes the object through small readers, each of which returns false on a missing key or a wrong
 * type; the first false drops the whole record, so a caller never gets a half-filled one. `encode`
 * writes the same key names, and a change to a key has to be made in both.
 */
#include "main/transfer/job_status.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// The value of a required key, or none when it is missing.
const json* field(const json& object, const char* key) {
    // The pointer leads into `object` and lives no longer than it. A key holding JSON null is
    // found too, which is why the optional readers test for both.
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool readText(const json& object, const char* key, std::string& into) {
    const json* value = field(object, key);
    if (!value || !value->is_string()) return false;
    into = value->get<std::string>();
    return true;
}

// Takes the value found, not the key, so that required and optional numbers share it. Whole
// numbers are accepted as well: 5 reads as 5.0.
bool readDouble(const json* value, double& into) {
    if (!value || !value->is_number()) return false;
    into = value->get<double>();
    return true;
}

// A JSON number that is a whole number within [low, high]: 5 and 5.0 are, 5.5 is not.
template <class Integer>
bool readInteger(const json& object, const char* key, Integer& into) {
    const json* value = field(object, key);
    if (!value) return false;
    constexpr auto low = std::numeric_limits<Integer>::min();
    constexpr auto high = std::numeric_limits<Integer>::max();
    // Has to come before the signed test, which the library also answers with yes for unsigned
    // numbers: 9223372036854775808 read as int64 would turn negative instead of being refused.
    if (value->is_number_unsigned()) {
        auto number = value->get<uint64_t>();
        if (number > static_cast<uint64_t>(high)) return false;
        into = static_cast<Integer>(number);
        return true;
    }
    if (value->is_number_integer()) {
        auto number = value->get<int64_t>();
        // Compared in 64 bits before narrowing, so a value too low for a 32-bit `pid` is refused
        // and not wrapped.
        if (number < static_cast<int64_t>(low) || number > static_cast<int64_t>(high)) return false;
        into = static_cast<Integer>(number);
        return true;
    }
    if (value->is_number_float()) {
        double number = value->get<double>();
        // int64's largest value rounds up to 2^63 as a double, which no longer fits.
        constexpr double beyondInt64 = 9223372036854775808.0;
        // Refuses whatever the cast below could not represent. For `pid` the last test does the
        // work, stopping 2147483648.0; for 64-bit fields it would let 2^63 through, and the test
        // before it stops that.
        if (std::trunc(number) != number || number < static_cast<double>(low) || number >= beyondInt64 ||
            number > static_cast<double>(high))
            return false;
        into = static_cast<Integer>(number);
        return true;
    }
    return false;
}

// An optional key: missing and null leave it absent; any other value must be of its type.
bool readOptional(const json& object, const char* key, std::optional<double>& into) {
    const json* value = field(object, key);
    if (!value || value->is_null()) return true;
    double number = 0;
    if (!readDouble(value, number)) return false;
    into = number;
    return true;
}

bool readOptional(const json& object, const char* key, std::optional<std::vector<std::string>>& into) {
    const json* value = field(object, key);
    if (!value || value->is_null()) return true;
    if (!value->is_array()) return false;
    // Gathered aside, so a wrong element halfway leaves `into` untouched. An empty array gives a
    // list that is present but empty, unlike a missing key.
    std::vector<std::string> texts;
    for (const auto& element : *value) {
        if (!element.is_string()) return false;
        texts.push_back(element.get<std::string>());
    }
    into = std::move(texts);
    return true;
}

}  // namespace

std::optional<JobStatus> JobStatus::decode(std::string_view text) {
    // With exceptions switched off, malformed or cut-off text comes back as a discarded value,
    // tested on the next line.
    json object = json::parse(text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    JobStatus status;
    bool whole =
        readText(object, "name", status.name) && readText(object, "src", status.src) &&
        readText(object, "dst", status.dst) && readInteger(object, "pid", status.pid) &&
        readText(object, "state", status.state) && readText(object, "message", status.message) &&
        readText(object, "part", status.part) && readInteger(object, "parts_done", status.parts_done) &&
        readInteger(object, "parts_total", status.parts_total) &&
        readInteger(object, "files_total", status.files_total) &&
        readInteger(object, "files_done", status.files_done) &&
        readDouble(field(object, "bytes_done"), status.bytes_done) &&
        readDouble(field(object, "total_bytes"), status.total_bytes) &&
        readInteger(object, "failures", status.failures) && readOptional(object, "tops_done", status.tops_done) &&
        readOptional(object, "tops_done_gb", status.tops_done_gb) && readOptional(object, "need_gb", status.need_gb);
    if (!whole) return std::nullopt;
    return status;
}

std::string JobStatus::encode() const {
    json object = {{"name", name},
                   {"src", src},
                   {"dst", dst},
                   {"pid", pid},
                   {"state", state},
                   {"message", message},
                   {"part", part},
                   {"parts_done", parts_done},
                   {"parts_total", parts_total},
                   {"files_total", files_total},
                   {"files_done", files_done},
                   {"bytes_done", bytes_done},
                   {"total_bytes", total_bytes},
                   {"failures", failures}};
    // An absent value leaves its key out instead of writing null; `decode` reads both the same
    // way.
    if (tops_done) object["tops_done"] = *tops_done;
    if (tops_done_gb) object["tops_done_gb"] = *tops_done_gb;
    if (need_gb) object["need_gb"] = *need_gb;
    // The texts must be valid UTF-8, or `dump` throws.
    return object.dump();
}
