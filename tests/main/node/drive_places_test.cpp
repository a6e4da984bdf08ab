#include "main/node/drive_places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using node::DrivePlaces;

namespace {

// A volumes root "media/ana" with an injected mount table and by-uuid folder. The by-uuid link
// leads to a block device node of the temporary folder's own device, so every folder here reads
// as lying on that drive.
class Places : public ::testing::Test {
protected:
    testsupport::TempFolder temp{"hlv-node-places"};
    fs::path media = temp / "media" / "ana";
    DrivePlaces places{{(temp / "media" / "ana").string()}, (temp / "mountinfo").string(), (temp / "by-uuid").string()};

    void SetUp() override {
        fs::create_directories(media / "X" / "Fotos");
        fs::create_directories(temp / "by-uuid");
        fs::create_directories(temp / "casa" / "Docs");
        struct stat info {};
        ASSERT_EQ(::stat(temp.path().c_str(), &info), 0);
        if (::mknod((temp / "disco").c_str(), S_IFBLK | 0600, info.st_dev) != 0)
            GTEST_SKIP() << "no block device node can be made here: " << std::strerror(errno);
        uuid("2C4E-91AA");
        mounted({"X"});
    }
    void uuid(const std::string& name) {
        for (auto& entry : fs::directory_iterator(temp / "by-uuid")) fs::remove(entry.path());
        fs::create_symlink(temp / "disco", temp / "by-uuid" / name);
    }
    // The mount table with drives at these names under the root.
    void mounted(const std::vector<std::string>& names) {
        std::ofstream table(temp / "mountinfo");
        table << "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        int id = 40;
        for (std::string name : names) {
            for (size_t at; (at = name.find(' ')) != std::string::npos;) name.replace(at, 1, "\\040");
            table << id++ << " 22 8:17 / " << media.string() << "/" << name << " rw - ext4 /dev/sdb1 rw\n";
        }
    }
    std::string at(const std::string& relative) { return (media / relative).string(); }
};

TEST_F(Places, ADriveMountedUnderAnotherNameIsFoundByItsUuid) {
    const HDNode::Share folder{"1", at("X/Fotos"), "Fotos", places.volume(at("X/Fotos"))};
    const HDNode::Share drive{"2", at("X"), "X", places.volume(at("X"))};
    ASSERT_EQ(folder.vol, "2C4E-91AA");
    EXPECT_EQ(places.place(folder), at("X/Fotos"));

    fs::rename(media / "X", media / "X 1");
    mounted({"X 1"});
    EXPECT_EQ(places.place(folder), at("X 1/Fotos"));
    EXPECT_EQ(places.place(drive), at("X 1"));

    mounted({});  // unplugged, its folder left behind
    EXPECT_EQ(places.place(folder), std::nullopt);
    EXPECT_EQ(places.place(drive), std::nullopt);

    fs::rename(media / "X 1", media / "X");
    mounted({"X"});
    uuid("OUTRO-UUID");  // another drive with the same name
    EXPECT_EQ(places.place(folder), std::nullopt);
    EXPECT_EQ(places.place(drive), std::nullopt);
}

TEST_F(Places, FoldersOffDrivesAndLeftoverMountFolders) {
    const HDNode::Share home{"1", (temp / "casa" / "Docs").string(), "Docs", std::nullopt};
    EXPECT_EQ(places.volume(home.path), std::nullopt);
    EXPECT_EQ(places.place(home), home.path);
    fs::rename(temp / "casa" / "Docs", temp / "casa" / "Docs-movida");
    EXPECT_EQ(places.place(home), std::nullopt);

    // A drive folder stored without a UUID counts only while its drive is mounted.
    const HDNode::Share old{"2", at("X/Fotos"), "Fotos", std::nullopt};
    EXPECT_EQ(places.place(old), at("X/Fotos"));
    mounted({});
    EXPECT_FALSE(places.existsNow(at("X/Fotos")));
    EXPECT_EQ(places.place(old), std::nullopt);
    EXPECT_EQ(places.volume(at("X/Fotos")), std::nullopt);
}

TEST_F(Places, KindIsHdOnlyForAWholeVolume) {
    struct Case {
        std::string path, kind;
    };
    const Case cases[] = {
        {at("X"), "hd"},          {at("X") + "/", "hd"},
        {at("X/Fotos"), "pasta"}, {(temp / "casa" / "Docs").string(), "pasta"},
        {at(".oculto"), "pasta"},
    };
    for (const Case& c : cases) EXPECT_EQ(places.kind(c.path), c.kind) << c.path;
}

}  // namespace
