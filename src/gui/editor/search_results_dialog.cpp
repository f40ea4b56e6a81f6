/*
 * Lists search hits in a table and reports the cue the user picks through hitActivated. showHits
 * fills the table and m_hits side by side, so that a row number is also the index of its cue id.
 * The rows are copies of the cue's data at that time and do not follow later edits. Closing
 * empties both and only hides the window, which keeps the object ready for the next search.
 */
#include "gui/editor/search_results_dialog.h"

#include "text/code_page.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillon::editor {

SearchResultsDialog::SearchResultsDialog(QWidget* parent)
    : QDialog(parent)
    , m_list(new QTableWidget(this))
{
    setWindowTitle(tr("查询结果"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("双击条目直接跳到所选字幕"), this));
    layout->addWidget(m_list);
    m_list->setColumnCount(4);
    m_list->setHorizontalHeaderLabels({tr("序号"), tr("开始时间"), tr("结束时间"),
                                       tr("文本内容")});
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->setVisible(false);
    m_list->setColumnWidth(0, 55);
    m_list->setColumnWidth(1, 80);
    m_list->setColumnWidth(2, 80);
    m_list->horizontalHeader()->setStretchLastSection(true);
    resize(720, 420);
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { activateLine(row); });
}

void SearchResultsDialog::showHits(const subtitle::CueDocument& document, const QList<subtitle::CueId>& hits)
{
    m_hits.clear();
    m_list->setRowCount(0);
    for (subtitle::CueId id : hits) {
        auto pos = document.positionOf(id);
        // An id that the document no longer holds gets neither a row nor an entry in m_hits, which
        // keeps the two in step.
        if (!pos)
            continue;
        const auto& e = document.entry(*pos);
        int row = m_list->rowCount();
        m_list->insertRow(row);
        m_list->setItem(row, 0, new QTableWidgetItem(QString::number(e.index)));
        m_list->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(e.start.toSubRipText())));
        m_list->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(e.end.toSubRipText())));
        // Cue text is held in code page bytes and must become UTF-8 before QString can take it.
        m_list->setItem(row, 3, new QTableWidgetItem(QString::fromStdString(text::codePageToUtf8(e.text))));
        m_hits.append(id);
    }
    show();
    // The window may already be open behind another one, where show() alone would not bring it
    // forward.
    raise();
}

int SearchResultsDialog::lineCount() const
{
    return m_list->rowCount();
}

void SearchResultsDialog::activateLine(int line)
{
    // Lines out of range are ignored, so callers may pass a number without checking lineCount()
    // first.
    if (line >= 0 && line < m_hits.size())
        emit hitActivated(m_hits[line]);
}

void SearchResultsDialog::closeEvent(QCloseEvent* event)
{
    m_hits.clear();
    m_list->setRowCount(0);
    hide();
    // The close is refused because the window has just been hidden by hand; accepting it would let
    // Qt go on with its own close handling.
    event->ignore();
}

} // namespace quillon::editor
