// Battery alerts over /sys/class/power_supply fixtures: which supply is the machine's battery,
// its charge, external power, and the alerts at 20, 10 and 5 %.

#include "main/monitor/battery_watch.h"

#include <gtest/gtest.h>

#include "tests/main/monitor/fixture_tree.h"

namespace {

using monitortest::Tree;
using platform::Value;

// Each test shapes a reading by rewriting small files under one sysfs-like root and handing that
// root to a BatteryWatch. The settings store sits in a second tree, so clearing the supplies
// leaves the alert switch alone.
class BatteryTest : public ::testing::Test {
protected:
    // Calling this again with the same name replaces the earlier reading. Status stays
    // "Discharging" unless a test says otherwise, so in the alert tests external power comes from
    // the AC supply alone.
    void battery(int capacity, const std::string& status = "Discharging", const std::string& name = "BAT0") const {
        std::string folder = "class/power_supply/" + name + "/";
        sys.write(folder + "type", "Battery\n");
        sys.write(folder + "capacity", std::to_string(capacity) + "\n");
        sys.write(folder + "status", status + "\n");
    }
    // An offline supply is not the same as none: with AC listed at 0 a "Charging" battery still
    // counts as on battery, while with no supply listed the battery's status decides.
    void mains(bool online) const {
        sys.write("class/power_supply/AC/type", "Mains\n");
        sys.write("class/power_supply/AC/online", online ? "1\n" : "0\n");
    }

    Tree sys{"hlv-sys"};
    Tree settings{"hlv-settings"};
    // Must stay below `settings`: members are built in declaration order, and this path comes from
    // that tree.
    platform::Defaults store{(settings / "settings.json").string()};
};

TEST_F(BatteryTest, AlertsAtEachThresholdOnceWhileOnBattery) {
    struct Step {
        // Not explicit, so a braced {25} in the tables becomes a step on battery with the alert
        // switch untouched.
        Step(int capacity, bool onMains = false, std::optional<bool> enable = std::nullopt)
            : capacity(capacity), onMains(onMains), enable(enable) {}
        int capacity;
        bool onMains;
        std::optional<bool> enable;  // the user switches the alerts before this reading
    };
    struct Case {
        const char* name;
        // The first step is the state at launch; the steps after it are the readings passed to
        // update().
        std::vector<Step> steps;
        // What onWarn receives is the charge read, not the threshold crossed: 25 then 19 gives 19,
        // not 20.
        std::vector<int> alerts;
        std::set<int> warned;
    };
    // Both ends are included: discharging(25, 5) makes 21 steps, one for launch and 20 updates.
    auto discharging = [](int from, int to) {
        std::vector<Step> steps;
        for (int percent = from; percent >= to; --percent) steps.emplace_back(percent);
        return steps;
    };
    // At 4 % three thresholds are due, and one update announces one of them, so 4 comes three
    // times and the fourth update is silent. In the last case 19 marks 20; the readings 9 and 8
    // with alerts off mark nothing; switched on again at 8, the 10 % alert comes next because 20
    // was kept.
    const Case cases[] = {
        {"discharging from 25 % in 1 % steps", discharging(25, 5), {20, 10, 5}, {20, 10, 5}},
        {"25 % straight to 4 %: one alert per reading", {{25}, {4}, {4}, {4}, {4}}, {4, 4, 4}, {20, 10, 5}},
        {"external power clears the alerts; unplugged at 18 % the 20 % one comes again",
         {{25}, {19}, {19, true}, {18}},
         {19, 18},
         {20}},
        {"alerts off: none, and what was announced is kept",
         {{25}, {19}, {9, false, false}, {8}, {8, false, true}},
         {19, 8},
         {20, 10}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The store outlives a case, and the alerts-off case writes this key; removing it starts
        // each case from the default, which is on.
        store.remove("batteryAlert");
        battery(test.steps[0].capacity);
        mains(test.steps[0].onMains);
        // The supply files have to be on disk by now, because the constructor already takes a
        // first reading.
        BatteryWatch watch(store, sys.path());
        std::vector<int> alerts;
        watch.onWarn = [&](int percent) { alerts.push_back(percent); };
        for (size_t i = 1; i < test.steps.size(); ++i) {
            const Step& step = test.steps[i];
            // Set before update(), so the new setting governs this very reading: the last step of
            // the alerts-off case switches on at 8 % and is announced at once.
            if (step.enable) watch.setEnabled(*step.enable);
            battery(step.capacity);
            mains(step.onMains);
            watch.update();
        }
        EXPECT_EQ(alerts, test.alerts);
        EXPECT_EQ(watch.warned, test.warned);
        EXPECT_TRUE(watch.hasBattery);
    }
}

TEST_F(BatteryTest, AThresholdReachedBeforeLaunchIsNotAnnounced) {
    battery(15);
    mains(false);
    BatteryWatch watch(store, sys.path());
    // Checked before any update(): construction alone marks the 20 % threshold as passed at 15 %.
    EXPECT_EQ(watch.warned, std::set<int>{20});
    std::vector<int> alerts;
    watch.onWarn = [&](int percent) { alerts.push_back(percent); };
    // Still 15 %, so this must stay silent; the only alert expected comes at exactly 10 %, which
    // shows that a threshold counts when reached, not only when passed.
    watch.update();
    battery(10);
    watch.update();
    EXPECT_EQ(alerts, std::vector<int>{10});
}

TEST_F(BatteryTest, TheMachinesOwnBatteryItsChargeAndItsPower) {
    struct Case {
        const char* name;
        // Writes the case's whole supply tree, so files one case leaves out are truly absent.
        std::function<void(const Tree&)> supplies;
        bool hasBattery;
        int percent;
        bool charging;
    };
    // With no capacity file the charge is worked out from the figures: 12000000 of 48000000 is 25
    // %. A full figure of 0 cannot be divided by, so 37 is taken as the percentage. Without a
    // battery of the machine's own, the result is 100 % on external power.
    const Case cases[] = {
        {"only a mouse's battery",
         [](const Tree& t) {
             t.write("class/power_supply/hidpp_battery_0/type", "Battery\n");
             t.write("class/power_supply/hidpp_battery_0/scope", "Device\n");
             t.write("class/power_supply/hidpp_battery_0/capacity", "3\n");
         },
         false, 100, true},
        {"energy figures, a USB supply online",
         [](const Tree& t) {
             t.write("class/power_supply/BAT1/type", "Battery\n");
             t.write("class/power_supply/BAT1/energy_now", "12000000\n");
             t.write("class/power_supply/BAT1/energy_full", "48000000\n");
             t.write("class/power_supply/BAT1/status", "Discharging\n");
             t.write("class/power_supply/ucsi-source-psy-USBC000:001/type", "USB\n");
             t.write("class/power_supply/ucsi-source-psy-USBC000:001/online", "1\n");
         },
         true, 25, true},
        {"charge figures with a full charge of 0: the current figure as it is, no supply listed: the status",
         [](const Tree& t) {
             t.write("class/power_supply/BAT0/type", "Battery\n");
             t.write("class/power_supply/BAT0/charge_now", "37\n");
             t.write("class/power_supply/BAT0/charge_full", "0\n");
             t.write("class/power_supply/BAT0/status", "Discharging\n");
         },
         true, 37, false},
        {"no figures: 100 %; not charging counts as external power",
         [](const Tree& t) {
             t.write("class/power_supply/BAT0/type", "Battery\n");
             t.write("class/power_supply/BAT0/status", "Not charging\n");
         },
         true, 100, true},
        {"a mains supply offline beside a charging battery: on battery",
         [](const Tree& t) {
             t.write("class/power_supply/BAT0/type", "Battery\n");
             t.write("class/power_supply/BAT0/capacity", "50\n");
             t.write("class/power_supply/BAT0/status", "Charging\n");
             t.write("class/power_supply/AC/type", "Mains\n");
             t.write("class/power_supply/AC/online", "0\n");
         },
         true, 50, false},
        {"no power-supply class", [](const Tree&) {}, false, 100, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Supplies of the previous case would otherwise stay listed, such as an offline AC supply
        // deciding the power state; the last case needs the class folder gone altogether.
        sys.remove("class");
        test.supplies(sys);
        BatteryWatch watch(store, sys.path());
        int alerts = 0;
        watch.onWarn = [&](int) { ++alerts; };
        watch.update();
        EXPECT_EQ(watch.hasBattery, test.hasBattery);
        EXPECT_EQ(watch.percent, test.percent);
        EXPECT_EQ(watch.charging, test.charging);
        // The mouse at 3 % is below all three thresholds, so a device's battery taken for the
        // machine's would show up here as an alert.
        if (!test.hasBattery) {
            EXPECT_EQ(alerts, 0);
        }
    }
}

TEST_F(BatteryTest, TheSwitchIsStoredAndAnythingButABooleanReadsOn) {
    struct Case {
        // Empty means the key is absent, which is different from a stored false.
        std::optional<Value> stored;
        bool enabled;
    };
    const Case cases[] = {
        {std::nullopt, true}, {Value(false), false}, {Value(true), true}, {Value(std::string("no")), true}};
    for (const auto& test : cases) {
        store.remove("batteryAlert");
        if (test.stored) store.set("batteryAlert", *test.stored);
        // A new watch for each value, so the answer comes from the store and not from an earlier
        // object.
        EXPECT_EQ(BatteryWatch(store, sys.path()).enabled(), test.enabled);
    }
    BatteryWatch watch(store, sys.path());
    watch.setEnabled(false);
    EXPECT_EQ(store.object("batteryAlert"), std::optional<Value>(Value(false)));
    // A second watch over the same store sees the change, so the switch is not held only in the
    // object that set it.
    EXPECT_FALSE(BatteryWatch(store, sys.path()).enabled());
}

}  // namespace
