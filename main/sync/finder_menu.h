#pragma once
// The application's side of the file-manager integrations: it runs the requests the file-manager
// menu and the online drive leave in the group container, offers the same three actions
// ("enviar", "link", "site") as Services on the app's session-bus object for any program that
// hands over file URIs, and publishes the cloud folder's path for the menu in "menu.json".
//
// One instance, in a shared_ptr (its observer and its copies hold it weakly), owned by the
// application. Everything but the copying of "enviar" runs on the main thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/sync/finder_host.h"
#include "platform/task/task.h"

namespace platform {
class AppBus;
class SignalObserver;
}  // namespace platform

class FinderMenu : public std::enable_shared_from_this<FinderMenu> {
public:
    // The app's object and the interface the Services are methods of ("HALVORA" provides them).
    static constexpr const char* servicesPath = "/app/halvora/transfer";
    static constexpr const char* servicesInterface = "app.halvora.Services";

    // Looks up the group container once.
    FinderMenu();
    ~FinderMenu();
    FinderMenu(const FinderMenu&) = delete;
    FinderMenu& operator=(const FinderMenu&) = delete;

    // The application, set before `start`.
    std::weak_ptr<FinderHost> app;
    // The group container; none when there is none to be had, and then nothing here works.
    const std::optional<std::filesystem::path> shelf;

    // Once, when launching finishes: installs the file managers' entries (in a task), drops the
    // requests left from before, observes the request signal, publishes "menu.json" and exports
    // the Services on `bus` (none: no Services). Without a container only the entries go in.
    void start(platform::AppBus* bus);
    // Writes "menu.json" ({"root": the cloud folder while signed in, else ""}); after every
    // account change. Failures are silent: the menu then reads the previous file.
    void publish();

    // Whether the file managers' entries that run HLVMenu are in place, and opening the folder
    // of this desktop's file manager where they are managed (the preferences window).
    static bool isOn();
    static void settings();

    // Percent-encoding for the website's fragments (`webFragment`, which the account's own
    // addresses use too).
    static std::string enc(std::string_view text);

    // The Services: each takes the selection as file URIs (a text/uri-list) and never answers
    // anything but the empty reply the bus already sent.
    void hlvLink(const std::vector<std::string>& uris);
    void hlvSite(const std::vector<std::string>& uris);
    void hlvEnviar(const std::vector<std::string>& uris);

    // The steps behind the requests and the Services, each on its own for the tests.
    // Reads, deletes and runs every request file in "pedidos" (the signal's work).
    void read();
    // One action: "link" copies the item's share link, "site" opens its folder on the website,
    // "enviar" (from the file manager only) copies the items into the cloud folder. `paths` are
    // cloud paths when `online`, else absolute paths. Dropped silently when signed out or the
    // application is gone.
    void run(const std::string& action, const std::vector<std::string>& paths, bool online);
    // Copies the items into the cloud folder off the main thread, then reports, starts a sync
    // pass and redraws the cloud panel on the main thread.
    void send(const std::vector<std::string>& paths);
    // A Service on local files: runs it, or says why it does not apply.
    void act(const std::string& action, const std::vector<std::string>& files);
    // The paths of a selection when every element is a file:// URI, else none at all.
    static std::vector<std::string> files(const std::vector<std::string>& uris);

private:
    std::unique_ptr<platform::SignalObserver> observer_;
    platform::Task installTask_;  // last: done before the rest goes
};
