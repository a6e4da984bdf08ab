/*
 * Checks that file operations on a shared folder stay inside it, using real files, links and FIFOs
 * in a temporary folder. A path passes two stages: HDNode::resolve turns it into a real path or
 * refuses it, and ShareRoot then opens the part relative to the share, refusing links on its own
 * because the tree may change in between. Listing, reading, part files and the move into place
 * work from that root or from a folder descriptor opened through it. Failures arrive as a negative
 * errno or an empty optional, and a descriptor returned as a plain number is the caller's to
 * close.
 */
#include "main/node/confined.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "main/node/hd_node.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using node::Descriptor;
using node::ShareRoot;

namespace {

// The stream is a temporary, so the file is written and closed before the next statement. An
// existing file is replaced, and a missing parent folder goes unreported.
void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Reads from the descriptor's current position and leaves it open. A read error ends the loop just
// as the end of the file does, so it shows up as short content.
std::string readAll(int fd) {
    std::string content;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(got));
    return content;
}

// A share "compartilhado" with a folder, a file, a link that stays inside and one that leads
// to a secret beside the share; "fora" is a folder outside it.
class Share : public ::testing::Test {
protected:
    // Must stay the first member: root and outside are built from it in order of declaration.
    testsupport::TempFolder temp{"hlv-node"};
    fs::path root = temp / "compartilhado";
    fs::path outside = temp / "fora";

    void SetUp() override {
        fs::create_directories(root / "Filmes");
        fs::create_directories(outside);
        writeFile(root / "Filmes" / "corte.mov", "filme");
        writeFile(temp / "segredo.txt", "segredo");
        // The target is relative, so it is looked up from the link's own folder and stays in the
        // share. The next link has a full path to a file that really exists, so refusing it cannot
        // be due to a missing target.
        fs::create_directory_symlink("Filmes", root / "dentro");
        fs::create_symlink(temp / "segredo.txt", root / "atalho");
    }
    ShareRoot openRoot() {
        // resolve answers with real paths, so the root is opened by its real path too; otherwise
        // relative() could meet two spellings of the same folder.
        auto opened = ShareRoot::open(fs::canonical(root).string());
        EXPECT_TRUE(opened);
        return std::move(*opened);
    }
    // The relative part of what `resolve` decided for `path`.
    std::string decided(const std::string& path) {
        // A refused path fails the test but still returns an empty string, which names the share
        // itself in later calls.
        auto target = HDNode::resolve(root.string(), path);
        EXPECT_TRUE(target) << path;
        return target ? *openRoot().relative(*target) : std::string();
    }
    // What an attacker does between the decision and the open: "Filmes" becomes a link to
    // the outside folder.
    void swapFilmesForLinkOutside() {
        // The real folder moves out first, since the link needs its name. corte.mov goes with it
        // and does not exist behind the link.
        fs::rename(root / "Filmes", temp / "Filmes-antigo");
        fs::create_directory_symlink(outside, root / "Filmes");
    }
};

TEST_F(Share, ResolveKeepsEveryPathInsideTheShare) {
    const std::string real = fs::canonical(root).string();
    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    // The NUL case is 6 + 1 + 6 = 13 bytes long, and the explicit length keeps the part after the
    // NUL. "Filmes/../../x" goes into the folder, back to the root and then one step above it,
    // which is where it is refused.
    const Case cases[] = {
        {"", real},
        {"Filmes", real + "/Filmes"},
        {"Filmes/corte.mov", real + "/Filmes/corte.mov"},
        {"dentro", real + "/Filmes"},          // a link inside leading inside
        {"novo/pasta", real + "/novo/pasta"},  // need not exist
        {"/Filmes", real + "/Filmes"},         // a leading "/" is still inside
        {"Filmes/./corte.mov", real + "/Filmes/corte.mov"},
        {"../segredo.txt", std::nullopt},
        {"Filmes/../../x", std::nullopt},
        {"..", std::nullopt},
        {"atalho", std::nullopt},  // a link to a file outside
        {std::string("Filmes\0/../..", 13), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(HDNode::resolve(root.string(), c.path), c.expected) << c.path;
}

TEST_F(Share, ResolveAcceptsARootGivenThroughALinkAndRefusesAMissingRoot) {
    // The answer must begin with the real folder, not with the link's name. A missing root is
    // refused even for the empty path, which otherwise stands for the root.
    fs::create_directory_symlink(root, temp / "atalho-da-raiz");
    EXPECT_EQ(HDNode::resolve((temp / "atalho-da-raiz").string(), "Filmes"), fs::canonical(root / "Filmes").string());
    EXPECT_EQ(HDNode::resolve((temp / "sumiu").string(), ""), std::nullopt);
}

TEST_F(Share, OpeningBeneathRefusesLinksAndEscapes) {
    ShareRoot share = openRoot();
    struct Case {
        std::string path;
        bool opens;
    };
    // This stage is stricter than resolve: "dentro" is refused although it leads inside, and a
    // leading "/" is not taken as relative to the share. Callers therefore pass the relative part
    // of a resolved path, not the path as it was asked for.
    const Case cases[] = {
        {"", true},        {"Filmes", true},  {"Filmes/corte.mov", true}, {"../segredo.txt", false},
        {"atalho", false}, {"dentro", false}, {"/etc/passwd", false},     {"Filmes/../../segredo.txt", false},
    };
    for (const Case& c : cases) {
        int fd = share.openBeneath(c.path, O_PATH);
        EXPECT_EQ(fd >= 0, c.opens) << c.path;
        if (fd >= 0) ::close(fd);
    }
}

// A link put in place of a folder between the decision and the open leads nowhere: listing,
// reading and making folders all refuse, and nothing outside is read or created.
TEST_F(Share, AFolderSwappedForALinkAfterTheDecisionIsRefusedByEveryOperation) {
    writeFile(outside / "isca.txt", "isca");
    // Both paths must be decided while "Filmes" is still a folder; after the swap resolve would
    // see the link and refuse them.
    const std::string list = decided("Filmes"), file = decided("Filmes/corte.mov");
    swapFilmesForLinkOutside();
    ShareRoot share = openRoot();

    EXPECT_EQ(node::listFolder(share, list), std::nullopt);
    // The file does exist behind the link, so following it would succeed. For corte.mov, which is
    // not there, following would give -ENOENT, so -ELOOP shows that the link itself stopped the
    // open.
    EXPECT_EQ(node::openRegularForReading(share, "Filmes/isca.txt"), -ELOOP);
    EXPECT_EQ(node::openRegularForReading(share, file), -ELOOP);
    EXPECT_LT(share.makeFolders("Filmes/nova"), 0);
    // O_CREAT makes this the case where a followed link would leave a new file outside, which the
    // last check below looks for.
    EXPECT_EQ(share.openBeneath("Filmes/" + node::partName("j1"), O_RDWR | O_CREAT, 0644), -ELOOP);
    EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "isca.txt");
    EXPECT_FALSE(fs::exists(outside / "nova"));
    EXPECT_FALSE(fs::exists(outside / node::partName("j1")));
}

TEST_F(Share, ReadingOpensOnlyRegularFilesAndNeverAFifo) {
    ASSERT_EQ(::mkfifo((root / "fila").c_str(), 0600), 0);
    ShareRoot share = openRoot();
    EXPECT_EQ(node::openRegularForReading(share, "fila"), -EINVAL);  // would block if it were opened
    // Each refusal has its own code, so a folder, a missing file and a special file can be told
    // apart.
    EXPECT_EQ(node::openRegularForReading(share, "Filmes"), -EISDIR);
    EXPECT_EQ(node::openRegularForReading(share, "nada.txt"), -ENOENT);
    int fd = node::openRegularForReading(share, "Filmes/corte.mov");
    ASSERT_GE(fd, 0);
    Descriptor file(fd);
    EXPECT_EQ(readAll(file.get()), "filme");
}

TEST_F(Share, MakingFoldersCreatesMissingParentsInside) {
    ShareRoot share = openRoot();
    // Only the last two levels are missing. The descriptor returned stands for the deepest folder,
    // and the caller has to close it.
    int fd = share.makeFolders("Filmes/2024/julho");
    ASSERT_GE(fd, 0);
    Descriptor folder(fd);
    EXPECT_TRUE(fs::is_directory(root / "Filmes" / "2024" / "julho"));
    // A regular file cannot serve as a parent, hence -ENOTDIR. A step above the root gives -EXDEV,
    // unlike the -ELOOP of a link.
    EXPECT_EQ(share.makeFolders("Filmes/corte.mov/x"), -ENOTDIR);
    EXPECT_EQ(share.makeFolders("../fora2"), -EXDEV);
    EXPECT_FALSE(fs::exists(temp / "fora2"));
}

TEST_F(Share, FreeSpaceOfAFolderStillToBeMadeIsReadAtItsNearestFolder) {
    ShareRoot share = openRoot();
    struct statvfs info {};
    ASSERT_EQ(::statvfs(root.c_str(), &info), 0);
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize; both are widened
    // before the product so that it cannot overflow a narrower type.
    const int64_t expected = static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
    auto missing = share.freeBytes("Filmes/ainda/nao/existe");
    ASSERT_TRUE(missing);
    // Other programs may write to the same disk between the two readings, so a difference of up to
    // 256 MiB is accepted.
    EXPECT_NEAR(static_cast<double>(*missing), static_cast<double>(expected), 256.0 * 1024 * 1024);
    EXPECT_EQ(share.freeBytes("atalho/x"), std::nullopt);  // a link is not measured through
    EXPECT_FALSE(fs::exists(root / "Filmes" / "ainda"));
}

TEST(PutNames, OnlyPlainNamesAndIdsAreWritten) {
    struct Case {
        std::string id, name;
        bool valid;
    };
    // File names may have 255 bytes. The id is also framed as in ".hlv-j.part", which adds 5 + 5 =
    // 10 bytes, so an id of 245 just fits and one of 246 does not. The explicit lengths keep the
    // NUL bytes inside the strings.
    const Case cases[] = {
        {"j1", "corte.mov", true},
        {"j1", "", false},  // the move into place failed ENOENT and the job was held for ever
        {"j1", "a/b", false},
        {"j1", ".oculto", false},
        {"j1", std::string("a\0b", 3), false},
        {"j1", std::string(255, 'n'), true},
        {"j1", std::string(256, 'n'), false},
        {"", "corte.mov", false},  // two puts would resume each other's bytes
        {"../../x", "corte.mov", false},
        {std::string("j\0", 2), "corte.mov", false},
        {std::string(255 - 10, 'i'), "corte.mov", true},
        {std::string(255 - 9, 'i'), "corte.mov", false},
    };
    for (const Case& c : cases) EXPECT_EQ(node::putNamesValid(c.id, c.name), c.valid) << c.id << " / " << c.name;
}

TEST_F(Share, APartFileIsResumedAndNeverALinkOrFifo) {
    ShareRoot share = openRoot();
    // O_PATH gives a handle on the folder that serves only as the starting point for the calls
    // below; its content is not opened.
    Descriptor folder(share.openBeneath("Filmes", O_PATH | O_DIRECTORY));
    ASSERT_TRUE(folder);
    writeFile(root / "Filmes" / node::partName("metade"), "meta");
    int fd = node::openPartFile(folder.get(), "metade");
    ASSERT_GE(fd, 0);
    Descriptor part(fd);
    EXPECT_EQ(readAll(part.get()), "meta");  // the bytes already fetched stay

    // The target does not exist, so an open that followed the link while creating the file would
    // make "alvo" outside. A link as the part file itself gives -EINVAL, not the -ELOOP of a link
    // along the way.
    fs::create_symlink(outside / "alvo", root / "Filmes" / node::partName("elo"));
    EXPECT_EQ(node::openPartFile(folder.get(), "elo"), -EINVAL);
    EXPECT_FALSE(fs::exists(outside / "alvo"));
    ASSERT_EQ(::mkfifo((root / "Filmes" / node::partName("fila")).c_str(), 0600), 0);
    EXPECT_EQ(node::openPartFile(folder.get(), "fila"), -EINVAL);
}

TEST_F(Share, MovingIntoPlaceNeverReplacesAndCountsLinksAsTaken) {
    ShareRoot share = openRoot();
    Descriptor folder(share.openBeneath("Filmes", O_PATH | O_DIRECTORY));
    ASSERT_TRUE(folder);
    fs::create_symlink("nao-existe", root / "Filmes" / "corte 2.mov");  // dangling, still a name in use
    struct Case {
        std::string name, expected;
    };
    // The order matters, because each moved file stays and takes its name: the second "LEIAME"
    // becomes "LEIAME 2". For "corte.mov" the file holds the plain name and the dangling link
    // holds number 2, so 3 is the first free one. The number goes before the last extension only,
    // giving "pacote.tar 2.gz".
    const Case cases[] = {
        {"corte.mov", "corte 3.mov"}, {"novo.mov", "novo.mov"},           {"LEIAME", "LEIAME"},
        {"LEIAME", "LEIAME 2"},       {"pacote.tar.gz", "pacote.tar.gz"}, {"pacote.tar.gz", "pacote.tar 2.gz"},
    };
    for (const Case& c : cases) {
        // The move uses up the part file, so each round needs a new one.
        writeFile(root / "Filmes" / ".hlv-j.part", "novo:" + c.name);
        int error = 0;
        EXPECT_EQ(node::moveIntoFreeName(folder.get(), ".hlv-j.part", c.name, error), c.expected) << c.name;
        EXPECT_FALSE(fs::exists(root / "Filmes" / ".hlv-j.part"));
    }
    // The first case asked for this very name, so the old content shows that the existing file was
    // not overwritten.
    std::ifstream old(root / "Filmes" / "corte.mov");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "filme");
    EXPECT_TRUE(fs::is_symlink(root / "Filmes" / "corte 2.mov"));
}

TEST(ListFolder, SortsLikeTheFileManagerHidesDotNamesAndCapsTheCount) {
    testsupport::TempFolder temp{"hlv-node-list"};
    // Ignoring case, plain text order would put "a10" before "A2", because "1" comes before "2".
    // Numbers are compared by value, so 2 precedes 10.
    for (const char* name : {"b", "a10", "A2", ".oculto"}) writeFile(temp / name, name);
    auto root = ShareRoot::open(fs::canonical(temp.path()).string());
    ASSERT_TRUE(root);
    auto entries = node::listFolder(*root, "");
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (const auto& entry : *entries) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A2", "a10", "b"}));

    fs::create_directory(temp / "muitos");
    // Of f0 to f2499 the 2000 lowest remain, ending at f1999. That holds only if the cut comes
    // after the sort; cutting first would keep whatever the folder happened to return.
    for (int index = 0; index < 2500; ++index) writeFile(temp / "muitos" / ("f" + std::to_string(index)), "");
    entries = node::listFolder(*root, "muitos");
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2000u);
    EXPECT_EQ(entries->front().name, "f0");
    EXPECT_EQ(entries->at(1).name, "f1");
    EXPECT_EQ(entries->back().name, "f1999");
}

TEST(ListFolder, EntriesCarryTheItemsOwnValues) {
    testsupport::TempFolder temp{"hlv-node-list"};
    fs::create_directory(temp / "pasta");
    writeFile(temp / "arquivo", "12345");
    writeFile(temp / "grande-fora", std::string(10000, 'x'));
    fs::create_symlink(temp / "grande-fora", temp / "pasta" / "elo");
    fs::create_directory_symlink(temp / "pasta", temp / "pasta" / "elo-pasta");
    // The two entries are the access and modification times. 1 s and 500000000 ns are 1500 ms, the
    // value expected in the entry below.
    const timespec times[2] = {{1, 500000000}, {1, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (temp / "arquivo").c_str(), times, 0), 0);
    auto root = ShareRoot::open(fs::canonical(temp.path()).string());
    ASSERT_TRUE(root);

    auto top = node::listFolder(*root, "");
    ASSERT_TRUE(top);
    ASSERT_GE(top->size(), 2u);
    EXPECT_EQ(top->at(0), (node::ListEntry{"arquivo", false, 5, 1500}));
    // "pasta" comes last by name, so folders are not grouped ahead of files. Its size is given as
    // 0, whatever the file system reports for it.
    EXPECT_TRUE(top->back().folder);
    EXPECT_EQ(top->back().size, 0);

    auto inner = node::listFolder(*root, "pasta");
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->size(), 2u);
    struct stat link {};
    // lstat reads the link itself, where stat would follow it to the 10000-byte file.
    ASSERT_EQ(::lstat((temp / "pasta" / "elo").c_str(), &link), 0);
    EXPECT_EQ(inner->at(0).size, link.st_size);  // the link's own size, not its target's 10000
    EXPECT_FALSE(inner->at(1).folder);           // a link to a folder is not listed as one

    // A path to a file and a missing path give the same empty answer, so the caller cannot tell
    // them apart.
    EXPECT_EQ(node::listFolder(*root, "arquivo"), std::nullopt);
    EXPECT_EQ(node::listFolder(*root, "nada"), std::nullopt);
}

}  // namespace
