// "--diag-online": what the online drive depends on, on standard output. Never prints the
// e-mail itself.
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "main/account/account.h"
#include "main/sync/online_drive.h"
#include "platform/container/container.h"
#include "platform/fileprovider/file_provider_manager.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"
#include "platform/ui/language.h"
#include "shared/app_group.h"

namespace {

const char* yes(bool value) {
    return value ? "true" : "false";
}

void line(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// "dominios: ["<id> ativado=<live>", …]", or "domains: <why> []" when the list cannot be had.
void listDomains() {
    auto container = platform::groupContainer(appGroup);
    std::vector<platform::FileProviderDomain> domains;
    try {
        if (container) domains = platform::FileProviderManager::domains(*container);
    } catch (const std::exception& failed) {
        return line(std::string("domains: ") + failed.what() + " []");
    }
    std::string list;
    for (const auto& domain : domains) {
        auto manager = platform::FileProviderManager::forDomain(*container, domain);
        bool live = manager && manager->userEnabled();
        list += std::string(list.empty() ? "" : ", ") + "\"" + domain.identifier + " ativado=" + yes(live) + "\"";
    }
    line("dominios: [" + list + "]");
}

[[noreturn]] void leave(int status) {
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace

void OnlineDrive::diag(const std::vector<std::string>& arguments) {
    int argc = 1;
    char name[] = "HalvoraCloud";
    char* argv[] = {name, nullptr};
    QCoreApplication loop(argc, argv);
    platform::speakPortuguese();
    const bool ligar = std::find(arguments.begin() + 1, arguments.end(), "ligar") != arguments.end();
    platform::Task task([ligar] {
        auto [signedIn, email, on] = platform::onMainSync([] {
            Account& account = Account::shared();
            return std::tuple<bool, bool, bool>(account.signedIn(), !account.me.email.empty(), OnlineDrive::on());
        });
        line(std::string("conta: ") + yes(signedIn) + " email: " + yes(email) + " ligado: " + yes(on));
        listDomains();
        if (!ligar) leave(0);
        // The stored setting is applied, never changed.
        std::promise<void> applied;
        auto drive = platform::onMainSync([&] {
            auto fresh = std::make_shared<OnlineDrive>();
            fresh->apply([&applied] { applied.set_value(); });
            return fresh;
        });
        applied.get_future().wait();
        auto [message, needsClick] =
            platform::onMainSync([&] { return std::pair(drive->message.value_or("ok"), drive->needsClick); });
        line("resposta: " + message + " precisa clicar: " + yes(needsClick));
        listDomains();
        leave(0);
    });
    loop.exec();
    leave(1);
}
