/*
 * Owns the cue document and carries the user's commands between it, the grid, the waveform, the
 * files on disk and the batch. Opening a file, recovering a journal and choosing a job all work on
 * a job list in m_jobs and end in loadDocument(), which resets the document that the panes
 * observe. Editing commands act on the grid's current row. Unsaved work is the document's own
 * modified state or m_unsavedResults, and maySwitchDocument() settles it before another document
 * comes in. historyChanged() refreshes the title and schedules the crash journal.
 */
#include "gui/editor/editor_panes.h"

#include "gui/editor/batch_controller.h"
#include "gui/editor/choose_job_dialog.h"
#include "gui/editor/cue_grid_view.h"
#include "gui/editor/open_subtitle_dialog.h"
#include "gui/editor/reading_speed_settings.h"
#include "gui/editor/cue_table_model.h"
#include "gui/editor/search_results_dialog.h"
#include "gui/editor/shortcuts_dialog.h"
#include "gui/editor/waveform_view.h"
#include "text/code_page.h"
#include "platform/user_dirs.h"
#include "subtitle/save_target.h"
#include "subtitle/subtitle_format.h"
#include "subtitle/time_arithmetic.h"

#include <QAction>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>

#include <algorithm>
#include <cmath>

namespace quillon::editor {

using subtitle::fromMilliseconds;
using subtitle::toMilliseconds;

namespace {

std::string toCodePage(const QString& text)
{
    return text::utf8ToCodePage(text.toStdString());
}

QString fromCodePage(const std::string& text)
{
    return QString::fromStdString(text::codePageToUtf8(text));
}

// The gap an inserted cue keeps from its neighbours, and its length when there is room.
constexpr int64_t kInsertGap = 10;
constexpr int64_t kInsertedLength = 1000;

} // namespace

// An empty journalFolder stands for the user's state folder. The grid and the waveform are made
// without a parent; attachTo() hands them to the window.
EditorPanes::EditorPanes(QWidget* dialogParent, QString journalFolder)
    : m_dialogParent(dialogParent)
    , m_prompts(std::make_unique<EditorPrompts>())
    , m_jobs(std::make_shared<jobs::JobList>())
    , m_journalFolder(journalFolder.isEmpty() ? QString::fromStdString(platform::userStateDir()) : journalFolder)
{
    m_model = new CueTableModel(m_document, this);
    m_grid = new CueGridView;
    m_grid->setModel(m_model);
    m_waveform = new WaveformView(m_document);
    m_results = new SearchResultsDialog(dialogParent);
    m_document.addObserver(this);
    // Results of background reads arrive with asked = false, which makes showOpened() look for
    // edits made while the file was being read.
    m_loader = new SubtitleLoader([this](SubtitleLoader::Result&& result) { showOpened(std::move(result), false); }, this);

    // A click also seeks the player, whereas a mere change of the current row, connected below,
    // just selects the cue on the waveform. Selecting a row from code therefore does not seek by
    // itself.
    connect(m_grid, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            JumpToCue(static_cast<size_t>(index.row()));
    });
    // This has to follow setModel, which gives the view a new selection model.
    connect(m_grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid() && static_cast<size_t>(current.row()) < m_document.size())
                    m_waveform->selectCue(m_document.cue(static_cast<size_t>(current.row())).id);
            });
    connect(m_grid, &CueGridView::playPauseRequested, this, &EditorPanes::playPauseRequested);
    connect(m_waveform, &WaveformView::playPauseRequested, this, &EditorPanes::playPauseRequested);
    connect(m_waveform, &WaveformView::timeClicked, this, &EditorPanes::LocateTime);
    connect(m_waveform, &WaveformView::cueRetimed, m_model, &CueTableModel::markRetimed);
    // The waveform and the search results name cues by id, because positions shift with each
    // insertion or removal. An id whose cue is gone has no position and is ignored.
    connect(m_waveform, &WaveformView::cuePressed, this, [this](subtitle::CueId id) {
        if (auto pos = m_document.positionOf(id))
            selectRow(*pos);
    });
    connect(m_results, &SearchResultsDialog::hitActivated, this, [this](subtitle::CueId id) {
        if (auto pos = m_document.positionOf(id)) {
            m_waveform->setPlaybackPosition(m_document.entry(*pos).start.toSeconds());
            JumpToCue(*pos);
            selectRow(*pos);
        }
    });

    m_journalTimer.setSingleShot(true);
    m_journalTimer.setInterval(kJournalDelayMs);
    m_journalDeadline.setSingleShot(true);
    m_journalDeadline.setInterval(kJournalMaximumDelayMs);
    connect(&m_journalTimer, &QTimer::timeout, this, &EditorPanes::writeJournalNow);
    connect(&m_journalDeadline, &QTimer::timeout, this, &EditorPanes::writeJournalNow);

    m_batch = new BatchController(this);
    connect(m_batch, &BatchController::statusText, this, &EditorPanes::batchStatus);
    connect(m_batch, &BatchController::progress, this, &EditorPanes::batchProgress);
    connect(m_batch, &BatchController::started, this, [this] { emit batchRunningChanged(true); });
    connect(m_batch, &BatchController::jobGenerated, this, [this](int job) {
        // The first job of the list is shown at once; later ones wait for "选择字幕".
        if (job == 0 && m_batchJobs == m_jobs && !m_hasDocument)
            ShowDocument(0);
    });
    connect(m_batch, &BatchController::jobFailed, this,
            [this](int, const QString& message) { m_prompts->inform(m_dialogParent, message); });
    // The comparison of the two lists tells whether the batch's jobs are still the ones on show.
    // If the user has opened something else meanwhile, that document must not be marked unsaved.
    connect(m_batch, &BatchController::finished, this, [this](const QString& elapsed, bool anyCues, bool) {
        if (anyCues && m_batchJobs == m_jobs)
            markResultsUnsaved();
        emit batchRunningChanged(false);
        emit batchFinished(elapsed);
    });

    // The menu looks its actions up by name, so they have to exist first.
    buildActions();
    buildContextMenu();
}

EditorPanes::~EditorPanes()
{
    // A read still running ends before the document it would fill goes.
    delete m_loader;
    m_document.removeObserver(this);
    // The panes observe the document this object owns: they go first. The window may
    // own them by then (reparented), in which case it deletes them before us.
    delete m_grid;
    // The pane pointers are guarded: a pane the window has already deleted reads as null here, and
    // deleting null does nothing.
    delete m_waveform;
    delete m_results;
    delete m_menu; // a top-level widget: nobody else deletes it
    // The model observes the document too, and the document dies before our children.
    delete m_model;
}

// The caller's place function decides the layout and receives the grid first, then the waveform.
// Later message boxes and dialogs use the new window as their parent.
void EditorPanes::attachTo(QWidget* window, const std::function<void(QWidget*, QWidget*)>& place)
{
    m_dialogParent = window;
    // The window flags are passed on because setParent without them would turn the dialog into an
    // ordinary child widget inside the window.
    if (m_results)
        m_results->setParent(window, m_results->windowFlags());
    place(m_grid, m_waveform);
}

void EditorPanes::setPrompts(std::unique_ptr<EditorPrompts> prompts)
{
    m_prompts = std::move(prompts);
}

// Returns null for an unknown name. The callers here use the result unchecked, so the names they
// pass must match those given in buildActions().
QAction* EditorPanes::action(const QString& objectName) const
{
    for (QAction* a : m_actions)
        if (a->objectName() == objectName)
            return a;
    return nullptr;
}

// The action is added to both panes with a shortcut context of the widget and its children, so its
// keys work while the focus is in the grid, its in-place editor or the waveform. m_actions keeps
// the order in which the actions were made.
QAction* EditorPanes::addAction(const QString& name, const QString& text, const QList<QKeySequence>& keys,
                                std::function<void()> run)
{
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(a, &QAction::triggered, this, std::move(run));
    m_grid->addAction(a);
    m_waveform->addAction(a);
    m_actions.append(a);
    return a;
}

// The first argument is the object name by which buildContextMenu() and updateMenuState() find an
// action; renaming one means changing it there too.
void EditorPanes::buildActions()
{
    using K = QKeySequence;
    addAction("undo", tr("撤销"), {K::Undo}, [this] { undo(); });
    addAction("redo", tr("重做"), {K(QStringLiteral("Ctrl+Y")), K(QStringLiteral("Ctrl+Shift+Z"))},
              [this] { redo(); });
    addAction("save", tr("保存"), {K::Save}, [this] { SaveDocument(); });
    addAction("saveAs", tr("另存为"), {K(QStringLiteral("Ctrl+Shift+S"))}, [this] { saveAs(); });
    addAction("setStart", tr("开始时间设为播放位置"), {K(QStringLiteral("Ctrl+["))},
              [this] { setStartAtPlayhead(); });
    addAction("setEnd", tr("结束时间设为播放位置"), {K(QStringLiteral("Ctrl+]"))},
              [this] { setEndAtPlayhead(); });
    addAction("startEarlier", tr("开始时间提前 10 毫秒"), {K(QStringLiteral("Alt+Left"))},
              [this] { shiftCurrentStart(-10); });
    addAction("startLater", tr("开始时间推后 10 毫秒"), {K(QStringLiteral("Alt+Right"))},
              [this] { shiftCurrentStart(10); });
    addAction("startEarlierMore", tr("开始时间提前 100 毫秒"), {K(QStringLiteral("Alt+Shift+Left"))},
              [this] { shiftCurrentStart(-100); });
    addAction("startLaterMore", tr("开始时间推后 100 毫秒"), {K(QStringLiteral("Alt+Shift+Right"))},
              [this] { shiftCurrentStart(100); });
    addAction("endEarlier", tr("结束时间提前 10 毫秒"), {K(QStringLiteral("Alt+Down"))},
              [this] { shiftCurrentEnd(-10); });
    addAction("endLater", tr("结束时间推后 10 毫秒"), {K(QStringLiteral("Alt+Up"))},
              [this] { shiftCurrentEnd(10); });
    addAction("endEarlierMore", tr("结束时间提前 100 毫秒"), {K(QStringLiteral("Alt+Shift+Down"))},
              [this] { shiftCurrentEnd(-100); });
    addAction("endLaterMore", tr("结束时间推后 100 毫秒"), {K(QStringLiteral("Alt+Shift+Up"))},
              [this] { shiftCurrentEnd(100); });
    addAction("previousCue", tr("上一条字幕"), {K(QStringLiteral("Ctrl+Up"))}, [this] { selectPreviousCue(); });
    addAction("nextCue", tr("下一条字幕"), {K(QStringLiteral("Ctrl+Down"))}, [this] { selectNextCue(); });
    addAction("playCue", tr("播放当前字幕"), {K(QStringLiteral("Ctrl+P"))}, [this] { playCurrentCue(); });
    addAction("split", tr("在光标或播放位置拆分字幕"), {K(QStringLiteral("Alt+S"))},
              [this] { splitCurrentCue(); });
    addAction("merge", tr("与下一条合并"), {K(QStringLiteral("Alt+M"))}, [this] { mergeCurrentWithNext(); });
    addAction("insert", tr("在后面插入字幕"), {K(QStringLiteral("Alt+I"))}, [this] { insertCueAfterCurrent(); });
    addAction("delete", tr("删除所选字幕"), {K(QStringLiteral("Alt+D"))}, [this] { deleteSelectedCues(); });
    addAction("zoomIn", tr("波形放大"), {K(QStringLiteral("Ctrl+="))}, [this] { m_waveform->zoomIn(); });
    addAction("zoomOut", tr("波形缩小"), {K(QStringLiteral("Ctrl+-"))}, [this] { m_waveform->zoomOut(); });
    addAction("reopenEncoding", tr("以其他编码重新打开…"), {K(QStringLiteral("Ctrl+Shift+E"))},
              [this] { reopenWithEncoding(); });
    addAction("readingSpeed", tr("阅读速度上限…"), {K(QStringLiteral("Ctrl+Shift+L"))}, [this] { editReadingSpeedLimits(); });
    addAction("shortcuts", tr("快捷键"), {K(QStringLiteral("F1"))}, [this] { showShortcuts(); });
}

void EditorPanes::buildContextMenu()
{
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("editorMenu"));
    const QList<QStringList> sections {
        {"undo", "redo"},
        {"split", "merge", "insert", "delete"},
        {"setStart", "setEnd", "playCue"},
        {"save", "saveAs", "reopenEncoding"},
        {"readingSpeed", "shortcuts"},
    };
    // Each inner list becomes one group of the menu, with a separator before each group but the
    // first.
    for (const QStringList& section : sections) {
        if (!m_menu->isEmpty())
            m_menu->addSeparator();
        for (const QString& name : section)
            m_menu->addAction(action(name));
    }
    for (QWidget* pane : {static_cast<QWidget*>(m_grid.data()), static_cast<QWidget*>(m_waveform.data())}) {
        pane->setContextMenuPolicy(Qt::CustomContextMenu);
        // The states are worked out just before the menu shows, since the current cue and the
        // history may have changed since the last time.
        connect(pane, &QWidget::customContextMenuRequested, this, [this, pane](const QPoint& at) {
            updateMenuState();
            m_menu->popup(pane->mapToGlobal(at));
        });
    }
    // The shortcuts of the same actions stay on; each command checks for itself.
    connect(m_menu, &QMenu::aboutToHide, this, [this] {
        for (QAction* a : std::as_const(m_actions))
            a->setEnabled(true);
    });
}

// These states serve the open menu; once it hides, all actions are enabled again. A command may
// therefore be run by its key when the menu would have shown it grey, and has to cope with a
// missing document or cue.
void EditorPanes::updateMenuState()
{
    const bool cue = m_hasDocument && currentCue().has_value();
    action("undo")->setEnabled(m_document.canUndo());
    action("redo")->setEnabled(m_document.canRedo());
    for (const char* name : {"split", "merge", "delete", "setStart", "setEnd", "playCue"})
        action(name)->setEnabled(cue);
    action("insert")->setEnabled(m_hasDocument);
    action("save")->setEnabled(m_hasDocument);
    action("saveAs")->setEnabled(m_hasDocument);
    action("reopenEncoding")->setEnabled(!m_subtitlePath.isEmpty());
}

void EditorPanes::setSettings(platform::SettingsStore* settings)
{
    m_settings = settings;
    // Without a store the present limits stay in force and later changes last for the session.
    if (m_settings) {
        m_limits = editor::readingSpeedLimits(*m_settings);
        m_model->setReadingSpeedLimits(m_limits);
    }
}

void EditorPanes::setReadingSpeedLimits(const subtitle::ReadingSpeedLimits& limits)
{
    // The limits take effect before they are stored, so a failure to write the settings costs a
    // message and not the user's choice.
    m_limits = limits;
    m_model->setReadingSpeedLimits(limits);
    if (m_settings && !storeReadingSpeedLimits(*m_settings, limits))
        emit statusMessage(tr("无法保存设置：") + QString::fromStdString(m_settings->filePath()));
}

void EditorPanes::editReadingSpeedLimits()
{
    if (auto chosen = m_prompts->chooseReadingSpeedLimits(m_dialogParent, m_limits))
        setReadingSpeedLimits(*chosen);
}

// --- State ---

bool EditorPanes::isModified() const
{
    // m_unsavedResults covers cues that have not reached a file although nobody has edited them,
    // such as batch results and recovered subtitles. Without a document there is nothing to lose,
    // so the answer is false.
    return m_hasDocument && (m_document.isModified() || m_unsavedResults);
}

// The name is taken from the save path, then the opened subtitle file, then the media file,
// whichever is set first. A leading star shows unsaved work.
QString EditorPanes::windowTitle() const
{
    QString name = !m_savePath.isEmpty()       ? QFileInfo(m_savePath).fileName()
        : !m_subtitlePath.isEmpty()            ? QFileInfo(m_subtitlePath).fileName()
        : !m_mediaPath.isEmpty()               ? QFileInfo(m_mediaPath).fileName()
                                               : QString();
    QString title = name.isEmpty() ? QStringLiteral("Lirandu") : name + tr(" — Lirandu");
    return isModified() ? QStringLiteral("*") + title : title;
}

void EditorPanes::emitState()
{
    bool modified = isModified();
    // modifiedChanged is emitted on a real change of state, while the title goes out each time
    // because the file name may have changed on its own.
    if (modified != m_lastModified) {
        m_lastModified = modified;
        emit modifiedChanged(modified);
    }
    emit titleChanged(windowTitle());
}

void EditorPanes::historyChanged()
{
    emitState();
    scheduleJournal();
}

// --- Crash journal ---

void EditorPanes::scheduleJournal()
{
    if (!m_hasDocument)
        return;
    if (!isModified()) {
        // What is on disk is what the user has: nothing to recover.
        m_journalTimer.stop();
        m_journalDeadline.stop();
        if (m_journal)
            m_journal->discard();
        return;
    }
    // Starting a running timer begins its delay anew, so this one fires after a pause in the
    // editing. The deadline is left alone once it runs, so steady typing cannot put off the write
    // beyond kJournalMaximumDelayMs.
    m_journalTimer.start();
    if (!m_journalDeadline.isActive())
        m_journalDeadline.start();
}

// Either timer leads here, and both are stopped so that one write serves for the two. The state is
// checked again because the document may have been saved or closed since the timer started.
void EditorPanes::writeJournalNow()
{
    m_journalTimer.stop();
    m_journalDeadline.stop();
    if (!m_hasDocument || !isModified())
        return;
    // The journal is made on the first write, so a session without unsaved work creates none here.
    if (!m_journal)
        m_journal = std::make_unique<subtitle::BackgroundJournal>(m_journalFolder.toStdString());
    // The previous write's outcome is known by now (writes are seconds apart).
    if (std::string error = m_journal->lastError(); !error.empty())
        emit statusMessage(tr("无法写入恢复文件：") + QString::fromStdString(error));
    // The snapshot is filled completely and then moved to the journal. What offerRecovery() is to
    // restore has to be put in here; the two must be changed together.
    subtitle::JournalSnapshot snapshot = m_journal->takeSpare();
    snapshot.mediaPath = toCodePage(m_mediaPath);
    snapshot.subtitlePath = toCodePage(m_subtitlePath);
    snapshot.savePath = toCodePage(m_savePath);
    snapshot.encoding = m_decoding.encoding;
    snapshot.ass = m_ass;
    m_document.snapshot(snapshot.cues);
    m_journal->write(std::move(snapshot));
}

void EditorPanes::flushJournal()
{
    if (m_journal)
        m_journal->flush();
}

// Goes through the abandoned journals until the user accepts one. Unreadable and declined ones are
// removed on the way; the result is true when a document was restored.
bool EditorPanes::offerRecovery()
{
    auto found = subtitle::findAbandonedJournals(m_journalFolder.toStdString());
    for (const std::string& path : found) {
        auto content = subtitle::readJournal(path);
        if (!content) {
            subtitle::removeJournal(path);
            continue;
        }
        QString media = fromCodePage(content->mediaPath);
        QString what = !content->subtitlePath.empty() ? fromCodePage(content->subtitlePath) : media;
        QString question = tr("上次编辑的字幕没有保存就退出了（%1，%2 条字幕）。是否恢复？")
                               .arg(what)
                               .arg(content->cues.size());
        if (!m_prompts->confirm(m_dialogParent, question)) {
            subtitle::removeJournal(path);
            continue;
        }
        // A background read still under way would otherwise replace the recovered document when it
        // ends.
        m_loader->cancel();
        // The recovered cues become a list of one generated job, just as an opened file does, so
        // storing, saving and choosing jobs work on them unchanged.
        auto job = std::make_unique<jobs::JobRecord>(content->mediaPath, content->subtitlePath);
        job->status = jobs::kJobGenerated;
        job->cues = std::make_unique<subtitle::SubtitleList>(content->cues);
        auto list = std::make_shared<jobs::JobList>();
        list->push_back(std::move(job));
        m_jobs = list;
        m_currentIndex = 0;
        m_subtitlePath = fromCodePage(content->subtitlePath);
        m_savePath = fromCodePage(content->savePath);
        // The save target is rebuilt from the path alone: the format from its extension, the title
        // from the name without it, so "talk.en.srt" gives "talk.en".
        m_saveTarget = SaveTarget {m_savePath, saveFormatForPath(m_savePath), QFileInfo(m_savePath).completeBaseName()};
        m_decoding = {};
        m_decoding.encoding = content->encoding;
        m_ass = content->ass;
        loadDocument(content->cues, media);
        // This must precede writeJournalNow(), which returns at once unless isModified() holds.
        m_unsavedResults = true;
        // Our own journal takes over before the old one goes, so there is always one.
        writeJournalNow();
        flushJournal();
        subtitle::removeJournal(path);
        emitState();
        emit statusMessage(tr("已恢复上次未保存的字幕"));
        // Only the newest is offered back; older ones stay for a later start.
        return true;
    }
    return false;
}

// --- Documents ---

void EditorPanes::setJobs(std::shared_ptr<jobs::JobList> list)
{
    // Leaves the editor without a document until ShowDocument() puts one in. All that belonged to
    // the former document goes, its journal included, so callers settle unsaved changes
    // beforehand.
    m_loader->cancel(); // the later command wins
    // A null list is replaced by an empty one.
    m_jobs = list ? std::move(list) : std::make_shared<jobs::JobList>();
    m_currentIndex = 0;
    m_savePath.clear();
    m_saveTarget = {};
    m_subtitlePath.clear();
    m_decoding = {};
    m_ass = {};
    m_unsavedResults = false;
    if (m_journal)
        m_journal->discard();
    m_results->hide();
    m_document.reset({});
    m_hasDocument = false;
    m_mediaPath.clear();
    m_waveform->LoadWave(QString());
    emit mediaChanged(QString());
    emit cueTextShown(QString());
    emitState();
}

void EditorPanes::markResultsUnsaved()
{
    m_unsavedResults = true;
    emitState();
}

// Puts the edited cues back into the job they came from, so they are there when the user returns
// to it. A list passed in is moved from and must not be used by the caller afterwards; with null
// the cues are copied from the document. Jobs that are not generated are left alone.
void EditorPanes::storeIntoCurrentJob(subtitle::SubtitleList* cues)
{
    if (!m_hasDocument || !m_jobs || m_currentIndex < 0 || m_currentIndex >= static_cast<int>(m_jobs->size()))
        return;
    auto& job = (*m_jobs)[static_cast<size_t>(m_currentIndex)];
    if (job && job->status.load() == jobs::kJobGenerated && job->cues)
        *job->cues = cues ? std::move(*cues) : m_document.toSubtitleList();
}

// The common last step of showing a document. It does not touch the save target, the subtitle
// path, the decoding or m_unsavedResults; each caller sets those to fit where the cues came from.
void EditorPanes::loadDocument(subtitle::SubtitleList cues, const QString& mediaPath)
{
    // The hits listed there are cue ids of the document about to be replaced.
    m_results->hide();
    m_document.reset(std::move(cues));
    m_hasDocument = true;
    m_mediaPath = mediaPath;
    m_playhead = 0;
    m_waveform->setPlaybackPosition(0);
    m_waveform->loadMedia(mediaPath);
    emit mediaChanged(mediaPath);
    emit cueTextShown(QString());
    emitState();
}

// Returns false, with the present document untouched, when the index is out of range or the job
// has no finished cues. The checks come before the first change for that reason.
bool EditorPanes::ShowDocument(int index)
{
    if (!m_jobs || index < 0 || index >= static_cast<int>(m_jobs->size()))
        return false;
    const auto& job = (*m_jobs)[static_cast<size_t>(index)];
    if (!job || job->status.load() != jobs::kJobGenerated || !job->cues)
        return false;
    m_loader->cancel(); // the later command wins
    // This has to run while m_currentIndex still names the old job, since that is where the edits
    // are stored.
    storeIntoCurrentJob();
    // Showing another job does not save anything, so the flag is carried across the load.
    bool keepUnsaved = m_unsavedResults;
    if (index != m_currentIndex || !m_hasDocument) {
        // Another document: an earlier file is never overwritten with it unasked.
        m_savePath.clear();
        m_saveTarget = {};
        m_ass = {};
    }
    m_currentIndex = index;
    // The job's second path may be a transcript instead of a subtitle file; without a subtitle
    // extension it is not taken as the source, and reopening in another encoding is then refused.
    m_subtitlePath = subtitle::hasSubtitleExtension(job->secondPath) ? fromCodePage(job->secondPath) : QString();
    m_decoding = {};
    loadDocument(*job->cues, fromCodePage(job->mediaPath));
    m_unsavedResults = keepUnsaved;
    emitState();
    return true;
}

// True means the caller may replace the document. Answering No changes no state, so a second call
// would ask again.
bool EditorPanes::maySwitchDocument()
{
    if (!isModified())
        return true;
    switch (m_prompts->askSaveChanges(m_dialogParent)) {
    case EditorPrompts::Answer::Yes:
        // A save the user called off keeps the document: nothing is lost on the way.
        return SaveDocument();
    case EditorPrompts::Answer::No: return true;
    case EditorPrompts::Answer::Cancel: return false;
    }
    return false;
}

// Drops the crash journal and the pending writes, so it belongs after the user has saved or given
// up the changes. The timers stop first, or a late one would write a new journal.
void EditorPanes::closeDocument()
{
    m_journalTimer.stop();
    m_journalDeadline.stop();
    if (m_journal)
        m_journal->discard();
}

// Reads the file in the calling thread and returns whether it is now shown. The question about
// unsaved changes was put just before, hence asked = true.
bool EditorPanes::openSubtitle(const QString& subtitlePath, const QString& mediaPath, const QString& encoding)
{
    if (!maySwitchDocument())
        return false;
    m_loader->cancel();
    return showOpened(SubtitleLoader::load({subtitlePath, mediaPath, encoding, false}), true);
}

// True means that the read has begun, not that it succeeded; the outcome comes with
// subtitleOpened. m_editsAtRequest remembers the edit count at the time of the question, and a
// different count on arrival makes showOpened() ask once more.
bool EditorPanes::openSubtitleInBackground(const QString& subtitlePath, const QString& mediaPath, const QString& encoding)
{
    if (!maySwitchDocument())
        return false;
    m_editsAtRequest = m_edits;
    m_loader->start({subtitlePath, mediaPath, encoding, false});
    emit statusMessage(tr("正在打开：") + subtitlePath);
    return true;
}

// Both ways of opening end here, as does reopening in another encoding. The refusals come first,
// so a failed read or a declined question leaves document, journal and save target as they were.
bool EditorPanes::showOpened(SubtitleLoader::Result&& result, bool asked)
{
    const SubtitleLoader::Request& request = result.request;
    if (!result.opened.opened) {
        m_prompts->inform(m_dialogParent, openFailureText(request.subtitlePath, result.opened));
        emit subtitleOpened(false);
        return false;
    }
    // Edits made while the file was read were not part of the question asked before.
    if (!asked && m_edits != m_editsAtRequest && !maySwitchDocument()) {
        emit subtitleOpened(false);
        return false;
    }
    if (request.reopen && (request.subtitlePath != m_subtitlePath || !m_jobs || m_jobs->empty())) {
        emit subtitleOpened(false); // another document came in the meantime
        return false;
    }
    if (m_journal)
        m_journal->discard();
    m_decoding = result.opened.decoding;
    m_ass = std::move(result.opened.ass);
    if (request.reopen) {
        // Reopening keeps the job, the media file and the path; just the cues are replaced by
        // those read in the new encoding.
        if (auto& job = (*m_jobs)[static_cast<size_t>(m_currentIndex)]; job && job->cues)
            *job->cues = std::move(result.jobCues);
        loadDocument(std::move(result.opened.cues), m_mediaPath);
    } else {
        auto job = std::make_unique<jobs::JobRecord>(toCodePage(request.mediaPath), toCodePage(request.subtitlePath));
        job->status = jobs::kJobGenerated;
        // The loader delivers the cues twice: this list stays with the job, the other is moved
        // into the document.
        job->cues = std::make_unique<subtitle::SubtitleList>(std::move(result.jobCues));
        auto list = std::make_shared<jobs::JobList>();
        list->push_back(std::move(job));
        m_jobs = list;
        m_currentIndex = 0;
        m_savePath.clear();
        m_saveTarget = {};
        m_subtitlePath = request.subtitlePath;
        m_unsavedResults = false;
        loadDocument(std::move(result.opened.cues), request.mediaPath);
    }
    // Saving writes back to the file opened, in its format, when it is one we write.
    m_savePath.clear();
    m_saveTarget = {};
    // writable holds the format when the file's own format can be written. Otherwise the save path
    // stays empty and the next save goes to saveAs().
    if (result.opened.writable) {
        m_savePath = m_subtitlePath;
        m_saveTarget = SaveTarget {m_savePath, *result.opened.writable, QFileInfo(m_savePath).completeBaseName()};
    }
    emitState();
    QString status = tr("编码：%1%2").arg(QString::fromStdString(m_decoding.encoding),
                                          m_decoding.byteOrderMark ? tr("（带 BOM）") : QString());
    // Two separate losses: damaged means bytes not valid in the file's encoding, lossy means
    // characters the code page cannot hold. Both are remembered in m_decoding, and writeTo() warns
    // before saving over the source.
    if (m_decoding.damaged)
        status += tr("；部分字节不是有效的 %1，已替换").arg(QString::fromStdString(m_decoding.encoding));
    if (m_decoding.lossy)
        status += tr("；部分字符无法以 %1 表示").arg(QString::fromStdString(text::codePage()));
    emit statusMessage(status);
    emit subtitleOpened(true);
    return true;
}

void EditorPanes::OpenLocalSubtitle()
{
    OpenSubtitleDialog dialog(m_dialogParent);
    // The question about unsaved changes comes after the dialog, so a user who cancels the dialog
    // is not asked at all.
    if (dialog.exec() == QDialog::Accepted)
        openSubtitleInBackground(dialog.subtitlePath(), dialog.mediaPath());
}

bool EditorPanes::reopenWithEncoding()
{
    if (m_subtitlePath.isEmpty()) {
        m_prompts->inform(m_dialogParent, tr("当前字幕不是从文件打开的。"));
        return false;
    }
    const QStringList choices {QStringLiteral("UTF-8"), QStringLiteral("GB18030"), QStringLiteral("GBK"),
                               QStringLiteral("BIG5"), QStringLiteral("UTF-16LE"), QStringLiteral("UTF-16BE"),
                               QStringLiteral("SHIFT_JIS"), QStringLiteral("EUC-KR"), QStringLiteral("WINDOWS-1252")};
    // The present encoding is passed as the initial choice. No answer means the user called it
    // off, and nothing is reopened.
    auto choice = m_prompts->chooseEncoding(m_dialogParent, choices, encoding());
    return choice && reopenWithEncoding(*choice);
}

bool EditorPanes::reopenWithEncoding(const QString& newEncoding)
{
    if (m_subtitlePath.isEmpty())
        return false;
    if (m_document.isModified()
        && !m_prompts->confirm(m_dialogParent, tr("以其他编码重新打开会放弃当前的修改，是否继续？")))
        return false;
    // The edit count is taken after the user's consent, so edits made from here on lead to a new
    // question. The last field of the request marks a reopening, which showOpened() drops if
    // another file is open by then.
    m_editsAtRequest = m_edits;
    m_loader->start({m_subtitlePath, m_mediaPath, newEncoding, true});
    return true;
}

// Without a known target the user is asked for one. False covers both a failed write and a save
// called off, and maySwitchDocument() then keeps the document.
bool EditorPanes::SaveDocument()
{
    if (m_savePath.isEmpty())
        return saveAs();
    return writeTo(m_saveTarget);
}

QString EditorPanes::openFailureText(const QString& path, const subtitle::OpenedSubtitle& opened) const
{
    const QString detail = QString::fromStdString(opened.detail);
    QString reason;
    switch (opened.failure) {
    case subtitle::SubtitleReadFailure::NotText:
        reason = tr("这不是文本文件，可能是音视频或其他文件");
        break;
    case subtitle::SubtitleReadFailure::UnknownFormat:
        reason = tr("其中没有可识别的字幕（可打开 SRT、ASS/SSA、WebVTT、MicroDVD、SubViewer、SAMI、TTML 等格式）");
        break;
    case subtitle::SubtitleReadFailure::Damaged:
        reason = tr("字幕格式有误（%1）").arg(detail);
        break;
    case subtitle::SubtitleReadFailure::Unreadable:
    // A failure without a stated reason shares the wording for an unreadable file, so the message
    // has a reason in each case.
    case subtitle::SubtitleReadFailure::None:
        reason = detail.isEmpty() ? tr("无法读取该文件") : tr("无法读取该文件（%1）").arg(detail);
        break;
    }
    return tr("打开字幕文件失败？") + QLatin1Char('\n') + tr("%1：%2").arg(QFileInfo(path).fileName(), reason);
}

QString EditorPanes::proposedSaveName() const
{
    QString proposed = !m_subtitlePath.isEmpty() ? m_subtitlePath : m_mediaPath;
    // The dot counts just when it comes after the last slash: "/a.b/talk.mp4" becomes "/a.b/talk",
    // while "/a.b/talk" keeps its folder's dot. Without a dot both searches may give -1, and
    // nothing is cut.
    if (int dot = static_cast<int>(proposed.lastIndexOf(QLatin1Char('.'))); dot > proposed.lastIndexOf(QLatin1Char('/')))
        proposed.truncate(dot);
    return proposed;
}

bool EditorPanes::saveAs()
{
    auto chosen = m_prompts->chooseSaveTarget(m_dialogParent, proposedSaveName());
    if (!chosen)
        return false;
    // The chosen type adds its extension when the name has no subtitle extension, and
    // nothing but a subtitle file is ever written over.
    const subtitle::SavePlan plan = subtitle::planSave(
        chosen->anyType ? std::nullopt : std::optional(chosen->format), toCodePage(chosen->path));
    const QString path = fromCodePage(plan.path);
    const QString name = QFileInfo(path).fileName();
    // The plan was made from the path and the files on disk; nothing has been written yet, so each
    // return below leaves the existing file and the current save target alone.
    switch (plan.action) {
    case subtitle::SavePlan::Action::Refuse:
        m_prompts->inform(m_dialogParent,
                          plan.existing == subtitle::ExistingFile::Folder
                              ? tr("“%1”是一个文件夹，不能保存到这里。").arg(name)
                          : plan.existing == subtitle::ExistingFile::Media
                              ? tr("“%1”是音视频文件，字幕不会写到它上面。请换一个文件名。").arg(name)
                              : tr("“%1”不是字幕文件，字幕不会写到它上面。请换一个文件名。").arg(name));
        return false;
    case subtitle::SavePlan::Action::AskToReplace:
        if (!m_prompts->confirm(m_dialogParent, tr("“%1”已存在，是否替换？").arg(name)))
            return false;
        break;
    case subtitle::SavePlan::Action::Write:
        break;
    }
    SaveTarget target {path, plan.format, QFileInfo(path).completeBaseName()};
    if (!m_hasDocument) {
        // Nothing to write; the question of unsaved results is settled all the same.
        m_savePath = target.path;
        m_saveTarget = target;
        m_unsavedResults = false;
        emitState();
        return true;
    }
    return writeTo(target);
}

// Writes the document and, after success, records the new target, the source's encoding and the
// saved state. Each earlier return leaves these as they were, so a failed or declined save still
// counts as unsaved. Without a document it reports success.
bool EditorPanes::writeTo(const SaveTarget& target)
{
    if (!m_hasDocument)
        return true;
    subtitle::SubtitleSaveOptions options;
    options.title = target.title.toStdString();
    options.ass = m_ass.empty() ? nullptr : &m_ass;
    // Back to the file it was read from: in the encoding it was read in.
    const bool backToSource = !m_subtitlePath.isEmpty() && QFileInfo(target.path) == QFileInfo(m_subtitlePath);
    // QFileInfo compares the files rather than the spelling of their paths. WebVTT is left out
    // because its standard prescribes UTF-8, whatever encoding the source had.
    if (backToSource && target.format != SaveFormat::WebVtt) {
        options.encoding = m_decoding.encoding;
        options.byteOrderMark = m_decoding.byteOrderMark;
    }
    // Saving elsewhere keeps the original bytes on disk, so the question is put just for the
    // source file. When both losses apply, the message speaks of the damaged bytes.
    if (backToSource && (m_decoding.damaged || m_decoding.lossy)) {
        QString text = m_decoding.damaged
            ? tr("此文件读入时部分字节不是有效的 %1，已被替换").arg(QString::fromStdString(m_decoding.encoding))
            : tr("此文件中部分字符无法以 %1 表示，已被替换").arg(QString::fromStdString(text::codePage()));
        if (!m_prompts->confirm(m_dialogParent, text + tr("，保存后将无法还原。是否继续保存？")))
            return false;
    }
    // One copy of a long document, not three: the list written is also the job's new
    // list when saving left the sequence numbers as they were.
    subtitle::SubtitleList list = subtitle::numberedForSaving(m_document.toSubtitleList());
    // The loop stops at the first number that differs: with 1, 2, 4 in the document and 1, 2, 3 in
    // the list it ends at the third cue, and the job later gets a copy of the document instead of
    // this list.
    bool asInDocument = true;
    for (size_t i = 0; i < list.size() && asInDocument; ++i)
        asInDocument = list[i].index == m_document.entry(i).index;
    // An empty encoding means none was carried over from a source file, so there is nothing to
    // test the characters against. When one does not fit, the user can switch this save to UTF-8
    // or call it off.
    if (!options.encoding.empty()) {
        if (auto unfit = subtitle::firstUnencodable(list, options.encoding)) {
            // The position counts from zero, the number shown to the user from one.
            QString question = tr("第 %1 条字幕第 %2 行的字符“%3”无法以 %4 编码保存。是否改用 UTF-8 保存？")
                                   .arg(unfit->position + 1)
                                   .arg(unfit->line)
                                   .arg(QString::fromStdString(unfit->character),
                                        QString::fromStdString(options.encoding));
            if (!m_prompts->confirm(m_dialogParent, question))
                return false;
            options.encoding = "UTF-8";
            options.byteOrderMark = false;
        }
    }
    std::string path = toCodePage(target.path);
    std::string error;
    // Zero is success; on failure the writer's text is shown and the document keeps its unsaved
    // state.
    if (subtitle::writeSubtitles(path, list, target.format, options, &error) != 0) {
        m_prompts->inform(m_dialogParent, tr("保存字幕失败：") + QString::fromStdString(error));
        return false;
    }
    m_savePath = target.path;
    m_saveTarget = target;
    // An empty option is recorded as the code page for SubRip and as UTF-8 for the other formats.
    // Later saves and the offered encoding in reopenWithEncoding() start from this value.
    if (backToSource) {
        // What the file holds now.
        m_decoding.encoding = options.encoding.empty() ? (target.format == SaveFormat::SubRip ? text::codePage() : "UTF-8")
                                                       : options.encoding;
        if (target.format == SaveFormat::WebVtt)
            m_decoding.encoding = "UTF-8";
        // The replaced characters are now what the file really contains, so the next save has no
        // loss to warn of.
        m_decoding.damaged = false;
        m_decoding.lossy = false;
    }
    // The list may be moved from here, which is why this comes after the writing and the
    // comparison of numbers.
    storeIntoCurrentJob(asInDocument ? &list : nullptr);
    // Cleared before markSaved(): historyChanged() asks isModified(), and with the flag still set
    // it would schedule a journal instead of discarding it.
    m_unsavedResults = false;
    m_document.markSaved(); // also settles the journal through historyChanged
    if (m_journal)
        m_journal->discard();
    emitState();
    emit statusMessage(tr("已保存：") + target.path);
    return true;
}

// --- Batches ---

bool EditorPanes::batchRunning() const
{
    return m_batch->running();
}

void EditorPanes::StartBatch()
{
    StartBatch({}, {});
}

// Complete pairs go straight into the dialog's list. Of the unpaired files the first is put into
// the entry fields with its transcript left blank, for the user to complete.
void EditorPanes::StartBatch(const QList<MediaTranscriptPair>& listed, const QStringList& unpaired)
{
    if (batchRunning() || !maySwitchDocument())
        return;
    AddFilesDialog dialog(*m_prompts, m_dialogParent);
    for (const auto& [media, transcript] : listed) {
        dialog.setPendingPair(media, transcript);
        dialog.addPendingPair();
    }
    if (!unpaired.isEmpty())
        dialog.setPendingPair(unpaired.first(), QString());
    // Cancelling the dialog leaves the document open with its unsaved state, even if the user had
    // answered No before.
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_unsavedResults = false; // the question was answered
    // Together with the line above this makes isModified() false; otherwise startBatchWith() would
    // put the same question again.
    m_document.markSaved();
    startBatchWith(dialog.pairs());
}

bool EditorPanes::startBatchWith(const QList<MediaTranscriptPair>& pairs)
{
    if (batchRunning() || !maySwitchDocument())
        return false;
    auto list = std::make_shared<jobs::JobList>();
    for (const auto& [media, transcript] : pairs)
        list->push_back(std::make_unique<jobs::JobRecord>(toCodePage(media), toCodePage(transcript)));
    // The editor is emptied before the batch begins, and the first job appears once it has been
    // generated. With no pairs the editor stays empty and no batch starts.
    setJobs(list);
    if (list->empty())
        return false;
    // Set before start(), because the handlers of the batch's signals compare this list with
    // m_jobs.
    m_batchJobs = list;
    return m_batch->start(list, m_account, m_batchOptions);
}

void EditorPanes::cancelBatch()
{
    m_batch->cancel();
}

void EditorPanes::ChooseJob()
{
    if (!m_jobs || m_jobs->empty())
        return;
    ChooseJobDialog dialog(*m_jobs, m_currentIndex, *m_prompts, m_dialogParent);
    if (dialog.exec() != QDialog::Accepted)
        return;
    int chosen = dialog.selected();
    // Choosing the job already on show does nothing, so its undo history and playback position are
    // kept.
    if (chosen != m_currentIndex || !m_hasDocument)
        ShowDocument(chosen);
}

// --- Coordination ---

void EditorPanes::selectRow(size_t position)
{
    m_grid->selectRow(static_cast<int>(position));
}

// The current row counts, not the selection, which may span several rows. The row is checked
// against the document, so callers can use the result as a valid position.
std::optional<size_t> EditorPanes::currentCue() const
{
    QModelIndex index = m_grid->currentIndex();
    if (!index.isValid() || static_cast<size_t>(index.row()) >= m_document.size())
        return std::nullopt;
    return static_cast<size_t>(index.row());
}

// Moves playback to the start of the cue and shows its text, but does not select its row; callers
// that need both also call selectRow().
void EditorPanes::JumpToCue(size_t position)
{
    if (!m_hasDocument || position >= m_document.size())
        return;
    const auto& e = m_document.entry(position);
    double t = e.start.toSeconds();
    m_playhead = t;
    emit cueTextShown(fromCodePage(e.text));
    emit seekRequested(t);
    m_waveform->setPlaybackPosition(t);
}

void EditorPanes::LocateTime(double seconds)
{
    if (!m_hasDocument)
        return;
    m_playhead = seconds;
    std::optional<size_t> found;
    // The first cue that contains the time wins, with both ends included: at 2.0 s, cues 1-2 s and
    // 2-3 s give the earlier one. Between cues the shown text is cleared and the grid keeps its
    // row.
    for (size_t i = 0; i < m_document.size() && !found; ++i) {
        const auto& e = m_document.entry(i);
        if (e.start.toSeconds() <= seconds && seconds <= e.end.toSeconds())
            found = i;
    }
    emit cueTextShown(found ? fromCodePage(m_document.entry(*found).text) : QString());
    emit seekRequested(seconds);
    if (found)
        selectRow(*found);
}

// Follows the player, so unlike LocateTime() it emits no seekRequested; the grid and the shown
// text stay as they are.
void EditorPanes::setPlaybackPosition(double seconds)
{
    m_playhead = seconds;
    m_waveform->setPlaybackPosition(seconds);
}

void EditorPanes::search(const QString& text)
{
    if (!m_hasDocument || text.isEmpty())
        return;
    QList<subtitle::CueId> hits;
    // The needle is UTF-8. When the code page is UTF-8 too, the cue's text is searched as it
    // stands, which spares a conversion for each cue. The match is exact, upper and lower case
    // included.
    const bool utf8 = text::codePageIsUtf8();
    const std::string needle = text.toStdString();
    for (const subtitle::Cue& c : m_document.cues()) {
        bool hit = utf8 ? c.entry.text.find(needle) != std::string::npos
                        : text::codePageToUtf8(c.entry.text).find(needle) != std::string::npos;
        if (hit)
            hits.append(c.id);
    }
    if (hits.isEmpty()) {
        m_prompts->inform(m_dialogParent, tr("没有找到") + text);
        return;
    }
    if (hits.size() == 1) {
        // The id was taken from this document a moment ago, so it has a position.
        size_t pos = *m_document.positionOf(hits.front());
        JumpToCue(pos);
        selectRow(pos);
        return;
    }
    m_results->showHits(m_document, hits);
}

// --- Editing commands ---

void EditorPanes::undo()
{
    // Text still being typed is stored first, so that it is part of the history before the step
    // back.
    m_grid->commitOpenEditor();
    followHistory(&subtitle::CueDocument::undo);
}

void EditorPanes::redo()
{
    m_grid->commitOpenEditor();
    followHistory(&subtitle::CueDocument::redo);
}

// Undo and redo differ just in the member function passed in. m_touched is emptied beforehand and
// read afterwards, so a position left from an earlier step cannot move the selection.
void EditorPanes::followHistory(bool (subtitle::CueDocument::*step)())
{
    m_touched.reset();
    m_followingHistory = true;
    bool done = (m_document.*step)();
    m_followingHistory = false;
    // The touched position may lie past the end once cues are gone: position 5 with five cues left
    // becomes 4, the last one.
    if (!done || !m_touched || m_document.empty())
        return;
    // What was undone is where the user looks next, in the grid and on the waveform.
    size_t position = std::min(*m_touched, m_document.size() - 1);
    selectRow(position);
    m_waveform->showTime(m_document.entry(position).start.toSeconds());
}

// The mark follows when the document reports that the times were set; markRetimed() itself ignores
// cues that are not flagged.
void EditorPanes::retime(size_t position, int64_t startMs, int64_t endMs)
{
    if (m_document.setTimes(position, fromMilliseconds(startMs), fromMilliseconds(endMs)))
        m_model->markRetimed(m_document.cue(position).id);
}

// Needs one point in time and one in the text. The time is the playhead when it lies inside the
// cue, otherwise the cursor's share of the text, otherwise the middle. The text is cut at the
// cursor of an open editor, otherwise in proportion to the time.
void EditorPanes::splitCurrentCue()
{
    auto pos = currentCue();
    if (!pos)
        return;
    const auto& e = m_document.entry(*pos);
    const int64_t start = toMilliseconds(e.start);
    const int64_t end = toMilliseconds(e.end);
    QString text = fromCodePage(e.text);
    std::optional<int> characterCut;
    // Text and cursor have to be read now, because commitOpenEditor() closes the editor.
    if (QLineEdit* editor = m_grid->openTextEditor()) {
        text = editor->text();
        characterCut = editor->cursorPosition();
    }
    // The gesture takes in both the commit of the typed text and the split.
    m_document.beginGesture();
    m_grid->commitOpenEditor();
    int64_t at = std::llround(m_playhead * 1000.0);
    if (at <= start || at >= end) {
        // For a cue from 1000 to 3000 ms with the cursor at 5 of 20 characters this gives 1000 +
        // 2000 * 5 / 20 = 1500. A cursor at the very start gives 1000, which would leave an empty
        // first half, so the middle, 2000, is used.
        at = characterCut && !text.isEmpty() ? start + (end - start) * *characterCut / text.size() : (start + end) / 2;
        if (at <= start || at >= end)
            at = (start + end) / 2;
    }
    // The same proportion the other way round: 1500 ms in a cue from 1000 to 3000 ms puts the cut
    // of 20 characters at 5. The maximum with 1 avoids a division by zero for a cue without
    // length.
    int cut = characterCut.value_or(static_cast<int>(text.size() * (at - start) / std::max<int64_t>(1, end - start)));
    if (!characterCut) {
        // Between words when there are words nearby.
        for (int d = 0; d < 8; ++d) {
            // Looks up to seven characters to either side, the nearest first and the right side
            // before the left at equal distance. Without a space in reach the cut stays, as is
            // usual in Chinese text.
            if (cut + d < text.size() && text[cut + d].isSpace()) {
                cut += d;
                break;
            }
            if (cut - d > 0 && text[cut - d].isSpace()) {
                cut -= d;
                break;
            }
        }
    }
    // The cut counts QString units while the offset is a length in code page bytes, so the left
    // part is converted and measured: two Chinese characters make 6 bytes in UTF-8.
    size_t offset = toCodePage(text.left(std::clamp(cut, 0, static_cast<int>(text.size())))).size();
    m_document.splitCue(*pos, offset, fromMilliseconds(at));
    m_document.endGesture();
    selectRow(*pos);
}

void EditorPanes::mergeCurrentWithNext()
{
    auto pos = currentCue();
    if (!pos)
        return;
    // The typed text has to be in the document before the two cues are joined.
    m_grid->commitOpenEditor();
    m_document.mergeWithNext(*pos);
    selectRow(*pos);
}

void EditorPanes::insertCueAfterCurrent()
{
    if (!m_hasDocument)
        return;
    m_grid->commitOpenEditor();
    auto pos = currentCue();
    size_t at = pos ? *pos + 1 : m_document.size();
    int64_t start = pos ? toMilliseconds(m_document.entry(*pos).end) + kInsertGap : std::llround(m_playhead * 1000.0);
    // With the current cue ending at 5000 and the next starting at 5600, the new one runs from
    // 5010 to min(6010, 5590) = 5590. After the last cue there is no limit.
    int64_t limit = at < m_document.size() ? toMilliseconds(m_document.entry(at).start) - kInsertGap : INT64_MAX;
    int64_t end = std::min(start + kInsertedLength, limit);
    if (end - start < WaveformView::kMinimumCueLength)
        end = start + WaveformView::kMinimumCueLength; // no room: it overlaps, for the user to fix
    subtitle::SubtitleEntry e;
    // The number continues from the current cue; the cues behind it are not renumbered here.
    e.index = pos ? m_document.entry(*pos).index + 1 : static_cast<int32_t>(m_document.size() + 1);
    e.start = fromMilliseconds(start);
    e.end = fromMilliseconds(end);
    m_document.insertCue(at, e);
    // The row is made current before its text cell is opened for typing.
    selectRow(at);
    m_grid->edit(m_model->index(static_cast<int>(at), CueTableModel::TextColumn));
}

void EditorPanes::deleteSelectedCues()
{
    m_grid->commitOpenEditor();
    QList<int> rows;
    for (const QModelIndex& index : m_grid->selectionModel()->selectedRows())
        rows.append(index.row());
    // Without a selection the current cue is the one deleted.
    if (rows.isEmpty())
        if (auto pos = currentCue())
            rows.append(static_cast<int>(*pos));
    if (rows.isEmpty())
        return;
    // Removal goes from the highest row down, so the rows still to be removed keep their numbers:
    // 7, 4, 2 rather than 2, 4, 7.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    m_document.beginGesture();
    for (int row : rows)
        m_document.removeCue(static_cast<size_t>(row));
    m_document.endGesture();
    // After the descending sort the last entry is the smallest row. The cue that moved up into
    // that place is selected, or the last cue when the end was deleted.
    if (!m_document.empty())
        selectRow(std::min(static_cast<size_t>(rows.back()), m_document.size() - 1));
}

void EditorPanes::setStartAtPlayhead()
{
    // The playhead is in seconds and is rounded to the nearest millisecond; the end goes back in
    // as it was.
    if (auto pos = currentCue())
        retime(*pos, std::llround(m_playhead * 1000.0), toMilliseconds(m_document.entry(*pos).end));
}

void EditorPanes::setEndAtPlayhead()
{
    if (auto pos = currentCue())
        retime(*pos, toMilliseconds(m_document.entry(*pos).start), std::llround(m_playhead * 1000.0));
}

void EditorPanes::shiftCurrentStart(int milliseconds)
{
    if (auto pos = currentCue()) {
        const auto& e = m_document.entry(*pos);
        // The start stops at zero: 5 ms moved by -10 becomes 0, not a negative time.
        retime(*pos, std::max<int64_t>(0, toMilliseconds(e.start) + milliseconds), toMilliseconds(e.end));
    }
}

void EditorPanes::shiftCurrentEnd(int milliseconds)
{
    if (auto pos = currentCue()) {
        const auto& e = m_document.entry(*pos);
        retime(*pos, toMilliseconds(e.start), std::max<int64_t>(0, toMilliseconds(e.end) + milliseconds));
    }
}

void EditorPanes::selectPreviousCue()
{
    auto pos = currentCue();
    // From the first cue the target stays 0, and without a current row it is the first cue as
    // well. In an empty document the check below stops the move.
    size_t target = pos ? (*pos > 0 ? *pos - 1 : 0) : 0;
    if (target < m_document.size()) {
        selectRow(target);
        JumpToCue(target);
    }
}

void EditorPanes::selectNextCue()
{
    auto pos = currentCue();
    size_t target = pos ? *pos + 1 : 0;
    // Past the last cue nothing happens; there is no wrap to the beginning.
    if (target < m_document.size()) {
        selectRow(target);
        JumpToCue(target);
    }
}

void EditorPanes::playCurrentCue()
{
    if (auto pos = currentCue()) {
        const auto& e = m_document.entry(*pos);
        // The seek goes out before the range, so the playhead and the shown text already match the
        // cue when playback is asked for.
        JumpToCue(*pos);
        emit playRangeRequested(e.start.toSeconds(), e.end.toSeconds());
    }
}

void EditorPanes::showShortcuts()
{
    ShortcutsDialog dialog(m_actions, m_dialogParent);
    dialog.exec();
}

} // namespace quillon::editor
