// Share links: POST "share" {"action": "create", "path", "folder"} answers {"url": base + "/s/<id>"}.
// groupState("share")["bodies"] keeps every request body, newest last. A refusal with a message
// or a reply without "url" come from the faults (/_ctl/fault with a status and a body).
#include "tests/server/devserver.h"

namespace devserver {

void addShareRoutes(DevServer& server) {
    server.http().Post("/api/share", [&server](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse(request.body, nullptr, false);
        std::lock_guard lock(server.mutex());
        if (!server.authorize(request, response)) return;
        json& state = server.groupState("share");
        state["bodies"].push_back(body);
        if (!body.is_object() || body.value("action", json()) != "create" || !body.value("path", json()).is_string()) {
            return DevServer::fail(response, 400, "Pedido inválido.");
        }
        std::string id = std::to_string(state["bodies"].size());
        DevServer::reply(response, 200, json{{"url", server.base() + "/s/" + id}});
    });
}

}  // namespace devserver
