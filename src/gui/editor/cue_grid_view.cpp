/*
 * Sets up the cue table and decides which keys start an edit, which ask for playback and which go
 * on to the base class. The key handling applies while no in-place editor is open. openEditor()
 * finds the live editor, and both openTextEditor() and commitOpenEditor() build on it. selectRow()
 * serves moves made from code and leaves the text column current.
 */
#include "gui/editor/cue_grid_view.h"

#include "gui/editor/cue_table_model.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>

namespace quillon::editor {

CueGridView::CueGridView(QWidget* parent)
    : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed);
    setAlternatingRowColors(false);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    // Fixed row heights keep scrolling through 100 000 rows cheap.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(36);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setMinimumHeight(40);
    horizontalHeader()->setStretchLastSection(false);
    setMinimumWidth(400);
}

// The text column takes what the four fixed columns leave: a viewport 800 wide gives it 800 - 275
// = 525. At 275 or less it keeps its former width.
void CueGridView::resizeEvent(QResizeEvent* event)
{
    QTableView::resizeEvent(event);
    // A resize can arrive before setModel, when there are no columns to size.
    if (!model() || model()->columnCount() < CueTableModel::ColumnCount)
        return;
    setColumnWidth(CueTableModel::NumberColumn, 45);
    setColumnWidth(CueTableModel::StartColumn, 90);
    setColumnWidth(CueTableModel::EndColumn, 90);
    setColumnWidth(CueTableModel::SpeedColumn, 50);
    int rest = viewport()->width() - 45 - 90 - 90 - 50;
    if (rest > 0)
        setColumnWidth(CueTableModel::TextColumn, rest);
}

// The editor does not carry its cell, so the column is told from its place: the centre of its
// geometry, in viewport coordinates, is looked up with indexAt.
QLineEdit* CueGridView::openTextEditor() const
{
    QLineEdit* editor = openEditor();
    if (!editor || indexAt(editor->geometry().center()).column() != CueTableModel::TextColumn)
        return nullptr;
    return editor;
}

QLineEdit* CueGridView::openEditor() const
{
    if (state() != QAbstractItemView::EditingState)
        return nullptr;
    // The item view keeps its in-place editors as children of the viewport.
    for (QLineEdit* editor : viewport()->findChildren<QLineEdit*>())
        if (editor->isVisible())
            return editor;
    return nullptr;
}

void CueGridView::commitOpenEditor()
{
    if (state() != QAbstractItemView::EditingState)
        return;
    if (QLineEdit* editor = openEditor()) {
        // The text is committed before the editor closes; closing first would drop what was typed.
        // NoHint keeps the view from opening an editor in a neighbouring cell.
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

void CueGridView::selectRow(int row)
{
    if (!model() || row < 0 || row >= model()->rowCount())
        return;
    QModelIndex index = model()->index(row, CueTableModel::TextColumn);
    // Not QTableView::selectRow: that adds to the selection while Ctrl is held, which it
    // is for the Ctrl+Up / Ctrl+Down that lead here.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

void CueGridView::keyPressEvent(QKeyEvent* event)
{
    if (state() != EditingState && model()) {
        // Enter on the number pad carries the keypad modifier; without masking it the key would
        // not count as unmodified.
        const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (event->key() == Qt::Key_Space && modifiers == Qt::NoModifier) {
            emit playPauseRequested();
            return;
        }
        QModelIndex current = currentIndex();
        if (current.isValid()) {
            QModelIndex text = current.siblingAtColumn(CueTableModel::TextColumn);
            const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
            if (enter || event->key() == Qt::Key_F2) {
                // An editable cell is edited itself, so Enter on a start time opens that time;
                // from the number or speed column the edit moves to the text.
                QModelIndex target = (current.flags() & Qt::ItemIsEditable) ? current : text;
                setCurrentIndex(target);
                edit(target);
                return;
            }
            const bool typing = !event->text().isEmpty() && event->text().front().isPrint()
                && !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
            // Keys typed on an editable cell fall through to the base class, where the
            // AnyKeyPressed trigger opens that cell's editor.
            if (typing && !(current.flags() & Qt::ItemIsEditable)) {
                // The text cell takes the key: the editor opens with it typed.
                selectionModel()->setCurrentIndex(text, QItemSelectionModel::NoUpdate);
                // The event is passed along so that the new editor receives the key. If no editor
                // opens, the base class gets the key instead.
                if (edit(text, AnyKeyPressed, event))
                    return;
            }
        }
    }
    QTableView::keyPressEvent(event);
}

} // namespace quillon::editor
