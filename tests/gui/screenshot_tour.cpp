// Shows the main window as the program makes it (editor and player in their cells, with a
// subtitle and its media opened) and each dialog in turn, and writes a PNG of each (frame
// included where the desktop draws one) into the folder given, for a person to look at.
//   quillon-screenshot-tour OUTPUT_FOLDER [SUBTITLE MEDIA]
// Settings, language and state come from the environment as for quillon itself.

#include "gui/editor/editor_panes.h"
#include "gui/editor/window_link.h"
#include "gui/player/player_pane.h"
#include "gui/player/video_view.h"
#include "gui/window/account_list_view.h"
#include "gui/window/account_controller.h"
#include "gui/window/balance_dialog.h"
#include "gui/window/history_dialog.h"
#include "gui/window/login_dialog.h"
#include "gui/window/main_window.h"
#include "gui/window/regist_dialog.h"
#include "gui/window/status_line.h"
#include "gui/window/startup.h"
#include "gui/window/update_password_dlg.h"
#include "gui/window/window_panes.h"
#include "gui/window/window_style.h"
#include "platform/settings_store.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace quillon;
using namespace quillon::gui;

namespace {

QString g_folder;

void shoot(QWidget* widget, const char* name)
{
    widget->show();
    widget->raise();
    widget->activateWindow();
    if (!QTest::qWaitForWindowExposed(widget))
        std::fprintf(stderr, "not shown: %s\n", name);
    QTest::qWait(400); // the desktop's frame and the first paint
    QRect frame = widget->frameGeometry();
    QPixmap picture = widget->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (picture.isNull())
        picture = widget->grab();
    const QString path = g_folder + QStringLiteral("/") + QString::fromLatin1(name) + QStringLiteral(".png");
    std::printf("%s %s\n", picture.save(path) ? "wrote" : "could not write", path.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quillon"));
    QApplication::setFont(interfaceFont(13));
    installWindowTranslation(app);
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: quillon-screenshot-tour OUTPUT_FOLDER [SUBTITLE MEDIA]\n");
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_folder);
    platform::SettingsStore settings = platform::SettingsStore::openDefault();
    // Nothing here talks to a service: the dialogs are filled by hand.
    const jobs::ServiceEndpoint endpoint {"127.0.0.1", 9};

    MainWindow window(settings, endpoint);
    const WindowPanes panes = installWindowPanes(window, &settings);
    window.move(0, 0);
    window.resize(1280, 760);
    window.show();
    QTest::qWaitForWindowExposed(&window);
    panes.editorLink->startUp();
    if (argc == 4) {
        window.openCommandLineFiles({QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])});
        // The waveform is read on a worker thread; the picture comes with the first seek.
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() && (!panes.editor->hasDocument() || panes.editor->waveform()->loadingWave()))
            QTest::qWait(50);
        panes.editor->grid()->selectRow(1);
        panes.editor->JumpToCue(1);
        // The jump opened the media paused on the cue: play the cue, stop in its middle.
        panes.editor->playCurrentCue();
        QDeadlineTimer pictureDeadline(8000);
        while (!pictureDeadline.hasExpired() && !panes.player->videoView()->picture())
            QTest::qWait(50);
        QTest::qWait(600);
        panes.player->pause();
        QTest::qWait(200);
    }
    shoot(&window, "main-editing");
    window.showMaximized();
    QTest::qWait(300);
    shoot(&window, "main-maximized");
    window.showNormal();
    window.resize(1280, 760);
    window.showBatchStarted();
    window.showBatchStatus(QStringLiteral("正在上传音频，请稍后…"));
    window.showBatchProgress(40000, QStringLiteral("61%"));
    shoot(&window, "main-batch");
    window.ShowAccountTab();
    shoot(&window, "main-account");
    window.resize(800, 600);
    shoot(&window, "main-smallest");
    window.resize(1280, 720);

    LoginDialog login(settings, endpoint, &window);
    login.userEdit()->setText(QStringLiteral("zhangsan"));
    login.passwordEdit()->setText(QStringLiteral("secret"));
    login.rememberBox()->setChecked(true);
    shoot(&login, "login");
    login.hide();

    RegistDialog regist(endpoint, &window);
    shoot(&regist, "register");
    regist.hide();

    UpdatePasswordDlg password(endpoint, "zhangsan", &window);
    shoot(&password, "change-password");
    password.hide();

    BalanceDialog balance(endpoint, 3725, "", &window);
    balance.costLog()->appendRow({"2026-12-01 09:30:12", QObject::tr("充值"), "50", "10小时"});
    balance.costLog()->appendRow({"2026-12-02 14:02:55", QObject::tr("消费"), "1", "2分5秒"});
    shoot(&balance, "balance");
    balance.hide();

    HistoryDialog history(endpoint, "", &window);
    history.setLoadOnShow(false);
    history.history()->appendRow({"2026-12-02 14:02:55", "访谈第一集.mp4", "52428800", "00:32:10", "访谈第一集.txt", "8200"});
    history.history()->appendRow({"2026-12-01 09:31:40", "lecture.mkv", "104857600", "01:05:00", "lecture.txt", "20480"});
    shoot(&history, "history");
    history.hide();

    QTimer about;
    about.setInterval(50);
    QObject::connect(&about, &QTimer::timeout, [&] {
        if (auto box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            about.stop();
            shoot(box, "about");
            box->accept();
        }
    });
    about.start();
    window.showAboutBox();
    return 0;
}
