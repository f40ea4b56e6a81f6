#pragma once
// MainWindow: the program's one top-level window. A blue banner with the product name, the
// two tabs ("字幕制作" editing, "账号信息" account) and the account buttons; a toolbar row
// per tab; the panes in two splitters; a status line. It draws its own frame: the banner
// moves the window and thin bands along the edges resize it (the setting
// "window"/"systemframe" = 1 asks for the desktop's own frame instead).
//
// Seams for the editor and the player:
//  - installPane(PaneSlot, QWidget*) puts a pane in its splitter cell in place of the empty
//    placeholder; the window owns it from then on. Outer splitter: top row = the inner
//    splitter, bottom row = Waveform. Inner splitter: left = Player, right = Grid; both
//    columns are at least 400 pixels wide.
//  - The toolbar commands the editor carries out are signals, emitted on the UI thread:
//      newBatchRequested()       "打开文件"  (1008)  -> StartBatch (login gate, add-files dialog)
//      chooseJobRequested()      "选择字幕"  (1004)  -> ChooseJob
//      openSubtitleRequested()   "编辑字幕"  (1053)  -> OpenLocalSubtitle
//      saveRequested()           "保存"      (1002)  -> SaveDocument; also the Yes answer of the
//                                                      close question (handled before close goes on)
//      searchRequested(text)     "查找" (1047) or Enter in a non-empty search box
//      playPauseRequested()      the space bar anywhere in the window but the grid and player panes
//      filesOpenRequested(subtitle, media)  "quillon SUBTITLE [MEDIA]", from this or a later start
//      panesClosing()            the close sequence: panes stop playback and let go of files
//                                (closingKeepsWork(): an updater's close, keep the crash journal)
//  - The editor tells the window about its document: setDocumentSaved(bool) (the close
//    question is asked while it is false), setSaveEnabled(bool) for "保存", and
//    setMediaPathLabel(path) for the banner.
//  - A batch is the editor's (its batch controller): it shows progress through
//    showBatchStarted(), showBatchStatus(text), showBatchProgress(position, percent) and
//    showBatchFinished(elapsed), which keep the status line and the buttons 1002/1008 as a
//    batch wants them, and tells the close sequence about it with setBatchControl().
//  - account() gives the account state and the login gate (requireLogin()).

#include "jobs/service_endpoint.h"

#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <span>
#include <vector>

class QLabel;
class QLineEdit;
class QSplitter;

namespace quillon::platform {
class SettingsStore;
}

namespace quillon::gui {

class AccountController;
class AutoUpdateTimer;
class ImageButton;
class StatusLine;

enum class PaneSlot { Player, Grid, Waveform };

// Command number, caption, template x and width of a toolbar button.
struct ToolbarButton {
    int id;
    const char* caption;
    int x;
    int width;
};

// Control ids of the window, for code that addresses a button by its command number.
enum ControlId {
    kStatusPhase = 1010,
    kStatusPercent = 1011,
    kUserLabel = 1041,
    kMediaLabel = 1042,
    kSearchBox = 1048,
};

struct MainWindowOptions {
    // The desktop's frame instead of our own (setting "window"/"systemframe").
    bool systemFrame = false;
    int autoUpdateDelayMs = 10000;
    // Starts the updater; empty: `update` beside the program.
    std::function<bool()> launchUpdater;
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow(platform::SettingsStore& settings, jobs::ServiceEndpoint endpoint, MainWindowOptions options = {},
               QWidget* parent = nullptr);
    ~MainWindow() override;

    // Options as the settings give them.
    static MainWindowOptions optionsFromSettings(const platform::SettingsStore& settings);

    void installPane(PaneSlot slot, QWidget* pane);
    QWidget* pane(PaneSlot slot) const;

    AccountController& account() const { return *m_account; }

    void setDocumentSaved(bool saved) { m_documentSaved = saved; }
    bool documentSaved() const { return m_documentSaved; }
    bool closingKeepsWork() const { return m_closingKeepsWork; }
    void setSaveEnabled(bool enabled);
    void setMediaPathLabel(const QString& path);

    // A batch's progress on the status line (all on the UI thread).
    void showBatchStarted();  // "保存" and "打开文件" disabled, the status line shown
    void showBatchStatus(const QString& text);
    void showBatchProgress(int position, const QString& percent);
    void showBatchFinished(const QString& elapsed); // "打开文件" enabled, "耗时：" and the time
    // Whether a batch runs and how to stop it, for the close sequence: closing during a
    // batch asks, then stops it.
    void setBatchControl(std::function<bool()> running, std::function<void()> stop);
    bool batchRunning() const { return m_batchRunning && m_batchRunning(); }

    // The tab commands.
    void ShowEditingTab();
    void ShowAccountTab();
    bool editingTabShown() const { return m_editingTab; }

    // Window modes: 0 at start, 1 maximised, 2 minimised from normal, 3 normal after a
    // restore, 5 minimised from maximised. Maximising fills the screen's work area.
    int windowMode() const { return m_windowMode; }
    QRect restoreRect() const { return m_restoreRect; }
    void maximizeWindow();
    void restoreWindow();
    void minimizeWindow();
    // The caption's double-click: maximise, or restore when maximised.
    void toggleMaximized();
    bool usesSystemFrame() const { return m_options.systemFrame; }

    // A later start asked for the window: un-minimise, raise, and open its files.
    void activateFromOtherInstance(const QStringList& files);
    // Closes without questions for the updater: a running batch is stopped and unsaved
    // edits stay in the crash journal (closingKeepsWork() is true while panesClosing runs).
    void closeKeepingWork();
    // "quillon SUBTITLE [MEDIA]": emits filesOpenRequested when a subtitle is named.
    void openCommandLineFiles(const QStringList& files);

    void showAboutBox();
    void openWebPage();

    // Runs the silent login (after the window is on screen) and starts the update timer.
    void startUp();
    AutoUpdateTimer& autoUpdateTimer() const { return *m_autoUpdate; }

    // Buttons by their command number (1002, 1003, ...); null for other numbers.
    ImageButton* button(int id) const { return m_buttons.value(id); }
    QLabel* label(int id) const;
    QLineEdit* searchBox() const { return m_search; }
    StatusLine* statusLine() const { return m_status; }
    QSplitter* outerSplitter() const { return m_outer; }
    QSplitter* innerSplitter() const { return m_inner; }

signals:
    void newBatchRequested();
    void chooseJobRequested();
    void openSubtitleRequested();
    void saveRequested();
    void searchRequested(const QString& text);
    void playPauseRequested();
    void filesOpenRequested(const QString& subtitlePath, const QString& mediaPath);
    // Local files dropped on the window, absolute paths in the order dropped.
    void filesDropped(const QStringList& paths);
    void panesClosing();
    // Painted for the first time (start-up measurements).
    void firstPainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ImageButton* makeButton(int id, const QString& caption);
    void skinButtons();
    void LayoutBars();
    void layoutToResize(int cx, int cy);
    void UpdateUserLabel();
    void connectCommands();
    void finishCaptionDrag(QPoint cursor);
    void showMaximizeButton(bool maximiseShown);
    void showToolbar(std::span<const ToolbarButton> shown, std::span<const ToolbarButton> hidden);
    bool handleKey(QWidget* target, QKeyEvent* key);
    bool handleFrameMouse(QWidget* target, QMouseEvent* mouse);
    bool insideOwnPane(QWidget* widget) const;
    QRect workArea() const;

    platform::SettingsStore& m_settings;
    MainWindowOptions m_options;
    AccountController* m_account;
    AutoUpdateTimer* m_autoUpdate;
    std::function<bool()> m_batchRunning;
    std::function<void()> m_stopBatch;

    QHash<int, ImageButton*> m_buttons;
    QLabel* m_userLabel;
    QLabel* m_mediaLabel;
    QLineEdit* m_search;
    StatusLine* m_status;
    QSplitter* m_outer;
    QSplitter* m_inner;
    QPointer<QWidget> m_panes[3];

    bool m_editingTab = true;
    bool m_documentSaved = true;
    bool m_closingKeepsWork = false;
    bool m_painted = false;
    int m_windowMode = 0;
    QRect m_restoreRect;
    bool m_captionPressed = false;
    QPoint m_captionPressPoint;
    QPoint m_dragOffset;
    bool m_dragging = false;
    bool m_systemMove = false;
    QTimer m_moveSettled;
};

} // namespace quillon::gui
