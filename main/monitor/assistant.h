#pragma once
// The chat assistant: keeps the conversation of the running application and answers each
// question, with the recent conversation and the context (what the application knows of this
// machine and the transfer), through the server's streamed "assistant" call when the signed-in
// account may use it, else through the locally installed `claude` tool, else with a short
// sentence saying why it cannot. Nothing of the conversation is stored.
//
// `msgs` and `thinking` change on the main thread only. A server answer streams in a task of its
// own and hops to the main thread for every publication; the tool runs in a task too. Lives in a
// shared_ptr (the tasks hold it weakly); destroying it ends what is still running.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/task/task.h"

class Account;

class Assistant : public std::enable_shared_from_this<Assistant> {
public:
    struct Msg {
        bool user = false;  // the user's question; false for an answer or a message of the assistant
        std::string text;   // changes in place while its answer streams
        // Names the message for the answer streaming into it: the list may be emptied ("Limpar")
        // and grow again meanwhile, so a position would point at another message.
        uint64_t id = 0;
    };

    // Answers for Account::shared(), looked at when a question is asked.
    Assistant();
    // Answers for `account` (tests make their own); it must outlive the assistant.
    explicit Assistant(Account& account);
    ~Assistant();
    Assistant(const Assistant&) = delete;
    Assistant& operator=(const Assistant&) = delete;

    // Appends the question, sets `thinking` and answers it; `update` runs on the main thread after
    // every visible change of `msgs` or `thinking`. Main thread. Does not look at `thinking`.
    void ask(const std::string& question, const std::string& context, std::function<void()> update);

    // The tool: the first executable regular file named "claude" in the home folder's
    // ".local/bin", then in each of `toolFolders`, then in each absolute folder of PATH.
    std::optional<std::string> claudePath() const;

    // The system prompt of the tool, before the context: seven texts joined by '"'.
    static const std::string& systemPrompt();
    // PATH as the tool gets it: `path` (or "/usr/bin:/bin" when unset) followed by the home
    // folder's ".local/bin" and the usual places of the tool.
    static std::string toolPath(const char* path, const std::string& home);

    // Questions whose answer is still on its way (a stream or a run of the tool).
    size_t pending() const;

    std::vector<Msg> msgs;  // oldest first
    bool thinking = false;  // from a question until the first text of its answer

    // Where the tool is looked for after the home folder; tests point these elsewhere.
    std::vector<std::string> toolFolders = {"/usr/local/bin", "/opt/homebrew/bin"};
    double toolLimit = 120;    // seconds the tool may run before it is asked to end
    double toolGrace = 5;      // seconds after that before it is killed
    double serverLimit = 120;  // seconds of silence the server's answer may keep

private:
    struct Answer;

    Account& account() const;
    // Whether the message `id` is still in the list: "Limpar" may have taken a question away
    // before its answer came, and such an answer is shown nowhere.
    bool holds(uint64_t id) const;
    // Appends an answer to the question `asked` while that question is still there; runs `update`.
    void appendAnswer(const std::string& text, std::function<void()>& update, uint64_t asked);
    // The answer's first text appends its message (none when its question is gone); later texts
    // change that message only.
    void publish(Answer& answer, const std::string& text);
    void answerFromServer(const std::string& question, const std::string& context, std::function<void()> update,
                          uint64_t asked);
    void local(const std::string& question, const std::string& context, const std::string& fallback,
               std::function<void()> update, uint64_t asked);
    void failed(const std::shared_ptr<Answer>& answer, std::exception_ptr error);
    void start(std::function<void()> body);

    Account* account_ = nullptr;
    uint64_t lastId_ = 0;
    std::vector<platform::Task> tasks_;
};
