#pragma once
// What every check of "--test-cloud" is made of: one line per check on an output of its own,
// the website's side of the account played through the server API, files written and read the
// way a user's programs do, and a sync pass asked for and waited for. The checks run in one task
// off the main thread; whatever they read or change of the services' state hops to the main
// thread. A failed check or step writes its lines and throws `End`, which the run turns into its
// exit status.

#include <chrono>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Account;
class CloudSync;

class Harness {
public:
    // Thrown once the lines of a failure are written: the run ends with `status`.
    struct End {
        int status;
    };

    // `out` takes every line, each flushed as it is written.
    Harness(Account& account, CloudSync& engine, std::FILE* out);

    Account& account() { return account_; }
    CloudSync& engine() { return engine_; }

    // One line: the items joined by one space.
    void say(std::initializer_list<std::string_view> items);
    // "✓ label", or "✗ label" and the situation line, then End{1}.
    void ok(const std::string& label, bool passed);
    // Names the check whose steps follow: an exception no step expected that escapes them is
    // reported under its label.
    void begin(std::string label) { current_ = std::move(label); }
    // Runs the checks and gives the run's exit status: 1 after a failure's lines, 0 when they
    // all ran. Any other exception prints "✗", the current check's label with a colon and the
    // exception's text, then the situation line, and ends the run too: nothing escapes to the
    // task, whose run would otherwise never end.
    int guarded(const std::function<void()>& checks);
    // "✗ description", then End{1}: how a fatal step ends the run.
    [[noreturn]] void fail(const std::string& description);
    // The fatal end of a reply the run cannot act on: "✗ Resposta inesperada do servidor.".
    [[noreturn]] void unexpected();

    // Runs a step whose failure ends the run: an APIError prints its message, any other error
    // its description.
    template <class Step>
    auto fatal(Step&& step) -> decltype(step()) {
        try {
            return step();
        } catch (const End&) {
            throw;
        } catch (const std::exception& error) {
            failed(error);
        }
    }
    // A server call whose reply the case needs.
    nlohmann::json call(const std::string& path, const std::optional<nlohmann::json>& body = std::nullopt);

    // Fatal file steps: each failure prints the operation, the path and the system's text.
    int permissions(const std::string& path);                   // st_mode & 07777
    std::vector<std::string> list(const std::string& path);     // names in NFC, in byte order
    void move(const std::string& from, const std::string& to);  // never over what is there
    void remove(const std::string& path);
    void makeFolder(const std::string& path);
    // A timed sleep.
    void pause(double seconds);

    // Creates or replaces the file in one step, its folders made first (failures ignored), with
    // the modification date `ago` seconds before now.
    static void write(const std::string& path, std::string_view content, double ago);
    // The file's text; "" when it is missing or not UTF-8.
    static std::string read(const std::string& path);
    // Whether anything (a link included) is at `path`.
    static bool exists(const std::string& path);

    // Asks for a pass of its own (never one that began before the call) and waits until it has
    // ended; a request that starts no pass returns after 0.1 s. A pass not ended `syncLimit`
    // after the call ends the run.
    void sync();
    // The file at the cloud path `key` as the website reads it; none on any failure.
    std::optional<std::string> web(const std::string& key);
    // Stores `content` at `key` the way the website does, over the server's version; never fails.
    void up(const std::string& key, const std::string& content);

    // The address of a reply's "url" for a transfer: the placeholder when there is none; a value
    // that is no address (or not text) is an unexpected reply, a plain-http one to another host
    // a refused one: both fatal.
    std::string address(const nlohmann::json& reply);
    // Fatal: one PUT of `content` to `url`, no token, 60 s of silence at most; the reply unread.
    void send(const std::string& url, std::string_view content);
    // Fatal: a GET of `url` (no token, status unread) whose body is byte for byte `expected`,
    // compared as it arrives, never held whole.
    bool downloads(const std::string& url, std::string_view expected);
    // Creates or replaces the file with `content` in one step, its folders made first; a failure
    // shows in whatever reads it.
    static void create(const std::string& path, std::string_view content);
    // Whether the file holds exactly `expected`, read in pieces.
    static bool holds(const std::string& path, std::string_view expected);

    // The state of the sync engine, read on the main thread.
    std::optional<std::string> lastError();
    std::optional<std::pair<int, int>> progress();

    // Where `up` sends its bytes when the server gave no address: nothing can be stored there.
    std::string placeholder = "http://localhost:1/";
    std::chrono::duration<double> syncLimit{600};

private:
    [[noreturn]] void failed(const std::exception& error);
    void situation();
    [[noreturn]] void fileFailed(const std::string& operation, const std::string& path, int error);

    Account& account_;
    CloudSync& engine_;
    std::FILE* out_;
    std::string current_;
};
