/*
 * Checks platform::moveToTrash on real files: where an item lands under files, what its entry
 * under info says, how clashing names are numbered and what an error leaves behind. The fixture
 * points XDG_DATA_HOME into a temporary folder, so the home trash is folder/data/Trash, and puts
 * the old value back after each test. Tests make items through the fixture, move them, then read
 * both halves of the trash back. The last test works in the trash of /dev/shm, outside the
 * temporary folder, so it has to clean up by hand.
 */
#include "platform/trash/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/fs/fs.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// "DeletionDate=YYYY-MM-DDThh:mm:ss" as the last line.
bool endsWithDate(const std::string& info) {
    // Each 0 stands for any digit and every other character for itself. Only the form is checked:
    // a month of 99 passes, a letter in the year does not.
    const std::string shape = "DeletionDate=0000-00-00T00:00:00\n";
    // A shorter text would make the subtraction below wrap around, and substr would throw.
    if (info.size() < shape.size()) return false;
    std::string tail = info.substr(info.size() - shape.size());
    for (size_t i = 0; i < shape.size(); ++i) {
        // The cast is needed because isdigit is undefined for negative values, which bytes above
        // 0x7F are where char is signed.
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(tail[i])) : tail[i] != shape[i]) return false;
    }
    return true;
}

class TrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder / "data");
        // Copied into a string, since setenv may invalidate what getenv returned. An unset
        // variable leaves `saved` empty, which is not the same as a variable set to "".
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved = old;
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    }
    void TearDown() override {
        if (saved) {
            ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
    // Makes the missing parent folders too, and replaces the content if the file is already there.
    fs::path make(const fs::path& relative, const std::string& content = "x") {
        auto path = folder / relative;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so the file is written out and closed before the path is
        // returned.
        std::ofstream(path) << content;
        return path;
    }
    // An entry that cannot be read comes back as "", so the caller's expectation fails instead of
    // the test throwing.
    static std::string info(const fs::path& trash, const std::string& entry) {
        return platform::readFile(trash / "info" / (entry + ".trashinfo")).value_or("");
    }
    // Must stay above `folder`: members are initialised in the order they are declared, and
    // `folder` refers to the path this one holds.
    testsupport::TempFolder scratch{"hlv-trash"};
    const fs::path& folder = scratch.path();
    std::optional<std::string> saved;
};

TEST_F(TrashTest, AFileAndAFolderGoToTheHomeTrashWithTheirInfo) {
    auto trash = folder / "data/Trash";
    auto file = make("work/relatório final.txt", "file");
    make("work/album/photo.jpg", "jpeg");
    auto album = folder / "work/album";

    EXPECT_EQ(platform::moveToTrash(file), trash / "files/relatório final.txt");
    EXPECT_EQ(platform::moveToTrash(album), trash / "files/album");

    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(album));
    EXPECT_EQ(platform::readFile(trash / "files/relatório final.txt"), "file");
    EXPECT_EQ(platform::readFile(trash / "files/album/photo.jpg"), "jpeg");

    auto fileInfo = info(trash, "relatório final.txt");
    // rfind from position 0 can only match at the start, so this is a prefix test. In Path the two
    // UTF-8 bytes of ó become %C3%B3 and the space %20, while slashes stay. The temporary folder's
    // own path is compared as it is, so it must hold nothing that needs encoding.
    EXPECT_EQ(fileInfo.rfind("[Trash Info]\nPath=" + (folder / "work").string() + "/relat%C3%B3rio%20final.txt\n", 0),
              0u)
        << fileInfo;
    EXPECT_TRUE(endsWithDate(fileInfo)) << fileInfo;
    auto folderInfo = info(trash, "album");
    EXPECT_EQ(folderInfo.rfind("[Trash Info]\nPath=" + (folder / "work/album").string() + "\n", 0), 0u) << folderInfo;
    EXPECT_TRUE(endsWithDate(folderInfo)) << folderInfo;
}

TEST_F(TrashTest, ANameAlreadyInTheTrashKeepsBothItems) {
    auto trash = folder / "data/Trash";
    // The number goes before the extension, as in notes.2.txt. The leading dot of .profile does
    // not start an extension, so there, as with Makefile, the number goes at the end. Counting
    // begins at 2.
    struct Case {
        const char* name;
        const char* second;
        const char* third;
    };
    for (Case c : {Case{"notes.txt", "notes.2.txt", "notes.3.txt"}, Case{".profile", ".profile.2", ".profile.3"},
                   Case{"Makefile", "Makefile.2", "Makefile.3"}}) {
        std::vector<fs::path> placed;
        // The same source path can be made three times because each move takes the file away
        // before the next round.
        for (const char* content : {"one", "two", "three"})
            placed.push_back(platform::moveToTrash(make(c.name, content)));
        EXPECT_EQ(placed[0], trash / "files" / c.name);
        EXPECT_EQ(placed[1], trash / "files" / c.second);
        EXPECT_EQ(placed[2], trash / "files" / c.third);
        EXPECT_EQ(platform::readFile(placed[0]), "one") << c.name;
        EXPECT_EQ(platform::readFile(placed[1]), "two") << c.name;
        EXPECT_EQ(platform::readFile(placed[2]), "three") << c.name;
        // The info entry is filed under the numbered name, but its Path keeps the original one,
        // which is where the item would go back to.
        EXPECT_NE(info(trash, c.second).find("Path=" + (folder / c.name).string() + "\n"), std::string::npos);
    }
}

TEST_F(TrashTest, AStrayFileInTheTrashIsNotReplaced) {
    // A file with no info entry (left by a crash) still holds its name.
    auto trash = folder / "data/Trash";
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    std::ofstream(trash / "files/report.pdf") << "stray";
    auto placed = platform::moveToTrash(make("report.pdf", "mine"));
    EXPECT_EQ(placed, trash / "files/report.2.pdf");
    EXPECT_EQ(platform::readFile(trash / "files/report.pdf"), "stray");
    // The name that was passed over must not gain an info entry, or the stray would look like an
    // item trashed from this test's path.
    EXPECT_FALSE(fs::exists(trash / "info/report.pdf.trashinfo"));
}

TEST_F(TrashTest, ASymbolicLinkIsTrashedNotItsTarget) {
    auto target = make("target.txt", "kept");
    fs::create_symlink(target, folder / "link");
    auto placed = platform::moveToTrash(folder / "link");
    // is_symlink looks at the entry itself, so a moved copy of the target would fail here.
    EXPECT_TRUE(fs::is_symlink(placed));
    EXPECT_EQ(platform::readFile(target), "kept");
}

TEST_F(TrashTest, AFailureGivesTheSystemTextAndDeletesNothing) {
    // A missing item.
    try {
        platform::moveToTrash(folder / "missing.txt");
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos) << error.what();
    }
    // A trash that cannot be made: the data folder is a file.
    auto file = make("keep.txt", "precious");
    // With a plain file in place of the data folder, data/Trash cannot be made under it, and the
    // system's error is "Not a directory".
    fs::remove_all(folder / "data");
    std::ofstream(folder / "data") << "not a folder";
    try {
        platform::moveToTrash(file);
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("Not a directory"), std::string::npos) << error.what();
    }
    EXPECT_EQ(platform::readFile(file), "precious");
}

TEST_F(TrashTest, AFileOnAnotherFileSystemGoesToThatFileSystemsTrash) {
    struct stat here {
    }, shm{};
    // Different st_dev values mean two file systems, which a rename cannot cross. Both stat calls
    // come first, so the device numbers are compared only once they are filled in.
    if (::stat(folder.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    }
    fs::path top = "/dev/shm";
    auto trash = top / (".Trash-" + std::to_string(::getuid()));
    // Noted before the move, as the cleanup must not delete a trash that was already there with
    // other items in it.
    bool existed = fs::exists(trash);
    auto file = top / ("hlv-trash-" + platform::uuidText() + ".txt");
    std::ofstream(file) << "far";
    auto placed = platform::moveToTrash(file);
    EXPECT_EQ(placed.parent_path(), trash / "files");
    EXPECT_EQ(platform::readFile(placed), "far");
    auto text = info(trash, placed.filename().string());
    // Here Path is relative to the top of the file system: for a file directly in /dev/shm it is
    // just the file name, with no leading folder.
    EXPECT_NE(text.find("Path=" + file.filename().string() + "\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(folder / "data/Trash"));
    // In a trash that was there before, only this test's file and its info entry go. One that the
    // move created goes whole.
    if (existed) {
        fs::remove(placed);
        fs::remove(trash / "info" / (placed.filename().string() + ".trashinfo"));
    } else {
        fs::remove_all(trash);
    }
}

}  // namespace
