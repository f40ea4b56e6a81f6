#pragma once
// EditorPanes: the editor's coordinator. Owns the document being edited and the panes
// that show it (grid, waveform, search results), wires them so that they stay in step,
// and carries the document commands (show a job, open, save, reopen with another
// encoding, recover after a crash) and the editing commands with their shortcuts.
// The main window places the panes and forwards its toolbar commands; the player talks
// to it through seekRequested / setPlaybackPosition only.

#include "gui/editor/add_files_dialog.h"
#include "gui/editor/cue_grid_view.h"
#include "gui/editor/editor_prompts.h"
#include "gui/editor/search_results_dialog.h"
#include "gui/editor/subtitle_loader.h"
#include "gui/editor/waveform_view.h"
#include "jobs/batch_worker.h"
#include "jobs/job_record.h"
#include "subtitle/cue_document.h"
#include "subtitle/background_journal.h"
#include "subtitle/reading_speed.h"
#include "subtitle/opened_subtitle.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace quillon::platform {
class SettingsStore;
}

namespace quillon::editor {

class BatchController;
class CueTableModel;

class EditorPanes : public QObject, private subtitle::CueDocumentObserver {
    Q_OBJECT
public:
    // How long after an edit the crash journal is written, and the longest it waits
    // while edits keep coming.
    static constexpr int kJournalDelayMs = 2000;
    static constexpr int kJournalMaximumDelayMs = 30000;

    // `dialogParent` is the window dialogs open over; `journalFolder` empty means the
    // user's state folder.
    explicit EditorPanes(QWidget* dialogParent = nullptr, QString journalFolder = {});
    ~EditorPanes() override;

    void setPrompts(std::unique_ptr<EditorPrompts> prompts);
    void setDialogParent(QWidget* parent) { m_dialogParent = parent; }
    // Where the editor's own settings (the reading-speed limits) are read and kept; the
    // store must outlive the panes. Without one the defaults hold.
    void setSettings(platform::SettingsStore* settings);
    subtitle::ReadingSpeedLimits readingSpeedLimits() const { return m_limits; }
    // Marks the grid by `limits` at once and keeps them in the settings.
    void setReadingSpeedLimits(const subtitle::ReadingSpeedLimits& limits);

    subtitle::CueDocument& document() { return m_document; }
    CueTableModel* model() const { return m_model; }
    CueGridView* grid() const { return m_grid; }
    WaveformView* waveform() const { return m_waveform; }
    SearchResultsDialog* searchResults() const { return m_results; }
    // Puts the panes into a window: `place` receives the grid and the waveform (to lay
    // out as it likes) and dialogs open over `window` from then on. The window may own
    // the panes afterwards; whoever goes first takes them along.
    void attachTo(QWidget* window, const std::function<void(QWidget* grid, QWidget* waveform)>& place);
    // Every editing command, with its shortcut, for menus and the help dialog.
    const QList<QAction*>& actions() const { return m_actions; }
    QAction* action(const QString& objectName) const;
    // The right-click menu of the grid and the waveform.
    QMenu* contextMenu() const { return m_menu; }

    // --- The shown document ---
    const std::shared_ptr<jobs::JobList>& jobs() const { return m_jobs; }
    int currentIndex() const { return m_currentIndex; }
    bool hasDocument() const { return m_hasDocument; }
    QString mediaPath() const { return m_mediaPath; }
    QString savePath() const { return m_savePath; }
    // What the opened subtitle file was read as ("UTF-8", "GBK", ...); empty otherwise.
    QString encoding() const { return QString::fromStdString(m_decoding.encoding); }
    bool isModified() const;
    QString windowTitle() const;

    // Replaces the job list (a new batch) and empties the panes; nothing is shown until
    // ShowDocument. The caller asked maySwitchDocument first.
    void setJobs(std::shared_ptr<jobs::JobList> jobs);
    // A batch produced cues nobody saved yet: closing or replacing them asks first.
    void markResultsUnsaved();
    // Shows job `index` of the list (edits of the job shown before stay in its record).
    bool ShowDocument(int index);
    // Opens a subtitle file (SubRip, ASS/SSA, WebVTT and the other formats the reader
    // knows) with its media as a one-job list; saving then writes back to it, in its
    // format and encoding, when it is a format we write. Asks about unsaved changes
    // first. `encoding` empty: decided from the file. Reads on this thread: for callers
    // that need the cues at once; the window's commands use openSubtitleInBackground.
    bool openSubtitle(const QString& subtitlePath, const QString& mediaPath, const QString& encoding = {});
    // The same, with the file read and decoded on a worker: the window keeps painting
    // and the cues are shown when ready (subtitleOpened reports). A second open replaces
    // one still pending; a failed read leaves the shown document as it was. False when
    // the user kept the current document.
    bool openSubtitleInBackground(const QString& subtitlePath, const QString& mediaPath,
                                  const QString& encoding = {});
    bool opening() const { return m_loader->pending(); }
    // The "打开本地字幕" dialog, then openSubtitleInBackground.
    void OpenLocalSubtitle();
    // Reads the opened file again in `encoding` (asks first when there are edits), in
    // the background like openSubtitleInBackground.
    bool reopenWithEncoding(const QString& encoding);
    bool reopenWithEncoding(); // asks which
    // The reading-speed limits dialog.
    void editReadingSpeedLimits();
    // Writes to the remembered file and format (the opened file, or where the document
    // was saved last), or asks for them.
    bool SaveDocument();
    bool saveAs();
    // Before the document is replaced or the window closes: true when it may go on.
    bool maySwitchDocument();
    // After a clean close: the journal goes.
    void closeDocument();

    // --- Batches ---
    // The account the batch works for (the window's login), and how jobs run.
    void setBatchAccount(jobs::BatchAccount account) { m_account = std::move(account); }
    void setBatchOptions(jobs::BatchOptions options) { m_batchOptions = std::move(options); }
    bool batchRunning() const;
    // The add-files dialog, then startBatchWith with its pairs.
    void StartBatch();
    // The same dialog with `listed` pairs already in its list and the first `unpaired`
    // media file waiting for its transcript (files dropped on the window).
    void StartBatch(const QList<MediaTranscriptPair>& listed, const QStringList& unpaired);
    // Replaces the job list with one job per pair and generates them one after another;
    // the first job is shown as soon as it is generated. Asks about unsaved work first.
    bool startBatchWith(const QList<MediaTranscriptPair>& pairs);
    void cancelBatch();
    // The job list dialog; a generated job chosen there is shown.
    void ChooseJob();

    // Looks for a journal a crashed editor left and offers to bring its document back.
    bool offerRecovery();

    // --- Coordination ---
    void JumpToCue(size_t position);
    void LocateTime(double seconds);
    // One hit jumps there, several fill the results window, none says so.
    void search(const QString& text);
    double playhead() const { return m_playhead; }
    std::optional<size_t> currentCue() const;

public slots:
    void setPlaybackPosition(double seconds);
    void undo();
    void redo();
    void splitCurrentCue();
    void mergeCurrentWithNext();
    void insertCueAfterCurrent();
    void deleteSelectedCues();
    void setStartAtPlayhead();
    void setEndAtPlayhead();
    void shiftCurrentStart(int milliseconds);
    void shiftCurrentEnd(int milliseconds);
    void selectPreviousCue();
    void selectNextCue();
    void playCurrentCue();
    void showShortcuts();
    // Hands the document to the journal's thread now (tests and the close sequence can
    // then wait with flushJournal).
    void writeJournalNow();
    void flushJournal();

signals:
    void seekRequested(double seconds);
    void playRangeRequested(double startSeconds, double endSeconds);
    void playPauseRequested();
    // The player shows this as the caption ("" between cues).
    void cueTextShown(const QString& text);
    void mediaChanged(const QString& mediaPath);
    // A background open or reopen ended: the cues are shown, or the read failed (said).
    void subtitleOpened(bool ok);
    void titleChanged(const QString& title);
    void modifiedChanged(bool modified);
    // For the status line: the encoding used, saves, failures.
    void statusMessage(const QString& text);
    // A batch's progress for the status line: phase text, bar (0-65535), percentage.
    void batchStatus(const QString& text);
    void batchProgress(int position, const QString& percent);
    void batchRunningChanged(bool running);
    // The batch ended; `elapsed` is "%02d:%02d:%02d".
    void batchFinished(const QString& elapsed);

private:
    void historyChanged() override;
    void afterInsert(size_t position) override { edited(position); }
    void afterRemove(size_t position) override { edited(position); }
    void cueChanged(size_t position) override { edited(position); }
    void edited(size_t position)
    {
        ++m_edits;
        if (m_followingHistory && !m_touched)
            m_touched = position;
        scheduleJournal();
    }
    // Runs an undo or redo and then selects (and shows) the first cue it changed.
    void followHistory(bool (subtitle::CueDocument::*step)());
    void buildActions();
    QAction* addAction(const QString& name, const QString& text, const QList<QKeySequence>& keys,
                       std::function<void()> run);
    void buildContextMenu();
    // Commands that cannot run now are greyed while the menu shows.
    void updateMenuState();
    void loadDocument(subtitle::SubtitleList cues, const QString& mediaPath);
    // Shows what the loader read (or says it failed); `asked` whether the unsaved question
    // was answered for the document as it is now.
    bool showOpened(SubtitleLoader::Result&& result, bool asked);
    // `cues`, when given, is the document's list already copied (saving has one).
    void storeIntoCurrentJob(subtitle::SubtitleList* cues = nullptr);
    bool writeTo(const SaveTarget& target);
    // The name the save dialog starts from: the opened file's, else the media's, without
    // extension.
    QString proposedSaveName() const;
    // Why a file did not open, for the message naming it.
    QString openFailureText(const QString& path, const subtitle::OpenedSubtitle& opened) const;
    void scheduleJournal();
    void emitState();
    void selectRow(size_t position);
    void retime(size_t position, int64_t startMs, int64_t endMs);

    QPointer<QWidget> m_dialogParent;
    std::unique_ptr<EditorPrompts> m_prompts;
    subtitle::CueDocument m_document;
    CueTableModel* m_model = nullptr;
    QPointer<CueGridView> m_grid;
    QPointer<WaveformView> m_waveform;
    QPointer<SearchResultsDialog> m_results;
    QList<QAction*> m_actions;
    QMenu* m_menu = nullptr;
    platform::SettingsStore* m_settings = nullptr;
    subtitle::ReadingSpeedLimits m_limits;
    SubtitleLoader* m_loader = nullptr;
    uint64_t m_edits = 0;          // counts every edit
    bool m_followingHistory = false;
    std::optional<size_t> m_touched; // the first position an undo or redo changed
    uint64_t m_editsAtRequest = 0; // ... when the pending open was asked for

    std::shared_ptr<jobs::JobList> m_jobs;
    int m_currentIndex = 0;
    bool m_hasDocument = false;
    QString m_mediaPath;
    QString m_subtitlePath; // the file the document was opened from
    QString m_savePath;
    SaveTarget m_saveTarget;
    text::DecodedText m_decoding;
    subtitle::AssScript m_ass; // the opened ASS script's settings and styles
    bool m_unsavedResults = false; // generated or recovered cues not saved yet
    bool m_lastModified = false;
    double m_playhead = 0;

    BatchController* m_batch = nullptr;
    std::shared_ptr<jobs::JobList> m_batchJobs; // the list the running (or last) batch works on
    jobs::BatchAccount m_account;
    jobs::BatchOptions m_batchOptions;

    QString m_journalFolder;
    std::unique_ptr<subtitle::BackgroundJournal> m_journal;
    QTimer m_journalTimer;
    QTimer m_journalDeadline;
};

} // namespace quillon::editor
