// Qt's own dialogs speak the app's language whatever the session's locale says.

#include "platform/ui/language.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <clocale>
#include <string>

namespace {

// Qt marks a button's keyboard letter with an ampersand; without it "&Cancelar" compares equal to
// "Cancelar".
std::string plain(QString text) {
    return text.remove(QLatin1Char('&')).toStdString();
}

TEST(Language, TheFolderChooserIsInPortugueseUnderACLocale) {
    // Copied into a string because a later setlocale may overwrite the text the pointer leads to.
    std::string saved = std::setlocale(LC_ALL, nullptr) ? std::setlocale(LC_ALL, nullptr) : "C";
    std::setlocale(LC_ALL, "C");
    // A default-constructed QLocale takes the current default, so this must come before
    // setDefault.
    QLocale previous;
    QLocale::setDefault(QLocale::c());
    ASSERT_TRUE(platform::speakPortuguese()) << "Qt's pt_BR catalogue (qt6-translations-l10n) is missing";
    EXPECT_TRUE(platform::speakPortuguese()) << "a second call keeps the catalogue";

    // The chooser "Mover…" opens: folders only, Qt's own widgets.
    QFileDialog dialog(nullptr, QStringLiteral("Escolha a nova pasta"));
    // A native dialog would be drawn by the desktop and have no QDialogButtonBox to find below.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    // Read after the file mode is set, because the accept button's label depends on it: choosing a
    // folder gives "Choose", here "Escolher".
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    std::vector<std::string> texts;
    for (QAbstractButton* button : buttons->buttons()) texts.push_back(plain(button->text()));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Escolher"), texts.end()) << testing::PrintToString(texts);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Cancelar"), texts.end()) << testing::PrintToString(texts);
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Choose"), texts.end());

    QLocale::setDefault(previous);
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
