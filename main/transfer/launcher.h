#pragma once
// The new-transfer window: the user picks a folder inside one of this machine's cloud folders
// (or the home folder) and a destination on a mounted drive, and starts the copy. One
// `Launcher`, owned by the application, builds the window on its first show and keeps it for
// the life of the process; every show detects the sources and drives again. `HeaderView` draws
// the window's header. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

class HeaderView : public platform::View {
public:
    using platform::View::View;

protected:
    void draw(const platform::Rect& dirtyRect) override;
};

class Launcher {
public:
    struct Location {
        std::string label;
        std::string path;
        bool operator==(const Location&) const = default;
    };
    using StartJob = std::function<void(const std::string& src, const std::string& dst, const std::string& name,
                                        int64_t totalBytes)>;

    static constexpr platform::Size contentSize{560, 470};

    Launcher();
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // The application's start of a job. The application sets it when launching finishes and
    // holds itself weakly in it, so a start after it has gone does nothing.
    StartJob app;

    std::unique_ptr<platform::Window> window;  // built on the first show
    platform::PopUpButton* srcPopup = nullptr;
    platform::PopUpButton* dstPopup = nullptr;
    platform::Label* srcPath = nullptr;
    platform::Label* dstPath = nullptr;
    platform::Label* summary = nullptr;
    std::vector<Location> sources;  // in pop-up order
    std::vector<Location> dests;    // in pop-up order
    std::optional<std::string> chosenSrc;
    std::optional<std::string> chosenDst;

    // Where the machine is: the kernel's mount table and the user the desktop mounts drives
    // for, and the free space of a folder's file system. Tests point them at fixtures.
    std::function<std::string()> mountInfo;
    std::string user;
    std::function<std::optional<double>(const std::string& path)> freeSpace;

    // Builds the window when needed, detects the lists again, and brings it to the front.
    void show();
    void build();
    void reloadLists();
    void refresh();
    std::vector<Location> detectSources() const;
    std::vector<Location> detectDests() const;

    // The window's actions.
    void srcChanged();
    void dstChanged();
    void chooseSrc();
    void chooseDst();
    void cancel();
    void windowWillClose() {}
    void start();

    // An informational sheet on the window.
    void alert(const std::string& title, const std::string& text);
};

// "--preview-launcher": the window of this machine's sources and drives, rendered offscreen
// into a PNG file; 0 when written, 1 with a line on standard error otherwise.
int previewLauncher(const std::string& imagePath);
