// Releases: GET /download/latest.json answers the published manifest (by default release "0",
// which is never newer than any build), under the published status (200 by default); the
// package file is served at the path of the manifest's "url" (a path under /download/, or an
// absolute address on this server). POST /_ctl/release {"manifest": any JSON, sent as it is, or
// "body": raw text; "status": the answer's status; "package": a local file} publishes them.
// Both answers pass through the fault switches like every other route. `publishSigned` puts out
// a real release of a given install folder, signed by a given key.
#include <fstream>
#include <sstream>

#include "platform/bundle/bundle.h"
#include "platform/bundle/signature.h"
#include "tests/server/devserver.h"
#include "tests/support/release_kit.h"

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

json publishSigned(DevServer& server, const std::filesystem::path& key, const std::filesystem::path& app,
                   const std::filesystem::path& folder) {
    testsupport::SigningKey signer(key);
    auto info = platform::readPropertyList(app / "Contents" / "Info.plist");
    if (!info || !info->count("CFBundleShortVersionString"))
        throw std::runtime_error("no Contents/Info.plist with a version in " + app.string());
    // Above the folder's own version whatever its form: "1.0" is followed by "1.0.1".
    std::string version = (*info)["CFBundleShortVersionString"] + ".1";
    (*info)["CFBundleShortVersionString"] = version;
    std::string name = "HalvoraCloud-" + version + ".zip";
    std::filesystem::path package = folder / name;
    testsupport::zipFolder(package, app, "HalvoraCloud.app",
                           {{"Contents/Info.plist", platform::propertyListText(*info)}});
    std::string sha = platform::sha256File(package);
    auto size = static_cast<int64_t>(std::filesystem::file_size(package));
    // What the app verifies: the version, the package's SHA-256 and its size, one per line.
    std::string message = version + "\n" + sha + "\n" + std::to_string(size);
    json manifest = {{"version", version}, {"url", "/download/" + name},
                     {"sha256", sha},      {"sig", signer.sign(message)},
                     {"size", size},       {"notes", ""}};
    std::lock_guard lock(server.mutex());
    json& state = server.groupState("release");
    state["body"] = manifest.dump();
    state["package"] = package.string();
    state["status"] = 200;
    return manifest;
}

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
