#pragma once
// UpdatePasswordDlg: the logged-in user's password change (old, new, new again). The
// remembered password is left as it is.

#include "jobs/service_endpoint.h"

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

namespace quillon::gui {

class UpdatePasswordDlg : public QDialog {
    Q_OBJECT
public:
    // `userName` is code-page text.
    UpdatePasswordDlg(const jobs::ServiceEndpoint& endpoint, std::string userName, QWidget* parent = nullptr);

    bool succeeded() const { return m_succeeded; }
    QLineEdit* oldEdit() const { return m_old; }
    QLineEdit* newEdit() const { return m_new; }
    QLineEdit* confirmationEdit() const { return m_confirmation; }
    QPushButton* okButton() const { return m_ok; }

    void DoChangePassword();

private:
    jobs::ServiceEndpoint m_endpoint;
    std::string m_userName;
    QLineEdit* m_old;
    QLineEdit* m_new;
    QLineEdit* m_confirmation;
    QPushButton* m_ok;
    bool m_succeeded = false;
};

} // namespace quillon::gui
