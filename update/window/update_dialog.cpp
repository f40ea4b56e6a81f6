/*
 * Shows the offer and runs CUpdater::Run on a second thread while the window stays responsive. The
 * worker never touches a widget: each step and the final outcome are queued to the window's
 * thread, where showStep and updateDone apply them. m_mayClose ties the parts together: it is
 * false from startUpdate until updateDone, and in that time the close button, Escape and the
 * window frame have no effect.
 */
#include "update/window/update_dialog.h"

#include "update/my_ini_file.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace quillon::update {
namespace {

// These two texts have no UpdateText value; LoadTexts appends them after the twelve that do, at
// indexes 12 and 13.
constexpr int kRolledBackText = kUpdateTextCount;
constexpr int kSystemInstallText = kUpdateTextCount + 1;

} // namespace

QStringList CUpdateDlg::LoadTexts(const std::string& updateIni, std::string language)
{
    if (language.empty())
        language = "english";
    CMyIniFile file(updateIni);
    QStringList texts;
    // A missing key still adds an empty entry; skipping it would shift every later text to the
    // wrong index.
    for (const char* key : kUpdateTextKeys)
        texts << QString::fromStdString(file.GetString(language, key, ""));
    texts << QString::fromStdString(file.GetString(language, "IDS_ROLLED_BACK", ""));
    texts << QString::fromStdString(file.GetString(language, "IDS_SYSTEM_INSTALL", ""));
    return texts;
}

CUpdateDlg::CUpdateDlg(CUpdater& updater, CheckOutcome check, bool restart, QStringList texts, Opening opening,
                       QWidget* parent)
    : QDialog(parent)
    , m_updater(updater)
    , m_check(std::move(check))
    , m_restart(restart)
    , m_texts(std::move(texts))
{
    setWindowTitle(text(IDS_CAPTION));
    setWindowIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_BrowserReload).pixmap(32, 32));
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setMinimumWidth(300);
    m_detail = new QLabel(this);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->hide();
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->hide();
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    m_start = new QPushButton(text(IDS_BTN_OK), this);
    m_start->setDefault(true);
    m_close = new QPushButton(text(IDS_BTN_CANCEL), this);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* textColumn = new QVBoxLayout;
    textColumn->addWidget(m_status);
    textColumn->addWidget(m_detail);
    top->addLayout(textColumn, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_start);
    buttons->addWidget(m_close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_progress);
    layout->addWidget(line);
    layout->addLayout(buttons);

    connect(m_start, &QPushButton::clicked, this, &CUpdateDlg::startUpdate);
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_mayClose)
            done(QDialog::Rejected);
    });

    if (opening == Opening::SystemInstall) {
        m_status->setText(text(kSystemInstallText));
        m_detail->setText(QString::fromStdString(m_check.message));
        m_detail->show();
        m_start->setEnabled(false);
    } else {
        m_status->setText(text(IDS_FIND_NEW_VER));
        m_detail->setText(QString::fromStdString(m_check.message));
        m_detail->show();
    }
}

CUpdateDlg::~CUpdateDlg()
{
    // Destroying a std::thread that is still joinable ends the process, so this waits, if need be
    // until Run returns.
    if (m_worker.joinable())
        m_worker.join();
}

QString CUpdateDlg::text(int index) const
{
    // A list shorter than expected yields empty texts instead of a read past its end.
    return index >= 0 && index < m_texts.size() ? m_texts[index] : QString();
}

QString CUpdateDlg::statusText() const
{
    return m_status->text();
}

int CUpdateDlg::progress() const
{
    return m_progress->value();
}

void CUpdateDlg::startUpdate()
{
    // Ignores a second start while an update runs or its thread has not been joined yet.
    if (!m_mayClose || m_worker.joinable())
        return;
    m_mayClose = false;
    m_start->setEnabled(false);
    m_close->setEnabled(false);
    m_detail->hide();
    m_progress->show();
    // The worker never waits on the window: its reports are queued to this thread.
    m_worker = std::thread([this] {
        UpdateProgress progress;
        // Only `step` is set, so the bar moves by steps and not by bytes received.
        progress.step = [this](UpdateText index) {
            QMetaObject::invokeMethod(this, [this, index] { showStep(index); }, Qt::QueuedConnection);
        };
        CUpdater::RunOptions options;
        options.restart = m_restart;
        // The user asked for the update here, so the program is started afterwards even if it was
        // not running, provided m_restart is set.
        options.startEvenIfNotRunning = true;
        RunOutcome outcome = m_updater.Run(m_check, options, progress);
        QMetaObject::invokeMethod(this, [this, outcome] { updateDone(outcome); }, Qt::QueuedConnection);
    });
}

void CUpdateDlg::showStep(int textIndex)
{
    m_status->setText(text(textIndex));
    // Every step adds 10. A successful Run reports four, so the bar goes 10, 20, 30, 40 and
    // updateDone then takes it to 100.
    m_progress->setValue(std::min(100, m_progress->value() + 10));
    emit stepShown(textIndex, m_progress->value());
}

void CUpdateDlg::updateDone(RunOutcome outcome)
{
    // Posting this call was the worker's last act, so the join hardly waits.
    if (m_worker.joinable())
        m_worker.join();
    m_outcome = std::move(outcome);
    m_progress->setValue(100);
    m_mayClose = true;
    m_close->setEnabled(true);
    int status = static_cast<int>(m_outcome.status);
    if (m_outcome.status == RunOutcome::Status::Installed) {
        m_status->setText(text(IDS_FINISH));
        emit updateEnded(status);
        // Closing is put off to the next turn of the event loop, so that this function has
        // returned before the dialog ends.
        QTimer::singleShot(0, this, [this] { done(QDialog::Accepted); });
        return;
    }
    m_status->setText(text(m_outcome.status == RunOutcome::Status::RolledBack ? kRolledBackText : IDS_DOWNLOAD_FAIL));
    // After a failure the window stays open with the reason; the start button remains disabled, so
    // closing is all that is left.
    m_detail->setText(QString::fromStdString(m_outcome.message));
    m_detail->show();
    emit updateEnded(status);
}

void CUpdateDlg::reject()
{
    // Qt calls this for the Escape key too, which would otherwise close the window in the middle
    // of an update.
    if (m_mayClose)
        QDialog::reject();
}

void CUpdateDlg::closeEvent(QCloseEvent* event)
{
    if (m_mayClose)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

} // namespace quillon::update
