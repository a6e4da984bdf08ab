/*
 * Checks how an argument list becomes an Args value and how paths are made absolute. A table
 * drives Args::parse in process, a second test calls standardizePath directly and then through the
 * parser, and the last one runs the worker with options missing. The in-process tests pass
 * "/home/al" as the home, so what "~" gives does not depend on who runs them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixture.h"
#include "tests/support/temp_folder.h"
#include "transfer/args.h"

namespace {

// The defaults are what the plain required options must give, so a row lists just what differs.
// Rows are filled by position: to expect 0 workers, a row has to spell out every field before it,
// so new fields belong at the end.
struct ArgsCase {
    const char* what;
    std::vector<std::string> argv;
    // True when parse must return no result; the expected values after it are then not looked at.
    bool usage;
    std::string src = "/s", dst = "/d", job = "/j", name = "s";
    int64_t totalBytes = 0;
    double floorGB = 80, realFloorGB = 50;
    int64_t workers = 4;
};

TEST(ArgsTest, CommandLineRules) {
    const std::vector<std::string> base{"--src", "/s", "--dst", "/d", "--job", "/j"};
    // Puts the extra options after the required ones, so a repeated option comes last and wins:
    // adding "--src /t" must give source "/t" and name "t".
    auto with = [&](std::vector<std::string> more) {
        auto all = base;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // An option takes the next argument whatever it looks like: in "--src --dst /x", the source
    // becomes "--dst", "/x" is skipped and no destination is left, hence usage. Likewise
    // "--hydrate --workers 7" leaves workers at 4. A bad number is no usage error but gives the
    // default: 9223372036854775808 is one past the int64_t maximum, so the total stays 0, and
    // floor "20" followed by "muito" gives 80, not 20.
    const std::vector<ArgsCase> cases = {
        {"nothing", {}, true},
        {"only source and destination", {"--src", "/s", "--dst", "/d"}, true},
        {"source as the last argument", {"--dst", "/d", "--job", "/j", "--src"}, true},
        {"empty job", {"--src", "/s", "--dst", "/d", "--job", ""}, true},
        {"an option-looking value is taken", {"--src", "--dst", "/x", "--job", "/j"}, true},
        {"hydrate swallows the next argument", {"--hydrate", "--src", "/a", "--dst", "/b", "--job", "/j"}, true},
        {"hydrate swallows a value and the rest reads normally", with({"--hydrate", "--workers", "7"}), false},
        {"the three required options", base, false},
        {"an option-looking name", with({"--name", "--src"}), false, "/s", "/d", "/j", "--src"},
        {"a joined option is unrecognised", {"--src=/a", "--src", "/s", "--dst", "/d", "--job", "/j"}, false},
        {"unrecognised option and its value are skipped",
         {"--bogus", "--src", "/s", "--dst", "/d", "--job", "/j"},
         false},
        {"name given", with({"--name", "Fotos"}), false, "/s", "/d", "/j", "Fotos"},
        {"empty name defaults", with({"--name", ""}), false},
        {"last option wins", with({"--src", "/t"}), false, "/t", "/d", "/j", "t"},
        {"floors", with({"--floor-gb", "20.5", "--real-floor-gb", "15"}), false, "/s", "/d", "/j", "s", 0, 20.5, 15},
        {"repeated floor, invalid last", with({"--floor-gb", "20", "--floor-gb", "muito"}), false},
        {"floor with a leading blank", with({"--floor-gb", " 20"}), false},
        {"floor with a comma", with({"--real-floor-gb", "1,5"}), false},
        {"floor missing at the end", with({"--floor-gb"}), false},
        {"total bytes", with({"--total-bytes", "60000000000"}), false, "/s", "/d", "/j", "s", 60000000000},
        {"total bytes with a plus", with({"--total-bytes", "+7"}), false, "/s", "/d", "/j", "s", 7},
        {"total bytes not an integer", with({"--total-bytes", "12.5"}), false},
        {"total bytes beyond 64 bits", with({"--total-bytes", "9223372036854775808"}), false},
        {"total bytes with two signs", with({"--total-bytes", "+-5"}), false},
        {"workers zero", with({"--workers", "0"}), false, "/s", "/d", "/j", "s", 0, 80, 50, 0},
        {"workers negative", with({"--workers", "-3"}), false, "/s", "/d", "/j", "s", 0, 80, 50, -3},
        {"workers with a blank", with({"--workers", "2 "}), false},
        {"paths standardized, job kept",
         {"--src", "/a//b/./c/../d/", "--dst", "/x/y/..", "--job", "/j//k/"},
         false,
         "/a/b/d",
         "/x",
         "/j//k/",
         "d"},
        {"dot-dot above the root", {"--src", "/../s", "--dst", "/d", "--job", "/j"}, false},
    };
    for (const auto& c : cases) {
        auto parsed = Args::parse(c.argv, "/home/al");
        // ASSERT leaves the test on a mismatch, so the checks below cannot dereference an empty
        // result.
        ASSERT_EQ(!parsed, c.usage) << c.what;
        if (!parsed) continue;
        EXPECT_EQ(parsed->src, c.src) << c.what;
        EXPECT_EQ(parsed->dst, c.dst) << c.what;
        EXPECT_EQ(parsed->job, c.job) << c.what;
        // With no name, or an empty one, the last part of the standardized source is expected:
        // "/a//b/./c/../d/" becomes "/a/b/d" and gives "d".
        EXPECT_EQ(parsed->name, c.name) << c.what;
        EXPECT_EQ(parsed->totalBytes, c.totalBytes) << c.what;
        // Exact comparison of doubles works here because the expected floors, such as 20.5, have
        // exact binary forms.
        EXPECT_EQ(parsed->floorGB, c.floorGB) << c.what;
        EXPECT_EQ(parsed->realFloorGB, c.realFloorGB) << c.what;
        EXPECT_EQ(parsed->workers, c.workers) << c.what;
    }
}

TEST(ArgsTest, TildeAndRelativePathsBecomeAbsolute) {
    // Given a null buffer and size 0, getcwd allocates the result itself, so it is copied and then
    // released with free.
    char* cwd = ::getcwd(nullptr, 0);
    std::string here = cwd;
    std::free(cwd);
    struct Case {
        std::string given, expected;
    };
    // "~root" means that user's home, not the one passed in, so this row holds where root's home
    // is "/root". Trailing slashes go, except that the root itself stays "/".
    for (const auto& c : std::vector<Case>{{"~/x/", "/home/al/x"},
                                           {"~", "/home/al"},
                                           {"~/", "/home/al"},
                                           {"~root/y", "/root/y"},
                                           {"rel/a/", here + "/rel/a"},
                                           {".", here},
                                           {"/", "/"},
                                           {"//", "/"}}) {
        EXPECT_EQ(standardizePath(c.given, "/home/al"), c.expected) << c.given;
    }
    // The home given to parse must reach the path handling, and the name must come from the
    // expanded path without its trailing slash.
    auto parsed = Args::parse({"--src", "~/x/", "--dst", "/d", "--job", "/j"}, "/home/al");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->src, "/home/al/x");
    EXPECT_EQ(parsed->name, "x");
}

TEST(ArgsTest, BinaryWithMissingOptionsPrintsUsageAndCreatesNothing) {
    testsupport::TempFolder folder{"hlv-usage"};
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {},
             {"--src", (folder / "s").string(), "--dst", (folder / "d").string()},
             {"--src", (folder / "s").string(), "--dst", (folder / "d").string(), "--job"},
             {"--job", (folder / "job").string(), "--src", (folder / "s").string()}}) {
        auto run = runWorker(argv);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "uso: --src --dst --job\n");
        // The last argument list is the one that names this path while lacking a destination, so a
        // folder here would mean work began before the options were checked.
        EXPECT_FALSE(fs::exists(folder / "job"));
    }
}

}  // namespace
