#include "platform/thunar/thunar_actions.h"

#include <QString>
#include <QXmlStreamReader>
#include <cstdlib>
#include <map>
#include <system_error>
#include <vector>

#include "platform/findersync/findersync.h"
#include "platform/fs/fs.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr const char* idPrefix = "halvora-cloud-";

// Where the document's actions lie, in characters of its text: each action with the blank
// before it, and the blank before the root's end, where new actions go.
struct Layout {
    struct Action {
        qsizetype from = 0, to = 0;  // the blank before it up to the end of its end tag
        bool ours = false;
    };
    std::vector<Action> actions;
    qsizetype insertAt = 0;  // before the blank that precedes "</actions>"
    bool emptyRoot = false;  // "<actions/>": the root written again with its contents
    qsizetype rootFrom = 0, rootTo = 0;
};

// The start of the tag that ends at `end`, and the start of the blanks before it.
qsizetype tagStart(const QString& text, qsizetype end) {
    return text.lastIndexOf(QLatin1Char('<'), end - 1);
}
qsizetype blanksBefore(const QString& text, qsizetype at) {
    while (at > 0 && text[at - 1].isSpace()) --at;
    return at;
}

std::optional<Layout> layoutOf(const QString& text) {
    // The reader reads ahead, so token offsets are taken from where each tag ends: a tag starts
    // at the last "<" before its end ("<" is never inside one).
    QXmlStreamReader reader(text);
    Layout layout;
    int depth = 0;
    Layout::Action current;
    bool inAction = false, inId = false;
    QString id;
    while (true) {
        QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::Invalid || token == QXmlStreamReader::EndDocument) break;
        qsizetype end = reader.characterOffset();
        switch (token) {
            case QXmlStreamReader::StartElement:
                ++depth;
                if (depth == 1) {
                    if (reader.name() != QLatin1String("actions")) return std::nullopt;
                    layout.rootFrom = tagStart(text, end);
                    layout.rootTo = end;
                } else if (depth == 2 && reader.name() == QLatin1String("action")) {
                    inAction = true;
                    current = {blanksBefore(text, tagStart(text, end)), 0, false};
                    id.clear();
                } else if (depth == 3 && inAction && reader.name() == QLatin1String("unique-id")) {
                    inId = true;
                }
                break;
            case QXmlStreamReader::EndElement:
                if (depth == 3) inId = false;
                if (depth == 2 && inAction) {
                    inAction = false;
                    current.to = end;
                    current.ours = id.trimmed().startsWith(QLatin1String(idPrefix));
                    layout.actions.push_back(current);
                }
                if (depth == 1) {
                    // An empty element ends where it starts: no end tag of its own.
                    layout.emptyRoot = end == layout.rootTo;
                    layout.insertAt = blanksBefore(text, tagStart(text, end));
                    layout.rootTo = end;
                }
                --depth;
                break;
            case QXmlStreamReader::Characters:
                if (inId) id += reader.text();
                break;
            default:
                break;
        }
    }
    if (reader.hasError() || layout.rootTo == 0) return std::nullopt;
    return layout;
}

QString escaped(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped();
}

// Our actions as Thunar writes its own, one element each with a line break before it.
QString ourActions(const fs::path& program) {
    QString text;
    for (const MenuEntry& entry : menuEntries()) {
        text += "\n<action>\n";
        text += "\t<icon>" + escaped(entry.icon) + "</icon>\n";
        text += "\t<name>" + escaped(entry.title) + "</name>\n";
        text += "\t<submenu></submenu>\n";
        text += "\t<unique-id>" + escaped(thunarActionId(entry.verb)) + "</unique-id>\n";
        text += "\t<command>" + escaped(thunarCommand(program, entry.verb)) + "</command>\n";
        text += "\t<description>" + escaped(entry.title) + "</description>\n";
        if (entry.single) text += "\t<range>1</range>\n";
        text += "\t<patterns>*</patterns>\n";
        for (const char* kind :
             {"directories", "audio-files", "image-files", "other-files", "text-files", "video-files"})
            text += QString("\t<%1/>\n").arg(QLatin1String(kind));
        text += "</action>";
    }
    return text;
}

// The document without our actions, and with `added` before the root's end.
std::optional<std::string> rewritten(const std::string& document, const QString& added) {
    QString text = QString::fromStdString(document);
    std::optional<Layout> layout = layoutOf(text);
    if (!layout) return std::nullopt;
    QString result;
    qsizetype at = 0;
    if (layout->emptyRoot) {
        result = text.left(layout->rootFrom) + "<actions>" + added + "\n</actions>" + text.mid(layout->rootTo);
        return result.toStdString();
    }
    for (const auto& action : layout->actions) {
        if (!action.ours) continue;
        result += text.mid(at, action.from - at);
        at = action.to;
    }
    result += text.mid(at, layout->insertAt - at);
    result += added;
    result += text.mid(layout->insertAt);
    return result.toStdString();
}

// The desktop's own default actions, which Thunar copies for a user without a file.
std::string defaultDocument() {
    const char* dirs = std::getenv("XDG_CONFIG_DIRS");
    std::string list = dirs && *dirs ? dirs : "/etc/xdg";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        fs::path folder = list.substr(start, end - start);
        if (folder.is_absolute()) {
            if (auto text = readFile(folder / "Thunar" / "uca.xml"); text && withoutThunarActions(*text)) return *text;
        }
        start = end + 1;
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";
}

std::optional<std::string> writeAs(const fs::path& file, const std::string& before,
                                   const std::optional<std::string>& after) {
    if (!after) return file.string() + ": não é um arquivo de ações do Thunar; ficou como estava";
    if (*after == before) return std::nullopt;
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    try {
        if (error) throw std::system_error(error, file.parent_path().string());
        atomicWrite(file, *after, 0644);
    } catch (const std::system_error& failed) {
        return file.string() + ": " + failed.code().message();
    }
    return std::nullopt;
}

}  // namespace

std::string thunarActionId(const std::string& verb) {
    return idPrefix + verb;
}

std::optional<std::string> withThunarActions(const std::string& document, const fs::path& program) {
    return rewritten(document, ourActions(program));
}

std::optional<std::string> withoutThunarActions(const std::string& document) {
    return rewritten(document, QString());
}

fs::path thunarActionsFile(const fs::path& configHome) {
    return configHome / "Thunar" / "uca.xml";
}

std::optional<std::string> installThunarActions(const fs::path& program, const fs::path& configHome) {
    fs::path file = thunarActionsFile(configHome);
    std::optional<std::string> text = readFile(file);
    if (!text && fs::exists(fs::symlink_status(file))) return file.string() + ": não consegui ler o arquivo";
    // Already there, maybe in the form Thunar saved them in: left as they are.
    if (text && thunarActionsInPlace(program, configHome)) return std::nullopt;
    std::string before = text.value_or("");
    return writeAs(file, before, withThunarActions(text ? *text : defaultDocument(), program));
}

std::optional<std::string> removeThunarActions(const fs::path& configHome) {
    fs::path file = thunarActionsFile(configHome);
    std::optional<std::string> text = readFile(file);
    if (!text) return std::nullopt;
    return writeAs(file, *text, withoutThunarActions(*text));
}

bool thunarActionsInPlace(const fs::path& program, const fs::path& configHome) {
    std::optional<std::string> text = readFile(thunarActionsFile(configHome));
    if (!text || !layoutOf(QString::fromStdString(*text))) return false;
    // Thunar writes the file again in its own form when it saves its actions: ours count as in
    // place when each of our ids runs our command.
    std::map<QString, QString> commands;
    QXmlStreamReader reader(QString::fromStdString(*text));
    QString id, command;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("action")) id.clear(), command.clear();
        if (reader.isStartElement() && reader.name() == QLatin1String("unique-id"))
            id = reader.readElementText().trimmed();
        if (reader.isStartElement() && reader.name() == QLatin1String("command")) command = reader.readElementText();
        if (reader.isEndElement() && reader.name() == QLatin1String("action") && !id.isEmpty()) commands[id] = command;
    }
    for (const MenuEntry& entry : menuEntries()) {
        auto found = commands.find(QString::fromStdString(thunarActionId(entry.verb)));
        if (found == commands.end() || found->second.toStdString() != thunarCommand(program, entry.verb)) return false;
    }
    return true;
}

}  // namespace platform
