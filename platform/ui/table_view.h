#pragma once
// A table of text cells in columns, as the Mac's table views are: its owner answers the number
// of rows and each cell's text, colour and font; a click on a column title asks the owner to
// sort (the first click in the column's own first direction, each further click the other
// way); rows are picked with the usual clicks and keys, several at once. It scrolls only
// vertically: the last column takes the width the others leave.

#include <QTableView>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

namespace platform {

class TableModel;

struct TableColumn {
    std::string identifier;  // also the sort key
    std::string title;
    double width = 100;
    bool descendingFirst = false;
};

struct TableCell {
    std::string text;
    Color color = Color::black();
    Font font = Font::system(12);
    bool truncatesHead = false;  // cut at the start with "…" when too long (paths keep their end)
};

struct SortDescriptor {
    std::string key;
    bool ascending = true;
};

class TableView : public QTableView {
public:
    TableView(QWidget* parent, std::vector<TableColumn> columns);
    ~TableView() override;

    void setFrame(const Rect& frame) { setGeometry(frame.qt().toRect()); }
    void setRowHeight(double height);
    const std::vector<TableColumn>& columns() const { return columns_; }

    std::function<int()> numberOfRows;
    // None leaves the cell empty.
    std::function<std::optional<TableCell>(int row, const std::string& column)> cell;
    // After a click on a column title changed the sort.
    std::function<void(const SortDescriptor&)> sortChanged;
    std::function<void()> selectionChanged;
    std::function<void()> doubleAction;  // a double click on a row

    // Asks for every cell again; the selection is cleared, as the rows may be others now.
    void reloadData();
    // The picked rows, ascending.
    std::vector<int> selectedRows() const;
    // Picks exactly these rows (out-of-range ones are ignored); selectionChanged runs.
    void selectRows(const std::vector<int>& rows);
    // None until a column title was clicked.
    const std::optional<SortDescriptor>& sortDescriptor() const { return sort_; }
    // What a click on the title of column `index` does.
    void clickColumnTitle(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitLastColumn();

    std::vector<TableColumn> columns_;
    TableModel* model_;
    std::optional<SortDescriptor> sort_;
};

}  // namespace platform
