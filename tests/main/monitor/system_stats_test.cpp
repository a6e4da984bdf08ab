// System statistics over fixture /proc and /sys trees: processor load from tick deltas, memory
// and swap, the graphics cards' figures, the names, and the capped histories.

#include "main/monitor/system_stats.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/main/monitor/fixture_tree.h"
#include "tests/support/main_loop.h"

namespace {

using monitortest::Tree;

// A machine with 4 processors, 16 GB of memory, 2 GB of swap and no graphics card.
class StatsTest : public ::testing::Test {
public:  // the cases' set-up steps reach the trees
    StatsTest() {
        proc.write("stat", "cpu  0 0 0 0\n");
        proc.write("meminfo",
                   "MemTotal:       16000000 kB\nMemFree:         1000000 kB\nMemAvailable:    6000000 kB\n"
                   "SwapCached:            0 kB\nSwapTotal:       2000000 kB\nSwapFree:         500000 kB\n");
        proc.write("cpuinfo", "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\n");
        sys.write("devices/system/cpu/online", "0-3\n");
    }
    // Only the home tree stands on the real file system's figures: the disk numbers come from
    // wherever the temporary folder lies, while the other figures come from files written here.
    SystemStats::Sources sources() const { return {proc.path(), sys.path(), sys / "pci.ids", home.path().string()}; }
    // An amdgpu-like card: busy figure, temperature, fan, power and video memory.
    void amdCard(const std::string& card, int busy) const {
        // The sensor files hold raw units: 55000 thousandths of a degree become 55, a pwm of 51
        // out of the default 255 becomes 20 percent, and 35000000 microwatts become 35 watts. Free
        // video memory has no file of its own and is total less used, 8e9 - 1e9 = 7e9.
        std::string device = "class/drm/" + card + "/device/";
        sys.write(device + "gpu_busy_percent", std::to_string(busy) + "\n");
        sys.write(device + "hwmon/hwmon3/temp1_input", "55000\n");
        sys.write(device + "hwmon/hwmon3/pwm1", "51\n");
        sys.write(device + "hwmon/hwmon3/power1_average", "35000000\n");
        sys.write(device + "mem_info_vram_used", "1000000000\n");
        sys.write(device + "mem_info_vram_total", "8000000000\n");
        sys.folder("class/drm/" + card + "-DP-1");  // a connector, not a card
    }

    // Each test gets new trees, but the cases looped over inside one test share them, so a case
    // must overwrite or remove what the one before it left.
    Tree proc{"hlv-proc"};
    Tree sys{"hlv-sys"};
    Tree home{"hlv-home"};
};

TEST_F(StatsTest, ProcessorLoadComesFromTheTickDeltas) {
    struct Case {
        const char* name;
        std::vector<std::string> samples;  // /proc/stat at creation and at each update
        double cpu;
        // Four counters are kept per processor, so three processors give 12.
        size_t ticks;  // counters kept after the last sample
    };
    // In the first case only the first sample has the summary "cpu" line. If that line were kept
    // as a processor, the counter count would change between the samples and the computation would
    // be skipped, as in the last case. There the first update gives (25 + 25) / 200 = 0.25, and
    // the second finds 12 counters instead of 8, so 0.25 stays. The wrapped counter goes from 10
    // below 2^32 to 30 above it, which adds 40 busy ticks to 40 idle ones.
    const Case cases[] = {
        {"busy over busy + idle, nice counted as busy, irq and iowait where they belong",
         {"cpu  1 1 1 1\ncpu0 100 10 50 400 20 5 5 0 0 0\n", "cpu0 130 20 60 470 30 5 5 0 0 0\n"},
         // busy = 30 user + 10 nice + 10 system; idle = 70 + 10 iowait
         50.0 / 130,
         4},
        {"no tick passed", {"cpu0 100 0 50 400\n", "cpu0 100 0 50 400\n"}, 0, 4},
        {"a counter wrapped past 2^32 still adds its small increase",
         {"cpu0 4294967286 0 0 100\n", "cpu0 4294967326 0 0 140\n"},
         0.5,
         4},
        {"a processor came online: one computation skipped, the load kept",
         {"cpu0 0 0 0 0\ncpu1 0 0 0 0\n", "cpu0 25 0 0 75\ncpu1 25 0 0 75\n",
          "cpu0 90 0 0 90\ncpu1 90 0 0 90\ncpu2 0 0 0 0\n"},
         0.25,
         12},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        proc.write("stat", test.samples[0]);
        // The constructor already takes the first sample, so the file must be written before it
        // and the loop below starts at index 1.
        SystemStats stats(sources());
        EXPECT_EQ(stats.cpu, 0);  // the first sample only keeps the counters
        for (size_t i = 1; i < test.samples.size(); ++i) {
            proc.write("stat", test.samples[i]);
            stats.update();
        }
        EXPECT_DOUBLE_EQ(stats.cpu, test.cpu);
        ASSERT_TRUE(stats.lastTicks);
        EXPECT_EQ(stats.lastTicks->size(), test.ticks);
    }
}

TEST_F(StatsTest, MemorySwapCoresAndDiskFromTheSystem) {
    // MemFree differs from MemAvailable in the fixture, so taking the wrong one would give
    // 15000000 kB used instead of 10000000. Used swap is 2000000 - 500000 kB, and the range 0-3
    // includes both ends, hence 4 cores.
    SystemStats stats(sources());
    EXPECT_DOUBLE_EQ(stats.memTotal, 16000000.0 * 1024);
    EXPECT_DOUBLE_EQ(stats.memUsed, 10000000.0 * 1024);  // total less available
    EXPECT_DOUBLE_EQ(stats.swapUsed, 1500000.0 * 1024);
    EXPECT_EQ(stats.cores, 4);
    // The real disk's size is unknown here, so only its sign and the relation between free and
    // total can be checked.
    EXPECT_GT(stats.diskTotal, 0);
    EXPECT_GT(stats.diskFree, 0);
    EXPECT_LE(stats.diskFree, stats.diskTotal);
    // Unreadable figures leave the last ones.
    proc.remove("meminfo");
    SystemStats::Sources gone = sources();
    stats.update();
    EXPECT_DOUBLE_EQ(stats.memUsed, 10000000.0 * 1024);
    // Single numbers and ranges add up: 1 for "0", 4 for "2-5" and 1 for "7" make 6.
    sys.write("devices/system/cpu/online", "0,2-5,7\n");
    EXPECT_EQ(SystemStats(sources()).cores, 6);
    gone.home = (home / "not-there").string();
    EXPECT_EQ(SystemStats(gone).diskTotal, 0);
}

TEST_F(StatsTest, GraphicsFiguresFromTheDrmCards) {
    struct Case {
        const char* name;
        // The first function runs before the object is built, and each later one runs before an
        // update, so a case can change the tree between two readings.
        std::vector<std::function<void(const StatsTest&)>> samples;  // the cards at creation and each update
        double gpu;
        double temperature, fan, power, vramUsed, vramFree;
    };
    // The loop calls samples[0] without a check, so a case with no card still needs a function
    // there.
    auto nothing = [](const StatsTest&) {};
    const Case cases[] = {
        {"an amdgpu card", {[](const StatsTest& t) { t.amdCard("card0", 42); }}, 0.42, 55, 20, 35, 1e9, 7e9},
        {"two cards: the busiest counts",
         {[](const StatsTest& t) {
             // Both cards carry the same sensor values, so this case settles only which load wins,
             // 70 over 30, and not which card the sensors come from.
             t.amdCard("card0", 30);
             t.amdCard("card1", 70);
         }},
         0.7,
         55,
         20,
         35,
         1e9,
         7e9},
        {"a card without a busy figure after one with sensors: load 0, sensors kept",
         {[](const StatsTest& t) { t.amdCard("card0", 60); },
          [](const StatsTest& t) {
              // The new folder has neither a busy figure nor sensors. The load therefore falls to
              // 0, while the temperature, fan, power and memory keep the values of the first
              // sample.
              t.sys.remove("class/drm/card0");
              t.sys.folder("class/drm/card0/device");
          }},
         0,
         55,
         20,
         35,
         1e9,
         7e9},
        {"a sleeping card is not read",
         {[](const StatsTest& t) {
             t.amdCard("card0", 99);
             // All the figures are present and non-zero, so the expected zeros prove that the
             // suspended state stops the reading, not that files are absent.
             t.sys.write("class/drm/card0/device/power/runtime_status", "suspended\n");
         }},
         0,
         0,
         0,
         0,
         0,
         0},
        {"the drm folder went away: no card, load 0",
         {[](const StatsTest& t) { t.amdCard("card0", 50); }, [](const StatsTest& t) { t.sys.remove("class/drm"); }},
         0,
         55,
         20,
         35,
         1e9,
         7e9},
        {"an unreadable drm folder skips the step",
         {[](const StatsTest& t) { t.amdCard("card0", 50); },
          [](const StatsTest& t) {
              t.sys.remove("class/drm");
              // A regular file in the folder's place makes listing fail in another way than a
              // missing folder does. The missing folder means load 0, but this failure keeps the
              // earlier 0.5.
              t.sys.write("class/drm", "");
          }},
         0.5,
         55,
         20,
         35,
         1e9,
         7e9},
        {"no drm folder at all", {nothing}, 0, 0, 0, 0, 0, 0},
        {"power from power1_input, a fan with its own maximum",
         {[](const StatsTest& t) {
             t.sys.write("class/drm/card0/device/hwmon/hwmon0/power1_input", "12500000\n");
             // With pwm1_max present the fan is 50 / 200 = 25 percent; against the default of 255
             // it would be about 19.6.
             t.sys.write("class/drm/card0/device/hwmon/hwmon0/pwm1", "50\n");
             t.sys.write("class/drm/card0/device/hwmon/hwmon0/pwm1_max", "200\n");
         }},
         0,
         0,
         25,
         12.5,
         0,
         0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Cards left by the previous case would otherwise be counted in this one, for example as
        // the busiest.
        sys.remove("class");
        test.samples[0](*this);
        SystemStats stats(sources());
        for (size_t i = 1; i < test.samples.size(); ++i) {
            test.samples[i](*this);
            stats.update();
        }
        EXPECT_DOUBLE_EQ(stats.gpu, test.gpu);
        EXPECT_DOUBLE_EQ(stats.gpuTemp, test.temperature);
        EXPECT_DOUBLE_EQ(stats.gpuFan, test.fan);
        EXPECT_DOUBLE_EQ(stats.gpuPower, test.power);
        EXPECT_DOUBLE_EQ(stats.vramUsed, test.vramUsed);
        EXPECT_DOUBLE_EQ(stats.vramFree, test.vramFree);
    }
}

TEST_F(StatsTest, ProcessorNamesAsTheUserReadsThem) {
    struct Case {
        const char* model;
        bool apple;
        const char* name;
    };
    // The marks "(R)" and "(TM)" and the word "CPU" go, and the gap they leave shrinks to one
    // space, even where the source had two. "Processor" stays. An empty model falls back to "Apple
    // Silicon" when the flag is set, and otherwise to the third argument.
    const Case cases[] = {
        {"Intel(R) Core(TM) i7-9750H CPU", false, "Intel Core i7-9750H"},
        {"Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz", false, "Intel Core i7-9750H @ 2.60GHz"},
        {"AMD Ryzen 7 5800X 8-Core Processor", false, "AMD Ryzen 7 5800X 8-Core Processor"},
        {"Intel(R) Xeon(R) CPU  E5-2680", false, "Intel Xeon E5-2680"},
        {"", true, "Apple Silicon"},
        {"", false, "aarch64"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(SystemStats::cleanProcessorName(test.model, test.apple, "aarch64"), test.name) << test.model;
    }
    // From the files: the first processor's model; without one, an Apple machine by its device tree.
    proc.write("cpuinfo",
               "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-9750H CPU\n\nprocessor\t: 1\nmodel name\t: Other\n");
    EXPECT_EQ(SystemStats(sources()).cpuName, "Intel Core i7-9750H");
    proc.write("cpuinfo", "processor\t: 0\nBogoMIPS\t: 48.00\n");
    // The list is separated by NUL bytes, so the length is given: 11 + 12 + 19 = 42. Without it
    // the string would end after the first entry. The second list below is 22 + 13 = 35 bytes.
    sys.write("firmware/devicetree/base/compatible", std::string("apple,j293\0apple,t8103\0apple,arm-platform\0", 42));
    EXPECT_EQ(SystemStats(sources()).cpuName, "Apple Silicon");
    sys.write("firmware/devicetree/base/compatible", std::string("raspberrypi,4-model-b\0brcm,bcm2711\0", 35));
    // No exact fallback name is expected here, only that it is not taken for an Apple machine and
    // is not empty.
    EXPECT_NE(SystemStats(sources()).cpuName, "Apple Silicon");
    EXPECT_FALSE(SystemStats(sources()).cpuName.empty());
}

TEST_F(StatsTest, GraphicsNameFromThePciIdList) {
    // Indentation gives the level: vendors start the line, devices follow one tab and subsystems
    // two. The text in brackets is the preferred name, and "Navi 14", which has none, is used
    // whole. Device 1234 exists only under vendor 10de, so finding it for 1002 would mean the
    // vendor was ignored.
    sys.write("pci.ids",
              "# comment\n"
              "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
              "\t6798  Tahiti XT [Radeon HD 7970/8970 OEM / R9 280X]\n"
              "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
              "\t\t1002 0e3a  Radeon RX 6900 XT\n"
              "\t7340  Navi 14\n"
              "10de  NVIDIA Corporation\n"
              "\t1234  Something [Else]\n"
              "C 03  Display controller\n");
    struct Case {
        const char* vendor;
        const char* device;
        const char* name;
    };
    const Case cases[] = {
        {"0x1002", "0x73bf", "Radeon RX 6800/6800 XT / 6900 XT"},
        {"0x1002", "0x7340", "Navi 14"},
        {"0x1002", "0x1234", ""},  // another vendor's device id
        {"0x8086", "0x3e9b", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.device);
        sys.write("class/drm/card0/device/vendor", std::string(test.vendor) + "\n");
        sys.write("class/drm/card0/device/device", std::string(test.device) + "\n");
        // A case with a name waits only until it arrives, up to the long limit. An expected empty
        // answer gives no sign to wait for, so that case sits out the short limit before the
        // check.
        SystemStats stats(sources());
        // The lookup answers through the main loop; an empty answer leaves the name empty.
        testsupport::waitUntil([&] { return !stats.gpuName.empty(); }, *test.name ? 10000 : 300);
        EXPECT_EQ(stats.gpuName, test.name);
    }
}

TEST_F(StatsTest, HistoriesKeepTheLast40Samples) {
    sys.write("class/drm/card0/device/gpu_busy_percent", "0\n");
    SystemStats stats(sources());  // sample 0
    // Creation and 44 updates make 45 samples; the cap of 40 leaves samples 5 to 44, that is loads
    // 0.05 to 0.44.
    for (int i = 1; i < 45; ++i) {
        sys.write("class/drm/card0/device/gpu_busy_percent", std::to_string(i) + "\n");
        stats.update();
    }
    ASSERT_EQ(stats.gpuHistory.size(), 40u);
    // The tick counters never move in this test, yet the processor history still grows by one
    // entry per sample.
    EXPECT_EQ(stats.cpuHistory.size(), 40u);
    EXPECT_DOUBLE_EQ(stats.gpuHistory.front(), 0.05);  // samples 0 to 4 dropped
    EXPECT_DOUBLE_EQ(stats.gpuHistory.back(), 0.44);
}

}  // namespace
