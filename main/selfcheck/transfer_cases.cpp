// Transfers cut and resumed against the live server, through the server client alone (no sync
// engine): an upload in parts stopped after its first two parts goes on with only the parts the
// server lacks, and a download that holds three quarters of the file asks for the rest only.
// How many parts the block makes is the server's choice: the check reads it from the plan.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "main/account/account.h"
#include "main/selfcheck/cases.h"
#include "shared/wire.h"

using nlohmann::json;

namespace {

// Thrown only by the more-callback that cuts the first upload; the upload hands it back as it is.
struct Stop {};

constexpr const char* resumedLabel = "envio: depois da queda só faltam as partes que não foram";

// Two parts go before the cut and at least one must be left for the resumed upload to prove
// anything; the block grows (doubling) up to this size to reach that many.
constexpr size_t leastParts = 3;
constexpr size_t largestBlock = size_t(1) << 30;

bool objects(const json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const json& item) { return item.is_object(); });
}

// The part numbers a plan's "urls" lists, each with its address; none when an entry lacks its
// number or its address, or a number comes twice.
std::optional<std::set<int64_t>> partNumbers(const json& urls) {
    std::set<int64_t> numbers;
    for (const auto& entry : urls) {
        auto number = entry.find("n");
        auto url = entry.find("url");
        if (number == entry.end() || !number->is_number_integer() || url == entry.end() || !url->is_string() ||
            url->get<std::string>().empty())
            return std::nullopt;
        if (!numbers.insert(number->get<int64_t>()).second) return std::nullopt;
    }
    return numbers;
}

// The plan the batch gives for a new file of `size` bytes at "bloco.bin": an upload in parts,
// or one PUT (a single "url"). Any other reply cannot be tested.
json batchPlan(Harness& check, size_t size) {
    json batch = check.call(
        "files", json{{"action", "batch"}, {"files", json::array({json{{"path", "bloco.bin"}, {"size", size}}})}});
    auto files = batch.find("files");
    if (files == batch.end() || !files->is_array() || files->empty()) check.unexpected();
    json plan = (*files)[0];
    if (!plan.is_object()) check.unexpected();
    bool single = !plan.contains("upload") && plan.contains("url") && plan["url"].is_string();
    bool parts =
        plan.contains("upload") && plan["upload"].is_string() && plan.contains("urls") && objects(plan["urls"]);
    if (!single && !parts) check.unexpected();
    return plan;
}

size_t partsOf(const json& plan) {
    return plan.contains("upload") ? plan["urls"].size() : 1;
}

}  // namespace

void transferCases(Harness& check, const CheckValues& values, const std::string& block) {
    Account& account = check.account();
    const std::string blockFile = values.dataFolder() + "/bloco.bin";
    const std::string partFile = values.dataFolder() + "/volta.part";

    check.begin("queda no envio");
    size_t size = block.size();
    json plan = batchPlan(check, size);
    while (partsOf(plan) < leastParts) {
        // Nothing of this plan is sent: the server lets it go.
        if (plan.contains("upload")) check.call("files", json{{"action", "abort"}, {"upload", plan["upload"]}});
        if (size >= largestBlock)
            check.fail(std::string(resumedLabel) + ": a parte do servidor é grande demais para testar (" +
                       std::to_string(leastParts) + " partes passam de 1 GiB)");
        size = std::min(size * 2, largestBlock);
        plan = batchPlan(check, size);
    }
    // A larger block than the drive checks use, only while these checks need it.
    const std::string grown = size == block.size() ? std::string() : testBlock(size);
    const std::string_view sent = grown.empty() ? std::string_view(block) : std::string_view(grown);
    Harness::create(blockFile, sent);

    const std::string upload = plan["upload"];
    auto planned = partNumbers(plan["urls"]);
    if (!planned) check.unexpected();
    plan["urls"].erase(plan["urls"].begin() + 2, plan["urls"].end());
    std::set<int64_t> left = *planned;
    for (const auto& entry : plan["urls"]) left.erase(entry["n"].get<int64_t>());

    const Wire wire = account.wire();
    bool returned = check.fatal([&] {
        try {
            wire.push(blockFile, plan, []() -> json { throw Stop{}; });
            return true;
        } catch (const Stop&) {
            return false;
        }
    });
    if (returned) check.ok("queda no envio", false);

    check.begin(resumedLabel);
    auto parts = [&] { return account.call("files", json{{"action", "parts"}, {"upload", upload}}); };
    json missing = check.fatal(parts);
    if (!missing.is_object() || !missing.contains("urls") || !objects(missing["urls"])) check.unexpected();
    check.ok(resumedLabel, partNumbers(missing["urls"]) == left);

    check.begin("download: continua de onde parou e chega inteiro");
    check.fatal([&] { wire.push(blockFile, missing, parts); });
    check.call("files", json{{"action", "finish"}, {"upload", upload}});

    // Three quarters of the block: a download that starts there reports 0.75 first.
    Harness::create(partFile, sent.substr(0, sent.size() / 4 * 3));
    // The client may report progress from its transfer thread.
    std::mutex guard;
    std::vector<double> reported;
    check.fatal([&] {
        wire.fetch(
            partFile, static_cast<int64_t>(sent.size()),
            [&] {
                json reply = account.call("files", json{{"action", "download"}, {"path", "bloco.bin"}});
                auto url = reply.find("url");
                return url != reply.end() && url->is_string() ? url->get<std::string>() : std::string();
            },
            [&](double fraction) {
                std::lock_guard lock(guard);
                reported.push_back(fraction);
            });
    });
    bool resumed;
    {
        std::lock_guard lock(guard);
        resumed = !reported.empty() && reported.front() > 0.74;
    }
    check.ok("download: continua de onde parou e chega inteiro", resumed && Harness::holds(partFile, sent));

    check.call("files", json{{"action", "delete"}, {"path", "bloco.bin"}});
    check.call("files", json{{"action", "purge"}});
}
