/*
 * Gathers the fields of a new account, checks them locally and sends them to the account service.
 * The constructor builds the form and connects the buttons; DoRegister then does the work of one
 * click. A failed check or request leaves the dialog open with its fields as typed, so the user
 * can try again. Success sets m_succeeded and accepts the dialog.
 */
#include "gui/window/regist_dialog.h"

#include "gui/window/account_support.h"
#include "gui/window/background_request.h"
#include "jobs/account_requests.h"
#include "jobs/account_texts.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::gui {

RegistDialog::RegistDialog(const jobs::ServiceEndpoint& endpoint, QWidget* parent)
    : QDialog(parent)
    , m_endpoint(endpoint)
    , m_user(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_confirmation(new QLineEdit(this))
    , m_email(new QLineEdit(this))
    , m_phone(new QLineEdit(this))
    , m_register(new QPushButton(tr("注册"), this))
{
    setWindowTitle(tr("用户注册"));
    // Both fields share one limit, so an overlong password is cut alike in each: of 40 typed
    // characters both keep the first 32 and still compare equal.
    for (QLineEdit* secret : {m_password, m_confirmation}) {
        secret->setEchoMode(QLineEdit::Password);
        secret->setMaxLength(32);
    }
    auto grid = new QGridLayout;
    // The order here is the order on screen, one grid row per entry. The flag only draws the star;
    // the actual checks are in DoRegister.
    const struct {
        QString label;
        QLineEdit* edit;
        bool required;
    } rows[] = {
        {tr("用户名"), m_user, true},         {tr("密码"), m_password, true},
        {tr("确认密码"), m_confirmation, true}, {tr("email"), m_email, true},
        {tr("手机号"), m_phone, false},
    };
    int row = 0;
    for (const auto& r : rows) {
        grid->addWidget(new QLabel(r.label, this), row, 0);
        grid->addWidget(r.edit, row, 1);
        if (r.required)
            grid->addWidget(new QLabel(QStringLiteral("*"), this), row, 2);
        ++row;
    }
    auto buttons = new QDialogButtonBox(this);
    // The box's accepted signal stays unconnected, so a click runs DoRegister and the dialog
    // closes only when that calls accept().
    buttons->addButton(m_register, QDialogButtonBox::AcceptRole);
    buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
    m_register->setDefault(true);
    connect(m_register, &QPushButton::clicked, this, &RegistDialog::DoRegister);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
}

void RegistDialog::DoRegister()
{
    using jobs::RegistrationProblem;
    const QString email = m_email->text();
    RegistrationProblem problem = jobs::checkRegistration(m_user->text().toStdString(), m_password->text().toStdString(),
                                                          m_confirmation->text().toStdString(), email.toStdString());
    QString message;
    // Each problem needs a text here, because an empty message counts below as a passed check.
    switch (problem) {
    case RegistrationProblem::None: break;
    case RegistrationProblem::EmptyUserName: message = tr("用户名不能为空！"); break;
    case RegistrationProblem::EmptyPassword:
    case RegistrationProblem::EmptyConfirmation: message = tr("密码不能为空！"); break;
    case RegistrationProblem::EmptyEmail: message = tr("Email不能为空！"); break;
    case RegistrationProblem::PasswordsDiffer: message = tr("密码不一致！"); break;
    case RegistrationProblem::UserNameTooLong: message = tr("用户名长度不能超过32个字符！"); break;
    case RegistrationProblem::InvalidEmail: message = tr("请输入合法的email！"); break;
    case RegistrationProblem::UserNameNotAlnum: message = tr("用户名只能包含字母或数字！"); break;
    }
    if (!message.isEmpty()) {
        showMessage(this, message);
        return;
    }
    // The texts leave the widgets before the request starts, so the lambda touches no widget. The
    // check above got UTF-8; the service gets code-page text.
    std::string user = toCodePage(m_user->text());
    std::string password = toCodePage(m_password->text());
    std::string address = toCodePage(email);
    const auto reply = askAccountService(this, m_endpoint, tr("注册失败:"), [&, endpoint = m_endpoint] {
        return jobs::requestRegistration(endpoint, user, password, address);
    });
    if (!reply)
        return;
    showMessage(this, tr("注册成功！请前往邮箱 %1 激活帐号!").arg(email));
    // Set before accept(), so whoever reacts to the dialog closing already sees the result.
    m_succeeded = true;
    accept();
}

} // namespace quillon::gui
