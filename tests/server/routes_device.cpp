// The drive nodes of an account, one device per token, and the website's requests to them, all
// on "/api/device".
//
// Node side, POST by "action": "poll" records the node's version, system, shares and running
// jobs and is held up to its "wait" seconds (groupState("device")["maxWaitMs"] shortens it)
// until a job for it is queued; a job is never handed out while the node reports it running or
// while its share is reported off. "transit" answers a storage plan per (job, size, mtime), the
// same stamp again only the parts still missing; "progress" is recorded; "result" ends a job
// ("items", "error") or queues it again ("hold"); a job the website withdrew answers 410.
//
// Website side: GET "device" lists the account's devices; POST "ask" queues a job ("url" where
// a put's content goes, "off": "hd" when the share is reported off, the job then kept queued);
// POST "ready" releases a put whose content was uploaded; GET "device?job=" tells its "state"
// ("wait", "run", "done", "err"), with "items" of a list, the "url" of a get's file, "error".
// Each listed share carries the "id" its node reported.
//
// Faults with an "action" hit only the node's messages of that action ("result", "transit").
//
// /_ctl/device: switches "onlineAsText" (the listing's "online" as the text "true") and "noHold"
// (an ask for a share reported off gets no "off"; it is queued all the same), true or false;
// {"queue": job object, "dev"} adds a job as it is (any op, id or path) for that
// device (else the first); {"drop": id} withdraws one; {"again": id} hands a finished job out again; GET gives
// {"log": every node message in order, "jobs"}.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <random>

#include "tests/server/storage.h"

namespace devserver {

namespace {

std::condition_variable changed;  // a job was queued or released

json& state(DevServer& server) {
    json& group = server.groupState("device");
    if (!group.is_object()) {
        // Job ids carry a tag of this server's own: a node remembers the ids it finished, and a
        // stand-in started again must not hand it "job-1" a second time.
        group = json{{"devices", json::object()},
                     {"jobs", json::object()},
                     {"log", json::array()},
                     {"next", 1},
                     {"tag", std::to_string(std::random_device{}() % 1000000)}};
    }
    return group;
}

std::string deviceId(const std::string& token) {
    return "dev-" + std::to_string(std::hash<std::string>{}(token) % 1000000007ULL);
}

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string text(const json& body, const char* key) {
    auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool shareOn(const json& device, const json& root) {
    for (const json& share : device.value("shares", json::array()))
        if (share.is_object() && share.value("id", json()) == root) return share.value("on", false);
    return false;
}

// The jobs the node of `device` may start now; a put's content address once it is uploaded.
json deliverable(DevServer& server, const std::string& device, const json& active) {
    json& group = state(server);
    json jobs = json::array();
    const json& node = group["devices"][device];
    for (auto& [id, job] : group["jobs"].items()) {
        if (job.value("dev", "") != device || job.value("state", "") != "wait" || !job.value("ready", true)) continue;
        if (std::find(active.begin(), active.end(), json(id)) != active.end()) continue;
        if (job.value("checkShare", true) && !shareOn(node, job["job"].value("root", json()))) continue;
        json handed = job["job"];
        if (job.contains("content"))
            handed["url"] = storage::downloadURL(server, job["content"]).value_or(server.base() + "/storage/none");
        jobs.push_back(handed);
    }
    return jobs;
}

// The running jobs the website withdrew.
json drops(json& group, const json& active) {
    json drop = json::array();
    for (const json& id : active)
        if (id.is_string() && group["jobs"].contains(id.get<std::string>()) &&
            group["jobs"][id.get<std::string>()].value("state", "") == "gone")
            drop.push_back(id);
    return drop;
}

void poll(DevServer& server, std::unique_lock<std::mutex>& lock, const std::string& token, const json& body,
          httplib::Response& response) {
    json& group = state(server);
    const std::string device = deviceId(token);
    json& node = group["devices"][device];
    node["id"] = device;
    node["token"] = token;
    node["ver"] = body.value("ver", json());
    node["os"] = body.value("os", json());
    node["shares"] = body.value("shares", json::array());
    node["active"] = body.value("active", json::array());
    node["seen"] = nowMs();
    node["polling"] = node.value("polling", 0) + 1;
    const json active = node["active"];

    long long waitMs = static_cast<long long>(body.value("wait", 0.0) * 1000);
    if (group.contains("maxWaitMs")) waitMs = std::min(waitMs, group["maxWaitMs"].get<long long>());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    json jobs = deliverable(server, device, active), drop = drops(group, active);
    while (jobs.empty() && drop.empty() && changed.wait_until(lock, until) != std::cv_status::timeout) {
        jobs = deliverable(server, device, active);
        drop = drops(state(server), active);
    }
    json& after = state(server);
    for (const json& job : jobs) after["jobs"][job["id"].get<std::string>()]["state"] = "run";
    json& again = after["devices"][device];
    again["polling"] = again.value("polling", 1) - 1;
    again["seen"] = nowMs();
    DevServer::reply(response, 200, json{{"jobs", jobs}, {"drop", drop}});
}

void transit(DevServer& server, json& job, const json& body, httplib::Response& response) {
    const int64_t size = body.value("size", int64_t{-1});
    const int64_t mtime = body.value("mtime", int64_t{0});
    const std::string stamp = std::to_string(size) + "-" + std::to_string(mtime);
    const uint64_t part = state(server).value("part", uint64_t{8} << 20);
    json& plans = job["plans"];
    job["stamp"] = stamp;
    if (plans.contains(stamp) && plans[stamp].contains("upload")) {
        auto plan = storage::missingParts(server, plans[stamp]["upload"]);
        if (plan) return DevServer::reply(response, 200, *plan);
    }
    const std::string key = "device/" + text(body, "job") + "/" + stamp;
    if (size >= 0 && static_cast<uint64_t>(size) > part) {
        json plan = storage::startMultipart(server, key, static_cast<uint64_t>(size), part);
        plans[stamp] = json{{"key", key}, {"upload", plan["upload"]}};
        return DevServer::reply(response, 200, plan);
    }
    plans[stamp] = json{{"key", key}};
    DevServer::reply(response, 200, storage::singlePlan(server, key));
}

void result(DevServer& server, json& job, const json& body, httplib::Response& response) {
    if (body.contains("hold")) {
        job["state"] = "wait";
        job["holds"] = job.value("holds", 0) + 1;
        job["hold"] = body["hold"];
        changed.notify_all();
    } else if (body.contains("error")) {
        job["state"] = "err";
        job["error"] = body["error"];
    } else {
        job["state"] = "done";
        if (body.contains("items")) job["items"] = body["items"];
        if (job.contains("stamp")) {
            const json& plan = job["plans"][job["stamp"].get<std::string>()];
            if (plan.contains("upload")) storage::finishMultipart(server, plan["upload"]);
            if (auto url = storage::downloadURL(server, plan["key"])) job["url"] = *url;
        }
    }
    DevServer::reply(response, 200, json::object());
}

// A new job for `device`; its id and content as given when `raw`.
json& queue(DevServer& server, const std::string& device, json job) {
    json& group = state(server);
    if (!job.contains("id"))
        job["id"] = "job-" + group["tag"].get<std::string>() + "-" + std::to_string(group["next"].get<int>());
    group["next"] = group["next"].get<int>() + 1;
    json& entry = group["jobs"][job["id"].is_string() ? job["id"].get<std::string>() : job["id"].dump()];
    entry = json{{"job", job}, {"dev", device}, {"state", "wait"}};
    changed.notify_all();
    return entry;
}

void ask(DevServer& server, const std::vector<std::string>& tokens, const json& body, httplib::Response& response) {
    json& group = state(server);
    const std::string device = text(body, "dev");
    const json* node = nullptr;
    for (const std::string& token : tokens)
        if (deviceId(token) == device && group["devices"].contains(device)) node = &group["devices"][device];
    if (!node) return DevServer::fail(response, 404, "Computador não encontrado.");
    const bool on = shareOn(*node, body.value("root", json()));
    json job = {
        {"op", body.value("op", json())}, {"root", body.value("root", json())}, {"path", body.value("path", "")}};
    for (const char* key : {"name", "size"})
        if (body.contains(key)) job[key] = body[key];
    json reply;
    std::string contentKey;
    if (job["op"] == "put") {
        contentKey = "device/in/" + std::to_string(group["next"].get<int>());
        reply["url"] = storage::singlePlan(server, contentKey)["url"];
    }
    json& entry = queue(server, device, job);
    if (!contentKey.empty()) {
        entry["ready"] = false;
        entry["content"] = contentKey;
    }
    reply["job"] = entry["job"]["id"];
    if (!on && !group.value("noHold", false)) reply["off"] = "hd";
    DevServer::reply(response, 200, reply);
}

}  // namespace

void addDeviceRoutes(DevServer& server) {
    server.http().Post("/api/device", [&server](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse(request.body, nullptr, false);
        if (body.is_object() && server.applyActionFault(request, text(body, "action"), response)) return;
        std::unique_lock lock(server.mutex());
        Account* account = server.authorize(request, response);
        if (!account) return;
        if (!body.is_object()) return DevServer::fail(response, 400, "Pedido inválido.");
        const std::string action = text(body, "action");
        json& group = state(server);
        if (action == "ask") return ask(server, account->tokens, body, response);
        const std::string id = text(body, "job");
        if (action == "ready") {
            if (!group["jobs"].contains(id)) return DevServer::fail(response, 404, "Pedido não encontrado.");
            group["jobs"][id]["ready"] = true;
            changed.notify_all();
            return DevServer::reply(response, 200, json::object());
        }
        group["log"].push_back(body);
        if (action == "poll") return poll(server, lock, DevServer::bearer(request), body, response);
        if (!group["jobs"].contains(id)) return DevServer::fail(response, 404, "Pedido não encontrado.");
        json& job = group["jobs"][id];
        if (job.value("state", "") == "gone") return DevServer::fail(response, 410, "Pedido cancelado pelo site.");
        if (action == "transit") return transit(server, job, body, response);
        if (action == "progress") {
            job["pct"] = body.value("pct", json());
            return DevServer::reply(response, 200, json::object());
        }
        if (action == "result") return result(server, job, body, response);
        DevServer::fail(response, 400, "Pedido desconhecido.");
    });

    server.http().Get("/api/device", [&server](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(server.mutex());
        Account* account = server.authorize(request, response);
        if (!account) return;
        json& group = state(server);
        if (request.has_param("job")) {
            const std::string id = request.get_param_value("job");
            if (!group["jobs"].contains(id)) return DevServer::fail(response, 404, "Pedido não encontrado.");
            const json& job = group["jobs"][id];
            json reply = {{"state", job["state"]}};
            for (const char* key : {"items", "url", "error", "hold", "pct"})
                if (job.contains(key)) reply[key] = job[key];
            return DevServer::reply(response, 200, reply);
        }
        json devices = json::array();
        const bool asText = group.value("onlineAsText", false);
        for (const std::string& token : account->tokens) {
            const std::string id = deviceId(token);
            if (!group["devices"].contains(id)) continue;
            const json& node = group["devices"][id];
            const bool online = node.value("polling", 0) > 0 || nowMs() - node.value("seen", 0LL) < 30000;
            devices.push_back(json{{"id", id},
                                   {"online", asText ? json(online ? "true" : "false") : json(online)},
                                   {"ver", node["ver"]},
                                   {"os", node["os"]},
                                   {"shares", node["shares"]}});
        }
        DevServer::reply(response, 200, json{{"devices", devices}});
    });

    server.http().Post("/_ctl/device", [&server](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse(request.body, nullptr, false);
        std::lock_guard lock(server.mutex());
        json& group = state(server);
        if (!body.is_object()) return DevServer::fail(response, 400, "Pedido inválido.");
        if (body.contains("maxWaitMs")) group["maxWaitMs"] = body["maxWaitMs"];
        if (body.contains("part")) group["part"] = body["part"];
        for (const char* key : {"onlineAsText", "noHold"})
            if (body.contains(key) && body[key].is_boolean()) group[key] = body[key];
        if (body.contains("queue")) {
            std::string device = text(body, "dev");
            if (device.empty() && !group["devices"].empty()) device = group["devices"].begin().key();
            json& entry = queue(server, device, body["queue"]);
            entry["checkShare"] = false;
        }
        for (const char* key : {"drop", "again"}) {
            const std::string id = text(body, key);
            if (id.empty()) continue;
            if (!group["jobs"].contains(id)) return DevServer::fail(response, 404, "Pedido não encontrado.");
            group["jobs"][id]["state"] = std::string(key) == "drop" ? "gone" : "wait";
            changed.notify_all();
        }
        DevServer::reply(response, 200, json::object());
    });
    server.http().Get("/_ctl/device", [&server](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(server.mutex());
        json& group = state(server);
        DevServer::reply(response, 200, json{{"log", group["log"]}, {"jobs", group["jobs"]}});
    });
}

}  // namespace devserver
