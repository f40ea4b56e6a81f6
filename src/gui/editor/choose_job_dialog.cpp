/*
 * Fills a four-column table with one row per job and lets the user settle on one of them. The
 * constructor reads each job's status once and keeps it in m_statuses, so the text in the row and
 * the later check in accept() rest on the same reading even if the job moves on meanwhile. Clicks
 * go through select(), which keeps the marker column, the highlighted row and m_selected together.
 * OK and a double click both end in accept(), and the caller reads selected() afterwards.
 */
#include "gui/editor/choose_job_dialog.h"

#include "gui/editor/editor_prompts.h"
#include "text/code_page.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillon::editor {

// A status other than the two named ones is worded as a failure. The translation context is
// spelled out because a free function has no tr() of its own.
QString jobStatusText(int status)
{
    switch (status) {
    case jobs::kJobGenerating: return QCoreApplication::translate("quillon::editor::ChooseJobDialog", "正在生成字幕……");
    case jobs::kJobGenerated: return QCoreApplication::translate("quillon::editor::ChooseJobDialog", "字幕已生成");
    default: return QCoreApplication::translate("quillon::editor::ChooseJobDialog", "字幕生成失败");
    }
}

ChooseJobDialog::ChooseJobDialog(const jobs::JobList& jobs, int current, EditorPrompts& prompts, QWidget* parent)
    : QDialog(parent)
    , m_prompts(prompts)
    , m_list(new QTableWidget(0, 4, this))
    , m_selected(current)
{
    setWindowTitle(tr("当前字幕信息"));
    auto* group = new QGroupBox(tr("请选择需要编辑的字幕"), this);
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(m_list);
    m_list->setHorizontalHeaderLabels({QString(), tr("序号"), tr("音视频文件"), tr("状态")});
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->verticalHeader()->setVisible(false);
    m_list->setColumnWidth(0, 20);
    m_list->setColumnWidth(1, 55);
    m_list->setColumnWidth(2, 400);
    m_list->setColumnWidth(3, 100);
    for (size_t i = 0; i < jobs.size(); ++i) {
        // An empty slot still gets a row, as a failed job without a path, so row numbers stay
        // equal to job indexes.
        int status = jobs[i] ? jobs[i]->status.load() : jobs::kJobFailed;
        m_statuses.push_back(status);
        int row = static_cast<int>(i);
        m_list->insertRow(row);
        m_list->setItem(row, 0, new QTableWidgetItem);
        m_list->setItem(row, 1, new QTableWidgetItem(QString::number(row + 1)));
        m_list->setItem(row, 2, new QTableWidgetItem(
                                    jobs[i] ? QString::fromStdString(text::codePageToUtf8(jobs[i]->mediaPath)) : QString()));
        m_list->setItem(row, 3, new QTableWidgetItem(jobStatusText(status)));
    }
    select(current);
    connect(m_list, &QTableWidget::cellClicked, this, [this](int row, int) { select(row); });
    connect(m_list, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        select(row);
        accept();
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ChooseJobDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
    resize(640, 360);
}

void ChooseJobDialog::select(int row)
{
    // The marker is rewritten in each row, which also clears the previous one. A row outside the
    // table clears the markers and leaves m_selected as it was.
    for (int r = 0; r < m_list->rowCount(); ++r)
        m_list->item(r, 0)->setText(r == row ? QStringLiteral(">") : QString());
    if (row >= 0 && row < m_list->rowCount()) {
        m_selected = row;
        m_list->selectRow(row);
    }
}

void ChooseJobDialog::accept()
{
    // An index outside the list, as with an empty table, skips the status check and is accepted;
    // ShowDocument checks the range again.
    if (m_selected >= 0 && m_selected < static_cast<int>(m_statuses.size())) {
        int status = m_statuses[static_cast<size_t>(m_selected)];
        if (status == jobs::kJobGenerating) {
            m_prompts.inform(this, tr("正在生成字幕,无法编辑"));
            return;
        }
        if (status == jobs::kJobFailed) {
            m_prompts.inform(this, tr("生成字幕失败,无法编辑"));
            return;
        }
    }
    QDialog::accept();
}

} // namespace quillon::editor
