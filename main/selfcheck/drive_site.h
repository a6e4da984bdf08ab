#pragma once
// The website's side of a drive node, as the self-check plays it: the account's device listing,
// requests to one share of one device, the content of a put and the poll of a job until the
// node has carried it out.

#include <nlohmann/json.hpp>
#include <string>

#include "main/selfcheck/harness.h"

class DriveSite {
public:
    explicit DriveSite(Harness& check) : check_(check) {}

    // Fatal listing; takes the device whose shares hold the share `shareId` and that share entry
    // (never another computer's, whatever the listing's order). False when none holds it or the
    // device is not online (the Boolean true); a device taken without "id" is unexpected.
    bool find(const std::string& shareId);

    // One request for the share: {"action": "ask", "dev", "root", "op", "path"} with `extra`
    // over it; the reply as it came.
    nlohmann::json request(const std::string& op, const std::string& path,
                           const nlohmann::json& extra = nlohmann::json::object());
    // A request carried out: its content ("chegou") uploaded and released when the reply gives
    // an address, then the job polled every `pause` seconds until "done" or "err"; the empty
    // object after `polls` polls. A reply without "job" is unexpected.
    nlohmann::json ask(const std::string& op, const std::string& path,
                       const nlohmann::json& extra = nlohmann::json::object());

    nlohmann::json device;  // the listing's "id" values, sent back exactly as given
    nlohmann::json share;
    int polls = 250;
    double pause = 0.1;

private:
    Harness& check_;
};
