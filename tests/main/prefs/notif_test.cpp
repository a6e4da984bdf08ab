// The "notif" page on a fake clock: the snooze pop-up and its detail, the six kinds' switches,
// and what the application then posts to the desktop's notification service.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/prefs/hv_switch.h"
#include "main/prefs/prefs_pages.h"
#include "platform/task/task.h"
#include "tests/main/prefs/prefs_fixture.h"
#include "tests/platform_qt/events.h"
#include "tests/support/desktop_bus.h"

namespace {

using platform::Value;
using prefstest::controlOf;
using prefstest::labelWith;

// The settings behind the six switches, walked below to show that a click on one leaves the other
// five unwritten.
const char* const kindKeys[] = {"nTransfer", "nCloud", "nLinks", "nBattery", "nCare", "nUpdate"};

// Today at hh:mm in the local time zone.
platform::Date todayAt(int hour, int minute) {
    // The real date supplies the day; hour, minute and second are then replaced. todayAt(14, 5) is
    // 14:05:00 exactly, with no fraction of a second, which lets the tests compare dates for
    // equality.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 0;
    // -1 has mktime work out whether daylight saving applies at the new hour, which can differ
    // from its state right now.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

class NotifPageOnBus : public prefstest::PrefsTest {
protected:
    NotifPageOnBus() : PrefsTest({"snoozeUntil", "nTransfer", "nCloud", "nLinks", "nBattery", "nCare", "nUpdate"}) {}
    void SetUp() override {
        PrefsTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone. Without this
        // check the test would go on to set up the clock over a fixture that is not ready.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(notifications.running()) << notifications.problem();
        platform::setClock(&clock);
    }
    void TearDown() override {
        // The clock is a member of this fixture and dies with it, so the global pointer is cleared
        // first. TearDown also runs after a failed SetUp, when clearing it changes nothing.
        platform::setClock(nullptr);
        PrefsTest::TearDown();
    }
    void openPage() {
        prefs().show(std::string("notif"));
        prefstest::flushDeletes();
    }
    // Looked up on each call because a choice can rebuild the page and delete the pop-up found
    // before.
    platform::PopUpButton* snooze() { return controlOf<platform::PopUpButton>(page(), "Soneca"); }
    // Plays a user's choice: selects the item, then emits the signal by hand. The flush afterwards
    // removes the old page, so `pop` must not be used past that point.
    void choose(int index) {
        auto* pop = snooze();
        ASSERT_TRUE(pop);
        pop->selectItem(index);
        emit pop->activated(index);
        prefstest::flushDeletes();
    }

    // Stands at 14:05 unless a test moves it, so times counted from now come out exact. Like the
    // recorder below, it is built with the fixture, before SetUp runs.
    platform::FakeClock clock{todayAt(14, 5)};
    testsupport::RecordingNotifications notifications{"HALVORA Cloud", ::getpid()};
};

TEST_F(NotifPageOnBus, SnoozeStoresItsEndAndTheRebuiltPageNamesIt) {
    openPage();
    ASSERT_TRUE(labelWith(page(), "Silencia tudo por um tempo."));
    ASSERT_EQ(snooze()->itemTitle(0), "Desativada");
    EXPECT_EQ(snooze()->indexOfSelectedItem(), 0);

    // The first item names the state: choosing it stores nothing.
    choose(0);
    EXPECT_FALSE(Prefs::d().dateFor("snoozeUntil"));

    choose(1);  // "30 minutos"
    auto until = Prefs::d().dateFor("snoozeUntil");
    ASSERT_TRUE(until);
    // 14:05 plus 30 minutes. The clock stands still, so the end is compared exactly and not within
    // a margin.
    EXPECT_EQ(*until, todayAt(14, 35));
    EXPECT_TRUE(labelWith(page(), "Sem avisos até 14:35.")) << "the page was rebuilt with the new state";
    EXPECT_EQ(snooze()->itemTitle(0), "Ativada");
    EXPECT_EQ(snooze()->indexOfSelectedItem(), 0);

    // Item 0 now reads "Ativada", yet choosing it is still no command: the stored end must be
    // neither cleared nor moved.
    choose(0);
    EXPECT_EQ(Prefs::d().dateFor("snoozeUntil"), until);

    choose(4);  // "Desligar"
    EXPECT_FALSE(Prefs::snoozed());
    EXPECT_TRUE(labelWith(page(), "Silencia tudo por um tempo."));
    EXPECT_EQ(snooze()->itemTitle(0), "Desativada");
}

TEST_F(NotifPageOnBus, StoredNonDateOrPastDateIsNotSnoozed) {
    // A text, a number and a date one minute before the clock's 14:05. Each must read as no snooze
    // at all, without an error on the page.
    for (Value stored : {Value(std::string("amanhã")), Value(42.0), Value(todayAt(14, 4))}) {
        Prefs::d().set("snoozeUntil", stored);
        openPage();
        EXPECT_TRUE(labelWith(page(), "Silencia tudo por um tempo."));
        EXPECT_EQ(snooze()->itemTitle(0), "Desativada");
    }
    // Takes the end and the present moment as arguments, so no clock is involved. With the end one
    // minute ahead it is named with a leading zero; with no end the usual text returns.
    EXPECT_EQ(prefspages::snoozeDetail(todayAt(9, 7), todayAt(9, 6)), "Sem avisos até 09:07.");
    EXPECT_EQ(prefspages::snoozeDetail(std::nullopt, todayAt(9, 6)), "Silencia tudo por um tempo.");
}

TEST_F(NotifPageOnBus, KindSwitchesWriteOnlyTheirKeyAndSilenceTheirKind) {
    openPage();
    // Never stored, all six show on.
    for (const char* title : {"Transferências", "Nuvem e HD", "Links", "Bateria", "Limpeza", "Atualizações"}) {
        auto* control = controlOf<HVSwitch>(page(), title);
        ASSERT_TRUE(control) << title;
        EXPECT_TRUE(control->isOn()) << title;
    }
    testing_ui::click(*controlOf<HVSwitch>(page(), "Bateria"));
    for (const char* key : kindKeys) {
        bool battery = std::string(key) == "nBattery";
        // stored() tells whether a key was ever written, not its value. After the click that holds
        // for nBattery alone, though the other five also show as on.
        EXPECT_EQ(Prefs::d().stored(key), battery) << key;
    }
    EXPECT_FALSE(Prefs::on("nBattery"));

    // The battery's notification is dropped, another kind's still goes out.
    app->notify("Bateria em 10%", "Ligue o carregador.", "nBattery");
    app->notify("Cópia concluída", "3 arquivos.", "nTransfer");
    // The battery notice was sent first. Had it gone out, it would stand ahead of the copy's and
    // fail the checks on size or summary.
    auto received = notifications.waitFor(1);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().summary, "HALVORA · Cópia concluída");

    // Snoozed, nothing at all; once the snooze is switched off, again.
    choose(2);  // "1 hora"
    app->notify("Cópia concluída", "Silenciada.", "nTransfer");
    choose(4);
    app->notify("Cópia pausada", "Depois da soneca.", "nTransfer");
    // The recorder's list keeps growing, so two means one more than before. The silenced notice
    // was sent before this one and would have taken its place as second.
    received = notifications.waitFor(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received.back().summary, "HALVORA · Cópia pausada");
}

TEST(SettingsCommand, FollowsTheDesktopAndWhatIsInstalled) {
    using prefspages::SettingsPanel;
    struct Case {
        SettingsPanel panel;
        std::string desktop;
        std::vector<std::string> installed;
        std::vector<std::string> argv;
    };
    const std::vector<std::string> all = {"gnome-control-center", "systemsettings", "nm-connection-editor"};
    // The desktop name is a list split at colons, and one whole entry has to match: "ubuntu:GNOME"
    // counts as GNOME, "GNOMEX" does not. Elsewhere the network panel falls back to
    // nm-connection-editor, while notifications have no fallback and give an empty command. GNOME
    // without its own settings program also gives an empty one, even with nm-connection-editor
    // installed.
    const Case cases[] = {
        {SettingsPanel::network, "ubuntu:GNOME", all, {"gnome-control-center", "network"}},
        {SettingsPanel::notifications, "GNOME", all, {"gnome-control-center", "notifications"}},
        {SettingsPanel::network, "KDE", all, {"systemsettings", "kcm_networkmanagement"}},
        {SettingsPanel::notifications, "KDE", all, {"systemsettings", "kcm_notifications"}},
        {SettingsPanel::network, "XFCE", all, {"nm-connection-editor"}},
        {SettingsPanel::network, "", {"nm-connection-editor"}, {"nm-connection-editor"}},
        {SettingsPanel::notifications, "XFCE", all, {}},
        {SettingsPanel::network, "GNOME", {"nm-connection-editor"}, {}},
        {SettingsPanel::network, "GNOMEX", all, {"nm-connection-editor"}},
    };
    for (const auto& c : cases) {
        // Answers from the row's list and not from the machine, so the result does not depend on
        // what is installed where the test runs.
        auto installed = [&](const std::string& program) {
            return std::find(c.installed.begin(), c.installed.end(), program) != c.installed.end();
        };
        EXPECT_EQ(prefspages::settingsCommand(c.panel, c.desktop, installed), c.argv) << c.desktop;
    }
}

}  // namespace
