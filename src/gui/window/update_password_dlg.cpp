/*
 * Changes the password of a logged-in account and fetches a new session for it. DoChangePassword
 * checks the three fields, then runs the change and the new login as one request and shows the
 * outcome. Any failure before the change is confirmed leaves the dialog open; success stores the
 * new password, and the session if there is one, for the caller to read.
 */
#include "gui/window/update_password_dlg.h"

#include "gui/window/account_support.h"
#include "gui/window/background_request.h"
#include "jobs/account_requests.h"
#include "jobs/account_texts.h"
#include "jobs/service_account.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::gui {

UpdatePasswordDlg::UpdatePasswordDlg(const jobs::ServiceEndpoint& endpoint, std::string userName, QWidget* parent)
    : QDialog(parent)
    , m_endpoint(endpoint)
    , m_userName(std::move(userName))
    , m_old(new QLineEdit(this))
    , m_new(new QLineEdit(this))
    , m_confirmation(new QLineEdit(this))
    , m_ok(new QPushButton(tr("确定"), this))
{
    setWindowTitle(tr("修改密码"));
    // A password longer than the login dialog takes could never be typed again.
    for (QLineEdit* secret : {m_old, m_new, m_confirmation}) {
        secret->setEchoMode(QLineEdit::Password);
        secret->setMaxLength(32);
    }
    auto form = new QFormLayout;
    form->addRow(tr("原密码"), m_old);
    form->addRow(tr("新密码"), m_new);
    form->addRow(tr("确认密码"), m_confirmation);
    auto buttons = new QDialogButtonBox(this);
    buttons->addButton(m_ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    m_ok->setDefault(true);
    // Only this click handler accepts the dialog; the box's accepted signal is not connected, so a
    // failed check keeps it open.
    connect(m_ok, &QPushButton::clicked, this, &UpdatePasswordDlg::DoChangePassword);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void UpdatePasswordDlg::DoChangePassword()
{
    using jobs::PasswordChangeProblem;
    QString message;
    switch (jobs::checkPasswordChange(m_old->text().toStdString(), m_new->text().toStdString(),
                                      m_confirmation->text().toStdString())) {
    case PasswordChangeProblem::None: break;
    case PasswordChangeProblem::EmptyOldPassword: message = tr("原密码不能为空！"); break;
    case PasswordChangeProblem::EmptyNewPassword: message = tr("密码不能为空！"); break;
    case PasswordChangeProblem::EmptyConfirmation: message = tr("确认密码不能为空！"); break;
    case PasswordChangeProblem::PasswordsDiffer: message = tr("新密码不一致！"); break;
    }
    // Empty means the check passed, so every problem value needs its own text in the switch.
    if (!message.isEmpty()) {
        showMessage(this, message);
        return;
    }
    // The request works on local copies, so its lambda reads neither widgets nor members.
    std::string oldPassword = toCodePage(m_old->text());
    std::string newPassword = toCodePage(m_new->text());
    jobs::ServiceEndpoint endpoint = m_endpoint;
    std::string user = m_userName;
    // Carries the results of all three steps back in one value, so that messages are shown only
    // after the request has ended.
    struct Outcome {
        std::string unavailable;
        jobs::AccountReplyText reply;
        jobs::ServiceAccess relogin;
    };
    // The login follows in the same request because the change ends the account's existing
    // sessions.
    Outcome outcome = runRequest([&] {
        Outcome o;
        o.unavailable = serviceUnavailableReason(endpoint);
        if (o.unavailable.empty())
            o.reply = jobs::requestPasswordChange(endpoint, user, oldPassword, newPassword);
        if (o.reply.ok())
            o.relogin = jobs::logIn(endpoint, user, newPassword);
        return o;
    });
    // Tested before the reply, which was never filled in when the service is unavailable.
    if (!outcome.unavailable.empty()) {
        showMessage(this, tr("更新密码失败:") + QString::fromStdString(outcome.unavailable));
        return;
    }
    if (!outcome.reply.ok()) {
        showMessage(this, requestFailure(tr("更新密码失败:"), outcome.reply.error));
        return;
    }
    // Reported even if the new login failed, since the password has changed by then; m_newSession
    // just stays empty.
    showMessage(this, tr("更新密码成功！"));
    m_succeeded = true;
    if (outcome.relogin.ok())
        m_newSession = outcome.relogin.login.session;
    // This is the code-page text that was sent, not UTF-8. It is stored before accept() so the
    // caller finds it ready.
    m_newPassword = newPassword;
    accept();
}

} // namespace quillon::gui
