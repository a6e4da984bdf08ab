/*
 * Shows alerts and the folder chooser as Qt dialogs, unless a hook answers in their place. Each
 * entry point first packs its content into a DialogRequest and offers it to the hook; a
 * QMessageBox or QFileDialog is built only when none is set. The runModal calls block in exec()
 * and return the result, while sheets return at once and report, if at all, when the box finishes.
 * The hook is shared by every thread and guarded by a mutex.
 */
#include "platform/ui/dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <mutex>

namespace platform {

namespace {

std::mutex hookMutex;
std::function<DialogAnswer(const DialogRequest&)> dialogHook;

std::optional<DialogAnswer> answeredByHook(const DialogRequest& request) {
    std::function<DialogAnswer(const DialogRequest&)> hook;
    {
        // The lock covers only the copy. The hook runs after it is released, so a hook that opens
        // another dialog or calls setDialogHook does not deadlock on this non-recursive mutex.
        std::lock_guard lock(hookMutex);
        hook = dialogHook;
    }
    if (!hook) return std::nullopt;
    return hook(request);
}

// Never returns an empty list, which fill relies on when it takes the first button as the default.
std::vector<std::string> titlesOf(const Alert& alert) {
    return alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
}

DialogRequest requestOf(const Alert& alert, DialogRequest::Kind kind) {
    DialogRequest request;
    request.kind = kind;
    request.title = alert.messageText;
    request.text = alert.informativeText;
    request.buttons = titlesOf(alert);
    request.critical = alert.style == Alert::Style::critical;
    return request;
}

// The message box of an alert and its buttons in the alert's order.
std::vector<QPushButton*> fill(QMessageBox& box, const Alert& alert) {
    box.setIcon(alert.style == Alert::Style::critical ? QMessageBox::Critical : QMessageBox::NoIcon);
    box.setWindowTitle(QString());
    box.setText(QString::fromStdString(alert.messageText));
    box.setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QPushButton*> shown;
    for (const auto& title : titlesOf(alert)) {
        // Only this exact title gets the reject role and the Escape key; any other title is an
        // accepting button.
        bool cancel = title == "Cancelar";
        QPushButton* button =
            box.addButton(QString::fromStdString(title), cancel ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
        if (cancel) box.setEscapeButton(button);
        shown.push_back(button);
    }
    box.setDefaultButton(shown.front());
    return shown;
}

}  // namespace

void setDialogHook(std::function<DialogAnswer(const DialogRequest&)> hook) {
    std::lock_guard lock(hookMutex);
    dialogHook = std::move(hook);
}

int Alert::runModal() {
    if (auto answer = answeredByHook(requestOf(*this, DialogRequest::Kind::alert))) return answer->button;
    QMessageBox box;
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    std::vector<QPushButton*> shown = fill(box, *this);
    box.exec();
    // Buttons are matched by pointer, since Qt may lay them out in another order than the alert's.
    // With two buttons, the second titled "Cancelar", Escape counts as clicking that one and gives
    // 1.
    for (size_t index = 0; index < shown.size(); ++index) {
        if (box.clickedButton() == shown[index]) return int(index);
    }
    return -1;
}

void Alert::beginSheetModal(QWidget& window) {
    if (answeredByHook(requestOf(*this, DialogRequest::Kind::sheet))) return;
    auto* box = new QMessageBox(&window);
    // The box outlives this call, so it is on the heap and deletes itself once closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setPalette(window.palette());  // a sheet wears its window's colours
    fill(*box, *this);
    box->open();
}

void Alert::beginSheetModal(QWidget& window, std::function<void(int button)> done) {
    if (auto answer = answeredByHook(requestOf(*this, DialogRequest::Kind::sheet))) {
        if (done) done(answer->button);
        return;
    }
    auto* box = new QMessageBox(&window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setPalette(window.palette());  // a sheet wears its window's colours
    std::vector<QPushButton*> shown = fill(*box, *this);
    // The lambda holds its own copy of the pointers because this function has returned by the time
    // it runs. The box owns the buttons, so they are still there to compare.
    QObject::connect(box, &QMessageBox::finished, box, [box, shown, done = std::move(done)](int) {
        int chosen = -1;
        for (size_t index = 0; index < shown.size(); ++index) {
            if (box->clickedButton() == shown[index]) chosen = int(index);
        }
        if (done) done(chosen);
    });
    box->open();
}

std::optional<std::string> OpenPanel::runModal(QWidget* parent) {
    // Filled by position in the order DialogRequest declares its fields: the empty braces are the
    // buttons and the literal false is critical. Swapping the two neighbouring bools there would
    // still compile.
    DialogRequest request{
        DialogRequest::Kind::openPanel, message, "", {}, directory.value_or(""), canCreateDirectories, false, prompt};
    if (auto answer = answeredByHook(request)) return answer->path;
    QFileDialog dialog(parent, QString::fromStdString(message), QString::fromStdString(directory.value_or("")));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, !canCreateDirectories);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!prompt.empty()) {
        // The desktop's own chooser takes no button text: Qt's dialog does.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    // Encoded the way Qt encodes file names for the system, so the result suits file calls.
    return QFile::encodeName(chosen.front()).toStdString();
}

}  // namespace platform
