/*
 * Builds a small dialog around a duration formatted once from the constructor's argument and a
 * list that stays empty until its button is clicked. The click runs LoadCostLog, which sends the
 * endpoint and session through askAccountService, parses the reply and appends one list row per
 * log entry. Loading the log does not refresh the duration.
 */
#include "gui/window/balance_dialog.h"

#include "gui/window/account_list_view.h"
#include "gui/window/account_support.h"
#include "gui/window/background_request.h"
#include "jobs/account_requests.h"
#include "jobs/account_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::gui {

BalanceDialog::BalanceDialog(const jobs::ServiceEndpoint& endpoint, int remainingSeconds, std::string session,
                             QWidget* parent)
    : QDialog(parent)
    , m_endpoint(endpoint)
    , m_session(std::move(session))
    , m_remaining(new QLineEdit(this))
    , m_loadLog(new QPushButton(tr("查看消费记录"), this))
    , m_log(new AccountListView({{tr("时间"), 150}, {tr("类型"), 60}, {tr("金额"), 100}, {tr("时长"), 100}}, this))
{
    setWindowTitle(tr("消费记录及余额"));
    m_remaining->setReadOnly(true);
    m_remaining->setText(FormatDuration(remainingSeconds));
    auto label = new QLabel(tr("剩余时长："), this);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto top = new QHBoxLayout;
    top->addWidget(label);
    top->addWidget(m_remaining);
    top->addWidget(m_loadLog);
    auto layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_log);
    // A push button in a QDialog is auto-default, so without this Enter in the dialog could start
    // a query.
    m_loadLog->setAutoDefault(false);
    connect(m_loadLog, &QPushButton::clicked, this, &BalanceDialog::LoadCostLog);
    resize(460, 360);
}

void BalanceDialog::LoadCostLog()
{
    // Cleared before the request, so a failed query leaves an empty list and not stale rows.
    m_log->clearRows();
    // The lambda owns copies of endpoint and session and never reads the dialog's members.
    const std::optional<std::string> reply = askAccountService(this, m_endpoint, tr("查询失败："), [endpoint = m_endpoint, session = m_session] {
        return jobs::requestCostLog(endpoint, session);
    });
    if (!reply)
        return;
    for (const jobs::CostLogRow& row : jobs::parseCostLog(*reply))
        m_log->appendRow({fromCodePage(row.time), row.topUp ? tr("充值") : tr("消费"), fromCodePage(row.amount),
                          FormatDuration(row.seconds)});
}

} // namespace quillon::gui
