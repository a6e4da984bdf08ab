// Releases: GET /download/latest.json answers the published manifest (by default release "0",
// which is never newer than any build), under the published status (200 by default); the
// package file is served at the path of the manifest's "url" (a path under /download/, or an
// absolute address on this server). POST /_ctl/release {"manifest": any JSON, sent as it is, or
// "body": raw text; "status": the answer's status; "package": a local file} publishes them.
// Both answers pass through the fault switches like every other route.
#include <fstream>
#include <sstream>

#include "tests/server/devserver.h"

namespace devserver {

namespace {

const json defaultManifest = {
    {"version", "0"}, {"url", "/download/HalvoraCloud-0.zip"}, {"sha256", ""}, {"sig", ""}, {"size", 0}, {"notes", ""}};

// The path part of a manifest's "url": "/download/x.zip" as it is, "http://host:port/download/x.zip"
// without its scheme and host.
std::string packagePath(const std::string& body) {
    auto manifest = json::parse(body, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("url") || !manifest["url"].is_string()) return "";
    std::string url = manifest["url"].get<std::string>();
    if (auto scheme = url.find("://"); scheme != std::string::npos) {
        auto path = url.find('/', scheme + 3);
        url = path == std::string::npos ? "/" : url.substr(path);
    }
    return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

void addReleaseRoutes(DevServer& server) {
    server.http().Get("/download/(.*)", [&server](const httplib::Request& request, httplib::Response& response) {
        std::string body, package, wanted;
        int status = 200;
        {
            std::lock_guard lock(server.mutex());
            // Nothing published yet: the default manifest.
            const json state = server.groupState("release").is_object() ? server.groupState("release") : json::object();
            body = state.contains("body") ? state["body"].get<std::string>() : defaultManifest.dump();
            status = state.value("status", 200);
            package = state.value("package", "");
            wanted = packagePath(body);
        }
        if (request.path == "/download/latest.json") {
            response.status = status;
            response.set_content(body, "application/json");
            return;
        }
        if (package.empty() || request.path != wanted) return DevServer::fail(response, 404, "Não encontrado.");
        std::ifstream file(package, std::ios::binary);
        if (!file) return DevServer::fail(response, 404, "Não encontrado.");
        std::ostringstream bytes;
        bytes << file.rdbuf();
        response.status = 200;
        response.set_content(bytes.str(), "application/zip");
    });
    server.http().Post("/_ctl/release", [&server](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse(request.body, nullptr, false);
        if (!body.is_object()) return DevServer::fail(response, 400, "release object required");
        std::lock_guard lock(server.mutex());
        json& state = server.groupState("release");
        if (body.contains("manifest")) state["body"] = body["manifest"].dump();
        if (body.contains("body") && body["body"].is_string()) state["body"] = body["body"];
        if (body.contains("status") && body["status"].is_number_integer()) state["status"] = body["status"];
        if (body.contains("package") && body["package"].is_string()) state["package"] = body["package"];
        DevServer::reply(response, 200, json::object());
    });
}

}  // namespace devserver
