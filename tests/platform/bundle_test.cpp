/*
 * Runs the bundle helpers against real files in temporary folders and checks both the results and
 * what is left on disk. Property lists, bundle lookup, base64 and hashing are tested by direct
 * calls, mostly from tables of inputs and expected values. The Unpack tests write an archive to
 * `zip`, unpack it into `into`, then inspect that folder and its surroundings. The Swap tests
 * start with an old and a new bundle already written and look at the target, the replacement and
 * the parent folder after the exchange.
 */
#include "platform/bundle/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/bundle/signature.h"
#include "platform/fs/fs.h"
#include "tests/support/plain_user.h"
#include "tests/support/release_kit.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ZipEntry;
using Values = std::map<std::string, std::string>;

// Creates missing parent folders first, since opening a stream does not. The stream is a
// temporary, so it is flushed and closed when the statement ends and the next call can read the
// complete file. An existing file is truncated.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Lists one level without following links. Hidden names are included, so a leftover staging folder
// shows up even if its name starts with a dot. Sorting is needed because directory iteration has
// no defined order and callers compare exact lists.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> list;
    for (const auto& entry : fs::directory_iterator(folder)) list.push_back(entry.path().filename().string());
    std::sort(list.begin(), list.end());
    return list;
}

// ---- Property lists

TEST(PropertyList, ReadsTheTextValuesOfTheTopDictionary) {
    const std::string head = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist>\n<plist version=\"1.0\">";
    struct Case {
        const char* what;
        std::string text;
        std::optional<Values> values;
    } cases[] = {
        {"plain",
         head + "<dict><key>CFBundleIdentifier</key><string>app.halvora.transfer</string>"
                "<key>CFBundleShortVersionString</key><string>1.1</string></dict></plist>",
         Values{{"CFBundleIdentifier", "app.halvora.transfer"}, {"CFBundleShortVersionString", "1.1"}}},
        {"other kinds of value skipped, nested ones too",
         head + "<dict><key>a</key><true/><key>b</key><integer>3</integer><key>c</key><dict><key>x</key>"
                "<string>inner</string></dict><key>d</key><array><string>1</string></array>"
                "<key>e</key><string>kept</string></dict></plist>",
         Values{{"e", "kept"}}},
        {"entities and an empty string",
         head + "<dict><key>n</key><string>A &amp; B &lt;&#233;&gt;</string>"
                "<key>m</key><string/></dict></plist>",
         Values{{"n", "A & B <\xC3\xA9>"}, {"m", ""}}},
        {"comments", head + "<!-- <dict> --><dict><key>k</key><!-- x --><string>v</string></dict></plist>",
         Values{{"k", "v"}}},
        {"no plist element", "<dict><key>k</key><string>v</string></dict>", std::nullopt},
        {"an array at the top", head + "<array><string>v</string></array></plist>", std::nullopt},
        {"the dictionary never closes", head + "<dict><key>k</key><string>v</string>", std::nullopt},
        {"a string never closes", head + "<dict><key>k</key><string>v</dict></plist>", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& test : cases) {
        // No value and an empty map compare as different, so a refused text cannot pass for a
        // dictionary without strings. In the nested case the inner key x must not leak upwards,
        // which leaves just e. In the entity case &#233; is U+00E9, stored as the two UTF-8 bytes
        // C3 A9.
        EXPECT_EQ(platform::parsePropertyList(test.text), test.values) << test.what;
    }
}

// The second value holds characters that are markup in XML, so the round trip works only if the
// writer escapes what the parser later decodes.
TEST(PropertyList, WhatItWritesReadsBack) {
    Values values{{"CFBundleIdentifier", "app.halvora.transfer"}, {"odd", "a<b & c>d"}};
    EXPECT_EQ(platform::parsePropertyList(platform::propertyListText(values)), values);
}

TEST(Bundle, IsTheFolderAroundContentsBinWithItsInfoPlist) {
    testsupport::TempFolder folder;
    fs::path bundle = folder / "Halvora Cloud.app";
    write(bundle / "Contents/bin/HalvoraCloud", "");
    // The program file exists here but Info.plist does not, so the folder layout alone must not be
    // enough. The next step adds a plist without a dictionary, and its presence suffices.
    EXPECT_EQ(platform::bundleOf(bundle / "Contents/bin/HalvoraCloud"), std::nullopt) << "no Info.plist";
    write(bundle / "Contents/Info.plist", "<plist/>");
    EXPECT_EQ(platform::bundleOf(bundle / "Contents/bin/HalvoraCloud"), bundle);
    EXPECT_EQ(platform::bundleOf(bundle / "Contents/HalvoraCloud"), std::nullopt);
    EXPECT_EQ(platform::bundleOf(folder / "bin/HalvoraCloud"), std::nullopt);
}

// ---- Unpacking

class Unpack : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(into); }

    // Declared before the two paths because members are initialized in order and both are built
    // from it.
    testsupport::TempFolder folder;
    fs::path zip = folder / "app.zip";
    fs::path into = folder / "x";
};

TEST_F(Unpack, KeepsFilesFoldersInnerLinksAndModesWithoutSetIdBits) {
    auto entries = testsupport::bundleEntries("HalvoraCloud.app", "app.halvora.transfer", "1.1");
    // A link target is resolved from the link's own folder, so this one names the program beside
    // it. The next one climbs from Contents to the bundle and comes back down, which stays inside
    // although it contains "..".
    entries.push_back(ZipEntry::link("HalvoraCloud.app/Contents/bin/atual", "HalvoraCloud"));
    entries.push_back(ZipEntry::link("HalvoraCloud.app/Contents/raiz", "../Contents/bin/./HalvoraCloud"));
    entries.push_back(ZipEntry::file("HalvoraCloud.app/Contents/bin/setuid", "x", 04755));
    testsupport::writeZip(zip, entries);
    // The working folder belongs to the whole process, so changing it during unpacking would
    // disturb relative paths in other threads.
    fs::path workingFolder = fs::current_path();
    platform::unpackZip(zip, into);
    EXPECT_EQ(fs::current_path(), workingFolder) << "the process's working folder never moves";

    fs::path bundle = into / "HalvoraCloud.app";
    auto info = platform::readPropertyList(bundle / "Contents/Info.plist");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["CFBundleShortVersionString"], "1.1");
    // Reading goes through the link, so getting the script's text proves that the link resolves to
    // the unpacked program.
    EXPECT_EQ(platform::readFile(bundle / "Contents/bin/atual"), "#!/bin/sh\necho 1.1\n");
    // The link's text is compared unresolved: the "./" and ".." parts must survive without being
    // normalized.
    EXPECT_EQ(fs::read_symlink(bundle / "Contents/raiz"), "../Contents/bin/./HalvoraCloud");
    // The umask can be read only by setting it, so it is set to 0 and put back at once.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat((bundle / "Contents/bin/HalvoraCloud").c_str(), &status), 0);
    // Permissions follow the umask as for any new file: with 022 the result is 0755, with 077 it
    // is 0700.
    EXPECT_EQ(status.st_mode & 07777, 0755 & ~mask);
    ASSERT_EQ(::stat((bundle / "Contents/bin/setuid").c_str(), &status), 0);
    // The entry asked for 04755. The mask 07000 covers set-user-id, set-group-id and the sticky
    // bit, so none of the three may remain.
    EXPECT_EQ(status.st_mode & 07000, 0) << "set-user-id stripped";
}

// Adds one outward entry after a valid bundle, so good entries in front of it must not get it
// accepted. From x/HalvoraCloud.app/Contents, "../../../fora" passes the bundle and x and ends in
// the temporary folder, one level too high.
TEST_F(Unpack, RefusesEntriesThatWouldLandOutsideAndWritesNothingThere) {
    struct Case {
        const char* what;
        ZipEntry entry;
    } cases[] = {
        {"a parent folder", ZipEntry::file("../fora.txt", "x")},
        {"a parent folder deeper in", ZipEntry::file("HalvoraCloud.app/../../fora.txt", "x")},
        {"an absolute path", ZipEntry::file((folder / "absoluto.txt").string(), "x")},
        {"an absolute link", ZipEntry::link("HalvoraCloud.app/l", "/etc/passwd")},
        {"a link that climbs out", ZipEntry::link("HalvoraCloud.app/Contents/l", "../../../fora")},
        {"a link out from the top", ZipEntry::link("l", "..")},
    };
    // A relative path resolved against the process instead of the destination would land here, so
    // this folder is checked as well.
    std::string cwd = fs::current_path().string();
    for (const auto& test : cases) {
        // Starts each case from an empty destination, since a refused archive may have left its
        // earlier entries there.
        fs::remove_all(into);
        fs::create_directory(into);
        auto entries = testsupport::bundleEntries("HalvoraCloud.app", "app.halvora.transfer", "1.1");
        entries.push_back(test.entry);
        testsupport::writeZip(zip, entries);
        EXPECT_THROW(platform::unpackZip(zip, into), platform::UnpackRefused) << test.what;
        // The archive and the destination must be the sole entries, which catches both fora.txt
        // one level above x and absoluto.txt.
        EXPECT_EQ(names(folder), (std::vector<std::string>{"app.zip", "x"})) << test.what;
        EXPECT_FALSE(fs::exists(fs::path(cwd) / "fora.txt")) << test.what;
    }
}

TEST_F(Unpack, RefusesAPathThroughALinkItUnpacked) {
    fs::create_directory(folder / "elsewhere");
    // The order matters: the link comes first, so by the time a/b.txt is handled "a" leads to the
    // destination itself and the file would land at x/b.txt.
    testsupport::writeZip(zip, {ZipEntry::link("a", "."), ZipEntry::file("a/b.txt", "x")});
    // "a" points inside, but nothing may be written through it.
    EXPECT_THROW(platform::unpackZip(zip, into), platform::UnpackRefused);
}

TEST_F(Unpack, RefusesWhatIsNoZip) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {{"text", "not an archive at all"}, {"empty", ""}};
    for (const auto& test : cases) {
        write(zip, test.bytes);
        EXPECT_THROW(platform::unpackZip(zip, into), platform::UnpackRefused) << test.what;
    }
    // A real archive cut short in the middle of its data.
    testsupport::writeZip(zip, {ZipEntry::file("big.bin", std::string(200000, 'a') + platform::uuidText())});
    auto bytes = *platform::readFile(zip);
    // A zip keeps its central directory at the end, so the first third lacks that index too.
    write(zip, bytes.substr(0, bytes.size() / 3));
    EXPECT_THROW(platform::unpackZip(zip, into), platform::UnpackRefused) << "truncated";
    fs::remove(zip);
    EXPECT_THROW(platform::unpackZip(zip, into), platform::UnpackRefused) << "missing";
}

// ---- The swap

class Swap : public ::testing::Test {
protected:
    void SetUp() override {
        // The two bundles differ in both files, so a swap that moved just one of them would be
        // noticed.
        write(target / "Contents/Info.plist", "old");
        write(target / "Contents/bin/HalvoraCloud", "old program");
        write(replacement / "Contents/Info.plist", "new");
        write(replacement / "Contents/bin/HalvoraCloud", "new program");
    }

    testsupport::TempFolder folder;
    fs::path parent = folder / "Aplicativos";
    fs::path target = parent / "HalvoraCloud.app";
    fs::path replacement = folder / "update/x/HalvoraCloud.app";
};

TEST_F(Swap, PutsTheNewFolderInPlaceAndLeavesNothingBeside) {
    write(parent / "vizinho.txt", "fica");
    platform::replaceFolder(target, replacement);
    EXPECT_EQ(platform::readFile(target / "Contents/Info.plist"), "new");
    EXPECT_EQ(platform::readFile(target / "Contents/bin/HalvoraCloud"), "new program");
    EXPECT_FALSE(fs::exists(replacement));
    // The neighbour must survive, and the exact list also rules out a staging folder or a backup
    // of the old bundle.
    EXPECT_EQ(names(parent), (std::vector<std::string>{"HalvoraCloud.app", "vizinho.txt"}));
}

TEST_F(Swap, CopiesAcrossFileSystems) {
    // /dev/shm is a file system of its own where it exists.
    struct stat shm {
    }, here{};
    // A rename cannot cross file systems, so the test needs two different device numbers. Both
    // stat calls come first in the condition because the comparison reads what they filled in.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(folder.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    testsupport::TempFolder other{"/dev/shm/hlv-swap"};
    fs::path away = other / "HalvoraCloud.app";
    write(away / "Contents/Info.plist", "far");
    platform::replaceFolder(target, away);
    EXPECT_EQ(platform::readFile(target / "Contents/Info.plist"), "far");
    EXPECT_EQ(names(parent), (std::vector<std::string>{"HalvoraCloud.app"}));
    EXPECT_FALSE(fs::exists(away));
}

TEST_F(Swap, AFolderThatCannotBeWrittenKeepsTheOldBundle) {
    // Taken before the permissions change, to be compared after they are restored.
    auto before = testsupport::folderPrint(parent);
    // Mode 0500 still allows listing and entering the folder but no creating, renaming or deleting
    // in it. Root ignores these bits, so the swap is tried as a plain user.
    fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
    bool failed = false;
    testsupport::asPlainUser([&] {
        try {
            platform::replaceFolder(target, replacement);
        } catch (const std::system_error&) {
            failed = true;
        }
    });
    // Write permission returns before the checks, so the temporary folder can be deleted whatever
    // they find.
    fs::permissions(parent, fs::perms::owner_all);
    EXPECT_TRUE(failed);
    EXPECT_EQ(testsupport::folderPrint(parent), before);
    EXPECT_TRUE(fs::exists(replacement / "Contents/Info.plist")) << "the new bundle is still where it was";
}

TEST_F(Swap, AMissingTargetLeavesNoStaging) {
    fs::remove_all(target);
    // Exchanging needs both; the fallback's first rename fails too.
    EXPECT_THROW(platform::replaceFolder(target, replacement), std::system_error);
    // The parent held nothing but the target, so anything listed now was left by the failed swap.
    EXPECT_TRUE(names(parent).empty());
}

// ---- Signatures and hashes

TEST(Base64, DecodesStrictly) {
    struct Case {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},          {"TWFu", std::string("Man")}, {"TWE=", std::string("Ma")},
        {"TQ==", std::string("M")},   {"TQ=", std::nullopt},  // not a multiple of four
        {"TWFu\nTWFu", std::nullopt},                         // a line break
        {"TW=u", std::nullopt},                               // padding inside
        {"T===", std::nullopt},                               // too much padding
        {"TWF-", std::nullopt},                               // the URL alphabet
        {"TWFu TWFu", std::nullopt},
    };
    // Four characters carry 24 bits, or three bytes; one "=" leaves two bytes and two leave one.
    // "T===" would leave six bits, less than a byte. Empty text decodes to an empty string, which
    // differs from no value.
    for (const auto& test : cases) EXPECT_EQ(platform::base64Decode(test.text), test.bytes) << test.text;
    // Covers all byte values, zero included. 256 is 85 groups of three plus one byte, so the
    // encoded text also ends in padding.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(platform::base64Decode(platform::base64Encode(all)), all);
}

TEST(Sha256File, HashesInBlocksAsAWhole) {
    testsupport::TempFolder folder;
    write(folder / "abc", "abc");
    EXPECT_EQ(platform::sha256File(folder / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 1,048,576 bytes in blocks of 7 leave a last block of 4, so a short final read must be hashed
    // at its real length.
    std::string big(1 << 20, 'z');
    write(folder / "big", big);
    // Blocks that do not divide the file give the same digest.
    EXPECT_EQ(platform::sha256File(folder / "big", 7), platform::sha256File(folder / "big"));
    EXPECT_THROW(platform::sha256File(folder / "missing"), std::system_error);
    // Linux lets a folder be opened for reading and fails on the read itself, so read errors must
    // be reported as well as open errors.
    EXPECT_THROW(platform::sha256File(folder.path()), std::system_error) << "a folder cannot be read";
}

}  // namespace
