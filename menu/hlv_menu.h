#pragma once
// The file-manager menu extension: on items outside the cloud folder it offers "Enviar para o
// HALVORA Cloud", on items inside it "Copiar link do HALVORA" (one item) and "Ver no site do
// HALVORA", and hands the choice to the app as a request file in the group container. It reads
// only "menu.json" there (the cloud folder the app publishes) and writes only requests.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/findersync/findersync.h"

class HLVMenu : public platform::FinderSync {
public:
    // The group container, found once; none when the desktop gives none.
    explicit HLVMenu(std::optional<std::filesystem::path> shelf);

    const std::optional<std::filesystem::path> shelf;

    // The menu for `kind` and the present selection, rule by rule; none when no entry applies.
    std::optional<platform::Menu> menu(platform::MenuKind kind) override;

    // The entries' actions: each hands the selection of this moment to the app; false when
    // nothing was written.
    bool link();
    bool site();
    bool up();

    // The cloud folder of the signed-in account as the app last published it ("" signed out).
    std::string root() const;

private:
    // Writes the request for `action` ("link", "site", "enviar") with the selection; a failure
    // is one "menu: …" line in the system log.
    bool go(const std::string& action);
};
