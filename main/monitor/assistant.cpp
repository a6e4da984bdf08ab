/*
 * Appends each question to the conversation and finds it an answer, from the server's stream or
 * from a run of the local tool; a stream that fails before showing text may still go on to the
 * tool. The slow work of both ways runs in a task, which touches the conversation only inside a
 * hop to the main thread, after locking a weak pointer there, so a destroyed assistant is left
 * alone. Ids from one rising counter tie each answer to its question, and an answer is appended
 * only while that question is still listed.
 */
#include "main/monitor/assistant.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>

#include "main/account/account.h"
#include "platform/fs/temporary_folder.h"
#include "platform/fs/unicode_text.h"
#include "platform/host/host.h"
#include "platform/loop/loop.h"
#include "platform/process/process.h"
#include "shared/api_error.h"
#include "shared/wire.h"

// POSIX leaves this declaration to the program. It is a null-terminated array of NAME=value
// strings.
extern char** environ;

using nlohmann::json;

namespace {

const char* const signInText = "Entre na sua conta para usar o assistente.";
const char* const noAnswerText = "O assistente não respondeu.";
const char* const offlineText = "Sem conexão com o servidor.";

// Publications of a streaming answer are at least this far apart, so the panel is not redrawn
// for every byte that arrives; the whole text is always published at the end.
constexpr auto publishGap = std::chrono::milliseconds(80);

// The regular-file test is needed because a folder that may be entered passes the X_OK test too.
// stat follows symbolic links, so a link to an executable counts; a missing path is simply false.
bool isExecutableFile(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The application's environment with PATH replaced.
std::vector<std::string> toolEnvironment(const std::string& path) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        // Searching backwards from position 0 is a prefix test. The "=" belongs to it, so a
        // variable such as PATHEXT is kept, and dropping the old entry leaves no second PATH
        // beside the one added below.
        if (std::string_view(*entry).rfind("PATH=", 0) != 0) entries.emplace_back(*entry);
    }
    entries.push_back("PATH=" + path);
    return entries;
}

// Runs the tool in the application's private temporary folder and words its reply.
std::string toolReply(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      std::chrono::milliseconds limit, std::chrono::milliseconds grace) {
    platform::CapturedRun run;
    try {
        run = platform::runCapturing(argv, environment, platform::privateTemporaryFolder(), limit, grace);
    } catch (const std::system_error& error) {
        return "Não consegui abrir o assistente: " + error.code().message();
    }
    // Output that is not valid UTF-8 is treated as empty, so broken text never gets into the
    // conversation or into the JSON built from it.
    std::string output = platform::isUTF8(run.output) ? platform::trimWhiteSpace(run.output) : "";
    std::string reply =
        run.status == 0 ? output : "Não consegui responder agora (" + platform::firstGraphemes(output, 140) + ").";
    // Only a run that ended with status 0 can be empty here, since the failure sentence has words
    // of its own.
    if (reply.empty()) reply = "Não consegui responder agora. Tente de novo.";
    return reply;
}

}  // namespace

// One question on its way to the server, shared by its task and the main thread's hops.
struct Assistant::Answer {
    std::string question;
    std::string context;
    std::function<void()> update;
    // Three states: no value while nothing was published, 0 when the question was already gone at
    // the first publication, otherwise the id of the message being streamed into. Ids start at 1,
    // so 0 matches no message.
    std::optional<uint64_t> message;  // main thread: the message its first publication appended
    uint64_t asked = 0;               // the question's message
};

Assistant::Assistant() = default;

Assistant::Assistant(Account& account) : account_(&account) {}

Assistant::~Assistant() {
    // All at once, so that they end together rather than one after another.
    for (auto& task : tasks_) task.cancel();
    tasks_.clear();
}

// Without an account of its own the assistant looks the shared one up at every call, not once at
// construction.
Account& Assistant::account() const {
    return account_ ? *account_ : Account::shared();
}

const std::string& Assistant::systemPrompt() {
    // Built once, at the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const std::string text = [] {
        const char* pieces[] = {
            "Você é o assistente do app HALVORA Cloud, no computador do usuário. Responda SEMPRE em português do "
            "Brasil, "
            "em linguagem simples para quem não é técnico, curto (no máximo 6 linhas), com passos práticos "
            "numerados quando houver o que fazer. Sem markdown pesado: no máximo negrito com ** e listas curtas. "
            "Nunca sugira apagar arquivos do Dropbox nem comandos de terminal. O app copia pastas da nuvem para HDs "
            "(verifica cada parte: mesmos arquivos e mesmo tamanho), mostra CPU/GPU/memória/disco, tem café (manter "
            "o computador acordado), alerta de bateria e limpeza de armazenamento. ",
            "Pendências",
            " = arquivos que falharam na cópia e são refeitos pelo botão ",
            "Refazer pendências",
            ". ",
            "Somente online",
            " no Dropbox libera espaço no computador sem apagar nada da nuvem.\nSituação atual do computador e do "
            "app:\n",
        };
        std::string joined;
        for (const char* piece : pieces) {
            // The pieces alternate between prose and a name used in the application, so a quote
            // mark at every joint puts each name in quotes: "Pendências" = arquivos… This needs an
            // odd number of pieces; with an even number the last quote would stay open.
            if (!joined.empty()) joined += '"';
            joined += piece;
        }
        return joined;
    }();
    return text;
}

// The given folders come first and so win over the added ones. With a null path and the home
// "/home/u" the result is "/usr/bin:/bin:/home/u/.local/bin:/usr/local/bin:/opt/homebrew/bin".
std::string Assistant::toolPath(const char* path, const std::string& home) {
    return std::string(path ? path : "/usr/bin:/bin") + ":" + home + "/.local/bin:/usr/local/bin:/opt/homebrew/bin";
}

// The order of the list is the order of preference. The result is not kept, so a tool installed
// while the application runs is found at the next question.
std::optional<std::string> Assistant::claudePath() const {
    std::vector<std::string> folders{platform::homeFolder() + "/.local/bin"};
    folders.insert(folders.end(), toolFolders.begin(), toolFolders.end());
    // Then the user's PATH, where a tool installed elsewhere is found; an empty or relative entry
    // would search wherever the application happens to run, so those are skipped.
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        for (;;) {
            // "/a::b:/c" is cut into "/a", "", "b" and "/c", of which the first and the last are
            // kept. Without a further colon substr takes all that is left, and the loop must end
            // before remove_prefix: npos + 1 wraps to 0 and would cut nothing, for ever.
            size_t colon = rest.find(':');
            std::string_view folder = rest.substr(0, colon);
            if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const auto& folder : folders) {
        std::string candidate = folder + "/claude";
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

size_t Assistant::pending() const {
    // Finished tasks stay in the list until the next start, so its size would count too many.
    return static_cast<size_t>(
        std::count_if(tasks_.begin(), tasks_.end(), [](const auto& task) { return task.running(); }));
}

void Assistant::start(std::function<void()> body) {
    // This is where finished tasks leave the list. Running ones stay, so several questions can be
    // on their way at once.
    std::erase_if(tasks_, [](const platform::Task& task) { return !task.running(); });
    tasks_.emplace_back(std::move(body));
}

bool Assistant::holds(uint64_t id) const {
    return std::any_of(msgs.begin(), msgs.end(), [&](const Msg& msg) { return msg.id == id; });
}

void Assistant::appendAnswer(const std::string& text, std::function<void()>& update, uint64_t asked) {
    if (holds(asked)) msgs.push_back(Msg{false, text, ++lastId_});
    // Runs even when the answer was dropped, because the callers have just cleared `thinking` and
    // that change must be shown too.
    update();
}

void Assistant::ask(const std::string& question, const std::string& context, std::function<void()> update) {
    if (!update) update = [] {};
    uint64_t asked = ++lastId_;
    msgs.push_back(Msg{true, question, asked});
    thinking = true;
    update();
    Account& signedInAs = account();
    if (signedInAs.signedIn() && signedInAs.me.ai) {
        answerFromServer(question, context, std::move(update), asked);
        return;
    }
    // The sign-in sentence is only the fallback: it is shown when no tool is found.
    local(question, context, signInText, std::move(update), asked);
}

void Assistant::publish(Answer& answer, const std::string& text) {
    if (!answer.message) {
        // Cleared even when the question is gone, else the panel would go on waiting for an answer
        // that will not show.
        thinking = false;
        if (holds(answer.asked)) {
            msgs.push_back(Msg{false, text, ++lastId_});
            answer.message = lastId_;
        } else {
            answer.message = 0;  // no message has it: nothing of this answer shows
        }
    } else {
        // Looked up again at each publication, since the list may have changed since the last one;
        // from the back, where recent messages are. With id 0 nothing matches and the rest of the
        // stream goes by unseen.
        auto own = std::find_if(msgs.rbegin(), msgs.rend(), [&](const Msg& msg) { return msg.id == *answer.message; });
        if (own == msgs.rend()) return;  // cleared away: nothing of this answer shows any more
        // `text` is the whole answer so far, not the newest part, so it replaces what was there.
        own->text = text;
    }
    answer.update();
}

void Assistant::answerFromServer(const std::string& question, const std::string& context, std::function<void()> update,
                                 uint64_t asked) {
    json messages = json::array();
    // The last twelve messages, the new question among them: with 15 the loop starts at 3, with 5
    // at 0. The size is tested first because an unsigned subtraction below zero would wrap.
    for (size_t i = msgs.size() > 12 ? msgs.size() - 12 : 0; i < msgs.size(); ++i) {
        messages.push_back(json{{"user", msgs[i].user}, {"text", msgs[i].text}});
    }
    json body = {{"messages", std::move(messages)}, {"context", context}};
    // Taken here and moved into the task, which therefore never reaches for the account from its
    // own thread. The time limit below is copied for the same reason.
    Wire wire = account().wire();
    auto answer = std::make_shared<Answer>(Answer{question, context, std::move(update), std::nullopt, asked});
    std::weak_ptr<Assistant> weak = weak_from_this();
    double limit = serverLimit;

    start([weak, answer, wire = std::move(wire), body = std::move(body), limit] {
        std::exception_ptr error;
        try {
            platform::HTTPRequest request = wire.request("assistant", body);
            request.timeout = limit;
            // The request's own time-out holds: the JSON calls' session would cut it to 45 s.
            platform::Session session = Wire::api();
            session.requestTimeout = std::max(session.requestTimeout, limit);

            int status = 0;
            std::string buffer;
            platform::Utf8Check check;  // the buffer's validity so far, kept byte by byte
            bool published = false;
            size_t publishedSize = 0;
            std::chrono::steady_clock::time_point last;
            auto publish = [&] {
                // The hop waits for the main thread, so the lambda may use the task's buffer by
                // reference: no byte is added while it is being read. An assistant that is gone is
                // treated like a cancelled task.
                platform::onMainSync([&] {
                    auto self = weak.lock();
                    if (!self) throw platform::Cancelled();
                    self->publish(*answer, buffer);
                });
                published = true;
                publishedSize = buffer.size();
                last = std::chrono::steady_clock::now();  // after the hop, so shown texts keep the gap too
            };
            platform::Receiver receiver;
            receiver.reply = [&](int code, const platform::Headers&) { status = code; };
            receiver.data = [&](const char* data, size_t size) {
                // Byte by byte, because a block from the network may end in the middle of a
                // character. The bytes of an error reply are gathered as well, but only to be
                // parsed once the request is over.
                for (size_t i = 0; i < size; ++i) {
                    buffer.push_back(data[i]);
                    check.add(static_cast<unsigned char>(data[i]));
                    if (status != 200 || check.broken()) continue;
                    // The clock first: text is only looked at when a publication is due.
                    if (published && std::chrono::steady_clock::now() - last <= publishGap) continue;
                    // After the first byte of "é" (C3 A9) the text is not whole, so the
                    // publication waits for the second. The first publication has no gap to wait
                    // for.
                    if (check.whole()) publish();
                }
            };
            session.send(request, &receiver);
            if (status != 200) {
                // Parsing without exceptions: a body that is not JSON gives a value that is no
                // object, and the general sentence stays.
                json object = json::parse(buffer, nullptr, false);
                std::string message = noAnswerText;
                if (object.is_object()) {
                    if (auto found = object.find("message"); found != object.end() && found->is_string()) {
                        message = found->get<std::string>();
                    }
                }
                throw APIError(status, message);
            }
            // Publishes the tail that arrived within the gap after the last publication. The
            // buffer only grows, so comparing sizes is enough to know whether there is one.
            if (check.whole() && !buffer.empty() && buffer.size() != publishedSize) publish();
            // A reply of 200 without usable text becomes an error of status 503, which `failed`
            // passes on to the local tool.
            if (!published) throw APIError(503, noAnswerText);
            return;
        } catch (const platform::Cancelled&) {
            return;
        } catch (...) {
            // Kept so that `failed` can sort it by type on the main thread, where the conversation
            // may be changed.
            error = std::current_exception();
        }
        platform::onMainSync([&] {
            if (auto self = weak.lock()) self->failed(answer, error);
        });
    });
}

void Assistant::failed(const std::shared_ptr<Answer>& answer, std::exception_ptr error) {
    // Text already shown stays as the reply.
    if (answer->message) {
        answer->update();
        return;
    }
    // Its question was cleared away: no other way of answering is tried for it.
    if (!holds(answer->asked)) {
        thinking = false;
        answer->update();
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const APIError& refusal) {
        // For these two the server's own words are the answer and the tool is not tried. Any other
        // status, 503 for example, goes to the tool and keeps the server's words as the fallback.
        if (refusal.status == 429 || refusal.status == 400) {
            thinking = false;
            appendAnswer(refusal.message, answer->update, answer->asked);
            return;
        }
        local(answer->question, answer->context, refusal.message, answer->update, answer->asked);
    } catch (...) {
        local(answer->question, answer->context, offlineText, answer->update, answer->asked);
    }
}

void Assistant::local(const std::string& question, const std::string& context, const std::string& fallback,
                      std::function<void()> update, uint64_t asked) {
    std::optional<std::string> tool = claudePath();
    if (!tool) {
        thinking = false;
        appendAnswer(fallback, update, asked);
        return;
    }
    // The last eight messages but the last (the question itself): at most seven earlier ones.
    std::string history;
    size_t from = msgs.size() > 8 ? msgs.size() - 8 : 0;
    // With ten messages `from` is 2 and the loop takes indices 2 to 8, leaving out the last.
    // Writing i + 1 < size, not i < size - 1, keeps an empty list from wrapping around.
    for (size_t i = from; i + 1 < msgs.size(); ++i) {
        if (i > from) history += "\n";
        history += (msgs[i].user ? "Usuário: " : "Assistente: ") + msgs[i].text;
    }
    std::string prompt = (history.empty() ? "" : "Conversa até aqui:\n" + history + "\n\n") + "Pergunta: " + question;
    // By argument vector: no text of the question, the context or a file name is ever read as a
    // command. The empty "--tools" leaves the tool without tools of its own.
    std::vector<std::string> argv = {*tool,
                                     "-p",
                                     "--model",
                                     "sonnet",
                                     "--tools",
                                     "",
                                     "--strict-mcp-config",
                                     "--no-session-persistence",
                                     "--system-prompt",
                                     systemPrompt() + context,
                                     prompt};
    std::vector<std::string> environment = toolEnvironment(toolPath(std::getenv("PATH"), platform::homeFolder()));
    // Multiplied before the cast, so fractions of a second survive: 0.5 becomes 500 ms.
    auto limit = std::chrono::milliseconds(static_cast<long long>(toolLimit * 1000));
    auto grace = std::chrono::milliseconds(static_cast<long long>(toolGrace * 1000));
    std::weak_ptr<Assistant> weak = weak_from_this();

    // The lambda is mutable because `appendAnswer` takes the callback by non-const reference.
    start([weak, argv = std::move(argv), environment = std::move(environment), limit, grace, update = std::move(update),
           asked]() mutable {
        std::string reply = toolReply(argv, environment, limit, grace);
        platform::onMainSync([&] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before the answer is appended, because `appendAnswer` ends with the update
            // and both changes should show in it.
            self->thinking = false;
            self->appendAnswer(reply, update, asked);
        });
    });
}
