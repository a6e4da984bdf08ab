// Start at login: a systemd user unit that starts the running program with the user's graphical
// session (platform/login). Writing, enabling and removing run off the main thread, one change
// at a time in the order asked; the toast then tells the state they left.

#include <QCoreApplication>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "platform/fs/fs.h"
#include "platform/host/host.h"
#include "platform/login/login.h"
#include "platform/process/process.h"
#include "platform/task/task.h"

namespace {

constexpr const char* onToast = "Vai abrir sozinho ao ligar o computador";
constexpr const char* offToast = "Não abre mais ao iniciar";

// Changes of start at login run one after another on one task, so a quick off and on never
// ends off because the two raced.
class LoginQueue {
public:
    void add(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (draining_) return;
        draining_ = true;
        platform::detach([this] { drain(); });
    }

private:
    void drain() {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mutex_);
                if (jobs_.empty()) {
                    draining_ = false;
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool draining_ = false;
};

// Never destroyed: a change may still run while the program exits.
LoginQueue& loginQueue() {
    static auto* queue = new LoginQueue;
    return *queue;
}

std::optional<std::string> runningProgram() {
    if (auto program = platform::runningExecutable()) return program->string();
    return std::nullopt;
}

// What the unit starts: the running program, else the first argument of the command line.
std::optional<std::string> unitProgram() {
    if (auto program = runningProgram()) return program;
    if (!QCoreApplication::instance()) return std::nullopt;
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.isEmpty()) return std::nullopt;
    return arguments.first().toStdString();
}

// Turns start at login on or off (`on` none: the opposite of what it is when the change runs),
// then shows the state it left on the main panel.
void changeLogin(std::weak_ptr<App> weak, std::optional<bool> on) {
    std::string unit = App::agentPlist();
    std::optional<std::string> text;
    if (on.value_or(true)) {
        if (auto program = unitProgram()) text = platform::loginUnitText(App::agentLabel, *program);
    }
    loginQueue().add([weak, on, unit, text] {
        bool turnOn = on.value_or(!platform::loginUnitEnabled(unit));
        if (!turnOn) {
            platform::removeLoginUnit(unit);
        } else if (text) {
            platform::installLoginUnit(unit, *text);
        }
        // The state this change left, whatever the ones queued after it do.
        bool enabled = platform::loginUnitEnabled(unit);
        platform::onMain([weak, enabled] {
            auto app = weak.lock();
            if (!app) return;
            app->refreshMenu();
            if (app->view) app->view->showToast(enabled ? onToast : offToast);
        });
    });
}

}  // namespace

std::string App::agentPlist() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base = config && config[0] == '/' ? std::string(config) : platform::homeFolder() + "/.config";
    return base + "/systemd/user/" + agentLabel + ".service";
}

bool App::loginEnabled() const {
    return platform::loginUnitEnabled(agentPlist());
}

void App::setLogin(bool on) {
    changeLogin(weak_from_this(), on);
}

void App::toggleLogin() {
    // Decided when the change runs, after any change still queued.
    changeLogin(weak_from_this(), std::nullopt);
}

void App::checkLogin() {
    // The first launch turns it on, once; only the presence of the key counts.
    if (!Prefs::d().object("loginSet")) {
        Prefs::d().set("loginSet", platform::Value(true));
        setLogin(true);
        return;
    }
    // Off stays off; a unit that does not read is left as it is.
    if (!loginEnabled()) return;
    std::optional<std::string> text = platform::readFile(agentPlist());
    if (!text) return;
    std::optional<platform::LoginUnitReading> unit = platform::readLoginUnit(*text);
    if (!unit) return;
    // A moved program, or a unit from before the rest of the session was left running.
    if (unit->program != runningProgram() || !unit->killMode) setLogin(true);
}
