/*
 * Plays the website user who asks a shared drive for something. `find` settles which device and
 * share are meant, `request` posts one operation, and `ask` follows it to an end state. `find`
 * comes first, because `request` copies `device` and `share` into its body.
 */
#include "main/selfcheck/drive_site.h"

using nlohmann::json;

bool DriveSite::find(const std::string& shareId) {
    json listing = check_.call("device");
    auto devices = listing.find("devices");
    if (devices == listing.end() || !devices->is_array()) return false;
    for (const json& entry : *devices) {
        if (!entry.is_object() || !entry.contains("shares") || !entry["shares"].is_array()) continue;
        for (const json& held : entry["shares"]) {
            if (!held.is_object() || held.value("id", json()) != shareId) continue;
            if (!entry.contains("id")) check_.unexpected();
            device = entry["id"];
            share = held["id"];
            auto online = entry.find("online");
            return online != entry.end() && online->is_boolean() && online->get<bool>();
        }
    }
    return false;
}

json DriveSite::request(const std::string& op, const std::string& path, const json& extra) {
    json body = {{"action", "ask"}, {"dev", device}, {"root", share}, {"op", op}, {"path", path}};
    for (const auto& [key, value] : extra.items()) body[key] = value;
    return check_.call("device", body);
}

json DriveSite::ask(const std::string& op, const std::string& path, const json& extra) {
    json reply = request(op, path, extra);
    auto job = reply.find("job");
    if (job == reply.end() || !job->is_string()) check_.unexpected();
    const std::string id = job->get<std::string>();
    // The content goes up before "ready" is sent, so the job is released only once there is
    // something to fetch.
    if (reply.contains("url") && reply["url"].is_string()) {
        check_.send(check_.address(reply), "chegou");
        check_.call("device", json{{"action", "ready"}, {"job", id}});
    }
    // By default 250 polls, 0.1 seconds apart, give a job about 25 seconds plus the calls' own
    // time. The empty object returned after that has no "state", so it equals neither outcome.
    for (int poll = 0; poll < polls; ++poll) {
        json state = check_.call("device?job=" + id);
        auto found = state.find("state");
        if (found != state.end() && (*found == "done" || *found == "err")) return state;
        check_.pause(pause);
    }
    return json::object();
}
