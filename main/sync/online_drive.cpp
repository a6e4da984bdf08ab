#include "main/sync/online_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/sync/cloud_sync.h"
#include "platform/container/container.h"
#include "platform/loop/loop.h"
#include "platform/secret/secret.h"
#include "platform/workspace/workspace.h"
#include "shared/api_error.h"
#include "shared/app_group.h"

namespace fs = std::filesystem;
using platform::FileProviderDomain;
using platform::FileProviderManager;

namespace {

const char* signInFirst = "Entre na sua conta primeiro.";
const char* notPrepared = "Não consegui preparar a pasta da extensão.";

// Creates `file` afresh with exactly `data`, 0600 from the first byte; false on any failure.
bool writeFresh(const fs::path& file, std::string_view data) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool written = ::fchmod(fd, 0600) == 0;
    for (size_t done = 0; written && done < data.size();) {
        ssize_t count = ::write(fd, data.data() + done, data.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0)
            written = false;
        else
            done += static_cast<size_t>(count);
    }
    written = written && ::fsync(fd) == 0;
    return ::close(fd) == 0 && written;
}

// The last name of a path, also when it ends in "/".
std::string lastComponent(const fs::path& path) {
    auto name = path.filename();
    return (name.empty() ? path.parent_path().filename() : name).string();
}

}  // namespace

OnlineDrive::~OnlineDrive() = default;

bool OnlineDrive::on() {
    return Prefs::on("online");
}

FileProviderDomain OnlineDrive::domain(const std::string& email, const std::string& server) {
    return FileProviderDomain{"c" + CloudSync::hash(server + email), "Nuvem"};
}

std::optional<fs::path> OnlineDrive::shelf() {
    return platform::groupContainer(appGroup);
}

// ---- apply

void OnlineDrive::apply(std::function<void()> done) {
    if (busy) {
        // The caller already changed what is wanted (the account, the setting): the apply that
        // runs must not be the last word, or the old domain and token would stay behind.
        again_ = true;
        return;
    }
    busy = true;
    message.reset();
    again_ = false;
    Account& account = Account::shared();
    Wanted wanted{on(), account.signedIn(), account.me.email, Account::server()};
    applyTask_ = platform::Task([this, wanted, done = std::move(done), life = std::weak_ptr<int>(life_)]() mutable {
        run(wanted);
        // Published without waiting, so that `done` may start the next apply, which replaces this task.
        platform::onMain([this, life, done = std::move(done)]() mutable {
            if (!life.expired()) finish(std::move(done));
        });
    });
}

void OnlineDrive::run(const Wanted& wanted) {
    std::optional<FileProviderDomain> target;
    if (wanted.on && wanted.signedIn && !wanted.email.empty()) target = domain(wanted.email, wanted.server);
    const auto container = shelf();
    try {
        // No container, no registry: nothing can be registered.
        std::vector<FileProviderDomain> registered;
        if (container) registered = FileProviderManager::domains(*container);
        for (const auto& old : registered) {
            if (target && old.identifier == target->identifier) continue;
            if (auto kept = FileProviderManager::remove(*container, old)) {
                std::string text = "O que ainda não tinha subido está em “" + lastComponent(*kept) + "”.";
                platform::onMainSync([&] {
                    message = text;
                    platform::reveal({*kept});
                });
            }
        }
        if (target) {
            share(container, wanted.server);
            bool present = std::any_of(registered.begin(), registered.end(),
                                       [&](const FileProviderDomain& d) { return d.identifier == target->identifier; });
            if (!present) FileProviderManager::add(*container, *target);
            if (auto manager = FileProviderManager::forDomain(*container, *target)) manager->signalWorkingSet();
        } else {
            if (container) {
                std::error_code ignored;
                fs::remove(*container / "conta.json", ignored);
            }
            platform::deleteHandOver();
        }
    } catch (const platform::Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        const auto* api = dynamic_cast<const APIError*>(&error);
        std::string description = api ? api->message : error.what();
        ::syslog(LOG_NOTICE, "online: %s", description.c_str());
        std::string text = api ? api->message : "O sistema não liberou a pasta online (" + description + ")";
        platform::onMainSync([&] { message = text; });
    }
    checkHere();
}

void OnlineDrive::finish(std::function<void()> done) {
    busy = false;
    bool rerun = std::exchange(again_, false);
    if (done) done();
    if (rerun && !busy) apply();
}

// ---- share

void OnlineDrive::share(const std::optional<fs::path>& container, const std::string& server) {
    auto token = Account::shared().token();
    if (!container || !token) throw APIError(0, signInFirst);
    // Never the token: it travels in the keyring only.
    std::string data =
        nlohmann::json{
            {"server", server}, {"expensive", Prefs::on("expensive")}, {"constrained", Prefs::on("constrained")}}
            .dump();
    fs::create_directories(*container);
    try {
        platform::writeHandOver(*token);
    } catch (const platform::SecretError&) {
        throw APIError(0, notPrepared);
    }
    const auto temporary = *container / "conta.tmp";
    const auto file = *container / "conta.json";
    ::unlink(temporary.c_str());
    if (!writeFresh(temporary, data) || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw APIError(0, notPrepared);
    }
}

// ---- check, poke, reveal

void OnlineDrive::check(std::function<void()> done) {
    if (!platform::isMainThread()) {
        checkHere();
        if (done) platform::onMain(std::move(done));
        return;
    }
    checkTask_ = platform::Task([this, done = std::move(done), life = std::weak_ptr<int>(life_)] {
        checkHere();
        if (!done) return;
        platform::onMain([life, done] {
            if (!life.expired()) done();
        });
    });
}

void OnlineDrive::checkHere() {
    auto [email, server] =
        platform::onMainSync([] { return std::pair(Account::shared().me.email, Account::server()); });
    const auto target = domain(email, server);
    bool found = false, enabled = false;
    if (auto container = shelf()) {
        if (auto manager = FileProviderManager::forDomain(*container, target)) {
            found = true;
            enabled = manager->userEnabled();
        }
    }
    platform::onMainSync([&] { needsClick = on() && found && !enabled; });
}

void OnlineDrive::poke() {
    if (!on() || !Account::shared().signedIn()) return;
    // Touches nothing of this object: nobody needs to wait for it.
    platform::detach([target = domain(Account::shared().me.email, Account::server())] {
        auto container = shelf();
        if (!container) return;
        if (auto manager = FileProviderManager::forDomain(*container, target)) manager->signalWorkingSet();
    });
}

void OnlineDrive::reveal() {
    platform::detach([target = domain(Account::shared().me.email, Account::server())] {
        auto container = shelf();
        if (!container) return;
        auto manager = FileProviderManager::forDomain(*container, target);
        if (!manager) return;
        auto root = manager->userVisibleRoot();
        if (!root) return;
        // The folder is the user's own: no scoped access to ask for before opening it.
        platform::onMain([root = *root] { platform::openPath(root); });
    });
}
