/*
 * Checks which folder an account gets when it is picked. Two kinds of state are involved: a map
 * from e-mail to folder stored in the preferences, and the folder and owner currently in use, held
 * by the process. Picking consults the map first and otherwise chooses a name under the home
 * folder, creates it and records it.
 */
#include "main/account/cloud_root.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "main/account/prefs.h"
#include "main/app/entry.h"
#include "platform/fs/fs.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Each test has a home of its own and e-mails of its own (the folder in use is process-wide).
class CloudRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedHome = home;
        // `home` is a global that the default folder is built from, so it points into the
        // temporary folder until TearDown puts it back.
        home = folder.path().string();
        Prefs::d().remove("cloudRoots");
        // Picking the current owner again does nothing, and the owner outlives a test, so a reused
        // e-mail could turn a later pick into a no-op.
        tag = platform::uuidText().substr(0, 6);
    }
    void TearDown() override {
        home = savedHome;
        Prefs::d().remove("cloudRoots");
    }
    std::string email(const std::string& name) const { return name + "." + tag + "@exemplo.com"; }
    std::string plain() const { return home + "/HALVORA Cloud"; }

    testsupport::TempFolder folder{"hlv-home"};
    std::string savedHome, tag;
};

TEST_F(CloudRootTest, EachAccountGetsItsOwnFolderAndKeepsIt) {
    auto ana = email("ana"), bia = email("bia");
    struct Step {
        const char* name;
        std::string email;
        std::string root;  // cloudRoot afterwards
        bool created;      // the folder exists afterwards
    };
    const Step steps[] = {
        {"the first account takes the plain folder", ana, plain(), true},
        {"a second one while the plain folder is taken", bia, plain() + " (" + bia + ")", true},
        {"switching back reuses the entry", ana, plain(), false},
    };
    for (const auto& step : steps) {
        // Removing the folder first makes its absence after the pick prove that nothing recreated
        // it.
        if (!step.created) fs::remove_all(step.root);  // a remembered folder is never created again
        pickCloudRoot(step.email);
        EXPECT_EQ(cloudRoot(), step.root) << step.name;
        EXPECT_EQ(cloudRootOwner(), step.email) << step.name;
        EXPECT_EQ(fs::is_directory(step.root), step.created) << step.name;
        EXPECT_EQ(cloudRoots()[step.email], step.root) << step.name;
    }
    // Three picks but two accounts: going back to the first adds no entry.
    EXPECT_EQ(cloudRoots().size(), 2u);
}

TEST_F(CloudRootTest, PickingTheOwnerAgainOrNobodyChangesNothing) {
    auto ana = email("ana");
    pickCloudRoot(ana);
    // Changing the stored entry behind the running state shows whether the next pick reads it: the
    // folder in use stays the plain one, and the entry is not overwritten either.
    Prefs::d().set("cloudRoots", platform::StringMap{{ana, "/somewhere/else"}});
    pickCloudRoot(ana);
    EXPECT_EQ(cloudRoot(), plain());
    pickCloudRoot("");
    EXPECT_EQ(cloudRoot(), plain());
    EXPECT_EQ(cloudRootOwner(), ana);
    EXPECT_EQ(cloudRoots()[ana], "/somewhere/else");
}

TEST_F(CloudRootTest, AFolderMovedByTheUserFreesThePlainName) {
    auto ana = email("ana"), bia = email("bia");
    Prefs::d().set("cloudRoots", platform::StringMap{{ana, home + "/Nuvem da Ana"}});
    pickCloudRoot(ana);
    EXPECT_EQ(cloudRoot(), home + "/Nuvem da Ana");
    EXPECT_FALSE(fs::exists(home + "/Nuvem da Ana"));  // remembered: not created
    // The plain name counts as taken only while an entry points to it. Ana's points elsewhere, so
    // the second account gets no suffix.
    pickCloudRoot(bia);
    EXPECT_EQ(cloudRoot(), plain());
    EXPECT_TRUE(fs::is_directory(plain()));
}

TEST_F(CloudRootTest, AFolderThatCannotBeCreatedIsStillTakenIntoUse) {
    auto ana = email("ana");
    // A regular file under the plain name makes creating the directory fail; the pick still
    // records the path and leaves the file alone.
    platform::atomicWrite(plain(), "a file, not a folder");
    pickCloudRoot(ana);
    EXPECT_EQ(cloudRoot(), plain());
    EXPECT_EQ(cloudRoots()[ana], plain());
    EXPECT_TRUE(fs::is_regular_file(plain()));
}

TEST_F(CloudRootTest, AnEmailFromTheServerCannotLeadTheFolderOutOfHome) {
    auto ana = email("ana");
    // Occupies the plain name by its entry alone, which forces the e-mail into the folder name.
    Prefs::d().set("cloudRoots", platform::StringMap{{ana, plain()}});
    // The NUL is added as a one-character string because a literal would end there when appended.
    std::string hostile = "x/../../../../tmp/evil" + tag + std::string(1, '\0') + "z";
    pickCloudRoot(hostile);
    // Each slash and the NUL become "-" while dots stay, so the e-mail forms a single path
    // component directly under home.
    auto expected = plain() + " (x-..-..-..-..-tmp-evil" + tag + "-z)";
    EXPECT_EQ(cloudRoot(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(fs::path(expected).parent_path(), fs::path(home));
}

TEST_F(CloudRootTest, ASettingThatIsNoDictionaryOfTextsReadsAsEmpty) {
    Prefs::d().set("cloudRoots", std::string("not a dictionary"));
    EXPECT_TRUE(cloudRoots().empty());
    auto ana = email("ana");
    // Replaces the unusable text with a proper map and also switches the folder in use, without a
    // pick.
    setCloudRoot(ana, "/x");
    EXPECT_EQ(cloudRoots(), (platform::StringMap{{ana, "/x"}}));
    EXPECT_EQ(cloudRoot(), "/x");
}

}  // namespace
