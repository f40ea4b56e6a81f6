#pragma once
// "查询结果": the cues a search found when there is more than one. Modeless, reused for
// every search; a double click on a line jumps to that cue.

#include "subtitle/cue_document.h"

#include <QDialog>
#include <QList>

class QTableWidget;

namespace quillon::editor {

class SearchResultsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SearchResultsDialog(QWidget* parent = nullptr);

    // Replaces the lines with one per hit (in cue order) and shows the window.
    void showHits(const subtitle::CueDocument& document, const QList<subtitle::CueId>& hits);
    int lineCount() const;
    // What a double click on `line` does.
    void activateLine(int line);

signals:
    void hitActivated(subtitle::CueId id);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QTableWidget* m_list;
    QList<subtitle::CueId> m_hits;
};

} // namespace quillon::editor
