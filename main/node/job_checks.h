#pragma once
// What a job from the website is checked against before the disk is touched, and the listing
// it gets back, in the words and keys the website shows.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "main/node/confined.h"

namespace node {

inline constexpr const char* badNameMessage = "Nome de arquivo inválido.";

// Why the put `job` with id `id` cannot be stored ("Nome de arquivo inválido."): "name" or
// "url" missing or not text, "size" not a whole number of bytes (`putSize`), or a name or id
// that is not safe to write (`putNamesValid`). None when it may go on.
std::optional<std::string> putRefusal(const std::string& id, const nlohmann::json& job);
// The put's "size" when it is a whole number in 0…2^63−1 (an integral 3.0 counts as 3); none for
// anything else: missing, text, negative, fractional, or too large for a file (1e300, 2^63).
std::optional<int64_t> putSize(const nlohmann::json& job);

// The "items" of a listing: {"n", "d", "s", "t"} per entry, names that are not UTF-8 written
// the one way file names go into JSON here.
nlohmann::json listingItems(const std::vector<ListEntry>& entries);

}  // namespace node
