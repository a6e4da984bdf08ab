#pragma once
// What the cloud panel reaches of the application: the tray icon's badge, which counts the
// feed's unread entries. `App` implements it.

class CloudHost {
public:
    virtual ~CloudHost() = default;
    virtual void updateStatusBadge() = 0;
};
