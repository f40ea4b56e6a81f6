#pragma once
// HistoryDialog: the earlier uploads, loaded from the service when the dialog opens.

#include "jobs/service_endpoint.h"

#include <QDialog>

#include <string>

namespace quillon::gui {

class AccountListView;

class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    HistoryDialog(const jobs::ServiceEndpoint& endpoint, std::string session, QWidget* parent = nullptr);

    AccountListView* history() const { return m_list; }

    void LoadHistory();
    // Whether showing the dialog loads the list (on unless a caller fills it itself).
    void setLoadOnShow(bool on) { m_loaded = !on; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    jobs::ServiceEndpoint m_endpoint;
    std::string m_session;
    AccountListView* m_list;
    bool m_loaded = false;
};

} // namespace quillon::gui
