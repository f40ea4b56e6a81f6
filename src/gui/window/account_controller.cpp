/*
 * Keeps the login state of the main window and runs the account commands. Logins that succeed,
 * silent or by dialog, end in becomeLoggedIn, which stores session and name and emits
 * accountChanged. Commands call requireLogin first and stop when it returns false. Blocking
 * service calls go through runRequest or askAccountService, so they run on a worker thread while
 * this code waits, and messages are shown afterwards on the UI thread.
 */
#include "gui/window/account_controller.h"

#include "gui/window/account_support.h"
#include "gui/window/background_request.h"
#include "gui/window/balance_dialog.h"
#include "gui/window/history_dialog.h"
#include "gui/window/login_dialog.h"
#include "gui/window/regist_dialog.h"
#include "gui/window/update_password_dlg.h"
#include "jobs/account_requests.h"
#include "jobs/account_texts.h"
#include "jobs/service_account.h"
#include "platform/credentials.h"
#include "platform/settings_store.h"

#include <QDesktopServices>
#include <QWidget>

#include <sodium.h>

namespace quillon::gui {
namespace {

// Tells a first start apart from a user who turned automatic login off.
bool autoLoginNeverSet(const platform::SettingsStore& settings)
{
    // A stored 0 counts as set; only a missing value means a first start.
    return !settings.text("login", "autologin").has_value();
}

} // namespace

AccountController::AccountController(platform::SettingsStore& settings, jobs::ServiceEndpoint endpoint, QWidget* window)
    : QObject(window)
    , m_settings(settings)
    , m_endpoint(std::move(endpoint))
    , m_window(window)
    , m_openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
}

void AccountController::becomeLoggedIn(std::string session, std::string userName)
{
    // The fields are complete before the signal goes out, so slots that read the controller see
    // the new account.
    m_session = std::move(session);
    m_userName = std::move(userName);
    m_loggedIn = true;
    emit accountChanged();
}

int AccountController::AutoLogin()
{
    // A missing value reads as 0 below, so it ends the silent login on a remote endpoint but lets
    // it go on for loopback. A stored 0 ends it on both.
    const bool firstLocalStart = m_endpoint.isLoopback() && autoLoginNeverSet(m_settings);
    if (m_settings.integer("login", "autologin", 0) == 0 && !firstLocalStart)
        return -1;
    jobs::ServiceEndpoint endpoint = m_endpoint;
    platform::SettingsStore& settings = m_settings;
    struct Outcome {
        std::string unavailable;
        jobs::ServiceAccess access;
    };
    // Capturing by reference works because runRequest returns only after the worker has finished,
    // so these locals outlive it.
    Outcome outcome = runRequest([&] {
        Outcome o;
        o.unavailable = serviceUnavailableReason(endpoint);
        if (!o.unavailable.empty())
            return o;
        if (endpoint.isLoopback()) {
            // The same steps quillon-cli takes: remembered login, else a new local account.
            o.access = jobs::logInForJobs(endpoint, settings);
        } else {
            std::string user, password;
            platform::LoadCredentials(settings, jobs::loginPlace(settings, endpoint), user, password);
            o.access = jobs::logIn(endpoint, user, password);
            // Wipes the plain password from this buffer; unlike a plain memset, the compiler may
            // not drop this call.
            sodium_memzero(password.data(), password.size());
        }
        return o;
    });
    if (!outcome.unavailable.empty()) {
        showMessage(m_window, tr("登录失败：") + QString::fromStdString(outcome.unavailable));
        return -1;
    }
    if (!outcome.access.ok()) {
        QString reason = outcome.access.problem == jobs::AccessProblem::Library
            ? QString::fromStdString(jobs::libraryErrorText(outcome.access.libraryError))
            : QString::fromStdString(outcome.access.error);
        showMessage(m_window, tr("登录失败：") + reason);
        return -1;
    }
    // Written only after a successful login, so a failed first start does not turn automatic login
    // on here.
    if (firstLocalStart)
        m_settings.setInteger("login", "autologin", 1);
    becomeLoggedIn(outcome.access.login.session, outcome.access.login.userName);
    return 0;
}

bool AccountController::ShowLoginDialog()
{
    LoginDialog dialog(m_settings, m_endpoint, m_window);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    becomeLoggedIn(dialog.session(), dialog.userName());
    return true;
}

bool AccountController::requireLogin()
{
    return m_loggedIn || ShowLoginDialog();
}

void AccountController::Logout()
{
    jobs::ServiceEndpoint endpoint = m_endpoint;
    std::string session = m_session;
    // The outcome of the logout call is not looked at: the local state is cleared either way. The
    // lambda returns 0 because runRequest stores the result in an optional, which cannot hold
    // void.
    runRequest([&] {
        jobs::logOut(endpoint, session);
        return 0;
    });
    m_userName.clear();
    m_session.clear();
    m_loggedIn = false;
    emit accountChanged();
}

void AccountController::showRegistration()
{
    RegistDialog dialog(m_endpoint, m_window);
    dialog.exec();
    // Registering does not log anyone in by itself; the new account still has to pass the login
    // dialog.
    if (dialog.succeeded())
        ShowLoginDialog();
}

void AccountController::changePassword()
{
    if (!requireLogin())
        return;
    UpdatePasswordDlg dialog(m_endpoint, m_userName, m_window);
    dialog.exec();
    if (!dialog.succeeded())
        return;
    // A remembered password that no longer works would fail every automatic login.
    std::string rememberedUser, rememberedPassword;
    // Replaces the stored password only if the remembered login belongs to this user; another
    // user's entry stays untouched.
    if (platform::LoadCredentials(m_settings, jobs::loginPlace(m_settings, m_endpoint), rememberedUser, rememberedPassword) != 0 && rememberedUser == m_userName)
        platform::SaveCredentials(m_settings, jobs::loginPlace(m_settings, m_endpoint), m_userName, dialog.newPassword());
    sodium_memzero(rememberedPassword.data(), rememberedPassword.size());
    // A new session takes the place of the old one. m_userName is passed by value, so it is copied
    // before becomeLoggedIn assigns to it.
    if (!dialog.newSession().empty())
        becomeLoggedIn(dialog.newSession(), m_userName);
}

void AccountController::cancelAutoLogin()
{
    platform::ClearCredentials(m_settings, jobs::loginPlace(m_settings, m_endpoint));
}

void AccountController::ShowBalance()
{
    if (!requireLogin())
        return;
    // The lambda owns copies of endpoint and session, as it runs on the worker thread. An empty
    // result has already been reported to the user.
    const std::optional<std::string> reply = askAccountService(m_window, m_endpoint, tr("查询失败："), [endpoint = m_endpoint, session = m_session] {
        return jobs::requestBalance(endpoint, session);
    });
    if (!reply)
        return;
    BalanceDialog dialog(m_endpoint, jobs::leadingNumber(*reply), m_session, m_window);
    dialog.exec();
}

void AccountController::ShowHistory()
{
    if (!requireLogin())
        return;
    HistoryDialog dialog(m_endpoint, m_session, m_window);
    dialog.exec();
}

void AccountController::OpenTopUpPage()
{
    if (!requireLogin())
        return;
    std::optional<std::string> address = jobs::topUpAddress(m_session, m_userName);
    if (!address)
        return;
    // The address is code-page text and must be converted before QUrl reads it.
    m_openUrl(QUrl(fromCodePage(*address)));
}

} // namespace quillon::gui
