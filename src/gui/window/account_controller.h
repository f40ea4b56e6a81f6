#pragma once
// The main window's account: whether someone is logged in, the session and the user name,
// and the commands of the account buttons. Every command that needs an account passes the
// login gate first: when nobody is logged in the login dialog opens, and a cancelled
// dialog ends the command.

#include "jobs/service_endpoint.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <string>

class QWidget;

namespace quillon::platform {
class SettingsStore;
}

namespace quillon::gui {

class AccountController : public QObject {
    Q_OBJECT
public:
    // Dialogs open over `window`.
    AccountController(platform::SettingsStore& settings, jobs::ServiceEndpoint endpoint, QWidget* window);

    bool loggedIn() const { return m_loggedIn; }
    const std::string& session() const { return m_session; }
    const std::string& userName() const { return m_userName; } // code-page text
    const jobs::ServiceEndpoint& endpoint() const { return m_endpoint; }

    // The silent login at start: with "autologin" set, the remembered login. On the
    // embedded local service a first start (no "autologin" value yet) logs in without any
    // step: it makes an account for this user, remembers it and turns automatic login on.
    // 0 on success, -1 otherwise (after a message when a request failed).
    int AutoLogin();
    // The login dialog; true when someone logged in through it.
    bool ShowLoginDialog();
    // The gate: true when logged in, after the login dialog if needed.
    bool requireLogin();
    void Logout();
    // Registration, then the login dialog when it went through.
    void showRegistration();
    void changePassword();
    void cancelAutoLogin();
    void ShowBalance();
    void ShowHistory();
    void OpenTopUpPage();

    // Where web addresses go (the default browser unless replaced, for tests).
    void setUrlOpener(std::function<void(const QUrl&)> opener) { m_openUrl = std::move(opener); }
    void openUrl(const QUrl& url) const { m_openUrl(url); }

signals:
    // Logged in or out: the window updates its buttons and the user label.
    void accountChanged();

private:
    void becomeLoggedIn(std::string session, std::string userName);

    platform::SettingsStore& m_settings;
    jobs::ServiceEndpoint m_endpoint;
    QWidget* m_window;
    bool m_loggedIn = false;
    std::string m_session;
    std::string m_userName;
    std::function<void(const QUrl&)> m_openUrl;
};

} // namespace quillon::gui
