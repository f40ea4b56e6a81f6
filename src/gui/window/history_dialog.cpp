/*
 * Lists the account's earlier uploads in a six-column table. The first showEvent queues
 * LoadHistory on the event loop; it asks the service, parses the reply and appends one row per
 * upload. A flag shared with setLoadOnShow decides whether showing loads at all.
 */
#include "gui/window/history_dialog.h"

#include "gui/window/account_list_view.h"
#include "gui/window/account_support.h"
#include "gui/window/background_request.h"
#include "jobs/account_requests.h"
#include "jobs/account_texts.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quillon::gui {

HistoryDialog::HistoryDialog(const jobs::ServiceEndpoint& endpoint, std::string session, QWidget* parent)
    : QDialog(parent)
    , m_endpoint(endpoint)
    , m_session(std::move(session))
    , m_list(new AccountListView({{tr("时间"), 120},
                                  {tr("音视频"), 220},
                                  {tr("音视频大小"), 80},
                                  {tr("音视频时长"), 80},
                                  {tr("文本"), 220},
                                  {tr("文本大小"), 80}},
                                 this))
{
    setWindowTitle(tr("历史信息"));
    auto buttons = new QDialogButtonBox(this);
    buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    resize(860, 420);
}

void HistoryDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Loaded once the dialog is on screen, so it paints while the service answers.
    if (!m_loaded) {
        // Set before the timer fires, because a dialog can be shown again, for instance after
        // being hidden, and must not queue a second load. It stays set when the query fails, so
        // showing the dialog again does not retry.
        m_loaded = true;
        // With the dialog as context, the queued call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, &HistoryDialog::LoadHistory);
    }
}

void HistoryDialog::LoadHistory()
{
    // Old rows go first, so calling this again replaces the list and does not append to it; after
    // a failure the list is empty.
    m_list->clearRows();
    // The request works on its own copies of endpoint and session.
    const std::optional<std::string> reply = askAccountService(this, m_endpoint, tr("查询失败："), [endpoint = m_endpoint, session = m_session] {
        return jobs::requestHistory(endpoint, session);
    });
    if (!reply)
        return;
    for (const jobs::HistoryRow& row : jobs::parseHistory(*reply))
        m_list->appendRow({fromCodePage(row.time), fromCodePage(row.media), fromCodePage(row.mediaSize),
                           fromCodePage(row.mediaDuration), fromCodePage(row.text), fromCodePage(row.textSize)});
}

} // namespace quillon::gui
