// The menu model as Qt shows it: rows to actions, shortcuts, the update before showing, and
// rows replaced from inside their own action.

#include "platform/ui/menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "tests/platform_qt/events.h"
#include "tests/platform_qt/menu_rows.h"

namespace {

using platform::Menu;
using platform::MenuItem;
using testing_ui::row;

TEST(Menu, RowsBecomeActionsWithTheirCtrlShortcuts) {
    struct Case {
        MenuItem item;
        QString text, shortcut;
        bool separator, enabled, checkable, checked;
    };
    // Rows that differ from the defaults in one respect each are built first, then take their
    // place in the table.
    MenuItem disabled = row("Sincronizando…");
    disabled.enabled = false;
    MenuItem checked = row("Abrir ao iniciar");
    checked.checkable = true;
    checked.checked = true;
    MenuItem uncheckable = row("Sem marca");
    uncheckable.checked = true;  // not checkable: never shown checked
    // A single lower-case key becomes Ctrl with that letter, and a capital adds Shift. "ab" gives
    // no shortcut, yet "é" does although it takes two bytes in UTF-8, so characters count and not
    // bytes. The ampersand in a title is doubled because Qt would otherwise take it as the mark of
    // a keyboard letter.
    const Case cases[] = {
        {row("Sair", "q"), "Sair", "Ctrl+Q", false, true, false, false},
        {row("Preferências…", ","), "Preferências…", "Ctrl+,", false, true, false, false},
        {row("Nova pasta", "N"), "Nova pasta", "Ctrl+Shift+N", false, true, false, false},
        {row("Termos & Privacidade"), "Termos && Privacidade", "", false, true, false, false},
        {row("Duas teclas", "ab"), "Duas teclas", "", false, true, false, false},
        {row("Acento", "é"), "Acento", "Ctrl+É", false, true, false, false},
        {disabled, "Sincronizando…", "", false, false, false, false},
        {checked, "Abrir ao iniciar", "", false, true, true, true},
        {uncheckable, "Sem marca", "", false, true, false, false},
        {MenuItem::separatorItem(), "", "", true, true, false, false},
    };
    std::vector<MenuItem> items;
    for (const auto& c : cases) items.push_back(c.item);
    Menu menu;
    menu.setItems(items);
    auto actions = menu.qt()->actions();
    // Stops the test on a mismatch because the loop indexes both lists with the same i. A
    // separator is an action too and counts here.
    ASSERT_EQ(actions.size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        QAction* action = actions[int(i)];
        SCOPED_TRACE(c.item.title);
        EXPECT_EQ(action->text(), c.text);
        // Portable text stays the same whatever the platform or language, so it can be compared
        // with fixed strings.
        EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), c.shortcut);
        EXPECT_EQ(action->isSeparator(), c.separator);
        EXPECT_EQ(action->isEnabled(), c.enabled);
        EXPECT_EQ(action->isCheckable(), c.checkable);
        EXPECT_EQ(action->isChecked(), c.checked);
    }
    EXPECT_EQ(menu.items().size(), items.size());
    EXPECT_EQ(menu.items()[0].title, "Sair");
}

TEST(Menu, ARowsActionRunsOnceAndMayReplaceEveryRow) {
    Menu menu;
    std::vector<std::string> ran;
    int keep = 7;  // state the replaced row's action still reads after the replacement
    // keep is captured by value and so lives inside the action itself. Replacing the rows drops
    // the row that owns the action while it is still running, and reading keep afterwards works
    // only if the menu keeps the running action alive until it returns.
    menu.setItems({row("Pausar", "p",
                       [&, keep] {
                           menu.setItems({row("Retomar", "p", [&] { ran.push_back("Retomar"); })});
                           ran.push_back("Pausar " + std::to_string(keep));
                       }),
                   row("Sair", "q", [&] { ran.push_back("Sair"); })});
    // trigger runs the action before it returns, so the results can be checked without turning the
    // loop.
    menu.qt()->actions()[0]->trigger();
    EXPECT_EQ(ran, std::vector<std::string>{"Pausar 7"});
    ASSERT_EQ(menu.items().size(), 1u);
    EXPECT_EQ(menu.items()[0].title, "Retomar");
    ASSERT_EQ(menu.qt()->actions().size(), 1);
    EXPECT_EQ(menu.qt()->actions()[0]->text(), "Retomar");
    testing_ui::runFor(10);  // the old rows are gone by now
    // The same position now runs the new row's action. "Pausar 7" appearing just once in the list
    // shows that the old action is no longer connected.
    menu.qt()->actions()[0]->trigger();
    EXPECT_EQ(ran, (std::vector<std::string>{"Pausar 7", "Retomar"}));
}

TEST(Menu, RowsOfTheSameKindsChangeInPlaceWithTheirNewActions) {
    Menu menu;
    std::vector<std::string> ran;
    // Builds the same shape each time: a checkable row, a separator and a plain row. Only the
    // title and the check change, which is what lets the menu keep its actions. title is captured
    // by value because the action outlives this call.
    auto rows = [&](const std::string& title, bool checked) {
        MenuItem check = row(title, "", [&, title] { ran.push_back(title); });
        check.checkable = true;
        check.checked = checked;
        return std::vector<MenuItem>{check, MenuItem::separatorItem(),
                                     row("Sair", "q", [&] { ran.push_back("Sair"); })};
    };
    menu.setItems(rows("Antes", false));
    // Kept to compare pointers later: equal lists mean that the QAction objects themselves
    // survived, not just their texts.
    QList<QAction*> before = menu.qt()->actions();
    // Changed from inside its own action: the running action is a copy of its own.
    MenuItem self = row("Troca", "", [&] {
        menu.setItems(rows("Depois", true));
        ran.push_back("Troca");
    });
    // Makes this row the same kind as the one it replaces; a plain row here would change the
    // shape.
    self.checkable = true;
    auto first = rows("Antes", false);
    first[0] = self;
    menu.setItems(first);
    // The first row's action calls setItems, which gives the very QAction being triggered a new
    // title, check and action.
    menu.qt()->actions()[0]->trigger();
    EXPECT_EQ(menu.qt()->actions(), before) << "the same actions, changed in place";
    EXPECT_EQ(before[0]->text(), "Depois");
    EXPECT_TRUE(before[0]->isChecked());
    before[0]->trigger();
    // "Troca" comes from the first trigger and "Depois" from the second, so changing a row's check
    // through setItems runs no action by itself.
    EXPECT_EQ(ran, (std::vector<std::string>{"Troca", "Depois"}));
    // Another shape builds the rows anew.
    menu.setItems({row("Sair", "q", [&] { ran.push_back("Sair"); })});
    ASSERT_EQ(menu.qt()->actions().size(), 1);
    EXPECT_EQ(menu.qt()->actions()[0]->text(), "Sair");
}

TEST(Menu, RowsAreBroughtUpToDateRightBeforeTheMenuShows) {
    Menu menu;
    int asked = 0;
    // A single stale row, so the three rows found later can only have come from onAboutToShow.
    menu.setItems({row("Em dia")});
    menu.onAboutToShow = [&] {
        ++asked;
        menu.setItems({row("Enviando 3 arquivos"), MenuItem::separatorItem(), row("Sair", "q")});
    };
    // popup returns at once, unlike exec, and the callback has run by then, so the checks below
    // need no turn of the loop.
    menu.qt()->popup(QPoint(20, 20));
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(menu.qt()->actions().size(), 3);
    EXPECT_EQ(menu.qt()->actions()[0]->text(), "Enviando 3 arquivos");
    EXPECT_TRUE(menu.qt()->isVisible());
    menu.qt()->close();
}

}  // namespace
