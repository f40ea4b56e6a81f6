/*
 * Gives the window's tests one offscreen application, a way to answer dialogs that block the
 * caller, and a real server process. The application is registered with googletest during static
 * initialisation and lives from before the first test until after the last. Dialogs are answered
 * by a polling timer set up before the blocking call, because that call returns only after the
 * answer. The server reports its ports through files, which the constructor polls, so started()
 * has to be checked before the endpoint is used.
 */
#include "gui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillon::test {
namespace {

// One QApplication for the whole program, made before the first test.
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // QApplication keeps references to argc and argv, so they must outlive it; the platform
        // variable is set first because the constructor reads it.
        static int argc = 1;
        static char name[] = "quillon-gui-test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

// googletest owns and deletes the registered environment.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// 0 means no port yet: a file that is missing, empty or not a number gives the same answer, and
// the caller polls again.
int readPortFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toInt();
}

} // namespace

void whenModal(std::function<void(QWidget*)> act, int patienceMs)
{
    auto timer = new QTimer;
    // The dialog showing now is the one that schedules this; the next one is wanted.
    QPointer<QWidget> current = QApplication::activeModalWidget();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    QObject::connect(timer, &QTimer::timeout, [timer, act, deadline, current] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && modal != current) {
            // Stopped before act runs, since act may enter an event loop of its own in which this
            // timer would fire again.
            timer->stop();
            timer->deleteLater();
            act(modal);
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog appeared";
        }
    });
    timer->start(10);
}

QString messageText(QWidget* widget)
{
    auto box = qobject_cast<QMessageBox*>(widget);
    return box ? box->text() : QString();
}

void pressButton(QWidget* widget, const QString& text)
{
    auto box = qobject_cast<QMessageBox*>(widget);
    if (!box) {
        ADD_FAILURE() << "not a message box: " << widget->metaObject()->className();
        return;
    }
    for (QAbstractButton* button : box->buttons()) {
        if (text.isEmpty() || button->text() == text) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

void useHomeIn(const TempDir& dir)
{
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        std::filesystem::path folder = dir.path() / name;
        std::filesystem::create_directories(folder);
        // The XDG rules want the runtime folder open to its owner alone.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        ::setenv(name, folder.c_str(), 1);
    }
}

QString builtProgram(const char* relativePath)
{
    return QString::fromUtf8(QUILLON_BUILD_DIR) + QStringLiteral("/") + QString::fromUtf8(relativePath);
}

LocalService::LocalService()
{
    m_dataDir = m_dir.path() / "data";
    const QString portFile = QString::fromStdString(m_dir.file("port"));
    const QString payPortFile = QString::fromStdString(m_dir.file("payport"));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(builtProgram("server/varnokd"),
                    {"--local", "--listen", "127.0.0.1:0", "--data", QString::fromStdString(m_dataDir.string()),
                     "--port-file", portFile, "--pay-listen", "127.0.0.1:0", "--pay-port-file", payPortFile});
    if (!m_process.waitForStarted(10000))
        return;
    // 500 rounds of 20 ms give the server about 10 seconds; the loop ends early if the process
    // exits.
    for (int i = 0; i < 500 && m_process.state() == QProcess::Running; ++i) {
        m_port = readPortFile(portFile);
        m_paymentPort = readPortFile(payPortFile);
        if (m_port > 0 && m_paymentPort > 0)
            return;
        QTest::qWait(20);
    }
    // One port may have been read without the other; clearing this one makes started() false.
    m_port = 0;
}

LocalService::~LocalService()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        // Waits for a killed process too, because kill() returns before the process has ended.
        m_process.waitForFinished(2000);
    }
}

int LocalService::admin(const QStringList& args) const
{
    QProcess admin;
    QStringList all = QStringList {"user"} + args + QStringList {"--data", QString::fromStdString(m_dataDir.string())};
    admin.start(builtProgram("server/varnokd"), all);
    admin.waitForFinished(30000);
    // -1 marks a crash, apart from the statuses 0 to 255 a program can return.
    return admin.exitStatus() == QProcess::NormalExit ? admin.exitCode() : -1;
}

} // namespace quillon::test
