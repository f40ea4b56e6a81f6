// The editor inside the real main window: its panes in their cells, the toolbar's
// commands reaching the document, and the window's saved flag and save button following.

#include "gui/editor/window_link.h"

#include "editor_test_support.h"
#include "gui/editor/cue_grid_view.h"
#include "gui/editor/editor_panes.h"
#include "gui/editor/waveform_view.h"
#include "gui/window/image_button.h"
#include "gui/window/main_window.h"
#include "text/code_page.h"
#include "platform/settings_store.h"
#include "scripted_prompts.h"
#include "support/file_bytes.h"
#include "support/loopback_port.h"
#include "support/temp_folder.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

using namespace quillon;

// A main window with the editor's panes placed in it and linked, answering prompts from a
// script.
class EditorWindowLinkTest : public ::testing::Test {
protected:
    EditorWindowLinkTest() : settings((test::editorApp(), text::setCodePage("UTF-8"), dir.file("quillon.ini")))
    {
        panes->setParent(&window);
        panes->setPrompts(std::make_unique<test::ScriptedPrompts>(log));
    }
    void SetUp() override { ASSERT_TRUE(text::setCodePage("UTF-8")); }

    test::TempDir dir;
    platform::SettingsStore settings;
    gui::MainWindow window {settings, jobs::ServiceEndpoint {"127.0.0.1", test::unusedLoopbackPort()}};
    editor::EditorPanes* panes = new editor::EditorPanes(&window, QString::fromStdString(dir.file("state")));
    test::PromptLog log;
    editor::EditorWindowLink link {&window, panes};
};

TEST_F(EditorWindowLinkTest, ToolbarCommandsReachTheDocumentAndTheWindowFollowsIt)
{

    EXPECT_EQ(window.pane(gui::PaneSlot::Grid), panes->grid());
    EXPECT_EQ(window.pane(gui::PaneSlot::Waveform), panes->waveform());
    EXPECT_FALSE(window.button(1002)->isEnabled()) << "nothing to save yet";

    test::writeFileBytes(dir.file("a.srt"), "1\r\n00:00:01,000 --> 00:00:02,000\r\nhello\r\n\r\n"
                                            "2\r\n00:00:03,000 --> 00:00:04,000\r\nworld\r\n\r\n");
    emit window.filesOpenRequested(QString::fromStdString(dir.file("a.srt")), QString::fromStdString(dir.file("a.mp4")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panes->document().size() == 2; }, 5000)) << "read in the background";
    QLabel* status = window.label(gui::kStatusPhase);
    ASSERT_NE(status, nullptr);
    EXPECT_FALSE(status->isHidden()) << "the encoding used is shown";
    EXPECT_TRUE(status->text().contains("UTF-8")) << status->text().toStdString();
    EXPECT_TRUE(window.button(1002)->isEnabled());
    EXPECT_TRUE(window.documentSaved());

    panes->document().setText(1, "there");
    EXPECT_FALSE(window.documentSaved()) << "the close question will be asked";
    EXPECT_TRUE(window.windowTitle().startsWith("*"));

    QSignalSpy seeks(panes, &editor::EditorPanes::seekRequested);
    emit window.searchRequested("there");
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_DOUBLE_EQ(seeks[0][0].toDouble(), 3.0);

    // Save writes back to the file opened, without asking for a name.
    emit window.saveRequested();
    EXPECT_TRUE(window.documentSaved());
    EXPECT_TRUE(log.asked.filter("save as").isEmpty());
    EXPECT_NE(test::readFileBytes(dir.file("a.srt")).find("there"), std::string::npos);
    EXPECT_FALSE(window.batchRunning());

    // Dropped on the window, a subtitle opens with the media dropped with it.
    test::writeFileBytes(dir.file("b.srt"), "1\r\n00:00:01,000 --> 00:00:02,000\r\nagain\r\n\r\n");
    test::writeFileBytes(dir.file("b.mp4"), "not really a video");
    emit window.filesDropped({QString::fromStdString(dir.file("b.mp4")), QString::fromStdString(dir.file("b.srt"))});
    ASSERT_EQ(panes->document().size(), 1u);
    EXPECT_EQ(panes->mediaPath(), QString::fromStdString(dir.file("b.mp4")));
}

// A person's first keys and clicks go to the cues: the grid has the focus when the window
// starts and again when a document comes in; the search box only when it is clicked.
TEST_F(EditorWindowLinkTest, TheGridHasTheFocusAtStartAndAfterAnOpen)
{
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_EQ(QApplication::focusWidget(), panes->grid())
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");

    QTest::mouseClick(window.searchBox(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), window.searchBox());
    test::writeFileBytes(dir.file("a.srt"), "1\r\n00:00:01,000 --> 00:00:02,000\r\nhello\r\n\r\n");
    emit window.filesOpenRequested(QString::fromStdString(dir.file("a.srt")), QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panes->document().size() == 1; }, 5000));
    EXPECT_EQ(QApplication::focusWidget(), panes->grid());
}
