/*
 * Runs the storage cleaner's window: it scans the computer by category, lists what was found and
 * moves picked items to the Trash. analyze queues one scan per category off the main thread, and
 * each result comes back through apply, which fills the category and refreshes its row, the table
 * and the progress line. The shared generation number ties results to their analysis: starting,
 * cancelling or destroying the cleaner raises it, so late results are dropped. The table keeps no
 * items of its own but reads those of selectedCat, which is why changes to a list are followed by
 * a reload.
 */
#include "main/cleaner/cleaner.h"

#include <QCollator>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>
#include <system_error>

#include "main/design/save_png.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"
#include "platform/trash/trash.h"
#include "platform/ui/dialogs.h"
#include "platform/workspace/workspace.h"

using platform::Rect;
using platform::Size;

namespace {

constexpr Color windowBackground = Color::hex(0x070B1A);
constexpr Color controlSurface = Color::hex(0x1B2233);
constexpr double headerHeight = 86;
// The header's frame in build starts at this same height, written there as 534, so the two must
// change together.
constexpr double screenHeight = 534;  // `hero` and `main`, under the header

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // An empty text is found at every position, so without this the loop would not end.
    if (from.empty()) return text;
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // is not replaced again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Works on the text alone, without touching the disk: "/a/b/" gives "/a", "/a" gives "/", and a
// name without a slash gives an empty string.
std::string parentOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

// "dd/MM/yyyy" in the local time zone.
std::string dayText(BigItem::Date date) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    if (!::localtime_r(&seconds, &local)) return "-";
    auto two = [](int value) { return std::string(value < 10 ? "0" : "") + std::to_string(value); };
    // tm_mon counts from 0 and tm_year from 1900, hence the two additions.
    return two(local.tm_mday) + "/" + two(local.tm_mon + 1) + "/" + std::to_string(local.tm_year + 1900);
}

// True only for paths strictly inside the folder. The slash test keeps "/a/bc" from counting as
// inside "/a/b", and a folder is not inside itself.
bool within(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

// The flags name what may change, not what stays fixed. With the left and right margins flexible,
// a view at x 360 in a parent growing from 960 to 1100 gets half of the 140 points on each side
// and moves to 430 with its width unchanged. With only the width flexible it keeps its x and grows
// by 140.
Rect autoresized(const Rect& frame, const Size& parent, const Size& resized, unsigned flexible) {
    // One axis: the start margin, the length and the end margin that may change share the change.
    auto share = [](double start, double length, double change, bool flexStart, bool flexLength, bool flexEnd) {
        int parts = int(flexStart) + int(flexLength) + int(flexEnd);
        if (parts == 0) return std::pair{start, length};  // nothing gives: the view keeps its place
        double each = change / parts;
        // A parent shrunk far enough would give a negative length, so it stops at zero.
        return std::pair{start + (flexStart ? each : 0), std::max(0.0, length + (flexLength ? each : 0))};
    };
    auto [x, width] = share(frame.x, frame.width, resized.width - parent.width, flexible & keeps::left,
                            flexible & keeps::width, flexible & keeps::right);
    auto [y, height] = share(frame.y, frame.height, resized.height - parent.height, flexible & keeps::top,
                             flexible & keeps::height, flexible & keeps::bottom);
    return {x, y, width, height};
}

Cleaner::Cleaner() : categories(makeCategories()) {}

Cleaner::~Cleaner() {
    // Every running scan sees the cleaner gone at its next poll; the queue then waits for them.
    generation->fetch_add(1);
    queue_.cancelAllOperations();
}

// ---- The window

void Cleaner::show() {
    // The window is built at the first call and kept, so showing it again brings back the same
    // lists and selection. The cleaner must be owned by a shared_ptr by then, or the weak pointers
    // taken in build would be empty and the buttons would do nothing.
    if (!window) build();
    window->makeKeyAndOrderFront();
}

void Cleaner::place(QWidget* view, const Rect& fromBottom, double parentHeight, unsigned flexible) {
    // The layout measures y from the bottom edge and Qt from the top. The ring, at y 230 and 240
    // high in a parent of 534, lands at 534 - 230 - 240 = 64 from the top.
    Rect frame{fromBottom.x, parentHeight - fromBottom.y - fromBottom.height, fromBottom.width, fromBottom.height};
    view->setGeometry(frame.qt().toRect());
    // The parent must have its final size before its children are placed, since that size is
    // recorded as the base for later resizing.
    QWidget* parent = view->parentWidget();
    Size parentSize = parent ? Size{double(parent->width()), double(parent->height())} : contentSize;
    // The frame is kept as first laid out, and setContentSize computes from it each time, so
    // rounding to whole pixels does not add up over many resizes.
    placed_.push_back({view, frame, parentSize, flexible});
}

void Cleaner::build() {
    window = std::make_unique<platform::Window>(
        contentSize,
        platform::WindowColors{windowBackground, controlSurface, Color::hvText, Color::hvDim, Color::hvBlue});
    window->setFont(platform::Font::system(12).qt());
    window->setResizable(minimumSize);
    std::weak_ptr<Cleaner> weak = weak_from_this();
    // Every action holds the cleaner weakly and does nothing once it is gone.
    auto action = [weak](void (Cleaner::*member)()) {
        return [weak, member] {
            if (auto cleaner = weak.lock()) (cleaner.get()->*member)();
        };
    };
    // Closing the window stops the analysis, while categories already done keep their lists.
    window->onClose = action(&Cleaner::cancel);
    window->onResize = [weak](const Size& size) {
        if (auto cleaner = weak.lock()) cleaner->setContentSize(size);
    };
    platform::View* root = window->contentView();
    double H = screenHeight;

    auto* header = new CleanerHeader({}, root);
    // Only the width and the bottom margin may change, so the header stays at the top edge and
    // spans the window.
    place(header, {0, 534, 960, headerHeight}, contentSize.height, keeps::width | keeps::bottom);

    hero = new platform::View({}, root);
    place(hero, {0, 0, 960, H}, contentSize.height, keeps::width | keeps::height);
    ring = new DiskRingView({}, hero);
    ring->capacity = capacity;
    unsigned centred = keeps::left | keeps::right | keeps::top | keeps::bottom;
    place(ring, {360, 230, 240, 240}, H, centred);
    auto* explanation = new platform::Label({}, hero, platform::Label::Lines::wrapping);
    // Wider than the layout's 600 points: the desktop's font sets the first sentence wider than
    // the Mac's, and it must stay on one line.
    place(explanation, {150, 150, 660, 40}, H, centred);
    explanation->setAlignment(platform::TextAlignment::center);
    explanation->setTextColor(Color::hvDim);
    explanation->setFont(platform::Font::system(12));
    explanation->setText(
        "A análise procura aplicativos, vídeos, imagens, documentos, instaladores, caches e downloads antigos.\n"
        "Roda em segundo plano: você pode continuar usando o computador e o painel normalmente.");
    auto* start = new HVButton("Analisar o computador", HVButton::Style::primary, "sparkle.magnifyingglass",
                               action(&Cleaner::analyze));
    // The button is created without a parent, so it must join the view before place reads its
    // parent's size.
    hero->addSubview(start);
    place(start, {380, 92, 200, 40}, H, centred);

    main = new platform::View({}, root);
    place(main, {0, 0, 960, H}, contentSize.height, keeps::width | keeps::height);
    // The results screen stays hidden until analyze exchanges it for the opening screen.
    main->setHidden(true);

    auto* sidebar = new platform::View({}, main);
    double sidebarHeight = H - 76;
    place(sidebar, {16, 64, 236, sidebarHeight}, H, keeps::right | keeps::height);
    for (size_t index = 0; index < categories.size(); ++index) {
        double k = double(index + 1);
        auto* row = new CategoryRow({0, 0, 236, 50}, sidebar);
        // Rows are 50 high in steps of 54, which leaves 4 between them. The first one is 458 - 54
        // = 404 from the bottom, or 4 from the top, and the flexible bottom margin keeps the rows
        // at the top as the sidebar grows.
        place(row, {0, sidebarHeight - 54 * k, 236, 50}, sidebarHeight, keeps::bottom);
        row->category = categories[index];
        // Each row captures its own category by shared pointer, so the click does not depend on an
        // index into the list.
        row->onClick = [weak, category = categories[index]] {
            if (auto cleaner = weak.lock()) cleaner->select(category);
        };
        rows.push_back(row);
    }

    table = new platform::TableView(main, {{"size", "Tamanho", 84, true},
                                           {"name", "Nome", 230, false},
                                           {"used", "Último uso", 86, false},
                                           {"tip", "Sugestão", 170, false},
                                           {"where", "Local", 240, false}});
    place(table, {268, 64, 676, H - 112}, H, keeps::width | keeps::height);
    QPalette palette = table->palette();
    // The base colour and the viewport's own fill both have to go for the window's background to
    // show behind the rows.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::AlternateBase, Color::hex(0xE8EDFF, 0.04).qt());
    table->setPalette(palette);
    table->viewport()->setAutoFillBackground(false);
    // The count and the cells are asked for on demand, so without a chosen category the table is
    // empty.
    table->numberOfRows = [this] { return selectedCat ? int(selectedCat->items.size()) : 0; };
    table->cell = [this](int row, const std::string& column) { return cell(row, column); };
    table->sortChanged = [this](const platform::SortDescriptor& descriptor) { sortBy(descriptor); };
    table->selectionChanged = [this] { updateStatus(); };
    table->doubleAction = [this] { reveal(); };

    progress = new platform::Label({}, main);
    place(progress, {270, H - 38, 420, 18}, H, keeps::right | keeps::bottom);
    progress->setTextColor(Color::hvText);
    progress->setFont(platform::Font::system(12, platform::Weight::medium));
    topSpinner = new HVSpinner(Rect{});
    main->addSubview(topSpinner);
    place(topSpinner, {690, H - 40, 40, 20}, H, keeps::right | keeps::bottom);
    topSpinner->setHidden(true);

    auto button = [&](const std::string& title, HVButton::Style style, std::optional<std::string> symbol,
                      void (Cleaner::*member)(), const Rect& frame, unsigned flexible) {
        auto* control = new HVButton(title, style, std::move(symbol), action(member));
        main->addSubview(control);
        // The desktop's font sets the titles wider than the layout's widths allow: a button
        // grows to its title, leftwards, keeping its right edge.
        double width = std::max(frame.width, control->intrinsicContentSize().width);
        // The left edge is derived from the right one: a frame from 792 to 944 whose title needs
        // 200 starts at 744.
        place(control, {frame.maxX() - width, frame.y, width, frame.height}, H, flexible);
        return control;
    };
    stopBtn = button("Parar", HVButton::Style::ghost, std::nullopt, &Cleaner::cancel, {724, H - 44, 90, 30},
                     keeps::left | keeps::bottom);
    analyzeAgain = button("Analisar de novo", HVButton::Style::ghost, "arrow.clockwise", &Cleaner::analyze,
                          {820, H - 44, 124, 30}, keeps::left | keeps::bottom);
    auto* moveButton = button("Mover para o Lixo", HVButton::Style::amber, "trash", &Cleaner::trash, {792, 16, 152, 34},
                              keeps::left | keeps::top);
    // Kept 8 points left of its neighbour, however far that one grew.
    double finderRight = std::min(784.0, double(moveButton->x()) - 8);
    revealBtn = button("Mostrar no gerenciador de arquivos", HVButton::Style::ghost, "folder", &Cleaner::reveal,
                       {finderRight - 160, 16, 160, 32}, keeps::left | keeps::top);
    // The counts end 8 points left of that button, however far it grew, and wrap onto a second
    // line in the band's height rather than run under it.
    status = new platform::Label({}, main, platform::Label::Lines::wrapping);
    // The width comes from where revealBtn really starts. With that at 576, 576 - 8 - 270 leaves
    // 298 points; the lower bound of zero covers titles so wide that nothing is left.
    place(status, {270, 14, std::max(0.0, revealBtn->x() - 8.0 - 270), 36}, H, keeps::right | keeps::top);
    status->setTextColor(Color::hvDim);
    status->setFont(platform::Font::system(11));

    window->center();
}

void Cleaner::setContentSize(const Size& size) {
    if (!window) return;
    // The window's own onResize calls this with the size it already has. The comparison skips
    // another resize then, and lets a direct caller set the size.
    if (window->width() != int(size.width) || window->height() != int(size.height)) {
        window->resize(int(size.width), int(size.height));
    }
    // The content view is not in placed_, so it is sized here before the views that measure
    // themselves against it.
    window->contentView()->setGeometry(0, 0, int(size.width), int(size.height));
    // Parents come before their children, so each parent already has its new size.
    for (const auto& view : placed_) {
        QWidget* parent = view.view->parentWidget();
        Size now = parent ? Size{double(parent->width()), double(parent->height())} : size;
        view.view->setGeometry(autoresized(view.frame, view.parent, now, view.keeps).qt().toRect());
    }
}

void Cleaner::refreshRows() {
    for (auto* row : rows) row->refresh();
}

void Cleaner::select(const std::shared_ptr<Category>& category) {
    selectedCat = category;
    for (auto* row : rows) {
        // Categories are compared by identity, which works because the rows and the list share the
        // same objects.
        row->selected = row->category == category;
        row->setNeedsDisplay();
    }
    // Another list: rows picked in the previous one must not stay picked here.
    if (table) table->reloadData();
    updateStatus();
}

// Returns copies of the items, so the result stays good after the list is sorted, reloaded or
// emptied. Row numbers outside the current list are skipped, and without a category or a table the
// result is empty.
std::vector<BigItem> Cleaner::selected() const {
    std::vector<BigItem> picked;
    if (!selectedCat || !table) return picked;
    for (int row : table->selectedRows()) {
        if (row >= 0 && size_t(row) < selectedCat->items.size()) picked.push_back(selectedCat->items[size_t(row)]);
    }
    return picked;
}

void Cleaner::reveal() {
    auto picked = selected();
    // A double click or the button with nothing picked does nothing.
    if (picked.empty()) return;
    std::vector<std::filesystem::path> paths;
    for (const auto& item : picked) paths.emplace_back(item.path);
    platform::reveal(paths);
}

double Cleaner::distinctTotal(const std::vector<std::shared_ptr<Category>>& list) {
    std::vector<const BigItem*> items;
    for (const auto& category : list) {
        for (const auto& item : category->items) items.push_back(&item);
    }
    std::stable_sort(items.begin(), items.end(), [](const BigItem* a, const BigItem* b) { return a->path < b->path; });
    double sum = 0;
    const BigItem* counted = nullptr;
    for (const BigItem* item : items) {
        // The same path again, or something inside a folder already counted.
        if (counted && (item->path == counted->path || within(item->path, counted->path))) continue;
        sum += item->size;
        counted = item;
    }
    return sum;
}

// Reached after every finished scan and after a cancel, and decides from the categories' states
// alone whether the analysis is over. With 3 of 8 done and none loading, it was stopped, and the
// line says 3 of 8; with all 8 done it shows the total instead.
void Cleaner::updateProgress() {
    if (!progress) return;
    size_t done = 0;
    bool loading = false;
    for (const auto& category : categories) {
        done += category->state == CatState::done;
        loading = loading || category->state == CatState::loading;
    }
    std::string counts = std::to_string(done) + " de " + std::to_string(categories.size()) + " categorias";
    if (loading) {
        progress->setText("Analisando… " + counts);
    } else {
        progress->setText(done == categories.size()
                              ? "Análise concluída · " + gbs(distinctTotal(categories)) + " em itens grandes"
                              : "Análise parada · " + counts);
        // No category is loading any more, so the spinner stops and the button to start again
        // takes the place of the stop button. analyze sets the opposite.
        topSpinner->stop();
        stopBtn->setHidden(true);
        analyzeAgain->setHidden(false);
    }
    updateStatus();
}

void Cleaner::updateStatus() {
    if (!status) return;
    if (!selectedCat) {
        status->setText("");
        return;
    }
    // While the scan runs the list is empty, so a count would read as a result of zero.
    if (selectedCat->state == CatState::loading) {
        status->setText(selectedCat->title + ": analisando…");
        return;
    }
    std::string text = selectedCat->title + ": " +
                       counted(static_cast<long long>(selectedCat->items.size()), "item", "itens") + " · " +
                       gbs(selectedCat->total());
    double picked = 0;
    for (const auto& item : selected()) picked += item.size;
    // The part about picked items appears only when their sizes add up to more than zero.
    if (picked > 0) text += "  ·  selecionados: " + gbs(picked);
    status->setText(text);
}

// ---- The analysis

void Cleaner::analyze() {
    if (!window) return;
    hero->setHidden(true);
    main->setHidden(false);
    // fetch_add returns the old number, so adding one gives this analysis its own: from 4 it
    // becomes 5, and scans that still hold 4 stop at their next poll.
    uint64_t analysis = generation->fetch_add(1) + 1;
    // Takes care of scans still waiting in the queue; those already running notice the raised
    // number.
    queue_.cancelAllOperations();
    for (const auto& category : categories) {
        category->items.clear();
        category->state = CatState::loading;
    }
    refreshRows();
    // Comes after the lists are emptied, so that the reload inside select clears the table of the
    // previous results.
    select(categories.front());
    topSpinner->start();
    stopBtn->setHidden(false);
    analyzeAgain->setHidden(true);
    // The categories must be marked as loading by now, or this would take the analysis for a
    // stopped one and hide the stop button again.
    updateProgress();

    std::weak_ptr<Cleaner> weak = weak_from_this();
    Scanner scan = scanner ? scanner : scans();
    for (const auto& category : categories) {
        // The operation reaches the cleaner only on the main thread: off it, it reads the shared
        // generation and whether the cleaner still exists, never the cleaner itself.
        queue_.add([weak, category, analysis, counter = generation, scan, id = category->id] {
            // The references point at the operation's own captures, which live as long as the scan
            // called below. The scan has to ask this regularly, since nothing else interrupts it.
            Poll cancelled = [&weak, &counter, analysis] { return weak.expired() || counter->load() != analysis; };
            auto items = scan(id, cancelled);
            // Largest first, sorted off the main thread; being stable, the sort leaves items of
            // equal size in the order the scan found them.
            std::stable_sort(items.begin(), items.end(),
                             [](const BigItem& a, const BigItem& b) { return a.size > b.size; });
            // A scan that was told to stop still posts what it has, and apply turns it away. The
            // lambda is mutable so that the list can be moved along instead of copied.
            platform::onMain([weak, category, analysis, items = std::move(items)]() mutable {
                if (auto cleaner = weak.lock()) cleaner->apply(category, analysis, std::move(items));
            });
        });
    }
}

void Cleaner::apply(const std::shared_ptr<Category>& category, uint64_t analysis, std::vector<BigItem> items) {
    // Both this test and the changes to the categories happen on the main thread, so no new
    // analysis can start between them.
    if (generation->load() != analysis) return;  // a stopped or replaced analysis
    category->items = std::move(items);
    category->state = CatState::done;
    for (auto* row : rows) {
        if (row->category == category) {
            row->refresh();
            break;
        }
    }
    // A category that is not on screen needs no reload, because select does it when the category
    // is chosen.
    if (category == selectedCat && table) table->reloadData();
    // Comes after the state is set to done: for the last category this is what ends the analysis
    // on screen.
    updateProgress();
}

void Cleaner::cancel() {
    // Raising the number also turns away results that are already waiting for their turn on the
    // main thread.
    generation->fetch_add(1);
    queue_.cancelAllOperations();
    for (const auto& category : categories) {
        // Finished categories keep their results. The interrupted ones go back to idle with the
        // empty lists analyze gave them.
        if (category->state == CatState::loading) category->state = CatState::idle;
    }
    refreshRows();
    updateProgress();
}

// The first rule that fits wins, so an item in a cloud folder gets the cloud advice even in the
// caches category, and the item's age counts only when no earlier rule applies.
std::pair<std::string, Color> Cleaner::suggestion(const BigItem& item) const {
    if (item.cloud) return {"na nuvem · prefira somente online", Color::hvCyan};
    if (selectedCat && selectedCat->id == "caches") return {"seguro limpar · é recriado", Color::hvGreen};
    if (selectedCat && selectedCat->id == "instal") return {"pode apagar após instalar", Color::hvGreen};
    if (!item.lastUsed) return {"nunca aberto?", Color::hvAmber};
    // The age in days, from a difference in seconds. 800 days give 800 / 365 = 2.19, shown as 2
    // years; 200 days give 200 / 30 = 6.67, shown as 7 months. Exactly 365 days still count as
    // months, since the limits themselves are excluded.
    double days = std::chrono::duration<double>(now() - *item.lastUsed).count() / 86400;
    // Rounded half to even, as the printed figure is.
    if (days > 365) return {"parado há " + fixedText(std::max(days / 365, 1.0), 0) + " anos", Color::hvAmber};
    if (days > 180) return {"parado há " + fixedText(days / 30, 0) + " meses", Color::hvAmber};
    return {"em uso", Color::hvDim};
}

// ---- The results table

std::optional<platform::TableCell> Cleaner::cell(int row, const std::string& column) const {
    // The table may ask for a row the list no longer has; such a row gets no cell.
    if (!selectedCat || row < 0 || size_t(row) >= selectedCat->items.size()) return std::nullopt;
    const BigItem& item = selectedCat->items[size_t(row)];
    platform::TableCell shown{"", Color::hvText, platform::Font::system(12), false};
    if (column == "size") {
        // Decimal units: 350,000,000 bytes show as 350 MB and 1,500,000,000 as 1.5 in GB. From 10
        // GB upwards the figure turns amber.
        shown.text = item.size < 1e9 ? fixedText(item.size / 1e6, 0) + " MB" : fixedText(item.size / 1e9, 1) + " GB";
        shown.font = platform::Font::system(12, platform::Weight::semibold);
        if (item.size >= 1e10) shown.color = Color::hvAmber;
    } else if (column == "name") {
        shown.text = item.name();
    } else if (column == "used") {
        shown.text = item.lastUsed ? dayText(*item.lastUsed) : "-";
        shown.color = Color::hvDim;
    } else if (column == "tip") {
        auto [text, colour] = suggestion(item);
        shown.text = text;
        shown.color = colour;
    } else if (column == "where") {
        shown.text = replaceAll(parentOf(item.path), Scan::home(), "~");
        // The second escape asks for the plain text form of the cloud sign instead of the coloured
        // emoji.
        if (item.cloud) shown.text = "\u2601\uFE0E " + *item.cloud + " \u00B7 " + shown.text;
        shown.color = item.cloud ? Color::hvCyan : Color::hvDim;
        // A path too long for the column loses its beginning, so the nearest folders stay
        // readable.
        shown.truncatesHead = true;
    }
    return shown;
}

void Cleaner::sortBy(const platform::SortDescriptor& descriptor) {
    if (!selectedCat || descriptor.key.empty()) return;
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    auto ascending = [&](const BigItem& a, const BigItem& b) {
        if (descriptor.key == "size") return a.size < b.size;
        if (descriptor.key == "name") {
            return collator.compare(QString::fromStdString(a.name()), QString::fromStdString(b.name())) < 0;
        }
        if (descriptor.key == "used") {
            // An item without a date counts as the oldest possible, so it comes first in ascending
            // order and last in descending.
            return a.lastUsed.value_or(Date::min()) < b.lastUsed.value_or(Date::min());
        }
        // Every other key, the suggestion and location columns among them, sorts by the full path.
        return a.path < b.path;
    };
    // Descending swaps the two items rather than negating the test, which would not be an
    // ordering std::stable_sort can rely on.
    auto before = [&](const BigItem& a, const BigItem& b) {
        return descriptor.ascending ? ascending(a, b) : ascending(b, a);
    };
    // Must be read before the sort, because the table's selection is by row number and would point
    // at other items afterwards.
    auto picked = selected();
    std::stable_sort(selectedCat->items.begin(), selectedCat->items.end(), before);
    if (!table) return;
    table->reloadData();
    // The picked items stay picked wherever they moved.
    std::vector<int> again;
    for (size_t index = 0; index < selectedCat->items.size(); ++index) {
        const auto& item = selectedCat->items[index];
        // Items are found again by path, since their row numbers have changed.
        if (std::any_of(picked.begin(), picked.end(), [&](const BigItem& p) { return p.path == item.path; })) {
            again.push_back(int(index));
        }
    }
    table->selectRows(again);
}

// ---- Moving to the Trash

void Cleaner::trash() {
    auto picked = selected();
    if (picked.empty() || !selectedCat || !window) return;
    double total = 0;
    // A set, so a provider is named once however many of its items are picked.
    std::set<std::string> providers;  // in code-point order
    for (const auto& item : picked) {
        total += item.size;
        if (item.cloud) providers.insert(*item.cloud);
    }
    platform::Alert alert;
    alert.messageText = "Mover " + counted(static_cast<long long>(picked.size()), "item", "itens") + " para o Lixo? (" +
                        gbs(total) + ")";
    std::string text;
    // At most six names are listed and the rest are counted: with 9 picked, six names are followed
    // by "mais 3".
    for (size_t index = 0; index < picked.size() && index < 6; ++index) {
        text += (index ? "\n• " : "• ") + picked[index].name();
    }
    if (picked.size() > 6) text += "\n• … e mais " + std::to_string(picked.size() - 6);
    text += "\n\nDá para recuperar pelo Lixo até você esvaziá-lo. O espaço só é liberado de vez ao esvaziar o Lixo.";
    if (selectedCat->id == "apps") {
        text +=
            "\n\nAplicativos instalados pelo administrador podem pedir senha ou não sair; nesse caso desinstale pelo "
            "app dele (ex.: Creative Cloud).";
    }
    if (!providers.empty()) {
        // Items in a synchronised folder also vanish from the cloud, so the alert takes the
        // critical style and names the providers.
        alert.style = platform::Alert::Style::critical;
        std::string names;
        for (const auto& provider : providers) names += (names.empty() ? "" : ", ") + provider;
        text += "\n\n\u26A0\uFE0F Alguns itens estão no " + names +
                ". Mover para o Lixo apaga da nuvem também (para todos que têm acesso).";
    }
    alert.informativeText = text;
    alert.buttons = {"Mover para o Lixo", "Cancelar"};
    std::weak_ptr<Cleaner> weak = weak_from_this();
    // The picked items and their category are captured by value, so the answer applies to what the
    // sheet listed even if another category is chosen or the list is sorted later.
    alert.beginSheetModal(*window, [weak, picked, category = selectedCat](int button) {
        // Button numbers follow the order of `buttons`, so 0 is the move and anything else leaves
        // the items alone.
        if (button != 0) return;
        // Renames only, in the order picked, off the main thread: a slow disk must not freeze the window.
        platform::detach([weak, picked, category] {
            std::vector<std::string> paths;
            std::optional<std::string> failure;
            for (const auto& item : picked) {
                // Each item is tried on its own, so one that cannot be moved does not hold up the
                // rest. Only paths that really moved are reported back, and of several errors the
                // first is kept for the alert.
                try {
                    platform::moveToTrash(item.path);
                    paths.push_back(item.path);
                } catch (const std::system_error& error) {
                    if (!failure) failure = error.what();
                }
            }
            platform::onMain([weak, category, paths = std::move(paths), failure = std::move(failure)] {
                if (auto cleaner = weak.lock()) cleaner->moved(category, paths, failure);
            });
        });
    });
}

// Takes the moved items out of the category they were picked from, which need not be the one now
// on screen. Items that failed keep their place in the list, and the first error is shown after
// the window has been brought up to date.
void Cleaner::moved(const std::shared_ptr<Category>& category, const std::vector<std::string>& paths,
                    const std::optional<std::string>& failure) {
    std::set<std::string> gone(paths.begin(), paths.end());
    // Matching by path rather than by position holds even if the list was sorted or filled again
    // while the files were moving.
    std::erase_if(category->items, [&](const BigItem& item) { return gone.count(item.path) > 0; });
    if (table) table->reloadData();
    refreshRows();
    updateStatus();
    if (failure && window) {
        platform::Alert alert;
        alert.messageText = "Alguns itens não foram movidos";
        alert.informativeText = *failure;
        alert.beginSheetModal(*window);
    }
}

int previewCleaner(const std::string& imagePath) {
    // Created before the cleaner, because Qt needs its application object before any widget; as
    // the earlier local it is also destroyed after it.
    auto application = previewApplication();
    // Owned by a shared_ptr because build takes weak pointers to the cleaner. The window is built
    // but not brought to the front, and the picture is taken from its content view.
    auto cleaner = std::make_shared<Cleaner>();
    cleaner->build();
    return previewStatus("--preview-cleaner", savePNG(*cleaner->window->contentView(), imagePath));
}
