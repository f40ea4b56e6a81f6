/*
 * Connects three parties that do not know each other: the window, which only emits command
 * signals; the editor, which owns document and batch; and the player pane. Commands flow from
 * window signals to the editor or player, while media, title and batch changes flow back into the
 * window's labels, Save button and status line. Deletion order is settled first, then the panes
 * are installed, then the signals are connected.
 */
#include "gui/window/editor_assembly.h"

#include "gui/window/account_controller.h"
#include "gui/window/main_window.h"

#ifdef QUILLON_WITH_EDITOR
#include "gui/editor/cue_grid_view.h"
#include "gui/editor/cue_table_model.h"
#include "gui/editor/editor_panes.h"
#include "gui/editor/waveform_view.h"
#include "gui/player/player_editor_link.h"
#include "gui/player/player_pane.h"

#include <QLabel>
#endif

namespace quillon::gui {

#ifdef QUILLON_WITH_EDITOR
void assembleEditor(MainWindow& window)
{
    // The editor deletes its panes itself: it goes before the window's splitters do.
    auto editor = new editor::EditorPanes(&window);
    // Its grid model would outlive the document it observes (the editor's member): it goes
    // first, while the document is still there.
    window.deleteBeforePanes(editor->model());
    window.deleteBeforePanes(editor);
    auto player = new PlayerPane;
    window.installPane(PaneSlot::Player, player);
    window.installPane(PaneSlot::Grid, editor->grid());
    window.installPane(PaneSlot::Waveform, editor->waveform());
    new PlayerEditorLink(player, editor);

    AccountController& account = window.account();
    // A batch works for whoever is logged in when it starts.
    auto prepareBatch = [editor, &account] {
        // Session and user name are read at each call and not when the window is assembled, so a
        // login made in between is used.
        editor->setBatchAccount({account.session(), account.userName()});
        jobs::BatchOptions options;
        options.endpoint = account.endpoint();
        editor->setBatchOptions(std::move(options));
    };
    // The login check comes first because prepareBatch copies the session; account and options
    // must be set before newBatch starts. With the editor as context object, the connection ends
    // when the editor is deleted.
    QObject::connect(&window, &MainWindow::newBatchRequested, editor, [editor, &account, prepareBatch] {
        if (!account.requireLogin())
            return;
        prepareBatch();
        editor->newBatch();
    });
    QObject::connect(&window, &MainWindow::chooseJobRequested, editor, [editor, &account] {
        if (account.requireLogin())
            editor->chooseJob();
    });
    QObject::connect(&window, &MainWindow::openSubtitleRequested, editor, &editor::EditorPanes::openSubtitleWithDialog);
    QObject::connect(&window, &MainWindow::saveRequested, editor, [editor] { editor->save(); });
    QObject::connect(&window, &MainWindow::searchRequested, editor, &editor::EditorPanes::search);
    QObject::connect(&window, &MainWindow::playPauseRequested, player, &PlayerPane::togglePlay);
    QObject::connect(&window, &MainWindow::filesOpenRequested, editor,
                     [editor](const QString& subtitle, const QString& media) { editor->openSubtitle(subtitle, media); });
    // Playback stops before the document is closed, so the player is no longer running when the
    // document goes.
    QObject::connect(&window, &MainWindow::panesClosing, editor, [editor, player] {
        player->stopPlayback();
        editor->closeDocument();
    });

    QObject::connect(editor, &editor::EditorPanes::mediaChanged, &window, &MainWindow::setMediaPathLabel);
    // The editor reports "modified" and the window stores "saved", hence the negation; closeEvent
    // asks about saving from that flag.
    QObject::connect(editor, &editor::EditorPanes::modifiedChanged, &window,
                     [&window](bool modified) { window.setDocumentSaved(!modified); });
    // Save needs an open document and no running batch. It is recomputed both when the title
    // changes and when a batch starts or ends.
    auto updateSave = [&window, editor] { window.setSaveEnabled(editor->hasDocument() && !editor->batchRunning()); };
    QObject::connect(editor, &editor::EditorPanes::titleChanged, &window, updateSave);
    QObject::connect(editor, &editor::EditorPanes::batchStatus, &window, &MainWindow::showBatchStatus);
    QObject::connect(editor, &editor::EditorPanes::batchProgress, &window, &MainWindow::showBatchProgress);
    QObject::connect(editor, &editor::EditorPanes::batchRunningChanged, &window, [&window, updateSave](bool running) {
        // At the end of a batch the percent label's current text is handed back as the elapsed
        // time. If it reads "01:05", that text stays and only the phase text beside it changes.
        if (running)
            window.showBatchStarted();
        else
            window.showBatchFinished(window.label(kStatusPercent)->text());
        // Runs last because showBatchStarted disables Save itself and showBatchFinished leaves it
        // alone; this sets the final state in both cases.
        updateSave();
    });
    window.setBatchControl([editor] { return editor->batchRunning(); }, [editor] { editor->cancelBatch(); });
}
#else
void assembleEditor(MainWindow&) {}
#endif

} // namespace quillon::gui
