/*
 * Collects a user name and password, logs in through the service and stores the outcome. The
 * constructor prefills the fields from saved credentials; a click on the login button runs submit,
 * which rejects empty fields, then DoLogin, which makes the request. Only a successful login sets
 * the session and user name, updates the settings and accepts the dialog; after a failure it stays
 * open for another try.
 */
#include "gui/window/login_dialog.h"

#include "gui/window/account_support.h"
#include "gui/window/background_request.h"
#include "jobs/service_account.h"
#include "platform/credentials.h"
#include "platform/settings_store.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <sodium.h>

namespace quillon::gui {

LoginDialog::LoginDialog(platform::SettingsStore& settings, const jobs::ServiceEndpoint& endpoint, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_endpoint(endpoint)
    , m_user(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_remember(new QCheckBox(tr("记住密码"), this))
    , m_autoLogin(new QCheckBox(tr("自动登录"), this))
    , m_login(new QPushButton(tr("登录"), this))
{
    setWindowTitle(tr("用户登录"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setMaxLength(32);

    auto form = new QFormLayout;
    form->addRow(tr("用户名"), m_user);
    form->addRow(tr("密码"), m_password);
    auto boxes = new QHBoxLayout;
    boxes->addWidget(m_remember);
    boxes->addWidget(m_autoLogin);
    form->addRow(QString(), boxes);
    auto buttons = new QDialogButtonBox(this);
    // The box's accepted signal is not connected, so the accept role alone does not close the
    // dialog; the button's clicked signal leads to submit.
    buttons->addButton(m_login, QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    auto layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    m_login->setDefault(true);

    // Automatic login implies a remembered password.
    connect(m_autoLogin, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            m_remember->setChecked(true);
    });
    // The reverse rule: forgetting the password switches automatic login off. The two handlers
    // cannot loop, because setChecked with an unchanged value emits no toggled signal.
    connect(m_remember, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            m_autoLogin->setChecked(false);
    });
    connect(m_login, &QPushButton::clicked, this, &LoginDialog::submit);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    std::string user, password;
    // Credentials are looked up under the place derived from settings and endpoint, the same one
    // DoLogin saves to and clears.
    if (platform::LoadCredentials(m_settings, jobs::loginPlace(m_settings, m_endpoint), user, password) > 0) {
        m_user->setText(fromCodePage(user));
        m_password->setText(fromCodePage(password));
        m_remember->setChecked(true);
        m_autoLogin->setChecked(m_settings.integer("login", "autologin", 0) != 0);
        // Wipes the local plain copy once the field has its text.
        sodium_memzero(password.data(), password.size());
    }
}

void LoginDialog::submit()
{
    if (m_user->text().isEmpty()) {
        showMessage(this, tr("用户名不能为空！"));
        return;
    }
    if (m_password->text().isEmpty()) {
        showMessage(this, tr("密码不能为空！"));
        return;
    }
    DoLogin();
}

// Does not check for empty fields; submit does that before calling it.
void LoginDialog::DoLogin()
{
    std::string user = toCodePage(m_user->text());
    std::string password = toCodePage(m_password->text());
    jobs::ServiceEndpoint endpoint = m_endpoint;
    struct Outcome {
        std::string unavailable;
        jobs::ServiceAccess access;
    };
    // The lambda borrows the locals by reference. That works because runRequest returns the
    // lambda's result, so the lambda has finished before they go out of scope.
    Outcome outcome = runRequest([&] {
        Outcome o;
        // An empty reason means the service can be used; otherwise the login is not attempted and
        // access keeps its default value.
        o.unavailable = serviceUnavailableReason(endpoint);
        if (o.unavailable.empty())
            o.access = jobs::logIn(endpoint, user, password);
        return o;
    });
    if (!outcome.unavailable.empty()) {
        // Wiped before the message appears, so the copy does not stay around while the message is
        // open.
        sodium_memzero(password.data(), password.size());
        showMessage(this, tr("登录失败：") + QString::fromStdString(outcome.unavailable));
        return;
    }
    if (!outcome.access.ok()) {
        sodium_memzero(password.data(), password.size());
        showMessage(this, requestFailure(tr("登录失败："), outcome.access.libraryError));
        return;
    }
    m_session = outcome.access.login.session;
    m_userName = user;
    // Logging in with the box unticked also deletes credentials saved earlier.
    if (m_remember->isChecked())
        platform::SaveCredentials(m_settings, jobs::loginPlace(m_settings, m_endpoint), user, password);
    else
        platform::ClearCredentials(m_settings, jobs::loginPlace(m_settings, m_endpoint));
    // The coupled check boxes make sure that 1 is written only together with saved credentials.
    m_settings.setInteger("login", "autologin", m_autoLogin->isChecked() ? 1 : 0);
    // Comes after SaveCredentials, the last use of the password.
    sodium_memzero(password.data(), password.size());
    accept();
}

} // namespace quillon::gui
