#include "gui/editor/window_link.h"

#include "gui/editor/editor_panes.h"
#include "gui/window/account_controller.h"
#include "gui/window/main_window.h"
#include "gui/window/status_line.h"

#include <QLabel>

namespace quillon::editor {

EditorWindowLink::EditorWindowLink(gui::MainWindow* window, EditorPanes* panes)
    : QObject(window)
    , m_window(window)
    , m_panes(panes)
{
    panes->attachTo(window, [window](QWidget* grid, QWidget* waveform) {
        window->installPane(gui::PaneSlot::Grid, grid);
        window->installPane(gui::PaneSlot::Waveform, waveform);
    });
    // Keys go to the cues, not the search box, from the start and whenever a document
    // comes in (the window gives the focus to this widget when it is activated).
    panes->grid()->setFocus(Qt::OtherFocusReason);
    connect(panes, &EditorPanes::subtitleOpened, this, [this](bool ok) {
        if (ok)
            m_panes->grid()->setFocus(Qt::OtherFocusReason);
    });

    // A batch works for the logged-in account; false when the user gave up logging in.
    auto readyForBatch = [this] {
        if (!m_window->account().requireLogin())
            return false;
        m_panes->setBatchAccount({m_window->account().session(), m_window->account().userName()});
        jobs::BatchOptions options;
        options.endpoint = m_window->account().endpoint();
        m_panes->setBatchOptions(options);
        return true;
    };
    connect(window, &gui::MainWindow::newBatchRequested, this, [this, readyForBatch] {
        if (readyForBatch())
            m_panes->StartBatch();
    });
    // Dropped files: a subtitle opens with its media; media and transcripts fill the
    // add-files dialog.
    connect(window, &gui::MainWindow::filesDropped, this, [this, readyForBatch](const QStringList& paths) {
        const DroppedFiles dropped = sortDroppedFiles(paths);
        if (!dropped.subtitle.isEmpty())
            m_panes->openSubtitle(dropped.subtitle, dropped.media);
        else if ((!dropped.pairs.isEmpty() || !dropped.unpaired.isEmpty()) && readyForBatch())
            m_panes->StartBatch(dropped.pairs, dropped.unpaired);
    });
    connect(window, &gui::MainWindow::chooseJobRequested, this, [this] {
        if (m_window->account().requireLogin())
            m_panes->ChooseJob();
    });
    connect(window, &gui::MainWindow::openSubtitleRequested, panes, &EditorPanes::OpenLocalSubtitle);
    connect(window, &gui::MainWindow::filesOpenRequested, this,
            [this](const QString& subtitle, const QString& media) { m_panes->openSubtitleInBackground(subtitle, media); });
    connect(window, &gui::MainWindow::saveRequested, this, [this] {
        // Also the close question's Yes: a save called off then keeps the crash journal.
        m_closingSaveFailed = !m_panes->SaveDocument();
    });
    connect(window, &gui::MainWindow::searchRequested, panes, &EditorPanes::search);
    // The window's space bar goes to the player directly; the panes' own (grid, waveform)
    // reach it through the player's link.
    connect(window, &gui::MainWindow::panesClosing, this, [this] {
        if ((m_closingSaveFailed || m_window->closingKeepsWork()) && m_panes->isModified()) {
            m_panes->writeJournalNow();
            m_panes->flushJournal();
        } else {
            m_panes->closeDocument();
        }
    });

    connect(panes, &EditorPanes::modifiedChanged, this, [this](bool modified) {
        m_window->setDocumentSaved(!modified);
        updateSaveButton();
    });
    connect(panes, &EditorPanes::mediaChanged, window, &gui::MainWindow::setMediaPathLabel);
    connect(panes, &EditorPanes::mediaChanged, this, &EditorWindowLink::updateSaveButton);
    connect(panes, &EditorPanes::titleChanged, window, &QWidget::setWindowTitle);
    connect(panes, &EditorPanes::statusMessage, this, [this](const QString& text) {
        // The status line shows its phase text only during a batch otherwise: the
        // encoding a file was read in, saves and failures are shown at any time.
        m_window->statusLine()->setPhaseText(text);
        m_window->statusLine()->phaseLabel()->show();
    });
    connect(panes, &EditorPanes::batchRunningChanged, this, [this](bool running) {
        if (running)
            m_window->showBatchStarted();
        updateSaveButton();
    });
    connect(panes, &EditorPanes::batchStatus, window, &gui::MainWindow::showBatchStatus);
    connect(panes, &EditorPanes::batchProgress, window, &gui::MainWindow::showBatchProgress);
    connect(panes, &EditorPanes::batchFinished, this, [this](const QString& elapsed) {
        m_window->showBatchFinished(elapsed);
        updateSaveButton();
    });
    window->setBatchControl([panes] { return panes->batchRunning(); }, [panes] { panes->cancelBatch(); });
    updateSaveButton();
}

void EditorWindowLink::startUp()
{
    m_panes->offerRecovery();
}

void EditorWindowLink::updateSaveButton()
{
    m_window->setSaveEnabled(m_panes->hasDocument() && !m_panes->batchRunning());
}

} // namespace quillon::editor
