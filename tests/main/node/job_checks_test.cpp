/*
 * Exercises the checks made on a put job's fields before it is carried out, and the shape of the
 * items a listing replies with. Whatever is wrong with a put, the refusal is the same message. Its
 * size either converts to a 64-bit byte count without loss or yields nothing. No file or network
 * is involved.
 */
#include "main/node/job_checks.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(PutRefusal, EveryMissingOrUnsafeFieldIsABadName) {
    const json good = {{"name", "corte.mov"}, {"url", "http://localhost/x"}, {"size", 6}};
    struct Case {
        std::string id;
        json change;  // merged into the good job; null removes the key
        bool refused;
    };
    const Case cases[] = {
        {"j1", json::object(), false},
        {"j1", {{"name", nullptr}}, true},
        {"j1", {{"name", 7}}, true},
        {"j1", {{"name", ".oculto"}}, true},
        {"j1", {{"name", "a/b"}}, true},
        {"j1", {{"url", nullptr}}, true},
        {"j1", {{"size", nullptr}}, true},
        {"j1", {{"size", "6"}}, true},
        {"j1", {{"size", -1}}, true},
        {"j1", {{"size", 0}}, false},
        {"", json::object(), true},
        {"a/../../b", json::object(), true},
        {"j1", {{"name", ""}}, true},  // the move into place fails ENOENT, for ever
        // Sizes that are no byte count of a file: cast unchecked, they were undefined behaviour.
        {"j1", {{"size", 1e300}}, true},
        {"j1", {{"size", 9223372036854775808ull}}, true},
        {"j1", {{"size", 18446744073709551615ull}}, true},
        {"j1", {{"size", 2.5}}, true},
        {"j1", {{"size", -0.5}}, true},
        {"j1", {{"size", 9223372036854775807ll}}, false},
        {"j1", {{"size", 3.0}}, false},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, since the merge can remove keys and would otherwise spoil
        // the cases after it.
        json job = good;
        job.merge_patch(c.change);
        auto refusal = node::putRefusal(c.id, job);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.id << " " << c.change.dump();
        if (refusal) {
            EXPECT_EQ(*refusal, "Nome de arquivo inválido.");
        }
    }
}

// A double counts when it is whole and below 2^63. Just under that limit doubles lie 1024 apart,
// so the largest that fits is 2^63 - 1024, which is INT64_MAX - 1023; the next one, 2^63 itself,
// would overflow int64_t and yields nothing.
TEST(PutSize, WholeNumbersOfBytesComeBackExactly) {
    EXPECT_EQ(node::putSize(json{{"size", 6}}), 6);
    EXPECT_EQ(node::putSize(json{{"size", 3.0}}), 3);
    EXPECT_EQ(node::putSize(json{{"size", 9223372036854775807ll}}), INT64_MAX);
    EXPECT_EQ(node::putSize(json{{"size", 9007199254740992.0}}), int64_t{1} << 53);
    EXPECT_EQ(node::putSize(json{{"size", 9223372036854774784.0}}), INT64_MAX - 1023)
        << "the largest double below 2^63";
    EXPECT_EQ(node::putSize(json{{"size", 9223372036854775808.0}}), std::nullopt);
    EXPECT_EQ(node::putSize(json::object()), std::nullopt);
}

TEST(ListingItems, KeysAsTheWebsiteReadsThemAndNamesAlwaysValidJson) {
    // The byte 0xff is not valid UTF-8 and dump() throws on such a string by default, so the name
    // must be repaired on its way into the item.
    json items = node::listingItems({{"Filmes", true, 0, 1500}, {"a\xff", false, 5, node::distantPastMs}});
    EXPECT_EQ(items[0], (json{{"n", "Filmes"}, {"d", true}, {"s", 0}, {"t", 1500}}));
    EXPECT_EQ(items[1]["t"], -62135769600000);
    EXPECT_NO_THROW(items.dump());  // a stray byte would make the reply unsendable
}

}  // namespace
