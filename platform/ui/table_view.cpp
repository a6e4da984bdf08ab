/*
 * Shows rows in a table without storing them: the model asks the view's numberOfRows and cell
 * functions each time Qt wants something. The owner sets those functions and calls reloadData()
 * whenever their answers change, since nothing here notices it otherwise. Selection, double clicks
 * and clicks on column titles go back to the owner through optional callbacks. Sorting is only
 * recorded and announced; putting the rows in order is left to the owner.
 */
#include "platform/ui/table_view.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>
#include <algorithm>

namespace platform {

namespace {

// Roles from Qt::UserRole up are free for applications, so this one cannot clash with those Qt
// asks for itself.
constexpr int truncatesHeadRole = Qt::UserRole + 1;

// Paints the cells the model describes, cutting the text at its start where the cell asks.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Set after the base call, which fills the option from the index. ElideLeft keeps the end
        // of a long text visible, as suits a file path.
        option->textElideMode = index.data(truncatesHeadRole).toBool() ? Qt::ElideLeft : Qt::ElideRight;
    }
};

}  // namespace

class TableModel : public QAbstractTableModel {
public:
    explicit TableModel(TableView& view) : view_(view) {}

    int rowCount(const QModelIndex& parent) const override {
        // Cells have no children, so a valid parent has no rows. Until numberOfRows is set the
        // table is empty, and a negative count is taken as zero.
        if (parent.isValid() || !view_.numberOfRows) return 0;
        return std::max(0, view_.numberOfRows());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(view_.columns().size());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        if (section < 0 || section >= int(view_.columns().size())) return {};
        return QString::fromStdString(view_.columns()[size_t(section)].title);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || !view_.cell) return {};
        // Runs once for every role Qt asks about, so painting one cell calls it several times; the
        // function should be quick and free of side effects. It gets the column's identifier, not
        // its position.
        auto cell = view_.cell(index.row(), view_.columns()[size_t(index.column())].identifier);
        if (!cell) return {};
        switch (role) {
            case Qt::DisplayRole:
                return QString::fromStdString(cell->text);
            case Qt::ForegroundRole:
                return QBrush(cell->color.qt());
            case Qt::FontRole:
                return cell->font.qt();
            case truncatesHeadRole:
                return cell->truncatesHead;
            default:
                return {};
        }
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }
    // Tells Qt that everything may have changed, so it asks for the row count and cells again. A
    // reset also drops the selection, without a selectionChanged signal.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    TableView& view_;
};

TableView::TableView(QWidget* parent, std::vector<TableColumn> columns)
    : QTableView(parent), columns_(std::move(columns)), model_(new TableModel(*this)) {
    setModel(model_);
    setItemDelegate(new CellDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAlternatingRowColors(true);
    setShowGrid(false);
    setWordWrap(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Only a vertical scroller, as the Mac's table: the last column takes what is left.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(false);
    for (size_t index = 0; index < columns_.size(); ++index) setColumnWidth(int(index), int(columns_[index].width));
    setRowHeight(24);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int index) { clickColumnTitle(index); });
    // Has to come after setModel(), which is what installs the selection model connected to here.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (selectionChanged) selectionChanged();
    });
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid() && doubleAction) doubleAction();
    });
}

TableView::~TableView() = default;

void TableView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    fitLastColumn();
}

// With a viewport 500 wide and other columns of 180 and 120, the last one gets 200. At 320 only 20
// would be left, so the floor of 40 applies.
void TableView::fitLastColumn() {
    // The last column fills what the others leave, narrower than its width where need be.
    if (columns_.empty()) return;
    int others = 0;
    for (size_t index = 0; index + 1 < columns_.size(); ++index) others += columnWidth(int(index));
    setColumnWidth(int(columns_.size()) - 1, std::max(40, viewport()->width() - others));
}

void TableView::setRowHeight(double height) {
    // Fixed keeps the user and the contents from changing row heights; the fraction of a height is
    // cut off below.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(int(height));
    verticalHeader()->setMinimumSectionSize(int(height));
}

// To keep a selection, read selectedRows() before this call and hand the rows to selectRows()
// afterwards, adjusted if they have moved.
void TableView::reloadData() {
    model_->reset();
}

std::vector<int> TableView::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(index.row());
    // Qt reports rows in the order of its selection ranges, not from top to bottom.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Replaces the selection; an empty list, or one with no valid row, clears it.
void TableView::selectRows(const std::vector<int>& rows) {
    QItemSelection selection;
    int count = model_->rowCount({});
    int last = int(columns_.size()) - 1;
    for (int row : rows) {
        if (row < 0 || row >= count || last < 0) continue;
        // Spans all columns, because selectedRows() reports only rows selected across their full
        // width. With 5 rows and 3 columns, {1, 9} selects cells 0 to 2 of row 1 and skips 9.
        selection.select(model_->index(row, 0), model_->index(row, last));
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void TableView::clickColumnTitle(int index) {
    if (index < 0 || index >= int(columns_.size())) return;
    const TableColumn& column = columns_[size_t(index)];
    // A second click on the same title turns the order round; another title starts in its own
    // first direction. With descendingFirst set, successive clicks give descending, ascending,
    // descending.
    if (sort_ && sort_->key == column.identifier) {
        sort_->ascending = !sort_->ascending;
    } else {
        sort_ = SortDescriptor{column.identifier, !column.descendingFirst};
    }
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(index, sort_->ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // Called last, when the stored order and the arrow in the header already agree with what is
    // passed on.
    if (sortChanged) sortChanged(*sort_);
}

}  // namespace platform
