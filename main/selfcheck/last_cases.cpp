// The last stretch: the assistant answering through the server (when "HLV_IA" asks for it), the
// release manifest's signature, a tampered copy and the version order, the install folder
// replaced by the release, and the sign-out that the server honours.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/app/updater.h"
#include "main/monitor/assistant.h"
#include "main/selfcheck/cases.h"
#include "platform/bundle/bundle.h"
#include "platform/fs/unicode_text.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"
#include "shared/api_error.h"
#include "shared/session.h"

using nlohmann::json;

namespace {

bool saysReady(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("pronto") != std::string::npos;
}

void assistantCase(Harness& check, Assistant& assistant) {
    check.begin("assistente responde pelo servidor");
    check.account().refresh();
    platform::onMainSync([&] { assistant.ask("Responda só a palavra: pronto", "Computador de teste", [] {}); });
    for (int test = 0; test < 600; ++test) {
        bool answered =
            platform::onMainSync([&] { return assistant.msgs.size() == 2 && saysReady(assistant.msgs[1].text); });
        if (answered) break;
        check.pause(0.1);
    }
    std::string answer =
        platform::onMainSync([&] { return assistant.msgs.size() >= 2 ? assistant.msgs[1].text : std::string(); });
    check.say({"   resposta:", platform::firstGraphemes(answer, 80)});
    check.ok("assistente responde pelo servidor", saysReady(answer));
}

// The manifest as the server publishes it; a body that is no JSON ends the run with the
// parser's words, one that is not the five fields with their types as unexpected.
Updater::Release manifest(Harness& check) {
    platform::HTTPRequest request;
    request.url = Account::server() + "/download/latest.json";
    request.timeout = 60;
    std::string body = check.fatal([&] { return platform::Session{}.send(request).body; });
    json object = check.fatal([&] { return json::parse(body); });
    if (!object.is_object()) check.unexpected();
    for (const char* key : {"version", "url", "sha256", "sig"})
        if (!object.contains(key) || !object[key].is_string()) check.unexpected();
    const json& size = object.contains("size") ? object["size"] : json();
    if (!size.is_number_integer() || (size.is_number_unsigned() && size.get<uint64_t>() > uint64_t(INT64_MAX)))
        check.unexpected();
    return Updater::Release{object["version"].get<std::string>(),
                            object["url"].get<std::string>(),
                            object["sha256"].get<std::string>(),
                            object["sig"].get<std::string>(),
                            "",
                            size.get<int64_t>()};
}

// What the install folder says it is; none when its Info.plist is missing or no property list.
std::optional<std::map<std::string, std::string>> bundleInfo(const std::string& bundle) {
    return platform::readPropertyList(std::filesystem::path(bundle) / "Contents" / "Info.plist");
}

// Signs out and waits (10 s at most) until the server refuses the token it held.
bool signOut(Harness& check, const std::string& email) {
    Account& account = check.account();
    std::optional<std::string> token = account.token();
    bool signedIn = platform::onMainSync([&] {
        account.logout(email);
        return account.signedIn();
    });
    if (signedIn || !token) return false;
    auto& clock = platform::clock();
    const auto until = clock.now() + std::chrono::seconds(10);
    for (;;) {
        try {
            account.call("me", std::nullopt, *token);
        } catch (const APIError& refusal) {
            if (refusal.status == 401) return true;
        }
        if (clock.now() >= until) return false;
        check.pause(0.2);
    }
}

}  // namespace

void lastCases(Harness& check, const CheckValues& values, Assistant& assistant, Updater& updater) {
    if (values.assistant) assistantCase(check, assistant);

    check.begin("atualização: assinatura confere");
    Updater::Release release = manifest(check);
    Updater::Release tampered = release;
    tampered.version = "99";
    check.ok("atualização: assinatura confere", Updater::verify(release));
    check.ok("atualização adulterada é recusada", !Updater::verify(tampered));
    check.ok("comparação de versões", Updater::newer("2.10", "2.9") && !Updater::newer("2.0", "2.0"));

    check.begin("troca o app no lugar");
    const std::string running = platform::onMainSync([] { return appVersion(); });
    if (Updater::newer(release.version, running)) {
        // The swap replaces whatever folder it is given for good: only one of our own installs.
        auto before = bundleInfo(values.appBundle);
        if (!before || (*before)["CFBundleIdentifier"] != Updater::identifier)
            check.fail("HLV_APP não é um app do HALVORA: " + values.appBundle);
        check.fatal([&] { updater.swap(release, values.appBundle); });
        auto after = bundleInfo(values.appBundle);
        check.ok("troca o app no lugar", after && after->count("CFBundleShortVersionString") &&
                                             (*after)["CFBundleShortVersionString"] == release.version);
    }

    check.begin("sai da conta");
    check.ok("sai da conta", signOut(check, values.email));
    check.say({allPassed});
}
