// The cleaner window: the analysis over scans held by latches, the advice, the table's texts
// and sorting, the selection and the total, moving to the Trash in a temporary home, and the
// pictures the views draw.

#include "main/cleaner/cleaner.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <QCoreApplication>
#include <QImage>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "main/design/save_png.h"
#include "platform/trash/trash.h"
#include "platform/ui/dialogs.h"
#include "platform/workspace/workspace.h"
#include "tests/main/cleaner/fixture_home.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the main loop until `done` answers true or 10 s pass.
template <class F>
bool until(F done) {
    // The condition is asked before the clock, so one that already holds returns at once without
    // handling an event. The steady clock keeps the limit right if the system time changes.
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A short rest, so that waiting does not take a whole core from the scans it waits for.
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Scans that wait until the test lets them go (or their poll stops them), then find one item.
struct Latch {
    // Guards `open` and `started`, which the scans touch from their own threads while the test
    // reads them from the main one.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    std::vector<std::string> started;
    bool waitForPoll = true;  // false: ignore the poll, as a scan deep in a folder does for a while

    // The returned function keeps a pointer to this latch, which therefore has to outlive the
    // scans. The tag goes into the path, as in "/scan/first/instal", so a test can tell which
    // analysis a result came from.
    Cleaner::Scanner scanner(const std::string& tag) {
        return [this, tag](const std::string& id, const Cleaner::Poll& cancelled) {
            // The id is noted before the wait, so count() includes scans that are still held. The
            // wait gives up the mutex and wakes every 2 ms, because a cancellation changes the
            // poll's answer without notifying `changed`.
            std::unique_lock lock(mutex);
            started.push_back(id);
            changed.notify_all();
            while (!open && !(waitForPoll && cancelled())) changed.wait_for(lock, 2ms);
            return std::vector<BigItem>{{"/scan/" + tag + "/" + id, 1e6, std::nullopt, std::nullopt}};
        };
    }
    // Counts the scans ever started, not those still running; the number does not go down.
    size_t count() {
        std::lock_guard lock(mutex);
        return started.size();
    }
    // Opens the latch for good: scans that start afterwards pass straight through.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// A cleaner with its window built and a fixed disk: 1e12 bytes in all with 4e11 free, 60 % used.
// The capacity is replaced before build(), so the views never need the real disk.
std::shared_ptr<Cleaner> built() {
    auto cleaner = std::make_shared<Cleaner>();
    cleaner->capacity = [] { return Scan::Capacity{1e12, 4e11}; };
    cleaner->build();
    return cleaner;
}

TEST(CleanerAnalysis, StoppingWithThreeRunningAndFiveQueuedStartsNoMoreAndShowsNothing) {
    auto cleaner = built();
    Latch latch;
    cleaner->scanner = latch.scanner("first");
    cleaner->analyze();
    // Three scans run at once and each is held, so of the eight categories five must still be
    // queued at this point.
    ASSERT_TRUE(until([&] { return latch.count() == 3; }));
    EXPECT_EQ(cleaner->progress->text(), "Analisando… 0 de 8 categorias");
    EXPECT_EQ(cleaner->status->text(), "Arquivos grandes: analisando…");
    EXPECT_FALSE(cleaner->stopBtn->isHidden());
    cleaner->cancel();
    // The three running ones end at their next poll; their results arrive and are dropped.
    std::this_thread::sleep_for(100ms);
    // until() cannot wait for something not to happen, so the loop is run a fixed number of times
    // to deliver whatever was posted.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(latch.count(), 3u);
    for (const auto& category : cleaner->categories) {
        EXPECT_EQ(category->state, CatState::idle) << category->id;
        EXPECT_TRUE(category->items.empty()) << category->id;
        // `category` is a reference into the vector, so the difference of addresses is its index,
        // and rows[i] belongs to categories[i].
        EXPECT_FALSE(cleaner->rows[&category - &cleaner->categories[0]]->spinner().isSpinning());
    }
    EXPECT_EQ(cleaner->progress->text(), "Análise parada · 0 de 8 categorias");
    EXPECT_TRUE(cleaner->stopBtn->isHidden());
    EXPECT_FALSE(cleaner->analyzeAgain->isHidden());
    EXPECT_FALSE(cleaner->topSpinner->isSpinning());
}

TEST(CleanerAnalysis, ASecondAnalysisDropsTheFirstsLateResults) {
    auto cleaner = built();
    Latch first;
    // These scans go on after the cancellation, so their results really do arrive late instead of
    // ending at a poll.
    first.waitForPoll = false;
    cleaner->scanner = first.scanner("first");
    cleaner->analyze();
    ASSERT_TRUE(until([&] { return first.count() == 3; }));
    // The three running scans still execute the latch's function; only scans started from here on
    // use this one, whose paths and sizes differ from the first's.
    cleaner->scanner = [](const std::string& id, const Cleaner::Poll&) {
        return std::vector<BigItem>{{"/scan/second/" + id, 2e6, std::nullopt, std::nullopt}};
    };
    cleaner->analyze();
    first.release();  // the first three finish after the second analysis started
    ASSERT_TRUE(until([&] {
        return std::all_of(cleaner->categories.begin(), cleaner->categories.end(),
                           [](const auto& c) { return c->state == CatState::done; });
    }));
    for (const auto& category : cleaner->categories) {
        ASSERT_EQ(category->items.size(), 1u);
        EXPECT_EQ(category->items[0].path, "/scan/second/" + category->id);
    }
    // Eight categories with one item of 2e6 bytes each make 16 MB. A late item of the first
    // analysis would show as a second item, another path or another sum.
    EXPECT_EQ(cleaner->progress->text(), "Análise concluída · 16 MB em itens grandes");
    EXPECT_TRUE(cleaner->stopBtn->isHidden());
}

TEST(CleanerAnalysis, AResultForAnotherCategoryLeavesTheTableAloneAndClosingStops) {
    auto cleaner = built();
    Latch latch;
    auto held = latch.scanner("held");
    // Only two ids go through the latch and the other six answer at once, which gives the "6 de 8"
    // below. `held` is captured by reference and lives until the test ends.
    cleaner->scanner = [&held](const std::string& id, const Cleaner::Poll& cancelled) {
        if (id == "instal" || id == "downloads") return held(id, cancelled);
        return std::vector<BigItem>{{"/scan/" + id, 1e6, std::nullopt, std::nullopt}};
    };
    cleaner->analyze();
    cleaner->select(cleaner->categories[5]);  // "instal", held
    int resets = 0;
    // Connected after select(), so that the count holds only resets caused by results and not the
    // one that showing the category may cause.
    QObject::connect(cleaner->table->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    ASSERT_TRUE(until([&] { return latch.count() == 2 && cleaner->categories[2]->state == CatState::done; }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    // Six results have come in for categories that are not shown. Resetting the table for any of
    // them would lose the user's selection and scroll position for nothing.
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(cleaner->progress->text(), "Analisando… 6 de 8 categorias");
    EXPECT_EQ(cleaner->status->text(), "Instaladores e zips: analisando…");
    // Closing the window stops the two still running; the finished ones keep their results.
    cleaner->window->close();
    EXPECT_EQ(cleaner->progress->text(), "Análise parada · 6 de 8 categorias");
    // Opened only after the window closed, so neither held scan can deliver as part of a running
    // analysis. Category 5 must stay idle and the table unreset.
    latch.release();
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(cleaner->categories[5]->state, CatState::idle);
    EXPECT_EQ(cleaner->categories[2]->items.size(), 1u);
}

// The film is listed in two categories and counts once. disk.img lies inside the listed folder
// "pack", whose size already holds it, so it adds nothing: 3e9 + 2.5e9 + 1e9 = 6.5e9.
TEST(CleanerAnalysis, TheTotalCountsEachPathOnceAndNothingInsideAListedFolder) {
    auto categories = makeCategories();
    categories[0]->items = {{"/h/Videos/film.mkv", 3e9, {}, {}}, {"/h/Downloads/pack/disk.img", 2e9, {}, {}}};
    categories[1]->items = {{"/h/Videos/film.mkv", 3e9, {}, {}}};
    // "package.zip" begins with the same letters as "pack" but is not inside it. A plain prefix
    // test without the slash would drop its 1e9.
    categories[7]->items = {{"/h/Downloads/pack", 2.5e9, {}, {}}, {"/h/Downloads/package.zip", 1e9, {}, {}}};
    EXPECT_EQ(Cleaner::distinctTotal(categories), 3e9 + 2.5e9 + 1e9);
}

TEST(CleanerSuggestion, RulesInOrderWithStrictDayLimits) {
    auto cleaner = std::make_shared<Cleaner>();
    auto now = BigItem::Date(std::chrono::seconds(1700000000));
    // A fixed clock, so that an age of exactly 180 or 365 days stays exact however long the test
    // takes.
    cleaner->now = [now] { return now; };
    // Takes fractions of a day, and a negative number gives a date in the future.
    auto daysAgo = [&](double days) {
        return std::optional<BigItem::Date>(
            now - std::chrono::duration_cast<BigItem::Date::duration>(std::chrono::duration<double>(days * 86400)));
    };
    struct Case {
        const char* category;
        std::optional<BigItem::Date> used;
        std::optional<std::string> cloud;
        std::string text;
        Color colour;
    };
    // The first rule that fits wins: a cloud item in "instal" gets the cloud advice, and an
    // undated one there gets the installer's before "nunca aberto?". 180 days is still in use, and
    // 365 still counts in months while 366 counts in years. Both units are rounded: 200 days are 7
    // months, 400 days (1.1 years) give 1 and 548 (1.501 years) give 2. A future date reads as in
    // use.
    for (const Case& c : std::vector<Case>{
             {"instal", daysAgo(400), "Google Drive", "na nuvem · prefira somente online", Color::hvCyan},
             {"caches", std::nullopt, std::nullopt, "seguro limpar · é recriado", Color::hvGreen},
             {"instal", std::nullopt, std::nullopt, "pode apagar após instalar", Color::hvGreen},
             {"grandes", std::nullopt, std::nullopt, "nunca aberto?", Color::hvAmber},
             {"grandes", daysAgo(180), std::nullopt, "em uso", Color::hvDim},
             {"grandes", daysAgo(200), std::nullopt, "parado há 7 meses", Color::hvAmber},
             {"grandes", daysAgo(365), std::nullopt, "parado há 12 meses", Color::hvAmber},
             {"grandes", daysAgo(366), std::nullopt, "parado há 1 anos", Color::hvAmber},
             {"grandes", daysAgo(400), std::nullopt, "parado há 1 anos", Color::hvAmber},
             {"grandes", daysAgo(548), std::nullopt, "parado há 2 anos", Color::hvAmber},
             {"docs", daysAgo(-30), std::nullopt, "em uso", Color::hvDim},
         }) {
        // The category is set directly because build() was not called here: suggestion() is asked
        // without a window or a table.
        for (const auto& category : cleaner->categories) {
            if (category->id == c.category) cleaner->selectedCat = category;
        }
        auto [text, colour] = cleaner->suggestion({"/h/a", 1, c.used, c.cloud});
        EXPECT_EQ(text, c.text) << c.category;
        EXPECT_EQ(colour, c.colour) << c.text;
    }
}

class CleanerTable : public ::testing::Test {
protected:
    // Each test starts with "Arquivos grandes" shown and empty, and puts its own items in with
    // fill().
    void SetUp() override {
        cleaner = built();
        cleaner->select(cleaner->categories[0]);
    }
    // Stands in for a finished scan of the shown category. The items and the state are set before
    // the reload, which makes the table ask for its rows again.
    void fill(std::vector<BigItem> items) {
        cleaner->selectedCat->items = std::move(items);
        cleaner->selectedCat->state = CatState::done;
        cleaner->table->reloadData();
    }
    // The last part of each path in list order. Each name is followed by a space, so the expected
    // strings end in one too.
    std::string names() {
        std::string text;
        for (const auto& item : cleaner->selectedCat->items) text += item.path.substr(item.path.rfind('/') + 1) + " ";
        return text;
    }
    std::shared_ptr<Cleaner> cleaner;
};

TEST_F(CleanerTable, CellTextsAndColours) {
    const std::string home = Scan::home();
    // Sizes on both sides of two limits. 999999999 is below 1e9 and stays in MB, though it rounds
    // to 1000. 1e10 - 1 reads "10.0 GB" like 1e10 but is not amber: the colour follows the bytes,
    // not the rounded text.
    fill({{home + "/Vídeos/a.mov", 999999999, std::nullopt, std::nullopt},
          {home + "/x" + home + "/b.bin", 1e9, BigItem::Date(std::chrono::seconds(1700000000)), std::nullopt},
          {home + "/CloudStorage/Dropbox/c", 1e10 - 1, std::nullopt, "Dropbox"},
          {"/srv/d", 1e10, std::nullopt, std::nullopt}});
    struct Case {
        int row;
        const char* column;
        std::string text;
        Color colour;
    };
    for (const Case& c : std::vector<Case>{
             {0, "size", "1000 MB", Color::hvText},
             {1, "size", "1.0 GB", Color::hvText},
             {2, "size", "10.0 GB", Color::hvText},
             {3, "size", "10.0 GB", Color::hvAmber},
             {0, "name", "a.mov", Color::hvText},
             {0, "used", "-", Color::hvDim},
             {0, "where", "~/Vídeos", Color::hvDim},
             {1, "where", "~/x~", Color::hvDim},
             {2, "where", "\u2601\uFE0E Dropbox \u00B7 ~/CloudStorage/Dropbox", Color::hvCyan},
             {3, "tip", "nunca aberto?", Color::hvAmber},
         }) {
        auto cell = cleaner->cell(c.row, c.column);
        ASSERT_TRUE(cell) << c.column;
        EXPECT_EQ(cell->text, c.text) << c.row << " " << c.column;
        EXPECT_EQ(cell->color, c.colour) << c.row << " " << c.column;
        // Only the folder column is cut at its start, since the end of a path tells more than its
        // beginning.
        EXPECT_EQ(cell->truncatesHead, std::string(c.column) == "where");
    }
    // The expected day is worked out in the machine's own time zone, as the same instant can fall
    // on different dates in different zones.
    std::time_t seconds = 1700000000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char day[16];
    std::strftime(day, sizeof day, "%d/%m/%Y", &local);
    EXPECT_EQ(cleaner->cell(1, "used")->text, day);
    EXPECT_FALSE(cleaner->cell(4, "size"));  // past the end
    // Figures keep their point under a locale that writes a comma.
    if (std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        // Reached only where one of the two locales is installed; elsewhere the check is skipped.
        EXPECT_EQ(cleaner->cell(1, "size")->text, "1.0 GB");
        // The locale belongs to the whole process, so it is put back for the tests that follow.
        std::setlocale(LC_NUMERIC, "C");
    }
}

TEST_F(CleanerTable, EveryColumnSortsBothWaysKeepingEqualKeysInOrder) {
    auto at = [](int seconds) { return std::optional<BigItem::Date>(BigItem::Date(std::chrono::seconds(seconds))); };
    // Holds a tie for each key: Alfa and Gama share a size, Alfa and alfa share a date, and those
    // two names are equal when case is ignored. In the expected orders tied items keep their
    // places in both directions, so reversing the ascending list would fail.
    const std::vector<BigItem> start = {{"/h/x/Alfa", 2, at(300), {}},
                                        {"/h/a/beta", 1, std::nullopt, {}},
                                        {"/h/m/Gama", 2, at(100), {}},
                                        {"/h/b/alfa", 3, at(300), {}}};
    struct Case {
        int column;
        int clicks;
        std::string order;
    };
    for (const Case& c : std::vector<Case>{
             {0, 1, "alfa Alfa Gama beta "},  // "Tamanho": largest first on the first click
             {0, 2, "beta Alfa Gama alfa "},
             {1, 1, "Alfa alfa beta Gama "},
             {1, 2, "Gama beta Alfa alfa "},
             {2, 1, "beta Gama Alfa alfa "},  // no date sorts as the oldest
             {2, 2, "Alfa alfa Gama beta "},
             {3, 1, "beta alfa Gama Alfa "},  // "Sugestão" and "Local" order by the whole path
             {3, 2, "Alfa Gama alfa beta "},
             {4, 1, "beta alfa Gama Alfa "},
         }) {
        fill(start);
        // A table remembers its last sorted column and direction, so each case needs one that has
        // not been clicked. It takes the cleaner's place during the clicks, because sorting works
        // through cleaner->table.
        auto* fresh = new platform::TableView(nullptr, cleaner->table->columns());
        std::swap(fresh, cleaner->table);
        // The new table has columns but no callbacks yet: without a row count it would be empty,
        // and without sortChanged the clicks would not reach sortBy().
        cleaner->table->numberOfRows = [this] { return int(cleaner->selectedCat->items.size()); };
        cleaner->table->sortChanged = [this](const platform::SortDescriptor& d) { cleaner->sortBy(d); };
        for (int click = 0; click < c.clicks; ++click) cleaner->table->clickColumnTitle(c.column);
        EXPECT_EQ(names(), c.order) << c.column << " × " << c.clicks;
        // The original goes back before the delete, or the cleaner would be left with a pointer to
        // a deleted table.
        std::swap(fresh, cleaner->table);
        delete fresh;
    }
}

TEST_F(CleanerTable, TheSelectionFollowsItsItemsThroughASortAndIsClearedWhenTheListChanges) {
    fill({{"/h/a", 1, {}, {}}, {"/h/b", 3, {}, {}}, {"/h/c", 2, {}, {}}});
    // Picks a and c. After the sort they are in rows 2 and 1, so keeping the row numbers instead
    // of the items would give b and a.
    cleaner->table->selectRows({0, 2});
    cleaner->table->clickColumnTitle(0);  // largest first: b c a
    auto picked = cleaner->selected();
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].path, "/h/c");
    EXPECT_EQ(picked[1].path, "/h/a");
    // The sums are 6 and 3 bytes, yet both read "1 MB": a small sum is not shown as 0.
    EXPECT_EQ(cleaner->status->text(), "Arquivos grandes: 3 itens · 1 MB  ·  selecionados: 1 MB");
    // Another category, then back: nothing picked in a list the user did not pick in.
    cleaner->select(cleaner->categories[1]);
    EXPECT_TRUE(cleaner->selected().empty());
    cleaner->select(cleaner->categories[0]);
    EXPECT_TRUE(cleaner->selected().empty());
    // A new result for the shown list replaces it: the old rows' picks go.
    cleaner->table->selectRows({1});
    ASSERT_EQ(cleaner->selected().size(), 1u);
    // The list is replaced under a picked row 1. Keeping that number would leave "/h/y" selected,
    // and the user could move to the Trash a file they never chose.
    fill({{"/h/z", 1, {}, {}}, {"/h/y", 1, {}, {}}});
    EXPECT_TRUE(cleaner->selected().empty());
}

TEST_F(CleanerTable, RevealShowsThePickedItemsInRowOrderAndNothingWhenNonePicked) {
    std::vector<std::string> shown;
    // Records the requests in place of opening a file manager.
    platform::setWorkspaceHook(
        [&](const std::string& verb, const std::string& target) { shown.push_back(verb + " " + target); });
    fill({{"/h/a", 1, {}, {}}, {"/h/b", 3, {}, {}}, {"/h/c", 2, {}, {}}});
    cleaner->reveal();
    EXPECT_TRUE(shown.empty());
    // The rows are given out of order, yet the requests below come in row order.
    cleaner->table->selectRows({2, 0, 7});  // a row past the end is ignored
    cleaner->reveal();
    // Taken away before the check, because the hook refers to `shown`, which ends with this test.
    platform::setWorkspaceHook(nullptr);
    EXPECT_EQ(shown, (std::vector<std::string>{"reveal /h/a", "reveal /h/c"}));
}

// Moving to the Trash with a temporary data folder and the dialogs answered by the test.
class CleanerTrash : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied because setenv below may invalidate the pointer from getenv. It
        // stays empty when the variable was not set, so TearDown can tell unset from an empty
        // text.
        if (const char* data = std::getenv("XDG_DATA_HOME")) previousData = data;
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        // `answer` is read when a dialog asks, so a test can change it after SetUp. It is the
        // index of the button: 0 moves, 1 cancels.
        platform::setDialogHook([this](const platform::DialogRequest& request) {
            requests.push_back(request);
            return platform::DialogAnswer{answer, std::nullopt};
        });
        cleaner = built();
    }
    void TearDown() override {
        // The hook holds a pointer to this fixture, so it must not outlast the test.
        platform::setDialogHook(nullptr);
        if (previousData) {
            ::setenv("XDG_DATA_HOME", previousData->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
    // Puts the items into the category with this id, shows it and picks every row. The rows are
    // picked last because select() clears the selection.
    void show(const std::string& id, std::vector<BigItem> items) {
        for (const auto& category : cleaner->categories) {
            if (category->id == id) {
                category->items = std::move(items);
                category->state = CatState::done;
                cleaner->select(category);
            }
        }
        std::vector<int> all;
        for (size_t i = 0; i < cleaner->selectedCat->items.size(); ++i) all.push_back(int(i));
        cleaner->table->selectRows(all);
    }
    // Only describes an item under the temporary home; no file is created, and the size is
    // whatever the test says.
    BigItem item(const std::string& name, double size = 1e9, std::optional<std::string> cloud = std::nullopt) {
        return {(home / name).string(), size, std::nullopt, std::move(cloud)};
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the cleaner
    // that works in it.
    testsupport::TempFolder home{"hlv-cleaner-trash"};
    std::optional<std::string> previousData;
    std::vector<platform::DialogRequest> requests;
    int answer = 1;  // "Cancelar"
    std::shared_ptr<Cleaner> cleaner;
};

TEST_F(CleanerTrash, TheConfirmationSaysWhatMovesAndWarnsAboutCloudFolders) {
    const std::string keep =
        "\n\nDá para recuperar pelo Lixo até você esvaziá-lo. O espaço só é liberado de vez ao "
        "esvaziar o Lixo.";
    struct Case {
        std::string id;
        std::vector<BigItem> items;
        std::string title;
        std::string text;
        bool critical;
    };
    // Six and seven items lie on both sides of the limit for names: six are all listed, while
    // seven list six and "e mais 1".
    std::vector<BigItem> seven;
    for (int i = 1; i <= 7; ++i) seven.push_back(item("f" + std::to_string(i), 1e8));
    std::vector<BigItem> six(seven.begin(), seven.end() - 1);
    // The cloud names come out in alphabetical order, not in the order of the items, and an item
    // without one adds nothing. Only the cloud case is critical; the "apps" note is added without
    // making it so.
    for (const Case& c : std::vector<Case>{
             {"grandes", six, "Mover 6 itens para o Lixo? (600 MB)", "• f1\n• f2\n• f3\n• f4\n• f5\n• f6" + keep,
              false},
             {"grandes", seven, "Mover 7 itens para o Lixo? (700 MB)",
              "• f1\n• f2\n• f3\n• f4\n• f5\n• f6\n• … e mais 1" + keep, false},
             {"apps",
              {item("Tool.AppImage", 3e8)},
              "Mover 1 item para o Lixo? (300 MB)",
              "• Tool.AppImage" + keep +
                  "\n\nAplicativos instalados pelo administrador podem pedir senha ou não sair; nesse caso desinstale "
                  "pelo app dele (ex.: Creative Cloud).",
              false},
             {"videos",
              {item("a", 1e9, "OneDrive"), item("b", 1e9, "Google Drive"), item("c"), item("d", 1e9, "Dropbox")},
              "Mover 4 itens para o Lixo? (4 GB)",
              "• a\n• b\n• c\n• d" + keep +
                  "\n\n\u26A0\uFE0F Alguns itens estão no Dropbox, Google Drive, OneDrive. Mover para o Lixo apaga "
                  "da nuvem também (para todos que têm acesso).",
              true},
         }) {
        // Each case must ask exactly once, so the earlier requests are cleared. The answer stays
        // at "Cancelar", which is why the lists keep their length.
        requests.clear();
        show(c.id, c.items);
        cleaner->trash();
        ASSERT_EQ(requests.size(), 1u) << c.title;
        EXPECT_EQ(requests[0].kind, platform::DialogRequest::Kind::sheet);
        EXPECT_EQ(requests[0].title, c.title);
        EXPECT_EQ(requests[0].text, c.text);
        EXPECT_EQ(requests[0].critical, c.critical) << c.title;
        EXPECT_EQ(requests[0].buttons, (std::vector<std::string>{"Mover para o Lixo", "Cancelar"}));
        EXPECT_EQ(cleaner->selectedCat->items.size(), c.items.size());  // cancelled: nothing moved
    }
    // Nothing picked: no confirmation.
    requests.clear();
    cleaner->table->selectRows({});
    cleaner->trash();
    EXPECT_TRUE(requests.empty());
}

TEST_F(CleanerTrash, MovedItemsLeaveTheListAndWhatCannotMoveStaysWithOneAlert) {
    using cleanerfixture::file;
    file(home / "file.bin", 4096);
    file(home / "folder/inside", 4096);
    file(home / "target", 4096);
    fs::create_symlink(home / "target", home / "link");
    file(home / "locked/stuck.bin", 4096);
    // A folder nothing may be taken out of (root passes over permissions, not over this flag).
    int fd = ::open((home / "locked").c_str(), O_RDONLY | O_DIRECTORY);
    // Setting this flag needs privileges and a filesystem that knows it. Where either is lacking,
    // taking away the write permission has the same effect for an ordinary user.
    int flags = 0;
    bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) fs::permissions(home / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    BigItem big = item("file.bin");
    // Shows that a move changes only the list on screen: this copy of file.bin is expected to
    // stay, as checked below.
    cleaner->categories[0]->items = {big};  // also listed in another category
    show("downloads", {big, item("folder"), item("link"), item("locked/stuck.bin")});
    answer = 0;
    cleaner->trash();
    // The outcome is kept and asserted only after the folder is unlocked. An assertion here would
    // leave the test early, and the temporary folder could not be removed.
    bool settled = until([&] { return cleaner->selectedCat->items.size() == 1; });
    if (immutable) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    } else {
        fs::permissions(home / "locked", fs::perms::owner_all);
    }
    ::close(fd);
    ASSERT_TRUE(settled);
    EXPECT_EQ(cleaner->selectedCat->items[0].name(), "stuck.bin");
    EXPECT_TRUE(fs::exists(home / "locked/stuck.bin"));
    EXPECT_EQ(cleaner->categories[0]->items.size(), 1u);
    fs::path trash = home / ".local/share/Trash";
    for (const char* name : {"file.bin", "folder", "link"}) {
        // symlink_status looks at the entry itself. Plain exists() follows a link and would report
        // on its target instead.
        EXPECT_TRUE(fs::exists(fs::symlink_status(trash / "files" / name))) << name;
        EXPECT_TRUE(fs::exists(trash / "info" / (std::string(name) + ".trashinfo"))) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(home / name))) << name;
    }
    EXPECT_TRUE(fs::is_symlink(trash / "files/link"));  // the link itself, not what it points to
    EXPECT_TRUE(fs::exists(home / "target"));
    // The confirmation and one alert; had every failed item raised its own, a larger selection
    // would bury the user in dialogs.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].title, "Alguns itens não foram movidos");
    EXPECT_NE(requests[1].text.find("stuck.bin"), std::string::npos) << requests[1].text;
    // The 1 GB is the size given by item(), not the 4096 bytes on disk: the line adds up the list
    // and does not measure again.
    EXPECT_EQ(cleaner->status->text(), "Downloads antigos: 1 item · 1 GB");
}

// ---- Pictures

QImage render(platform::View& view) {
    // The picture is fully loaded before the function returns, so it stays valid after the folder
    // is removed.
    testsupport::TempFolder folder{"hlv-cleaner-png"};
    std::string path = (folder / "view.png").string();
    EXPECT_EQ(savePNG(view, path), "");
    return QImage(QString::fromStdString(path));
}

// Compares channel by channel, because smoothed edges and blending shift a drawn colour a little
// from the one asked for.
bool near(QColor a, Color b, int tolerance = 40) {
    QColor c = b.qt();
    return std::abs(a.red() - c.red()) < tolerance && std::abs(a.green() - c.green()) < tolerance &&
           std::abs(a.blue() - c.blue()) < tolerance;
}

TEST(CleanerPictures, ThePreviewShowsTheHeaderTheRingFromTheTopAndTheStartButton) {
    testsupport::TempFolder folder{"hlv-cleaner-png"};
    std::string path = (folder / "preview.png").string();
    ASSERT_EQ(previewCleaner(path), 0);
    QImage image(QString::fromStdString(path));
    ASSERT_EQ(image.size(), QSize(960, 620));
    EXPECT_GT(image.pixelColor(30, 30).blue(), image.pixelColor(30, 300).blue());  // the header's blue band
    // The ring: centre (480, 270), radius 106; the used arc starts at the top.
    QColor top = image.pixelColor(482, 164);
    EXPECT_TRUE(near(top, Color::hvCyan) || near(top, Color::hvAmber)) << top.name().toStdString();
    EXPECT_TRUE(near(image.pixelColor(480, 507), Color::hvBlueLight, 80));  // "Analisar o computador", primary
    // The parent folder does not exist, so the picture cannot be written and the result is 1.
    EXPECT_EQ(previewCleaner((folder / "missing/x.png").string()), 1);
}

TEST(CleanerPictures, TheRingIsFullAmberUnreadableAndCyanAtExactly092) {
    struct Case {
        std::optional<Scan::Capacity> capacity;
        Color arc;
        bool bottomFilled;
    };
    // An unreadable capacity draws a full amber ring. With 8 of 100 free the used part is 0.92,
    // which is still cyan, so amber starts above it. With 70 free the arc covers 30 %, or 108
    // degrees from the top, and ends before the bottom at 180.
    for (const Case& c : std::vector<Case>{{std::nullopt, Color::hvAmber, true},
                                           {Scan::Capacity{100, 8}, Color::hvCyan, true},
                                           {Scan::Capacity{100, 70}, Color::hvCyan, false}}) {
        DiskRingView ring({0, 0, 240, 240});
        ring.capacity = [c] { return c.capacity; };
        QImage image = render(ring);
        // The view is 240 wide and the radius 106, so the stroke crosses the middle column at 120
        // - 106 = 14 and 120 + 106 = 226.
        EXPECT_TRUE(near(image.pixelColor(122, 14), c.arc));  // just right of the top
        EXPECT_EQ(near(image.pixelColor(120, 226), c.arc), c.bottomFilled);
    }
    EXPECT_DOUBLE_EQ(DiskRingView::usedFraction(std::nullopt), 1);
    EXPECT_DOUBLE_EQ(DiskRingView::usedFraction(Scan::Capacity{100, 8}), 0.92);
}

TEST(CleanerPictures, RowsIdleLoadingDoneAndSelected) {
    auto category = makeCategories()[0];
    CategoryRow row({0, 0, 236, 50});
    row.category = category;
    // Counts the light pixels in the right end of the row, where the size is drawn. It tells
    // whether something is there without depending on the exact shape of the letters.
    auto rightEnd = [&](const QImage& image) {
        int bright = 0;
        for (int x = 170; x < 222; ++x) {
            for (int y = 8; y < 42; ++y) bright += image.pixelColor(x, y).lightness() > 120;
        }
        return bright;
    };
    EXPECT_EQ(rightEnd(render(row)), 0);  // idle: title and hint only
    category->state = CatState::loading;
    row.refresh();
    EXPECT_TRUE(row.spinner().isSpinning());
    // A second refresh while still loading must leave the spinner turning and not toggle it.
    row.refresh();
    EXPECT_TRUE(row.spinner().isSpinning());
    category->state = CatState::done;
    category->items = {{"/a", 2e10 + 1, {}, {}}};
    row.refresh();
    EXPECT_FALSE(row.spinner().isSpinning());
    QImage done = render(row);
    EXPECT_GT(rightEnd(done), 20);
    EXPECT_LT(done.pixelColor(8, 25).blue(), 60);  // not selected: no fill
    row.selected = true;
    QImage selected = render(row);
    // Compared with the unselected picture at the same point, left of the text, so only the fill
    // can make the difference.
    EXPECT_GT(selected.pixelColor(8, 25).blue(), done.pixelColor(8, 25).blue() + 20);
}

TEST(CleanerPictures, TheWindowResizedKeepsEachViewWhereItBelongs) {
    auto cleaner = built();
    // Starting and stopping at once leaves the window with "analyzeAgain" visible, so its place
    // can be checked.
    cleaner->analyze();
    cleaner->cancel();
    cleaner->setContentSize({1200, 800});
    auto frame = [](QWidget* view) { return view->geometry(); };
    // The header takes the top 86, and the rest is 800 - 86 = 714. The table ends at 268 + 916 =
    // 1184, which leaves 16 at the right.
    EXPECT_EQ(frame(cleaner->main), QRect(0, 86, 1200, 714));
    EXPECT_EQ(frame(cleaner->table), QRect(268, 48, 916, 602));
    // QRect::right() is left + width - 1, so an edge at 1200 - 16 = 1184 reads as 1183.
    EXPECT_EQ(frame(cleaner->analyzeAgain).right(), 1183);  // its right edge 16 from the window's
    EXPECT_EQ(frame(cleaner->analyzeAgain).top(), 14);
    EXPECT_EQ(frame(cleaner->status).left(), 270);
    EXPECT_LE(frame(cleaner->status).right() + 8, frame(cleaner->revealBtn).left());
    EXPECT_EQ(frame(cleaner->rows[0]), QRect(0, 4, 236, 50));
    // Centred across the new width: (1200 - 240) / 2 = 480.
    EXPECT_EQ(frame(cleaner->ring), QRect(480, 154, 240, 240));
    QImage image = render(*cleaner->window->contentView());
    EXPECT_EQ(image.size(), QSize(1200, 800));
    EXPECT_TRUE(near(image.pixelColor(1178, 767), Color::hvAmber, 90));  // "Mover para o Lixo"
}

// The counts beside the buttons, with a selection, in the longest category title: they stay
// left of "Mostrar no gerenciador de arquivos" and their lines fit the band's height.
TEST_F(CleanerTable, TheCountsWithASelectionFitLeftOfTheButtons) {
    const std::string home = Scan::home();
    cleaner->select(cleaner->categories[2]);  // "Imagens e design"
    fill(
        {{home + "/a.psd", 999999999, std::nullopt, std::nullopt}, {home + "/b.psd", 5e8, std::nullopt, std::nullopt}});
    cleaner->table->selectRows({0, 1});
    cleaner->updateStatus();
    // Without the selection the text is shorter, and the checks below would pass without testing
    // the long case.
    ASSERT_NE(cleaner->status->text().find("selecionados"), std::string::npos) << cleaner->status->text();
    QRect label = cleaner->status->geometry();
    EXPECT_LE(label.right() + 8, cleaner->revealBtn->geometry().left());
    // Lays the same text out at the label's width to see how tall it gets when it wraps; a text
    // taller than the label would be cut off.
    platform::AttributedText shown(cleaner->status->text(), platform::Font::system(11), Color::hvDim);
    EXPECT_LE(shown.heightFor(label.width()), label.height()) << cleaner->status->text();
}

}  // namespace
