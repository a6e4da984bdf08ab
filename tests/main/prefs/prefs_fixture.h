#pragma once
// The preferences window of an application made for the test (apptest::AppFixture: a home,
// data folder and cloud folder of its own), and ways to find what a page shows.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <string>
#include <vector>

#include "main/account/account.h"
#include "main/app/app.h"
#include "main/prefs/prefs_window.h"
#include "platform/ui/controls.h"
#include "tests/main/app/app_fixture.h"

namespace prefstest {

// The children of `page` of type T. Our views have no meta-object of their own, so Qt's
// findChildren would take every widget for one: the type is asked instead.
template <class T>
std::vector<T*> childrenOf(QWidget* page) {
    std::vector<T*> found;
    for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
    return found;
}

template <class T>
T* childOf(QWidget* page) {
    auto found = childrenOf<T>(page);
    return found.empty() ? nullptr : found.front();
}

// The labels of `page` in their order on the page (top to bottom, then left to right).
inline std::vector<platform::Label*> labels(QWidget* page) {
    std::vector<platform::Label*> found = childrenOf<platform::Label>(page);
    std::stable_sort(found.begin(), found.end(),
                     [](auto* a, auto* b) { return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x(); });
    return found;
}

inline std::vector<std::string> texts(QWidget* page) {
    std::vector<std::string> list;
    for (auto* label : labels(page))
        if (label->isVisibleTo(page)) list.push_back(label->text());
    return list;
}

inline platform::Label* labelWith(QWidget* page, const std::string& text) {
    for (auto* label : labels(page))
        if (label->text() == text) return label;
    return nullptr;
}

// The control of the row titled `title`: the first control of type T whose top is at or below
// the row's top (its title sits 12 points below it), since a control is centred in its row.
template <class T>
T* controlOf(QWidget* page, const std::string& title) {
    platform::Label* label = labelWith(page, title);
    if (!label) return nullptr;
    T* best = nullptr;
    for (T* control : childrenOf<T>(page)) {
        if (control->y() < label->y() - 12) continue;
        if (!best || control->y() < best->y()) best = control;
    }
    return best;
}

// The deleted pages and widgets go now.
inline void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

inline QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The application, counting the sync passes asked for.
class CountingApp : public App {
public:
    void syncNow() override { ++syncs; }
    int syncs = 0;
};

class PrefsTest : public apptest::AppFixture {
protected:
    explicit PrefsTest(std::vector<std::string> keys = {}) : AppFixture(withOwnKeys(std::move(keys))) {}
    void TearDown() override {
        if (app && app->prefs().window()) app->prefs().window()->hide();
        flushDeletes();
        AppFixture::TearDown();
    }
    PrefsWindow& prefs() { return app->prefs(); }
    QWidget* page() { return prefs().page(); }

private:
    static std::vector<std::string> withOwnKeys(std::vector<std::string> keys) {
        for (const char* key : {"glass", "autoUpdate", "backup", "askDrives", "camera"}) keys.push_back(key);
        return keys;
    }
};

// The preferences window of an application with a signed-in account on the stand-in server,
// whose account changes reach the application as they do in the running program.
class SignedInPrefsTest : public apptest::SignedInAppFixture {
protected:
    SignedInPrefsTest() : SignedInAppFixture({}) {}
    void SetUp() override {
        SignedInAppFixture::SetUp();
        if (!app) return;
        std::weak_ptr<App> weak = app;
        Account::shared().onChange = [weak] {
            if (auto strong = weak.lock()) strong->accountChanged();
        };
    }
    void TearDown() override {
        Account::shared().onChange = nullptr;
        if (app && app->prefs().window()) app->prefs().window()->hide();
        if (app) app->cloud->close();
        flushDeletes();
        SignedInAppFixture::TearDown();
    }
    PrefsWindow& prefs() { return app->prefs(); }
    QWidget* page() { return prefs().page(); }
};

}  // namespace prefstest
