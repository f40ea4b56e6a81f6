/*
 * Draws and runs a main window that can do without the desktop's frame: it paints its own banner,
 * lays out buttons found by numeric id, and handles moving, resizing, maximising and minimising
 * itself. Commands leave as signals or go to the AccountController, so the window needs no
 * knowledge of the editor, whose panes arrive through installPane. An application-wide event
 * filter catches Space, Enter and edge presses before child widgets do. m_windowMode,
 * m_restoreRect and the drag flags are shared by the frame handlers and must change together.
 */
#include "gui/window/main_window.h"

#include "gui/window/account_controller.h"
#include "gui/window/account_support.h"
#include "gui/window/background_request.h"
#include "gui/window/frame_hit_test.h"
#include "gui/window/image_button.h"
#include "gui/window/status_line.h"
#include "gui/window/updater_launcher.h"
#include "gui/window/window_style.h"
#include "platform/settings_store.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QSplitter>
#include <QUrl>
#include <QWindow>

#include <span>

#ifndef QUILLON_WEB_PAGE
// A build may define its own page. It must be a string literal, since openWebPage passes it to
// QStringLiteral.
#define QUILLON_WEB_PAGE "http://www.quillon.example/caption.html"
#endif

namespace quillon::gui {
namespace {

// Smallest width of the player and grid columns in the inner splitter.
constexpr int kMinimumColumn = 400;
const QColor kToolbarText(0x36, 0x9B, 0xDC);
const QColor kToolbarHover(0x0F, 0x62, 0x97);

// Id, caption, left position and designed width. Positions leave a gap of 10: the first button
// ends at 12 + 100 = 112 and the next starts at 122. The id is the key for button() wherever the
// button is skinned, connected or shown.
const ToolbarButton kEditingButtons[] = {
    {1008, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "打开文件"), 12, 100},
    {1004, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "选择字幕"), 122, 100},
    {1053, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "编辑字幕"), 232, 100},
    {1002, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "保存"), 342, 100},
    {1023, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "历史信息"), 452, 100},
};
// Positions carry on from the editing row, though only one row is visible at a time; LayoutBars
// shifts this one left to the same start.
const ToolbarButton kAccountButtons[] = {
    {1005, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "充值"), 600, 100},
    {1006, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "余额"), 710, 100},
    {1013, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "修改密码"), 820, 100},
    {1046, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "取消自动登录"), 930, 130},
};
constexpr int kToolbarButtonHeight = 36;

// A null on either side gives false, so a slot without a pane matches nothing.
bool isAncestorOrSelf(const QWidget* ancestor, const QWidget* widget)
{
    return ancestor && widget && (ancestor == widget || ancestor->isAncestorOf(widget));
}

} // namespace

MainWindowOptions MainWindow::optionsFromSettings(const platform::SettingsStore& settings)
{
    MainWindowOptions options;
    // A missing entry reads as 0, which selects the window's own frame.
    options.systemFrame = settings.integer("window", "systemframe", 0) != 0;
    return options;
}

MainWindow::MainWindow(platform::SettingsStore& settings, jobs::ServiceEndpoint endpoint, MainWindowOptions options,
                       QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_options(std::move(options))
    , m_account(new AccountController(settings, std::move(endpoint), this))
    , m_autoUpdate(new AutoUpdateTimer(settings, this, m_options.autoUpdateDelayMs, m_options.launchUpdater))
    , m_userLabel(new QLabel(this))
    , m_mediaLabel(new QLabel(this))
    , m_search(new QLineEdit(this))
    , m_status(new StatusLine(this))
    , m_outer(new QSplitter(Qt::Vertical, this))
    , m_inner(new QSplitter(Qt::Horizontal))
{
    setWindowTitle(QStringLiteral("Lirandu"));
    setWindowIcon(QIcon(artwork("quillon")));
    if (!m_options.systemFrame)
        setWindowFlag(Qt::FramelessWindowHint);
    setMinimumSize(800, 600);
    // Without tracking, move events arrive only while a button is held, and mouseMoveEvent could
    // not show the resize cursors on hover.
    setMouseTracking(true);
    setAcceptDrops(true);
    // Qt no longer clears the background, so paintEvent has to fill the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);

    // Captions named with their context: the constructor is not where lupdate looks.
    const struct {
        int id;
        const char* caption;
    } captions[] = {
        {1039, "Lirandu"},
        {1033, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "字幕制作")},
        {1036, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "账号信息")},
        {1032, "__"},
        {1034, "口"},
        {1037, "口"},
        {1035, "X"},
        {1003, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "登录")},
        {1007, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "退出")},
        {1012, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "注册")},
        {1047, QT_TRANSLATE_NOOP("quillon::gui::MainWindow", "查找")},
    };
    // Every button must exist before skinButtons, ShowEditingTab, LayoutBars and connectCommands
    // run, as they all look buttons up by id.
    for (const auto& c : captions)
        makeButton(c.id, tr(c.caption));
    for (const ToolbarButton& b : kEditingButtons)
        makeButton(b.id, tr(b.caption));
    for (const ToolbarButton& b : kAccountButtons)
        makeButton(b.id, tr(b.caption));
    skinButtons();

    m_userLabel->setFont(interfaceFont(20));
    m_mediaLabel->setFont(interfaceFont(12));
    for (QLabel* label : {m_userLabel, m_mediaLabel}) {
        label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        // Lets a press on a label reach the window beneath, so the banner can be dragged there
        // too.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    m_search->setFont(interfaceFont(14));
    m_search->resize(200, 26);

    ShowEditingTab();
    LayoutBars();

    // Starting state: nothing to save, not maximised, not logged in. setSaveEnabled,
    // showMaximizeButton and UpdateUserLabel change these later.
    button(1002)->setEnabled(false);
    button(1037)->hide();
    button(1007)->hide();
    if (m_options.systemFrame) {
        // The desktop's title bar brings these three; the restore button is already hidden.
        for (int id : {1032, 1034, 1035})
            button(id)->hide();
    }

    // Panes: the outer splitter's top row is the inner splitter, its bottom row the
    // waveform; the inner one holds the player (left) and the grid (right).
    for (PaneSlot slot : {PaneSlot::Player, PaneSlot::Grid, PaneSlot::Waveform}) {
        // Placeholders hold the splitter positions until installPane swaps in real panes, which it
        // finds by the index of the old widget. In a build without the editor they stay.
        auto placeholder = new QWidget;
        placeholder->setObjectName(QStringLiteral("placeholder"));
        m_panes[static_cast<int>(slot)] = placeholder;
    }
    m_inner->addWidget(m_panes[0]);
    m_inner->addWidget(m_panes[1]);
    m_panes[0]->setMinimumWidth(kMinimumColumn);
    m_panes[1]->setMinimumWidth(kMinimumColumn);
    // The inner splitter was created without a parent; adding it here gives it to the outer one.
    m_outer->addWidget(m_inner);
    m_outer->addWidget(m_panes[2]);
    m_outer->setStretchFactor(0, 3);
    m_outer->setStretchFactor(1, 1);
    m_outer->setChildrenCollapsible(false);
    m_inner->setChildrenCollapsible(false);

    // moveEvent restarts this during a system move, so it fires 250 ms after the last movement and
    // ends the drag at the cursor's position then.
    m_moveSettled.setSingleShot(true);
    m_moveSettled.setInterval(250);
    connect(&m_moveSettled, &QTimer::timeout, this, [this] { finishCaptionDrag(QCursor::pos()); });

    connectCommands();
    connect(m_account, &AccountController::accountChanged, this, &MainWindow::UpdateUserLabel);
    // Installed on the application because keys and presses go to child widgets first; eventFilter
    // narrows them down to this window.
    qApp->installEventFilter(this);

    resize(1280, 720);
    // Gives restoreWindow a usable rectangle even before the first maximise.
    m_restoreRect = geometry();
}

MainWindow::~MainWindow()
{
    // Removed while this is still a complete MainWindow, so no event reaches eventFilter during
    // the destruction of its members and children.
    qApp->removeEventFilter(this);
}

ImageButton* MainWindow::makeButton(int id, const QString& caption)
{
    auto b = new ImageButton(caption, this);
    b->setObjectName(QStringLiteral("button%1").arg(id));
    m_buttons.insert(id, b);
    return b;
}

void MainWindow::skinButtons()
{
    using Image = ImageButton::Image;
    // The selected fill equals the banner colour, so a selected tab stands out by its white
    // caption and the marker, not by a filled box.
    for (int id : {1033, 1036}) {
        ImageButton* tab = button(id);
        tab->setFont(interfaceFont(26));
        tab->setTextColor(QColor(0xDD, 0xDD, 0xDD));
        tab->setBackgroundColor(kBannerBlue);
        tab->setHoverColor(Qt::white);
        tab->setHoverRecoloursText(true);
        tab->setSelectedTextColor(Qt::white);
        tab->setSelectedFillColor(kBannerBlue);
        tab->setImage(Image::SelectedMarker, artwork("tab_marker"));
    }
    for (int id : {1003, 1012, 1007}) {
        ImageButton* b = button(id);
        b->setFont(interfaceFont(20));
        b->setTextColor(QColor(0xEE, 0xEE, 0xEE));
        b->setBackgroundColor(kBannerBlue);
        b->setHoverColor(Qt::white);
        b->setHoverRecoloursText(true);
    }
    // Spans let two arrays of different lengths share one loop.
    for (std::span<const ToolbarButton> list : {std::span<const ToolbarButton>(kEditingButtons), std::span<const ToolbarButton>(kAccountButtons)}) {
        for (const ToolbarButton& t : list) {
            ImageButton* b = button(t.id);
            b->setFont(interfaceFont(20));
            b->setTextColor(kToolbarText);
            b->setBackgroundColor(Qt::white);
            b->setHoverColor(kToolbarHover);
            b->setHoverRecoloursText(true);
        }
    }
    const struct {
        int id;
        const char* normal;
        const char* hover;
    } images[] = {
        {1032, "minimize", "minimize_hover"}, {1034, "maximize", "maximize_hover"},
        {1037, "restore", "restore_hover"},   {1035, "close", "close_hover"},
        {1039, "logo", nullptr},              {1047, "search", "search_hover"},
    };
    for (const auto& skin : images) {
        ImageButton* b = button(skin.id);
        b->setBackgroundColor(skin.id == 1047 ? QColor(Qt::white) : kBannerBlue);
        b->setImage(Image::Normal, artwork(skin.normal));
        if (skin.hover) {
            b->setImage(Image::Hover, artwork(skin.hover));
            // The hover artwork also serves as the pressed image. The search button has none, so
            // pressing it under the pointer still shows Hover through the fallback in
            // ImageButton::chosenImage.
            if (skin.id != 1047)
                b->setImage(Image::Pressed, artwork(skin.hover));
        }
    }
}

namespace {

// `designed` pixels when the caption fits them; a longer caption gets room of its own
// around it, so that two long captions side by side do not read as one.
int fittedWidth(const QAbstractButton* button, int designed)
{
    const int text = button->fontMetrics().horizontalAdvance(button->text());
    // For a designed width of 100, a caption of 92 pixels just fits (92 + 8) and keeps 100, while
    // one of 93 gets 93 + 24 = 117.
    return text + 8 <= designed ? designed : text + 24;
}

} // namespace

// Places what does not depend on the window's size and measures the captions, so it must run after
// fonts and texts are set. It ends with layoutToResize, which reads the sizes set here to align
// things from the right edge.
void MainWindow::LayoutBars()
{
    button(1039)->setGeometry(6, 2, 44, 44);
    button(1033)->setGeometry(220, 26, 130, 54);
    button(1036)->setGeometry(360, 26, 130, 54);
    const int height = std::min(kToolbarButtonHeight, 46);
    // Centres the buttons in the 46 pixel toolbar: (46 - 36) / 2 puts them 5 below the banner.
    const int y = kBannerHeight + (46 - height) / 2;
    // The Chinese captions fit the designed widths; a translation may be longer, and then
    // the row moves along instead of clipping it.
    auto layRow = [&](const auto& row, int offset) {
        int right = 0;
        for (const ToolbarButton& b : row) {
            // A button takes its designed position unless the one before reaches past it. If the
            // first, at 12, grows to 140 wide, it ends at 152 and the second starts there and not
            // at 122.
            const int x = std::max(b.x - offset, right);
            const int w = fittedWidth(button(b.id), b.width);
            button(b.id)->setGeometry(x, y, w, height);
            right = x + w;
        }
    };
    layRow(kEditingButtons, 0);
    // The offset is 600 - 12 = 588, so the account buttons designed for 600 and 710 land at 12 and
    // 122.
    layRow(kAccountButtons, kAccountButtons[0].x - kEditingButtons[0].x);
    button(1003)->resize(fittedWidth(button(1003), 50), 30);
    button(1007)->resize(fittedWidth(button(1007), 50), 30);
    button(1012)->resize(fittedWidth(button(1012), 50), 30);
    button(1047)->resize(34, 34);
    m_mediaLabel->setGeometry(6, 52, 206, 24);
    layoutToResize(width(), this->height());
}

// Places everything that follows the right or bottom edge. It runs on each resize and at the end
// of LayoutBars, the first time before any pane exists, hence the null check on the player pane
// below.
void MainWindow::layoutToResize(int cx, int cy)
{
    // The splitter fills the space between toolbar and status line; the clamp avoids a negative
    // height in a very low window.
    m_outer->setGeometry(0, kToolbarBottom, cx, std::max(0, cy - kToolbarBottom - kStatusHeight));
    // The player column takes the extra width of a wide window: at 1280 its minimum becomes 680,
    // at 1000 it is still 400. At 799 or less the previous minimum stays.
    if (cx > 799 && m_panes[0])
        m_panes[0]->setMinimumWidth(std::max(kMinimumColumn, cx - 600));
    m_status->setGeometry(0, cy - kStatusHeight, cx, kStatusHeight);

    button(1035)->setGeometry(cx - 25, 0, 25, 25);
    // Maximise and restore share one place; showMaximizeButton shows at most one of them.
    button(1034)->setGeometry(cx - 50, 0, 25, 25);
    button(1037)->setGeometry(cx - 50, 0, 25, 25);
    button(1032)->setGeometry(cx - 75, 0, 25, 25);

    const QSize registerSize = button(1012)->size();
    // Login and register line up from the right. With both 50 wide in a 1280 window, register
    // starts at 1214, login at 1163, and the user label ends at 1159. A wider register button
    // pushes the others left.
    const int w = registerSize.width();
    button(1012)->move(cx - 16 - w, 40);
    button(1003)->move(cx - w - 17 - button(1003)->width(), 40);
    // Logout covers the same spot as login; UpdateUserLabel shows exactly one of the two.
    button(1007)->move(button(1003)->pos());
    m_userLabel->setGeometry(cx - 2 * w - 221, 45, 200, registerSize.height());

    button(1047)->setGeometry(cx - 50, 86, 34, button(1047)->height());
    // The field ends one pixel before the search button and is centred in the toolbar: 80 + (46 -
    // 26) / 2 = 90.
    m_search->move(cx - 51 - m_search->width(), 80 + (46 - m_search->height()) / 2);
    update(0, 0, cx, kBannerHeight);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutToResize(width(), height());
}

void MainWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Covers every pixel first, as the opaque-paint attribute demands; the banner goes on top.
    painter.fillRect(rect(), Qt::white);
    painter.fillRect(0, 0, width(), kBannerHeight, kBannerBlue);
    QFont nameFont = interfaceFont(22);
    painter.setFont(nameFont);
    painter.setPen(Qt::black);
    // QRect::right() is the last pixel inside, so + 1 gives the edge and + 2 the gap: a logo at 6
    // with width 44 puts the name at 52.
    const int left = button(1039)->geometry().right() + 1 + 2;
    const int textWidth = QFontMetrics(nameFont).horizontalAdvance(QStringLiteral("Lirandu"));
    painter.drawText(QRect(left, 5, textWidth, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Lirandu"));
    // Only the first paint queues firstPainted, and the signal goes out from the event loop after
    // this paint has returned.
    if (!m_painted) {
        m_painted = true;
        QTimer::singleShot(0, this, &MainWindow::firstPainted);
    }
}

// An unknown id gives null, so callers may dereference the result only for the four ids listed
// here.
QLabel* MainWindow::label(int id) const
{
    switch (id) {
    case kUserLabel: return m_userLabel;
    case kMediaLabel: return m_mediaLabel;
    case kStatusPhase: return m_status->phaseLabel();
    case kStatusPercent: return m_status->percentLabel();
    default: return nullptr;
    }
}

void MainWindow::connectCommands()
{
    connect(button(1039), &QAbstractButton::clicked, this, &MainWindow::openWebPage);
    connect(button(1033), &QAbstractButton::clicked, this, &MainWindow::ShowEditingTab);
    connect(button(1036), &QAbstractButton::clicked, this, &MainWindow::ShowAccountTab);
    connect(button(1032), &QAbstractButton::clicked, this, &MainWindow::minimizeWindow);
    connect(button(1034), &QAbstractButton::clicked, this, &MainWindow::maximizeWindow);
    connect(button(1037), &QAbstractButton::clicked, this, &MainWindow::restoreWindow);
    connect(button(1035), &QAbstractButton::clicked, this, &QWidget::close);

    connect(button(1003), &QAbstractButton::clicked, m_account, &AccountController::ShowLoginDialog);
    connect(button(1007), &QAbstractButton::clicked, m_account, &AccountController::Logout);
    connect(button(1012), &QAbstractButton::clicked, m_account, &AccountController::showRegistration);
    connect(button(1013), &QAbstractButton::clicked, m_account, &AccountController::changePassword);
    connect(button(1046), &QAbstractButton::clicked, m_account, &AccountController::cancelAutoLogin);
    connect(button(1006), &QAbstractButton::clicked, m_account, &AccountController::ShowBalance);
    connect(button(1023), &QAbstractButton::clicked, m_account, &AccountController::ShowHistory);
    connect(button(1005), &QAbstractButton::clicked, m_account, &AccountController::OpenTopUpPage);

    // Relayed as the window's own signals; assembleEditor connects them to the editor, and without
    // an editor they lead nowhere.
    connect(button(1008), &QAbstractButton::clicked, this, &MainWindow::newBatchRequested);
    connect(button(1004), &QAbstractButton::clicked, this, &MainWindow::chooseJobRequested);
    connect(button(1053), &QAbstractButton::clicked, this, &MainWindow::openSubtitleRequested);
    connect(button(1002), &QAbstractButton::clicked, this, &MainWindow::saveRequested);
    // The button searches with an empty field too, whereas Enter in handleKey requires some text.
    connect(button(1047), &QAbstractButton::clicked, this, [this] { emit searchRequested(m_search->text()); });
}

// The editor's batch status texts, for the translation catalogue.
[[maybe_unused]] static const char* const kBatchTexts[] = {
    QT_TRANSLATE_NOOP("quillon::gui::BatchStatus", "正在生成字幕，请稍候..."),
    QT_TRANSLATE_NOOP("quillon::gui::BatchStatus", "正在提取音频，请稍候…"),
    QT_TRANSLATE_NOOP("quillon::gui::BatchStatus", "正在上传音频，请稍后…"),
    QT_TRANSLATE_NOOP("quillon::gui::BatchStatus", "正在上传文本，请稍后…"),
    QT_TRANSLATE_NOOP("quillon::gui::BatchStatus", "正在生成字幕，请稍后…"),
    QT_TRANSLATE_NOOP("quillon::gui::BatchStatus", "耗时："),
};

// Blocks saving and starting another batch until the current one ends, and clears the percent text
// of the previous batch.
void MainWindow::showBatchStarted()
{
    button(1002)->setEnabled(false);
    button(1008)->setEnabled(false);
    m_status->showAll();
    m_status->setProgress(100);
    m_status->setPhaseText(tr("正在生成字幕，请稍候..."));
    m_status->setPercentText(QString());
}

void MainWindow::showBatchStatus(const QString& text)
{
    // The incoming text is itself the lookup key in the BatchStatus catalogue; a text that is not
    // in it appears as it came.
    m_status->setPhaseText(QCoreApplication::translate("quillon::gui::BatchStatus", text.toUtf8().constData()));
}

void MainWindow::showBatchProgress(int position, const QString& percent)
{
    m_status->setProgress(position);
    m_status->setPercentText(percent);
}

// Enables only the open button again. Save depends on the document as well, so the caller sets it
// through setSaveEnabled.
void MainWindow::showBatchFinished(const QString& elapsed)
{
    m_status->setProgress(65535);
    button(1008)->setEnabled(true);
    m_status->setPhaseText(tr("耗时："));
    m_status->setPercentText(elapsed);
}

// Callbacks and not signals, because closeEvent needs an answer on the spot. Until this is called
// both are empty, so m_stopBatch is tested before use.
void MainWindow::setBatchControl(std::function<bool()> running, std::function<void()> stop)
{
    m_batchRunning = std::move(running);
    m_stopBatch = std::move(stop);
}

void MainWindow::setSaveEnabled(bool enabled)
{
    button(1002)->setEnabled(enabled);
}

void MainWindow::setMediaPathLabel(const QString& path)
{
    // Shortened in the middle, so the drive or root and the file name both stay visible.
    m_mediaLabel->setText(m_mediaLabel->fontMetrics().elidedText(path, Qt::ElideMiddle, m_mediaLabel->width()));
    m_mediaLabel->setToolTip(path);
    update(m_mediaLabel->geometry());
}

// Swaps a new pane in at the old one's splitter position. Position and minimum width are read from
// the old widget first, so it is deleted last.
void MainWindow::installPane(PaneSlot slot, QWidget* pane)
{
    const int index = static_cast<int>(slot);
    QWidget* old = m_panes[index];
    QSplitter* splitter = slot == PaneSlot::Waveform ? m_outer : m_inner;
    const int position = splitter->indexOf(old);
    // Takes over the width layoutToResize may already have raised: a player installed in a 1280
    // wide window keeps a minimum of 680. The waveform spans the full width and needs none.
    if (slot != PaneSlot::Waveform)
        pane->setMinimumWidth(std::max(kMinimumColumn, old ? old->minimumWidth() : 0));
    splitter->replaceWidget(position, pane);
    m_panes[index] = pane;
    delete old;
}

QWidget* MainWindow::pane(PaneSlot slot) const
{
    return m_panes[static_cast<int>(slot)];
}

// Touches visibility only, so a disabled Save is still disabled after switching tabs and back.
void MainWindow::showToolbar(std::span<const ToolbarButton> shown, std::span<const ToolbarButton> hidden)
{
    for (const ToolbarButton& b : hidden)
        button(b.id)->hide();
    for (const ToolbarButton& b : shown)
        button(b.id)->show();
}

void MainWindow::ShowEditingTab()
{
    m_editingTab = true;
    button(1033)->setSelected(true);
    button(1036)->setSelected(false);
    showToolbar(kEditingButtons, kAccountButtons);
}

void MainWindow::ShowAccountTab()
{
    m_editingTab = false;
    button(1036)->setSelected(true);
    button(1033)->setSelected(false);
    showToolbar(kAccountButtons, kEditingButtons);
}

// Follows the controller's state on accountChanged. The name arrives as code-page text and is
// converted for display; an empty one clears the label and its prefix.
void MainWindow::UpdateUserLabel()
{
    const bool in = m_account->loggedIn();
    button(1003)->setVisible(!in);
    button(1007)->setVisible(in);
    const QString name = fromCodePage(m_account->userName());
    m_userLabel->setText(name.isEmpty() ? QString() : tr("当前用户：") + name);
    update(m_userLabel->geometry());
}

QRect MainWindow::workArea() const
{
    // The available geometry leaves out task bars and docks. Without any screen the window keeps
    // its current rectangle.
    QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    return on ? on->availableGeometry() : geometry();
}

void MainWindow::showMaximizeButton(bool maximiseShown)
{
    // With the system frame neither button shows, whatever the mode.
    button(1034)->setVisible(maximiseShown && !m_options.systemFrame);
    button(1037)->setVisible(!maximiseShown && !m_options.systemFrame);
}

void MainWindow::maximizeWindow()
{
    // Modes as set in this file: 1 maximised, 2 minimised from normal, 3 normal, 5 minimised from
    // maximised. Saving the geometry only outside mode 1 keeps a second call from overwriting the
    // restore rectangle with the maximised one.
    if (m_windowMode != 1)
        m_restoreRect = geometry();
    m_windowMode = 1;
    if (m_options.systemFrame)
        showMaximized();
    else
        setGeometry(workArea());
    showMaximizeButton(false);
}

void MainWindow::restoreWindow()
{
    const bool minimised = isMinimized();
    // A window minimised from the maximised state goes back to 1 and skips the restore rectangle
    // below; every other case ends in 3, at the remembered size.
    m_windowMode = (minimised && m_windowMode == 5) ? 1 : 3;
    if (minimised)
        showNormal();
    if (m_windowMode == 3) {
        if (m_options.systemFrame)
            showNormal();
        setGeometry(m_restoreRect);
        showMaximizeButton(true);
    }
}

void MainWindow::minimizeWindow()
{
    // Records what to return to: 5 if the window was maximised, otherwise 2.
    m_windowMode = m_windowMode == 1 ? 5 : 2;
    showMinimized();
}

void MainWindow::toggleMaximized()
{
    if (m_windowMode == 1)
        restoreWindow();
    else
        maximizeWindow();
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        auto change = static_cast<QWindowStateChangeEvent*>(event);
        // Un-minimised from the task bar: back to the mode it had.
        if ((change->oldState() & Qt::WindowMinimized) && !isMinimized()) {
            // restoreWindow sets the mode before calling showNormal, so this has an effect only
            // when the desktop brings the window back.
            if (m_windowMode == 5)
                m_windowMode = 1;
            else if (m_windowMode == 2)
                m_windowMode = 3;
        }
    }
    QWidget::changeEvent(event);
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    // With the system frame the desktop's title bar does the moving, so presses are left to the
    // default handling.
    if (event->button() == Qt::LeftButton && !m_options.systemFrame) {
        const QPoint global = event->globalPosition().toPoint();
        if (frameHitTest(frameGeometry(), global) == FrameArea::Caption) {
            m_captionPressed = true;
            m_captionPressPoint = global;
            // Distance from the pointer to the window's corner, needed when the window has to move
            // itself.
            m_dragOffset = global - frameGeometry().topLeft();
            m_dragging = false;
            return;
        }
    }
    QWidget::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint global = event->globalPosition().toPoint();
    if (m_captionPressed && (event->buttons() & Qt::LeftButton)) {
        if (!m_dragging) {
            // Small movements of a click stay below this distance and do not start a drag.
            if ((global - m_captionPressPoint).manhattanLength() < QApplication::startDragDistance())
                return;
            m_dragging = true;
            // A maximised window dragged away gets its remembered size back, centred
            // under the pointer, before it moves.
            if (m_windowMode == 1) {
                QRect back(QPoint(0, 0), m_restoreRect.size());
                // With the pointer at x 900 and a remembered width of 1280, the left edge becomes
                // 900 - 640 = 260.
                back.moveTopLeft(QPoint(global.x() - back.width() / 2, geometry().top()));
                m_windowMode = 3;
                showMaximizeButton(true);
                setGeometry(back);
                // The window has just jumped under the pointer, so the offset taken at the press
                // no longer holds.
                m_dragOffset = global - frameGeometry().topLeft();
            }
            // Where the platform accepts the move, it takes over and the timer watches for its
            // end. Where it refuses, m_systemMove stays false and each further move event
            // positions the window below.
            if (windowHandle() && windowHandle()->startSystemMove()) {
                m_systemMove = true;
                m_moveSettled.start();
                return;
            }
        }
        if (!m_systemMove)
            move(global - m_dragOffset);
        return;
    }
    // Shows the cursor that fits the edge under the pointer; over the caption or the client area
    // the normal one returns.
    if (!m_options.systemFrame && event->buttons() == Qt::NoButton) {
        switch (frameHitTest(frameGeometry(), global)) {
        case FrameArea::Top:
        case FrameArea::Bottom: setCursor(Qt::SizeVerCursor); break;
        case FrameArea::Left:
        case FrameArea::Right: setCursor(Qt::SizeHorCursor); break;
        case FrameArea::TopLeft:
        case FrameArea::BottomRight: setCursor(Qt::SizeFDiagCursor); break;
        case FrameArea::TopRight:
        case FrameArea::BottomLeft: setCursor(Qt::SizeBDiagCursor); break;
        default: unsetCursor(); break;
        }
    }
    QWidget::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_captionPressed && event->button() == Qt::LeftButton) {
        // Ends a drag when the release is delivered; during a system move it may not be, and then
        // the timer does it.
        finishCaptionDrag(event->globalPosition().toPoint());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    // The desktop moves the window for us and does not say when it is done; the drag has
    // ended when the window stays put.
    if (m_systemMove)
        m_moveSettled.start();
    QWidget::moveEvent(event);
}

void MainWindow::finishCaptionDrag(QPoint cursor)
{
    // Release and timer can both call this for the same drag; the second call finds the flag
    // cleared and does nothing.
    if (!m_captionPressed)
        return;
    m_moveSettled.stop();
    QScreen* at = QGuiApplication::screenAt(cursor);
    const int screenTop = at ? at->geometry().top() : 0;
    // Dropping the window at the top of a screen maximises it. On a screen starting at 0, a cursor
    // at y 0 or 1 counts and 2 does not. A press that never became a drag is ignored.
    if (m_dragging && m_windowMode != 1 && m_windowMode != 5 && cursor != m_captionPressPoint
        && cursor.y() < screenTop + 2)
        maximizeWindow();
    // Cleared together, so the next press starts fresh and later move events do not restart the
    // timer.
    m_captionPressed = false;
    m_dragging = false;
    m_systemMove = false;
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Drops a press still pending, so moving the mouse after the toggle does not drag the window.
    m_captionPressed = false;
    if (event->button() == Qt::LeftButton && !m_options.systemFrame
        && frameHitTest(frameGeometry(), event->globalPosition().toPoint()) == FrameArea::Caption) {
        toggleMaximized();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

namespace {

// Keeps only URLs of local files, as absolute paths; web links are skipped, and missing data gives
// an empty list.
QStringList droppedLocalFiles(const QMimeData* data)
{
    QStringList paths;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                paths << QFileInfo(url.toLocalFile()).absoluteFilePath();
    return paths;
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // One local file among other content is enough to accept; dropEvent filters the list again.
    if (!droppedLocalFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QStringList paths = droppedLocalFiles(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    // After the drop has finished: the files may open a dialog.
    QMetaObject::invokeMethod(this, [this, paths] { emit filesDropped(paths); }, Qt::QueuedConnection);
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event)
{
    // The desktop's window menu is not ours to extend; the banner has the same item.
    if (event->pos().y() >= kBannerHeight) {
        QWidget::contextMenuEvent(event);
        return;
    }
    QMenu menu(this);
    menu.addAction(tr("关于 Pellador(&A)..."), this, &MainWindow::showAboutBox);
    menu.exec(event->globalPos());
}

void MainWindow::showAboutBox()
{
    QMessageBox box(QMessageBox::Information, tr("关于 Pellador"), tr("Pellador，1.0 版"), QMessageBox::Ok, this);
    box.setIconPixmap(QIcon(artwork("quillon")).pixmap(48, 48));
    box.button(QMessageBox::Ok)->setText(tr("确定"));
    box.exec();
}

void MainWindow::openWebPage()
{
    m_account->openUrl(QUrl(QStringLiteral(QUILLON_WEB_PAGE)));
}

bool MainWindow::insideOwnPane(QWidget* widget) const
{
    // Covers the player and the grid but not the waveform, so keys and edge presses there are
    // still handled by the window.
    return isAncestorOrSelf(m_panes[0], widget) || isAncestorOrSelf(m_panes[1], widget);
}

bool MainWindow::handleKey(QWidget* target, QKeyEvent* key)
{
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
        // Holding Space toggles playback once; the repeats are consumed without a signal.
        if (!key->isAutoRepeat())
            emit playPauseRequested();
        return true;
    }
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && target == m_search
        && !m_search->text().isEmpty()) {
        emit searchRequested(m_search->text());
        return true;
    }
    return false;
}

// Starts a resize when a press hits an edge band, even over a child widget, since the filter sees
// it first. Off with the system frame and while maximised.
bool MainWindow::handleFrameMouse(QWidget* target, QMouseEvent* mouse)
{
    if (m_options.systemFrame || m_windowMode == 1 || mouse->button() != Qt::LeftButton)
        return false;
    auto edges = resizeEdges(frameHitTest(frameGeometry(), mouse->globalPosition().toPoint()));
    if (!edges || !windowHandle())
        return false;
    // If the platform refuses, false lets the press continue to its widget.
    return windowHandle()->startSystemResize(*edges);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // This runs for every event of the application, so the cheap type test comes first.
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress)
        return false;
    auto target = qobject_cast<QWidget*>(watched);
    // Dialogs have a window() of their own and pass untouched, as do the player and grid, which
    // handle their own keys and presses.
    if (!target || target->window() != this || insideOwnPane(target))
        return false;
    if (type == QEvent::KeyPress)
        return handleKey(target, static_cast<QKeyEvent*>(event));
    return handleFrameMouse(target, static_cast<QMouseEvent*>(event));
}

// Decides in a fixed order: a request in flight, then the running batch, then unsaved text. Any
// refusal ignores the event and the window stays; panesClosing goes out only once closing is
// certain.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (requestsInFlight() > 0) {
        event->ignore();
        return;
    }
    if (m_closingKeepsWork) {
        // Closing through closeKeepingWork asks nothing: the batch is stopped and the panes close.
        if (batchRunning() && m_stopBatch)
            m_stopBatch();
        emit panesClosing();
        event->accept();
        return;
    }
    if (batchRunning()) {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("Lirandu"), tr("正在生成字幕，是否停止并退出？"),
                        QMessageBox::Yes | QMessageBox::No, this);
        ask.button(QMessageBox::Yes)->setText(tr("是"));
        ask.button(QMessageBox::No)->setText(tr("否"));
        if (ask.exec() != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        if (m_stopBatch)
            m_stopBatch();
    }
    if (!m_documentSaved) {
        QMessageBox ask(QMessageBox::Question, QStringLiteral("Lirandu"), tr("还没有保存字幕文件，是否保存字幕？"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        ask.button(QMessageBox::Yes)->setText(tr("是"));
        ask.button(QMessageBox::No)->setText(tr("否"));
        ask.button(QMessageBox::Cancel)->setText(tr("取消"));
        const int answer = ask.exec();
        if (answer == QMessageBox::Cancel || answer == -1) {
            event->ignore();
            return;
        }
        // Emitted before panesClosing, because the editor closes its document on that signal and
        // must have saved it by then.
        if (answer == QMessageBox::Yes)
            emit saveRequested();
    }
    emit panesClosing();
    event->accept();
}

void MainWindow::closeKeepingWork()
{
    m_closingKeepsWork = true;
    // When closeEvent refuses, for instance during a request, the flag is taken back so that the
    // next ordinary close asks its questions again.
    if (!close())
        m_closingKeepsWork = false;
}

void MainWindow::activateFromOtherInstance(const QStringList& files)
{
    // Un-minimised first, because raising and activating do not bring back a minimised window.
    if (isMinimized())
        restoreWindow();
    show();
    raise();
    activateWindow();
    openCommandLineFiles(files);
}

void MainWindow::openCommandLineFiles(const QStringList& files)
{
    // An empty first entry means nothing to open, even if a second file is given.
    if (files.isEmpty() || files.first().isEmpty())
        return;
    // The first file is the subtitle, the second the media; value(1) yields an empty string when
    // only one was named, and further files are ignored.
    emit filesOpenRequested(files.value(0), files.value(1));
}

// The constructor calls neither of these, so whoever creates the window has to call this to get
// the update timer and the automatic login.
void MainWindow::startUp()
{
    m_autoUpdate->start();
    m_account->AutoLogin();
}

} // namespace quillon::gui
