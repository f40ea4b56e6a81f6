// Every account dialog against a real varnokd --local: login, registration, password
// change, automatic login across restarts, balance with the consumption log, upload
// history and the top-up page.

#include "gui/window/account_controller.h"
#include "gui/window/account_list_view.h"
#include "gui/window/account_support.h"
#include "gui/window/balance_dialog.h"
#include "gui/window/history_dialog.h"
#include "gui/window/login_dialog.h"
#include "gui/window/regist_dialog.h"
#include "gui/window/update_password_dlg.h"
#include "gui_test_support.h"
#include "jobs/account_requests.h"
#include "jobs/account_texts.h"
#include "jobs/service_account.h"
#include "platform/credentials.h"
#include "platform/settings_store.h"
#include "platform/user_dirs.h"
#include "server/account_service.h"
#include "server/credentials.h"
#include "server/store.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <httplib.h>

using namespace quillon;
using namespace quillon::gui;

namespace {

const QString kPassword = QStringLiteral("secret1");

// One service serves the whole suite, while the home folder, the settings and the parent window
// are new for each test. Modal dialogs block their caller, so a test first hands test::whenModal
// the steps to take in the dialog and then makes the call that opens it.
class AccountDialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_service = new test::LocalService; }
    static void TearDownTestSuite()
    {
        delete s_service;
        s_service = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // service.
        ASSERT_TRUE(s_service->started());
        test::useHomeIn(m_home);
        // Automatic login is switched off explicitly, because with nothing stored the first start
        // logs in by itself, as FirstLocalStartNeedsNoSteps shows.
        m_settings.setInteger("login", "autologin", 0);
    }

    // A fresh account name for each test, registered through the client library.
    std::string newAccount()
    {
        // The service keeps its accounts from test to test, so names must not repeat. The process
        // id and the counter are joined by an "x": without it, process 12 with count 3 and process
        // 1 with count 23 would both give "user123". Only letters and digits are used, as
        // registration demands.
        static int counter = 0;
        std::string name = "user" + std::to_string(::getpid()) + "x" + std::to_string(++counter);
        // EXPECT, because the fatal ASSERT macros can be used only in functions that return void.
        EXPECT_TRUE(jobs::requestRegistration(endpoint(), name, kPassword.toStdString(), name + "@example.org").ok());
        return name;
    }

    jobs::ServiceEndpoint endpoint() const { return s_service->endpoint(); }

    // Each call gives a new controller over the same settings, which is how the tests imitate a
    // restart: sessions held in memory are gone and only what was stored carries over.
    std::unique_ptr<AccountController> controller()
    {
        return std::make_unique<AccountController>(m_settings, endpoint(), &m_window);
    }

    // Fills the open login dialog and presses "登录".
    static void logInThrough(QWidget* modal, const std::string& user, const QString& password, bool remember,
                             bool autoLogin)
    {
        auto dialog = qobject_cast<LoginDialog*>(modal);
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_NE(dialog, nullptr);
        dialog->userEdit()->setText(QString::fromStdString(user));
        dialog->passwordEdit()->setText(password);
        // The two boxes are linked: ticking automatic login ticks this one, and unticking this one
        // unticks automatic login. A call with remember false and autoLogin true would therefore
        // end with both ticked.
        dialog->rememberBox()->setChecked(remember);
        dialog->autoLoginBox()->setChecked(autoLogin);
        dialog->loginButton()->click();
    }

    static test::LocalService* s_service;
    test::TempDir m_home {"quillon-account-test"};
    // Has to follow m_home, since the path of the settings file is made from it.
    platform::SettingsStore m_settings {m_home.file("quillon.ini")};
    QWidget m_window;
};

test::LocalService* AccountDialogs::s_service = nullptr;

TEST_F(AccountDialogs, LoginRemembersAndLogsInAgainAtTheNextStart)
{
    const std::string name = newAccount();
    auto account = controller();
    QSignalSpy changed(account.get(), &AccountController::accountChanged);
    // Set before the call below, which returns only when the dialog has closed.
    test::whenModal([&](QWidget* m) { logInThrough(m, name, kPassword, true, true); });
    ASSERT_TRUE(account->ShowLoginDialog());
    EXPECT_TRUE(account->loggedIn());
    EXPECT_EQ(account->userName(), name);
    EXPECT_FALSE(account->session().empty());
    EXPECT_EQ(changed.count(), 1);
    // The fallback of -1 differs from both 0 and 1, so a missing entry cannot pass for a stored
    // one.
    EXPECT_EQ(m_settings.integer("login", "autologin", -1), 1);

    // A restart logs in silently; logging out leaves automatic login on.
    auto restarted = controller();
    // 0 goes with a controller that is logged in, -1 with one that is not.
    EXPECT_EQ(restarted->AutoLogin(), 0);
    EXPECT_EQ(restarted->userName(), name);
    // Logging out ends the session of this controller but leaves the stored login alone, so the
    // next new controller logs in again.
    restarted->Logout();
    EXPECT_FALSE(restarted->loggedIn());
    EXPECT_TRUE(restarted->session().empty());
    EXPECT_EQ(controller()->AutoLogin(), 0);

    // The dialog opens with what is remembered; unticking "remember" forgets it all.
    auto again = controller();
    test::whenModal([&](QWidget* m) {
        auto dialog = qobject_cast<LoginDialog*>(m);
        ASSERT_NE(dialog, nullptr);
        // The prefilled fields are read first, because logInThrough() overwrites them.
        EXPECT_EQ(dialog->userEdit()->text().toStdString(), name);
        EXPECT_EQ(dialog->passwordEdit()->text(), kPassword);
        EXPECT_TRUE(dialog->autoLoginBox()->isChecked());
        logInThrough(m, name, kPassword, false, false);
    });
    ASSERT_TRUE(again->ShowLoginDialog());
    std::string user, password;
    // Here 0 goes with a login that was not kept, unlike AutoLogin(), where 0 goes with success.
    EXPECT_EQ(platform::LoadCredentials(m_settings, jobs::loginPlace(m_settings, endpoint()), user, password), 0);
    EXPECT_EQ(m_settings.integer("login", "autologin", -1), 0);
    EXPECT_EQ(controller()->AutoLogin(), -1);
}

TEST_F(AccountDialogs, WrongPasswordKeepsTheDialogOpen)
{
    const std::string name = newAccount();
    auto account = controller();
    QString message;
    // The handlers are nested in the order the windows appear. The inner one is set before the
    // login button is pressed, so it is in place when the message box comes up.
    test::whenModal([&](QWidget* m) {
        test::whenModal([&](QWidget* box) {
            message = test::messageText(box);
            test::pressButton(box);
            // The dialog stays open for another try.
            QTimer::singleShot(0, [] {
                auto stillOpen = qobject_cast<LoginDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(stillOpen, nullptr);
                stillOpen->reject();
            });
        });
        logInThrough(m, name, QStringLiteral("wrong"), true, false);
    });
    EXPECT_FALSE(account->ShowLoginDialog());
    EXPECT_TRUE(message.startsWith(QStringLiteral("登录失败：")));
    // The prefix is five characters long, so a longer message also carries a reason.
    EXPECT_GT(message.size(), 5);
    EXPECT_FALSE(account->loggedIn());
    std::string user, password;
    // "Remember" was ticked, yet nothing is kept: a login is stored only once the service has
    // accepted it.
    EXPECT_EQ(platform::LoadCredentials(m_settings, jobs::loginPlace(m_settings, endpoint()), user, password), 0);
}

TEST_F(AccountDialogs, LoginChecksEmptyFieldsFirst)
{
    LoginDialog dialog(m_settings, endpoint(), &m_window);
    // show() returns at once, unlike a modal run, so the test can work on the fields directly and
    // only the message box needs a handler.
    dialog.show();
    const struct {
        const char* user;
        const char* password;
        const char* message;
    } cases[] = {{"", "x", "用户名不能为空！"}, {"someone", "", "密码不能为空！"}};
    for (const auto& c : cases) {
        dialog.userEdit()->setText(QString::fromUtf8(c.user));
        dialog.passwordEdit()->setText(QString::fromUtf8(c.password));
        // Declared anew in each round, so if no box appears the string is empty and the comparison
        // fails instead of passing on an earlier message.
        QString message;
        test::whenModal([&](QWidget* box) {
            message = test::messageText(box);
            test::pressButton(box);
        });
        // click() returns only after the message box has been closed, so the text is there for the
        // next line.
        dialog.loginButton()->click();
        EXPECT_EQ(message, QString::fromUtf8(c.message));
    }
    // Automatic login implies remembering; no password longer than 32 can be typed.
    dialog.autoLoginBox()->setChecked(true);
    EXPECT_TRUE(dialog.rememberBox()->isChecked());
    dialog.rememberBox()->setChecked(false);
    EXPECT_FALSE(dialog.autoLoginBox()->isChecked());
    dialog.passwordEdit()->clear();
    // Sends 33 key presses, one more than the field takes, and the last is dropped.
    QTest::keyClicks(dialog.passwordEdit(), QString(33, QChar('p')));
    EXPECT_EQ(dialog.passwordEdit()->text().size(), 32);
}

// Rows that break two rules at once pin the order of the checks. An empty confirmation also
// differs from the password, yet the message about the empty field wins; a name of 33 characters
// with unequal passwords is told about the passwords first.
TEST_F(AccountDialogs, RegistrationRulesInOrder)
{
    RegistDialog dialog(endpoint(), &m_window);
    dialog.show();
    const QString long33(33, QChar('a'));
    const struct {
        QString user, password, confirmation, email;
        const char* message;
    } cases[] = {
        {"", "p", "p", "a@b.cd", "用户名不能为空！"},
        {"u", "", "p", "a@b.cd", "密码不能为空！"},
        {"u", "p", "", "a@b.cd", "密码不能为空！"}, // not "密码不一致！"
        {"u", "p", "p", "", "Email不能为空！"},
        {long33, "p", "q", "a@b.cd", "密码不一致！"}, // the length comes after the passwords match
        {long33, "p", "p", "a@b.cd", "用户名长度不能超过32个字符！"},
        {"u", "p", "p", "a@b.", "请输入合法的email！"},
        {"u_1", "p", "p", "a@b.cd", "用户名只能包含字母或数字！"},
        {QStringLiteral("用户"), "p", "p", "a@b.cd", "用户名只能包含字母或数字！"},
    };
    // The dialog is reused for all rows, so each round sets all four fields and nothing is left
    // over from the row before.
    for (const auto& c : cases) {
        dialog.userEdit()->setText(c.user);
        dialog.passwordEdit()->setText(c.password);
        dialog.confirmationEdit()->setText(c.confirmation);
        dialog.emailEdit()->setText(c.email);
        QString message;
        test::whenModal([&](QWidget* box) {
            message = test::messageText(box);
            test::pressButton(box);
        });
        dialog.registerButton()->click();
        EXPECT_EQ(message, QString::fromUtf8(c.message)) << c.user.toStdString() << " " << c.email.toStdString();
        // No row gets past the checks, so the dialog must never count as a finished registration.
        EXPECT_FALSE(dialog.succeeded());
    }
}

TEST_F(AccountDialogs, RegisterThenLogInAndATakenName)
{
    const std::string name = "new" + std::to_string(::getpid());
    auto account = controller();
    QString success;
    // Three windows follow one another: registration, the success box, login. Each handler is set
    // before the action that opens its window.
    test::whenModal([&](QWidget* m) {
        auto dialog = qobject_cast<RegistDialog*>(m);
        ASSERT_NE(dialog, nullptr);
        dialog->userEdit()->setText(QString::fromStdString(name));
        dialog->passwordEdit()->setText(kPassword);
        dialog->confirmationEdit()->setText(kPassword);
        dialog->emailEdit()->setText(QStringLiteral("n@e.org"));
        test::whenModal([&](QWidget* box) {
            success = test::messageText(box);
            // The login dialog follows at once.
            test::whenModal([&](QWidget* login) { logInThrough(login, name, kPassword, false, false); });
            // Closing the box lets the controller go on to the login dialog, so the handler for
            // that dialog has to be set by now.
            test::pressButton(box);
        });
        dialog->registerButton()->click();
    });
    // Blocks through the registration and the login after it, so the account is already logged in
    // when the checks below run.
    account->showRegistration();
    EXPECT_EQ(success, QStringLiteral("注册成功！请前往邮箱 n@e.org 激活帐号!"));
    EXPECT_TRUE(account->loggedIn());
    EXPECT_EQ(account->userName(), name);

    // The same name again, with fields that pass the dialog's own rules, so the refusal has to
    // come from the service.
    RegistDialog again(endpoint(), &m_window);
    again.show();
    again.userEdit()->setText(QString::fromStdString(name));
    again.passwordEdit()->setText(kPassword);
    again.confirmationEdit()->setText(kPassword);
    again.emailEdit()->setText(QStringLiteral("n@e.org"));
    QString refused;
    test::whenModal([&](QWidget* box) {
        refused = test::messageText(box);
        test::pressButton(box);
    });
    again.DoRegister();
    EXPECT_TRUE(refused.startsWith(QStringLiteral("注册失败:"))) << refused.toStdString();
    // As with the login message, the prefix is five characters and the rest is the reason.
    EXPECT_GT(refused.size(), 5);
    EXPECT_FALSE(again.succeeded());
    EXPECT_TRUE(again.isVisible());
}

TEST_F(AccountDialogs, PasswordChange)
{
    const std::string name = newAccount();
    UpdatePasswordDlg dialog(endpoint(), name, &m_window);
    dialog.show();
    // Fills the three fields, presses OK and returns the text of the message box. If no box
    // appears the result is empty, which matches none of the expected texts.
    auto attempt = [&](const QString& oldPw, const QString& newPw, const QString& confirmation) {
        dialog.oldEdit()->setText(oldPw);
        dialog.newEdit()->setText(newPw);
        dialog.confirmationEdit()->setText(confirmation);
        QString message;
        test::whenModal([&](QWidget* box) {
            message = test::messageText(box);
            test::pressButton(box);
        });
        dialog.okButton()->click();
        return message;
    };
    EXPECT_EQ(attempt("", "n", "n"), QStringLiteral("原密码不能为空！"));
    EXPECT_EQ(attempt("o", "", "n"), QStringLiteral("密码不能为空！"));
    EXPECT_EQ(attempt("o", "n", ""), QStringLiteral("确认密码不能为空！"));
    EXPECT_EQ(attempt("o", "n", "m"), QStringLiteral("新密码不一致！"));
    // The first attempt with well-formed fields. Only the service can tell that the old password
    // is wrong, so the text after the prefix is left open.
    EXPECT_TRUE(attempt("wrong", "newer1", "newer1").startsWith(QStringLiteral("更新密码失败:")));
    EXPECT_FALSE(dialog.succeeded());
    // The same dialog is still usable after five refusals, and succeeded() turns true only now.
    EXPECT_EQ(attempt(kPassword, "newer1", "newer1"), QStringLiteral("更新密码成功！"));
    EXPECT_TRUE(dialog.succeeded());
    // Asks the service directly instead of believing the dialog: the new password must work and
    // the old one must not.
    EXPECT_TRUE(jobs::logIn(endpoint(), name, "newer1").ok());
    EXPECT_FALSE(jobs::logIn(endpoint(), name, kPassword.toStdString()).ok());
}

TEST_F(AccountDialogs, PasswordChangeKeepsTheWindowLoggedInAndTheRememberedLoginWorking)
{
    // The service ends every session of the account on a change; the window carries on
    // with a new one, and automatic login uses the new password.
    const std::string name = newAccount();
    auto account = controller();
    test::whenModal([&](QWidget* m) { logInThrough(m, name, kPassword, true, true); });
    ASSERT_TRUE(account->ShowLoginDialog());
    // Kept to show below that this session is no longer accepted.
    const std::string before = account->session();
    test::whenModal([&](QWidget* m) {
        auto dialog = qobject_cast<UpdatePasswordDlg*>(m);
        ASSERT_NE(dialog, nullptr);
        dialog->oldEdit()->setText(kPassword);
        dialog->newEdit()->setText("newer2");
        dialog->confirmationEdit()->setText("newer2");
        // The wording of the box is checked in the test before; here it only has to be closed so
        // that the change can go on.
        test::whenModal([&](QWidget* box) { test::pressButton(box); });
        dialog->okButton()->click();
    });
    account->changePassword();
    EXPECT_TRUE(account->loggedIn());
    EXPECT_NE(account->session(), before);
    // A differing session string alone would prove little, so a request is made with each: the new
    // one must be answered and the old one refused.
    EXPECT_TRUE(jobs::requestBalance(endpoint(), account->session()).ok());
    EXPECT_FALSE(jobs::requestBalance(endpoint(), before).ok());
    // A new controller knows only the stored login, so success here means that the stored password
    // was changed too.
    EXPECT_EQ(controller()->AutoLogin(), 0);
}

TEST_F(AccountDialogs, BalanceAndConsumptionLog)
{
    const std::string name = newAccount();
    // Credits 36000 seconds, the ten hours that the log has to show as "10小时".
    ASSERT_EQ(s_service->admin({"credit", QString::fromStdString(name), "36000"}), 0);
    auto account = controller();
    test::whenModal([&](QWidget* m) { logInThrough(m, name, kPassword, false, false); });
    // Nobody is logged in yet, so this opens the login dialog. With that done, ShowBalance() goes
    // straight to its own dialog.
    ASSERT_TRUE(account->requireLogin());

    // Asked from the service, not taken to be 36000, since a new account may already hold some
    // time. The last check is a lower bound for the same reason.
    const int starting = jobs::leadingNumber(jobs::requestBalance(endpoint(), account->session()).reply);
    test::whenModal([&](QWidget* m) {
        auto dialog = qobject_cast<BalanceDialog*>(m);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->remainingField()->text(), FormatDuration(starting));
        EXPECT_EQ(dialog->costLog()->rowCount(), 0); // until asked
        dialog->costLogButton()->click();
        dialog->costLogButton()->click(); // the log once, not twice
        AccountListView* log = dialog->costLog();
        EXPECT_GE(log->rowCount(), 1);
        bool sawTopUp = false;
        // Searches for the top-up by its kind in column 1 and its amount in column 3, since the
        // log may hold other entries and their order is not the point here.
        for (int row = 0; row < log->rowCount(); ++row) {
            if (log->cell(row, 1) == QStringLiteral("充值") && log->cell(row, 3) == QStringLiteral("10小时"))
                sawTopUp = true;
        }
        EXPECT_TRUE(sawTopUp);
        // Closes the dialog so that ShowBalance() can return.
        dialog->accept();
    });
    account->ShowBalance();
    EXPECT_GE(starting, 36000);
}

TEST_F(AccountDialogs, HistoryShowsTheUploadsInReplyOrder)
{
    const std::string name = newAccount();
    {
        // The records are written straight into the service's database, so no real upload is
        // needed. The enclosing block releases the test's own store before the dialogs ask the
        // service for the history.
        std::string error;
        auto store = server::Store::open(s_service->dataDir() / "varnokd.db", &error);
        ASSERT_TRUE(store) << error;
        auto user = store->findUser(name);
        ASSERT_EQ(user.status, server::StoreStatus::Ok);
        for (int i = 1; i <= 2; ++i) {
            server::UploadRecord record;
            // The second record is one second younger, which decides the expected order.
            record.time = 1700000000 + i;
            record.recordingName = "talk" + std::to_string(i) + ".wav";
            record.recordingSize = 32000;
            record.textName = "talk" + std::to_string(i) + ".txt";
            // Sizes grow with the number, so the two rows cannot be mistaken for each other: 120
            // and 240 for the text, 50000 and 100000 for the media.
            record.textSize = 120 * i;
            record.mediaName = "talk" + std::to_string(i) + ".mp4";
            record.mediaSize = 50000 * i;
            // 61 seconds, to be shown as 00:01:01.
            record.durationMs = 61000;
            record.billedSeconds = 61;
            ASSERT_EQ(store->recordUpload(user.value.id, record), server::StoreStatus::Ok);
        }
    }
    auto account = controller();
    test::whenModal([&](QWidget* m) { logInThrough(m, name, kPassword, false, false); });
    ASSERT_TRUE(account->requireLogin());
    QStringList rows;
    test::whenModal([&](QWidget* m) {
        auto dialog = qobject_cast<HistoryDialog*>(m);
        ASSERT_NE(dialog, nullptr);
        // The list is loaded once the dialog is on screen.
        auto poll = new QTimer(dialog);
        // After ten seconds the handler takes whatever rows there are and closes the dialog, so a
        // list that never fills ends in a failed row count instead of a hanging test.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The dialog and the deadline are captured by value, because the surrounding handler has
        // returned by the time the timer fires; only the list of rows lives long enough for a
        // reference. With the dialog as context, the connection ends when the dialog does.
        QObject::connect(poll, &QTimer::timeout, dialog, [&rows, dialog, deadline] {
            AccountListView* list = dialog->history();
            if (list->rowCount() < 2 && std::chrono::steady_clock::now() < deadline)
                return;
            for (int row = 0; row < list->rowCount(); ++row) {
                QStringList cells;
                for (int column = 0; column < list->columnCount(); ++column)
                    cells << list->cell(row, column);
                // One string per row lets the checks below compare all columns after the time with
                // a single endsWith().
                rows << cells.join(QLatin1Char('|'));
            }
            dialog->reject();
        });
        poll->start(10);
    });
    account->ShowHistory();
    ASSERT_EQ(rows.size(), 2);
    // Newest first, as the service sends them: time, media, its size and length, text, its size.
    EXPECT_TRUE(rows[0].endsWith(QStringLiteral("|talk2.mp4|100000|00:01:01|talk2.txt|240"))) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].endsWith(QStringLiteral("|talk1.mp4|50000|00:01:01|talk1.txt|120"))) << rows[1].toStdString();
}

// Balance, history, top-up and password change share one gate: when nobody is logged in they first
// ask for a login, and a cancelled login ends the command.
TEST_F(AccountDialogs, CancelledLoginGateDoesNothing)
{
    auto account = controller();
    bool opened = false;
    for (int i = 0; i < 4; ++i) {
        test::whenModal([&](QWidget* m) {
            opened = qobject_cast<LoginDialog*>(m) != nullptr;
            qobject_cast<QDialog*>(m)->reject();
        });
        switch (i) {
        case 0: account->ShowBalance(); break;
        case 1: account->ShowHistory(); break;
        case 2: account->OpenTopUpPage(); break;
        case 3: account->changePassword(); break;
        }
        EXPECT_TRUE(opened) << i;
        // No modal window may remain, neither the login dialog nor one opened by the command
        // itself.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << i;
    }
}

TEST_F(AccountDialogs, FirstLocalStartNeedsNoSteps)
{
    // Uses its own folder and settings, because the fixture has already stored automatic login as
    // off and that would hide the first start.
    test::TempDir fresh {"quillon-first-start"};
    platform::SettingsStore settings(fresh.file("quillon.ini"));
    AccountController account(settings, endpoint(), &m_window);
    ASSERT_EQ(account.AutoLogin(), 0);
    EXPECT_TRUE(account.loggedIn());
    // The silent login also stores the setting, so the next start would log in the same way.
    EXPECT_EQ(settings.integer("login", "autologin", -1), 1);
    // Turning automatic login off is respected at the next start.
    account.cancelAutoLogin();
    // Stands for the next start: it shares only the settings with the first controller and so sees
    // what cancelAutoLogin() left there.
    AccountController next(settings, endpoint(), &m_window);
    EXPECT_EQ(next.AutoLogin(), -1);
    EXPECT_FALSE(next.loggedIn());
}

// Plays the browser's part: the address meant for it is caught, then fetched and posted to with an
// HTTP client, first with a matching session and name, then with a mismatched pair.
TEST_F(AccountDialogs, TopUpPageCreditsTheSessionsOwnerOnly)
{
    const std::string alice = newAccount();
    const std::string bob = newAccount();
    auto account = controller();
    test::whenModal([&](QWidget* m) { logInThrough(m, alice, kPassword, false, false); });
    ASSERT_TRUE(account->requireLogin());
    QUrl opened;
    // Stores the address instead of opening it.
    account->setUrlOpener([&](const QUrl& url) { opened = url; });
    account->OpenTopUpPage();
    ASSERT_TRUE(opened.isValid());
    EXPECT_EQ(opened.path(), QStringLiteral("/alipay/index.php"));
    // Leaves the path and the query, which is what Get() takes; host and port belong to the
    // client.
    const std::string target = opened.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString();

    httplib::Client web("127.0.0.1", s_service->paymentPort());
    auto before = jobs::leadingNumber(jobs::requestBalance(endpoint(), account->session()).reply);
    auto page = web.Get(target.c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find(alice), std::string::npos);
    EXPECT_NE(page->body.find("/alipay/credit"), std::string::npos);

    // mid(3) drops the leading "id=". The value is taken decoded, because httplib encodes form
    // parameters again when it posts them.
    const std::string id = opened.query(QUrl::FullyDecoded).mid(3).toStdString();
    auto credited = web.Post("/alipay/credit", httplib::Params {{"id", id}, {"hours", "5"}});
    ASSERT_TRUE(credited);
    EXPECT_EQ(credited->status, 200);
    auto after = jobs::leadingNumber(jobs::requestBalance(endpoint(), account->session()).reply);
    // Hours are credited as seconds, so 5 hours add 18000. Comparing the difference makes the
    // starting balance irrelevant.
    EXPECT_EQ(after - before, 5 * 3600);

    // Bob's session under Alice's name (or the other way round) is refused and credits nothing.
    auto bobLogin = jobs::logIn(endpoint(), bob, kPassword.toStdString());
    ASSERT_TRUE(bobLogin.ok());
    // Joins Bob's valid session with Alice's name, so each part is real and only the pairing is
    // wrong.
    auto forged = jobs::topUpAddress(bobLogin.login.session, alice);
    ASSERT_TRUE(forged);
    const std::string forgedTarget = forged->substr(forged->find("/alipay/"));
    auto refused = web.Get(forgedTarget.c_str());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    const std::string forgedId = forgedTarget.substr(forgedTarget.find("id=") + 3);
    // Posts without relying on the page, since a refusal there would not stop a direct request;
    // the credit address has to check the owner itself.
    auto refusedCredit = web.Post("/alipay/credit", httplib::Params {{"id", forgedId}, {"hours", "5"}});
    ASSERT_TRUE(refusedCredit);
    EXPECT_EQ(refusedCredit->status, 403);
    EXPECT_EQ(jobs::leadingNumber(jobs::requestBalance(endpoint(), account->session()).reply), after);

    // Nonsense and out-of-range requests are refused.
    for (const char* bad : {"/alipay/index.php?id=", "/alipay/index.php?id=%%%", "/alipay/index.php"}) {
        // An id that is empty, unreadable or absent gives 400, while the readable but mismatched
        // one above gives 403.
        auto r = web.Get(bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
    }
    // The id is the valid one from before, so the hours alone are the reason for the refusal:
    // zero, negative, too many, not a number, and empty.
    for (const char* hours : {"0", "-1", "1001", "two", ""}) {
        auto r = web.Post("/alipay/credit", httplib::Params {{"id", id}, {"hours", hours}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << hours;
    }
}

} // namespace
