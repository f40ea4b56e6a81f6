#pragma once
// BalanceDialog: the remaining recognition time (as it was when the dialog opened) and,
// on request, the consumption log.

#include "jobs/service_endpoint.h"

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

namespace quillon::gui {

class AccountListView;

class BalanceDialog : public QDialog {
    Q_OBJECT
public:
    BalanceDialog(const jobs::ServiceEndpoint& endpoint, int remainingSeconds, std::string session,
                  QWidget* parent = nullptr);

    QLineEdit* remainingField() const { return m_remaining; }
    QPushButton* costLogButton() const { return m_loadLog; }
    AccountListView* costLog() const { return m_log; }

    // The log from the service, replacing what the list shows.
    void LoadCostLog();

private:
    jobs::ServiceEndpoint m_endpoint;
    std::string m_session;
    QLineEdit* m_remaining;
    QPushButton* m_loadLog;
    AccountListView* m_log;
};

} // namespace quillon::gui
