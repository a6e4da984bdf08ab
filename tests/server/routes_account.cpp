// The account paths: the profile of the signed-in account.
#include "tests/server/devserver.h"

namespace devserver {

void addAccountRoutes(DevServer& server) {
    server.http().Get("/api/me", [&server](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(server.mutex());
        auto* account = server.authorize(request, response);
        if (!account) return;
        json profile = {{"email", account->email}, {"name", account->name}};
        for (auto it = account->extra.begin(); it != account->extra.end(); ++it) profile[it.key()] = it.value();
        DevServer::reply(response, 200, profile);
    });
}

}  // namespace devserver
