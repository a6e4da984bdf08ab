// Thunar's custom actions file: ours added beside the user's actions and taken out again
// without touching theirs, a file that is not Thunar's left alone, a missing one started from
// the desktop's default.

#include "platform/thunar/thunar_actions.h"

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/fs/fs.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Two actions of the user, written as a person editing by hand might: a comment, an entity, odd
// blanks, a unique id of Thunar's own kind.
const std::string userFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- mine -->
<actions>
<action>
	<icon>utilities-terminal</icon>
	<name>Abrir terminal aqui</name>
	<unique-id>1700000000000000-1</unique-id>
	<command>exo-open --working-directory %f --launch TerminalEmulator</command>
	<description>Terminal &amp; mais</description>
	<patterns>*</patterns>
	<startup-notify/>
	<directories/>
</action>
  <action><name>Comprimir</name><unique-id>1700000000000001-2</unique-id><command>file-roller -d %F</command><patterns>*</patterns><other-files/></action>
</actions>
)";

// unique id → command of every action the document holds, as Thunar would read them.
std::map<std::string, std::string> actionsOf(const std::string& document) {
    std::map<std::string, std::string> found;
    QXmlStreamReader reader(QString::fromStdString(document));
    std::string id, command;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("unique-id"))
            id = reader.readElementText().toStdString();
        if (reader.isStartElement() && reader.name() == QLatin1String("command"))
            command = reader.readElementText().toStdString();
        if (reader.isEndElement() && reader.name() == QLatin1String("action")) found[id] = command;
    }
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return found;
}

class ThunarActions : public testing::Test {
protected:
    testsupport::TempFolder root{"hlv-thunar"};
    fs::path config = root / "config";
    fs::path file = config / "Thunar" / "uca.xml";
    fs::path program = "/opt/HALVORA 100%/it's/HLVMenu";
};

TEST_F(ThunarActions, OursGoBesideTheUsersAndLeaveTheirsAsWritten) {
    fs::create_directories(file.parent_path());
    platform::atomicWrite(file, userFile);
    ASSERT_EQ(platform::installThunarActions(program, config), std::nullopt);
    std::string added = platform::readFile(file).value_or("");
    // Theirs, byte for byte, before ours.
    EXPECT_EQ(added.rfind(userFile.substr(0, userFile.find("</actions>")), 0), 0u) << added;
    auto actions = actionsOf(added);
    ASSERT_EQ(actions.size(), 5u) << added;
    EXPECT_EQ(actions["1700000000000001-2"], "file-roller -d %F");
    // The program a shell word with "%" doubled: nothing in its path is a field code or splits it.
    EXPECT_EQ(actions[platform::thunarActionId("up")], "'/opt/HALVORA 100%%/it'\\''s/HLVMenu' up %F");
    EXPECT_EQ(actions[platform::thunarActionId("link")], "'/opt/HALVORA 100%%/it'\\''s/HLVMenu' link %F");
    EXPECT_EQ(actions[platform::thunarActionId("site")], "'/opt/HALVORA 100%%/it'\\''s/HLVMenu' site %F");
    EXPECT_TRUE(platform::thunarActionsInPlace(program, config));
    EXPECT_FALSE(platform::thunarActionsInPlace("/elsewhere/HLVMenu", config));

    // Again: nothing changes. Moved: ours are replaced, not added twice.
    ASSERT_EQ(platform::installThunarActions(program, config), std::nullopt);
    EXPECT_EQ(platform::readFile(file), added);
    ASSERT_EQ(platform::installThunarActions("/elsewhere/HLVMenu", config), std::nullopt);
    actions = actionsOf(platform::readFile(file).value_or(""));
    EXPECT_EQ(actions.size(), 5u);
    EXPECT_EQ(actions[platform::thunarActionId("up")], "'/elsewhere/HLVMenu' up %F");

    // Saved again by Thunar in its own form (other quoting, empty elements): still in place, and
    // left as it is.
    const std::string theirs = userFile.substr(0, userFile.find("</actions>"));
    std::string ours = platform::readFile(file).value_or("").substr(theirs.size());
    for (auto [from, to] :
         {std::pair<std::string, std::string>{"'", "&apos;"}, {"<directories/>", "<directories></directories>"}}) {
        for (size_t at = ours.find(from); at != std::string::npos; at = ours.find(from, at + to.size()))
            ours.replace(at, from.size(), to);
    }
    const std::string saved = theirs + ours;
    platform::atomicWrite(file, saved);
    EXPECT_TRUE(platform::thunarActionsInPlace("/elsewhere/HLVMenu", config));
    ASSERT_EQ(platform::installThunarActions("/elsewhere/HLVMenu", config), std::nullopt);
    EXPECT_EQ(platform::readFile(file), saved);
    ASSERT_EQ(platform::installThunarActions(program, config), std::nullopt);

    // Taken out: the user's file as it was.
    ASSERT_EQ(platform::removeThunarActions(config), std::nullopt);
    EXPECT_EQ(platform::readFile(file), userFile);
    EXPECT_FALSE(platform::thunarActionsInPlace(program, config));
}

TEST_F(ThunarActions, AFileThatIsNotThunarsIsLeftUntouchedAndSaysWhy) {
    const std::string cases[] = {
        "<actions><action><name>meia",             // cut short
        "<?xml version=\"1.0\"?>\n<menu></menu>",  // another file's root
        "não é XML",
    };
    fs::create_directories(file.parent_path());
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        platform::atomicWrite(file, text);
        auto failure = platform::installThunarActions(program, config);
        ASSERT_TRUE(failure);
        EXPECT_NE(failure->find("não é um arquivo de ações do Thunar"), std::string::npos) << *failure;
        EXPECT_NE(failure->find(file.string()), std::string::npos) << *failure;
        EXPECT_EQ(platform::readFile(file), text);
        EXPECT_TRUE(platform::removeThunarActions(config));
        EXPECT_EQ(platform::readFile(file), text);
    }
}

TEST_F(ThunarActions, AMissingFileStartsFromTheDesktopsDefaultAndAnEmptyRootTakesOurs) {
    fs::path system = root / "xdg";
    fs::create_directories(system / "Thunar");
    platform::atomicWrite(system / "Thunar" / "uca.xml", userFile);
    const char* saved = std::getenv("XDG_CONFIG_DIRS");
    std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CONFIG_DIRS", ("relative:" + system.string()).c_str(), 1);
    auto failure = platform::installThunarActions(program, config);
    if (before)
        ::setenv("XDG_CONFIG_DIRS", before->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_DIRS");
    ASSERT_EQ(failure, std::nullopt);
    EXPECT_EQ(actionsOf(platform::readFile(file).value_or("")).size(), 5u);

    platform::atomicWrite(file, "<actions/>\n");
    ASSERT_EQ(platform::installThunarActions(program, config), std::nullopt);
    EXPECT_EQ(actionsOf(platform::readFile(file).value_or("")).size(), 3u);
    ASSERT_EQ(platform::removeThunarActions(config), std::nullopt);
    EXPECT_TRUE(actionsOf(platform::readFile(file).value_or("")).empty());
}

}  // namespace
