#pragma once
// "当前字幕信息": the jobs of the list with their states; the user picks one to edit.

#include "jobs/job_record.h"

#include <QDialog>

class QTableWidget;

namespace quillon::editor {

class EditorPrompts;

// The text of a job's state in the list.
QString jobStatusText(int status);

class ChooseJobDialog : public QDialog {
    Q_OBJECT
public:
    ChooseJobDialog(const jobs::JobList& jobs, int current, EditorPrompts& prompts, QWidget* parent = nullptr);
    int selected() const { return m_selected; }
    void select(int row);
    QTableWidget* list() const { return m_list; }

public slots:
    // Only a generated job can be edited; the others say why and keep the dialog open.
    void accept() override;

private:
    EditorPrompts& m_prompts;
    QTableWidget* m_list;
    std::vector<int> m_statuses;
    int m_selected;
};

} // namespace quillon::editor
