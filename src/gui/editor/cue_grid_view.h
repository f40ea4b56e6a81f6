#pragma once
// The grid pane: a table of the cues with in-place editing of start, end and text.
// Enter (or F2) on a row edits its text; typing on a cell that cannot be edited (number,
// reading speed) starts editing the row's text with what was typed.

#include <QTableView>

class QLineEdit;

namespace quillon::editor {

class CueGridView : public QTableView {
    Q_OBJECT
public:
    explicit CueGridView(QWidget* parent = nullptr);

    // The in-place editor of the text column while one is open, else null.
    QLineEdit* openTextEditor() const;
    // Stores what the open editor holds and closes it.
    void commitOpenEditor();
    void selectRow(int row);

signals:
    // Space outside an in-place editor.
    void playPauseRequested();

protected:
    QLineEdit* openEditor() const;
    void keyPressEvent(QKeyEvent* event) override;
    // Typing edits text; it never jumps to a row by its first letters.
    void keyboardSearch(const QString&) override {}
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace quillon::editor
