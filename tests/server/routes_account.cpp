// The account paths: sign-in (with the two-step code when the account has one), sign-out,
// the website hand-off, and the profile of the signed-in account.
//
// Per-account switches, set through /_ctl/account (they are never part of the profile):
//   "code": "123456"                       the account asks for this two-step code
//   "meFails": {"status": 403, "message"}  "me" answers this status (and message, when given)
//   "anyPassword": true                    sign-in takes any password
//   "keepTokens": true                     sign-out answers 200 and the token stays valid
// groupState("auth")["bodies"] keeps every "auth" request body, newest last.
// GET /area (and below) is the website's account area: a small page, each visit kept in
// groupState("area")["visits"] as {"path", "query"} (the fragment never reaches a server).
// GET / is the website's start page ("/#faq" lands there).
// Any other key given there is a profile key and overrides the built-in one.
#include "tests/server/devserver.h"

namespace devserver {

namespace {

// A blue 2x2 PNG: the profile photo every account has unless told otherwise.
const char* photo =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGOQy7sDRAwQCgAkdgWhCjBknQAAAABJRU5ErkJggg==";

bool isSwitch(const std::string& key) {
    return key == "code" || key == "meFails" || key == "anyPassword" || key == "keepTokens";
}

void login(DevServer& server, const json& body, httplib::Response& response) {
    auto* account = server.findAccount(body.value("email", ""));
    bool anyPassword = account && account->extra.value("anyPassword", false) == true;
    if (!account || !body.contains("password") || (!anyPassword && body["password"] != account->password)) {
        return DevServer::fail(response, 401, "E-mail ou senha incorretos.");
    }
    if (account->extra.contains("code")) {
        if (!body.contains("code")) return DevServer::reply(response, 200, json{{"need2fa", true}});
        if (body["code"] != account->extra["code"]) return DevServer::fail(response, 401, "Código inválido.");
    }
    std::string token = server.issueToken(*account);
    DevServer::reply(response, 200, json{{"token", token}, {"email", account->email}});
}

}  // namespace

void addAccountRoutes(DevServer& server) {
    server.http().Post("/api/auth", [&server](const httplib::Request& request, httplib::Response& response) {
        auto body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("action") || !body["action"].is_string()) {
            return DevServer::fail(response, 400, "Pedido inválido.");
        }
        std::lock_guard lock(server.mutex());
        // Every "auth" body as it came, newest last, for tests to look at what was sent.
        server.groupState("auth")["bodies"].push_back(body);
        const std::string action = body["action"];
        if (action == "login") return login(server, body, response);
        auto* account = server.authorize(request, response);
        if (!account) return;
        if (action == "logout") {
            // "keepTokens": the server says yes and keeps honouring the token.
            if (account->extra.value("keepTokens", false) != true)
                std::erase(account->tokens, DevServer::bearer(request));
            return DevServer::reply(response, 200, json::object());
        }
        if (action == "handoff") {
            // A one-time address of the website that already has a query.
            auto& handoffs = server.groupState("auth")["handoffs"];
            std::string ticket = "h" + std::to_string(handoffs.size() + 1);
            handoffs.push_back(ticket);
            return DevServer::reply(response, 200, json{{"url", server.base() + "/area/entrar?t=" + ticket}});
        }
        DevServer::fail(response, 400, "Ação desconhecida.");
    });

    server.http().Get(R"(/area(/.*)?)", [&server](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(server.mutex());
            auto query = request.target.find('?');
            server.groupState("area")["visits"].push_back(
                {{"path", request.path},
                 {"query", query == std::string::npos ? "" : request.target.substr(query + 1)}});
        }
        // The page shows what it was asked for, so a browser opened by scripts/run proves the way in.
        response.set_content(
            "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>HALVORA Cloud</title></head>"
            "<body><h1>HALVORA Cloud</h1><p>Servidor de teste: área da conta.</p><p id=\"ir\"></p>"
            "<script>var ir = new URLSearchParams(location.search).get('ir') || location.hash.slice(1);"
            "document.getElementById('ir').textContent = 'Página: ' + (ir || 'início');</script></body></html>",
            "text/html; charset=utf-8");
    });

    server.http().Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\"><title>HALVORA Cloud</title></head>"
            "<body><h1>HALVORA Cloud</h1><p>Servidor de teste: página inicial.</p>"
            "<p><a href=\"/area\">Área da conta</a></p></body></html>",
            "text/html; charset=utf-8");
    });

    server.http().Get("/api/me", [&server](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(server.mutex());
        auto* account = server.authorize(request, response);
        if (!account) return;
        if (auto fails = account->extra.find("meFails"); fails != account->extra.end() && fails->is_object()) {
            int status = fails->value("status", 500);
            if (fails->contains("message")) return DevServer::fail(response, status, (*fails)["message"]);
            return DevServer::reply(response, status, json::object());
        }
        json profile = {
            {"email", account->email},   {"name", account->name}, {"plan", "free"}, {"planName", "Gratuito"},
            {"settings", {{"org", ""}}}, {"admin", false},        {"ai", false},    {"used", 1048576},
            {"quota", 5368709120.0},     {"cloud", true},         {"photo", photo},
        };
        for (auto it = account->extra.begin(); it != account->extra.end(); ++it) {
            if (!isSwitch(it.key())) profile[it.key()] = it.value();
        }
        DevServer::reply(response, 200, profile);
    });
}

}  // namespace devserver
