#pragma once
// LoginDialog: user name and password, "remember password" and "automatic login". A
// successful login remembers (or forgets) the login and writes the automatic-login switch;
// the caller takes the session from it.

#include "jobs/service_endpoint.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace quillon::platform {
class SettingsStore;
}

namespace quillon::gui {

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    LoginDialog(platform::SettingsStore& settings, const jobs::ServiceEndpoint& endpoint, QWidget* parent = nullptr);

    // After an accepted dialog: the session token and the user name (code-page text).
    const std::string& session() const { return m_session; }
    const std::string& userName() const { return m_userName; }

    // For tests and the layout.
    QLineEdit* userEdit() const { return m_user; }
    QLineEdit* passwordEdit() const { return m_password; }
    QCheckBox* rememberBox() const { return m_remember; }
    QCheckBox* autoLoginBox() const { return m_autoLogin; }
    QPushButton* loginButton() const { return m_login; }

    void DoLogin();

private:
    void submit();

    platform::SettingsStore& m_settings;
    jobs::ServiceEndpoint m_endpoint;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QCheckBox* m_remember;
    QCheckBox* m_autoLogin;
    QPushButton* m_login;
    std::string m_session;
    std::string m_userName;
};

} // namespace quillon::gui
