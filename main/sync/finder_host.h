#pragma once
// What the file-manager requests and Services reach of the application: notifications, share
// links, a sync pass and the cloud panel's redraw. `App` implements it.

#include <string>

class FinderHost {
public:
    virtual ~FinderHost() = default;
    virtual void notify(const std::string& title, const std::string& body, const std::string& kind = "nTransfer") = 0;
    // A share link of an item of the cloud folder onto the clipboard (absolute path).
    virtual void copyLink(const std::string& path, bool folder) = 0;
    virtual void syncNow() = 0;
    virtual void reloadCloud() = 0;
};
