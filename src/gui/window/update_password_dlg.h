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
    // The service ends every session of the account when its password changes: after a
    // change the dialog logs in again with the new password, and this is that session
    // (empty if that login failed).
    const std::string& newSession() const { return m_newSession; }
    const std::string& newPassword() const { return m_newPassword; }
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
    std::string m_newSession;
    std::string m_newPassword;
};

} // namespace quillon::gui
