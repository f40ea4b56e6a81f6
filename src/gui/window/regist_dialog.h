#pragma once
// RegistDialog: a new account (user name, password twice, e-mail; the phone number is
// optional and not sent). The fields are checked in a fixed order before anything is sent.

#include "jobs/service_endpoint.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace quillon::gui {

class RegistDialog : public QDialog {
    Q_OBJECT
public:
    explicit RegistDialog(const jobs::ServiceEndpoint& endpoint, QWidget* parent = nullptr);

    bool succeeded() const { return m_succeeded; }

    QLineEdit* userEdit() const { return m_user; }
    QLineEdit* passwordEdit() const { return m_password; }
    QLineEdit* confirmationEdit() const { return m_confirmation; }
    QLineEdit* emailEdit() const { return m_email; }
    QLineEdit* phoneEdit() const { return m_phone; }
    QPushButton* registerButton() const { return m_register; }

    void DoRegister();

private:
    jobs::ServiceEndpoint m_endpoint;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QLineEdit* m_confirmation;
    QLineEdit* m_email;
    QLineEdit* m_phone;
    QPushButton* m_register;
    bool m_succeeded = false;
};

} // namespace quillon::gui
