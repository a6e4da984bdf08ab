// The assistant: POST "assistant" {"messages": [{"user", "text"}...], "context"} with a valid
// bearer token answers 200 "text/plain; charset=utf-8" in chunks: by default "Você perguntou: " +
// the last message's text + "\n" + the context's first line. groupState("assistant")["bodies"]
// keeps every request body, newest last.
//
// Per account, the profile key "assistant" (through /_ctl/account) changes the answer:
// "answer" (the whole text; "" for an empty body), "chunk" (bytes per chunk, default 16, cut at
// byte offsets so a chunk may end inside a character), "gapMs" (pause between chunks, default 30)
// and "badUtf8" (an invalid byte in the middle). A fault's "cut_after" closes the connection after
// that many bytes of the answer, without the last chunk; its status, body and delay work as for
// every route.
#include <chrono>
#include <memory>
#include <thread>

#include "tests/server/devserver.h"

namespace devserver {

namespace {

std::string defaultAnswer(const json& body) {
    std::string question, context;
    if (body.is_object()) {
        if (auto messages = body.find("messages");
            messages != body.end() && messages->is_array() && !messages->empty() && messages->back().is_object()) {
            auto text = messages->back().find("text");
            if (text != messages->back().end() && text->is_string()) question = text->get<std::string>();
        }
        if (auto found = body.find("context"); found != body.end() && found->is_string()) {
            context = found->get<std::string>();
        }
    }
    return "Você perguntou: " + question + "\n" + context.substr(0, context.find('\n'));
}

}  // namespace

void addAssistantRoutes(DevServer& server) {
    server.http().Post("/api/assistant", [&server](const httplib::Request& request, httplib::Response& response) {
        json body = json::parse(request.body, nullptr, false);
        json settings = json::object();
        {
            std::lock_guard lock(server.mutex());
            auto* account = server.authorize(request, response);
            if (!account) return;
            server.groupState("assistant")["bodies"].push_back(body);
            if (auto found = account->extra.find("assistant"); found != account->extra.end() && found->is_object()) {
                settings = *found;
            }
        }
        auto answer = std::make_shared<std::string>(settings.contains("answer") && settings["answer"].is_string()
                                                        ? settings["answer"].get<std::string>()
                                                        : defaultAnswer(body));
        if (settings.value("badUtf8", false)) answer->insert(answer->size() / 2, 1, '\xFF');
        size_t chunk = std::max<int64_t>(settings.value("chunk", int64_t(16)), 1);
        auto gap = std::chrono::milliseconds(std::max<int64_t>(settings.value("gapMs", int64_t(30)), 0));
        const Fault* fault = currentFault();
        long long cutAfter = fault ? fault->cutAfter : -1;

        response.status = 200;
        response.set_chunked_content_provider("text/plain; charset=utf-8",
                                              [answer, chunk, gap, cutAfter](size_t offset, httplib::DataSink& sink) {
                                                  if (offset > 0) std::this_thread::sleep_for(gap);
                                                  // Returning false drops the connection before the last chunk.
                                                  if (cutAfter >= 0 && offset >= static_cast<size_t>(cutAfter))
                                                      return false;
                                                  if (offset >= answer->size()) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  size_t length = std::min(chunk, answer->size() - offset);
                                                  if (cutAfter >= 0)
                                                      length = std::min(length, static_cast<size_t>(cutAfter) - offset);
                                                  return sink.write(answer->data() + offset, length);
                                              });
    });
}

}  // namespace devserver
