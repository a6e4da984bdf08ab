// Transfers cut and resumed against the live server, through the server client alone (no sync
// engine): an upload in parts stopped after its first two parts goes on with only the parts the
// server lacks, and a download that holds three quarters of the file asks for the rest only.

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "main/account/account.h"
#include "main/selfcheck/cases.h"
#include "shared/wire.h"

using nlohmann::json;

namespace {

// Thrown only by the more-callback that cuts the first upload; the upload hands it back as it is.
struct Stop {};

constexpr size_t partialSize = 157286400;  // 150 MiB: three quarters of the block

bool objects(const json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const json& item) { return item.is_object(); });
}

}  // namespace

void transferCases(Harness& check, const CheckValues& values, const std::string& block) {
    Account& account = check.account();
    const std::string blockFile = values.dataFolder() + "/bloco.bin";
    const std::string partFile = values.dataFolder() + "/volta.part";
    Harness::create(blockFile, block);

    json batch = check.call(
        "files", json{{"action", "batch"}, {"files", json::array({json{{"path", "bloco.bin"}, {"size", blockSize}}})}});
    auto files = batch.find("files");
    if (files == batch.end() || !files->is_array() || files->empty()) check.unexpected();
    json plan = (*files)[0];
    if (!plan.is_object() || !plan.contains("upload") || !plan["upload"].is_string() || !plan.contains("urls") ||
        !objects(plan["urls"]))
        check.unexpected();
    const std::string upload = plan["upload"];
    if (plan["urls"].size() > 2) plan["urls"].erase(plan["urls"].begin() + 2, plan["urls"].end());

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

    auto parts = [&] { return account.call("files", json{{"action", "parts"}, {"upload", upload}}); };
    json left = check.fatal(parts);
    if (!left.is_object() || !left.contains("urls") || !objects(left["urls"])) check.unexpected();
    check.ok("envio: depois da queda só faltam as partes que não foram", left["urls"].size() == 2);

    check.fatal([&] { wire.push(blockFile, left, parts); });
    check.call("files", json{{"action", "finish"}, {"upload", upload}});

    Harness::create(partFile, std::string_view(block).substr(0, partialSize));
    // The client may report progress from its transfer thread.
    std::mutex guard;
    std::vector<double> reported;
    check.fatal([&] {
        wire.fetch(
            partFile, static_cast<int64_t>(blockSize),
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
    check.ok("download: continua de onde parou e chega inteiro", resumed && Harness::holds(partFile, block));

    check.call("files", json{{"action", "delete"}, {"path", "bloco.bin"}});
    check.call("files", json{{"action", "purge"}});
}
