// One quillon per user: a later start hands its files to the first and ends; a socket left
// by a crashed copy does not stop the next one. Real processes where it matters.

#include "gui/window/single_instance.h"
#include "gui_test_support.h"
#include "platform/running_instance.h"
#include "platform/settings_store.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quillon;
using namespace quillon::gui;

namespace {

// Each test gets a fresh temporary home, so the socket, the settings and the painted marker of one
// test can't be seen by another or by a quillon the user has open.
class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the settings are opened and before a process is started: environment()
        // copies this process's variables, and that is how the children find the same home.
        test::useHomeIn(m_home);
        platform::SettingsStore settings = platform::SettingsStore::openDefault();
        // The started windows neither log in nor reach a service.
        settings.setInteger("login", "autologin", 0);
        settings.setText("service", "address", "10.255.255.1");
        settings.setInteger("update", "autoupdate", 0);
    }

    QString socketPath() const { return QString::fromStdString((m_home.path() / "XDG_RUNTIME_DIR/quillon.socket").string()); }

    // The children run without a display. The tests take the existence of the file "painted" as
    // the sign that a window has come up.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QUILLON_STARTUP_REPORT", QString::fromStdString(m_home.file("painted")));
        return env;
    }

    test::TempDir m_home {"quillon-instance-test"};
};

TEST_F(SingleInstanceTest, LaterStartHandsItsFilesOverAndEnds)
{
    // The test process itself plays the first copy, so its signal can be watched directly; only
    // the later start is a real process.
    SingleInstance first;
    EXPECT_EQ(first.socketPath(), socketPath());
    ASSERT_TRUE(first.listen());
    QSignalSpy activated(&first, &SingleInstance::activationRequested);

    QProcess second;
    second.setProcessEnvironment(environment());
    // The names are passed relative, so the absolute paths expected below hold only if the second
    // process starts in this folder. Neither file is created, so the handover works with names
    // alone.
    second.setWorkingDirectory(QString::fromStdString(m_home.path().string()));
    second.start(test::builtProgram("src/gui/window/quillon"), {"talk.srt", "talk.mp4"});
    // This wait runs the event loop of the test process, where the first copy lives;
    // waitForFinished() doesn't, so it comes second.
    ASSERT_TRUE(activated.wait(20000));
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QStringList files = activated.first().first().toStringList();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0], QString::fromStdString(m_home.file("talk.srt"))); // made absolute
    EXPECT_EQ(files[1], QString::fromStdString(m_home.file("talk.mp4")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(m_home.file("painted")))); // no second window
}

TEST_F(SingleInstanceTest, TwoRealWindowsNeverRunAtOnce)
{
    QProcess first;
    first.setProcessEnvironment(environment());
    first.start(test::builtProgram("src/gui/window/quillon"), {});
    ASSERT_TRUE(first.waitForStarted(10000));
    const QString painted = QString::fromStdString(m_home.file("painted"));
    // Waits at most 1000 times 20 ms, about 20 seconds, and gives up early if the process dies, so
    // that its error output is shown at once.
    for (int i = 0; i < 1000 && !QFile::exists(painted) && first.state() == QProcess::Running; ++i)
        QTest::qWait(20);
    ASSERT_TRUE(QFile::exists(painted)) << first.readAllStandardError().toStdString();
    // With the first copy's marker gone, a marker found later could only come from the second
    // copy.
    QFile::remove(painted);

    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(test::builtProgram("src/gui/window/quillon"), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(QFile::exists(painted));
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    ASSERT_TRUE(first.waitForFinished(20000));
    // Ended by a signal, it left its socket behind; the next copy starts all the same.
    SingleInstance next;
    EXPECT_TRUE(next.listen());
}

TEST_F(SingleInstanceTest, TheUpdatersQuitLineClosesTheRunningCopy)
{
    QProcess running;
    running.setProcessEnvironment(environment());
    running.start(test::builtProgram("src/gui/window/quillon"), {});
    ASSERT_TRUE(running.waitForStarted(10000));
    const QString painted = QString::fromStdString(m_home.file("painted"));
    for (int i = 0; i < 1000 && !QFile::exists(painted) && running.state() == QProcess::Running; ++i)
        QTest::qWait(20);
    ASSERT_TRUE(QFile::exists(painted)) << running.readAllStandardError().toStdString();

    // Makes sure that the started process holds the socket, so the quit line goes to it and to
    // nobody else.
    EXPECT_EQ(platform::instanceSocketOwner(), static_cast<int>(running.processId()));
    ASSERT_TRUE(platform::sendInstanceMessage("quit\n", 5000));
    ASSERT_TRUE(running.waitForFinished(20000));
    // A normal exit with code 0 tells an orderly quit from a death by signal, which QProcess
    // reports as a crash.
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running.exitCode(), 0);
}

TEST_F(SingleInstanceTest, SocketLeftByACrashIsReplaced)
{
    const QByteArray path = socketPath().toLocal8Bit();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and its last byte is never written, so the path stays
    // terminated. A path too long for the field would be cut, and the existence check below would
    // fail.
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd); // bound, never listening, never removed: what a crash leaves
    ASSERT_TRUE(QFile::exists(socketPath()));

    SingleInstance instance;
    EXPECT_TRUE(instance.listen());
    SingleInstance later;
    EXPECT_FALSE(later.listen()); // the live one is not taken over
}

} // namespace
