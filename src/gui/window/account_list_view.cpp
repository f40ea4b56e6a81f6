/*
 * A read-only table that is filled row by row with plain text. The constructor fixes columns,
 * captions and widths, and appendRow adds at the end.
 */
#include "gui/window/account_list_view.h"

#include <QHeaderView>

namespace quillon::gui {

AccountListView::AccountListView(const std::vector<std::pair<QString, int>>& columns, QWidget* parent)
    : QTableWidget(0, static_cast<int>(columns.size()), parent)
{
    QStringList captions;
    for (const auto& column : columns)
        captions << column.first;
    setHorizontalHeaderLabels(captions);
    for (int i = 0; i < columnCount(); ++i)
        setColumnWidth(i, columns[static_cast<size_t>(i)].second);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    // appendRow relies on this: with sorting on, setting a cell could move the row before its
    // other cells are filled.
    setSortingEnabled(false);
}

void AccountListView::appendRow(const QStringList& cells)
{
    int row = rowCount();
    insertRow(row);
    // Surplus cells are dropped, and missing ones get no item, which cell() reads as empty text.
    for (int column = 0; column < cells.size() && column < columnCount(); ++column)
        setItem(row, column, new QTableWidgetItem(cells[column]));
}

QString AccountListView::cell(int row, int column) const
{
    const QTableWidgetItem* found = item(row, column);
    return found ? found->text() : QString();
}

} // namespace quillon::gui
