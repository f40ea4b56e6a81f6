#pragma once
// The report-style list the balance and history dialogs show: full-row selection, grid
// lines, left-aligned columns of fixed widths, rows in the order received, no sorting.

#include <QStringList>
#include <QTableWidget>

#include <utility>
#include <vector>

namespace quillon::gui {

class AccountListView : public QTableWidget {
    Q_OBJECT
public:
    // Columns as (caption, width in pixels).
    AccountListView(const std::vector<std::pair<QString, int>>& columns, QWidget* parent = nullptr);

    void appendRow(const QStringList& cells);
    void clearRows() { setRowCount(0); }
    QString cell(int row, int column) const;
};

} // namespace quillon::gui
