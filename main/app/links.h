#pragma once
// What the application's menu and actions reach of services that are connected later (the drive
// node and the preferences).
// `App` holds one link per service; a missing link
// means the service is not part of this build, and the menu leaves its rows out.

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The drive node, which publishes drives and folders to the website.
class DriveNodeLink {
public:
    virtual ~DriveNodeLink() = default;
    virtual void restart() = 0;                               // the poll loop again, for the account of now
    virtual std::vector<std::string> sharePaths() const = 0;  // the absolute paths it shares
    virtual int activeJobs() const { return 0; }              // cloud panel: the website's jobs running now
};
