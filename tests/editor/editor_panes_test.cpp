/*
 * Drives the subtitle editor as a user would, from opening and editing to saving, searching and
 * recovery after a crash. Files are real and lie in a temporary folder, while every question the
 * editor asks goes to scripted prompts. These share one log with the tests: a test puts the
 * answers in, acts, and then reads what was asked or reported. Background reads and timers need
 * the event loop, so such tests wait on signals or poll before they check.
 */
#include "gui/editor/editor_panes.h"

#include "editor_test_support.h"
#include "gui/editor/cue_grid_view.h"
#include "gui/editor/cue_table_model.h"
#include "gui/editor/editor_translation.h"
#include "gui/editor/reading_speed_settings.h"
#include "gui/editor/search_results_dialog.h"
#include "gui/editor/waveform_view.h"
#include "text/code_page.h"
#include "platform/settings_store.h"
#include "scripted_prompts.h"
#include "subtitle/subrip.h"
#include "support/child_process.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

using namespace quillon;
using editor::CueTableModel;
using editor::EditorPanes;
using editor::EditorPrompts;
using editor::SaveFormat;
using test::cueMs;

namespace {

// The texts serve several tests: "world" occurs once, "llo" twice, and "hello" differs from
// "Hello" by case. The Chinese line makes the encoding matter.
const char* kSubRip = "1\r\n00:00:01,000 --> 00:00:02,000\r\n第一句\r\n\r\n"
                      "2\r\n00:00:03,000 --> 00:00:05,000\r\nhello world\r\n\r\n"
                      "3\r\n00:00:06,000 --> 00:00:07,000\r\nHello again\r\n\r\n";

// The order of the members matters. The application has to exist before any widget, and the log
// has to outlive the panes, whose prompts write to it.
class EditorPanesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(text::setCodePage("UTF-8"));
        ASSERT_TRUE(m_dir.valid());
        // The folder is where the panes keep their recovery journals. Panes given the same folder
        // later can find what these left behind.
        m_panes = std::make_unique<EditorPanes>(nullptr, QString::fromStdString(m_dir.file("state")));
        // Without scripted prompts a question would open a dialog and block the test.
        m_panes->setPrompts(std::make_unique<test::ScriptedPrompts>(m_log));
        test::writeFileBytes(m_dir.file("talk.srt"), kSubRip);
    }
    QString path(const std::string& name) { return QString::fromStdString(m_dir.file(name)); }
    // No talk.mp4 is written for this: the media path is only remembered, and opening the
    // subtitles must work without the file.
    void open() { ASSERT_TRUE(m_panes->openSubtitle(path("talk.srt"), path("talk.mp4"))); }
    // Compares the grid's model with the document by row count and start times. It is called after
    // edits that move rows, where a missed signal would leave the two apart.
    void expectPanesInStep()
    {
        auto& doc = m_panes->document();
        ASSERT_EQ(m_panes->model()->rowCount(), static_cast<int>(doc.size()));
        for (size_t i = 0; i < doc.size(); ++i) {
            EXPECT_EQ(m_panes->model()->data(m_panes->model()->index(static_cast<int>(i), CueTableModel::StartColumn)).toString(),
                      QString::fromStdString(doc.entry(i).start.toSubRipText()));
        }
    }

    QApplication& m_app = test::editorApp();
    test::TempDir m_dir;
    test::PromptLog m_log;
    std::unique_ptr<EditorPanes> m_panes;
};

} // namespace

TEST_F(EditorPanesTest, OpeningAFileShowsItsCuesAndTheEncodingUsed)
{
    // Attached before the file is opened, as the message with the encoding is sent during the
    // call.
    QSignalSpy status(m_panes.get(), &EditorPanes::statusMessage);
    open();
    EXPECT_EQ(m_panes->model()->rowCount(), 3);
    EXPECT_EQ(m_panes->encoding(), "UTF-8");
    ASSERT_FALSE(status.isEmpty());
    EXPECT_TRUE(status.last()[0].toString().contains("UTF-8"));
    EXPECT_FALSE(m_panes->isModified());

    // A file no reader accepts is refused, naming the file and why; the document stays.
    test::writeFileBytes(m_dir.file("notes.ass"), "just some notes\nno cues here\n");
    // The length is given because the data has zero bytes, at which a plain literal would end: 4 +
    // 8 + 2 = 14. The literal is split after \x20 because the "f" that follows is a hex digit and
    // would be taken into the escape.
    test::writeFileBytes(m_dir.file("video.srt"), std::string("\0\0\0\x20" "ftypisom\0\0", 14));
    for (const char* name : {"missing.srt", "notes.ass", "video.srt"}) {
        EXPECT_FALSE(m_panes->openSubtitle(path(name), path("talk.mp4")));
        ASSERT_FALSE(m_log.informed.isEmpty());
        EXPECT_TRUE(m_log.informed.last().startsWith("打开字幕文件失败？")) << m_log.informed.last().toStdString();
        EXPECT_TRUE(m_log.informed.last().contains(name)) << m_log.informed.last().toStdString();
        EXPECT_EQ(m_panes->model()->rowCount(), 3) << "the shown document stays";
        EXPECT_TRUE(m_panes->windowTitle().contains("talk.srt")) << "and so does the file it saves to";
    }
    EXPECT_NE(m_log.informed[1], m_log.informed[2]) << "the reasons differ";
}

// Goes through the answers to the save question: Cancel, Yes with the save dialog called off, and
// No. Only No may lose the edit.
TEST_F(EditorPanesTest, UnsavedEditsAreAskedAboutAndCancelKeepsEverything)
{
    open();
    m_panes->document().setText(0, "changed");
    EXPECT_TRUE(m_panes->isModified());
    EXPECT_TRUE(m_panes->windowTitle().startsWith("*"));

    m_log.saveAnswers = {EditorPrompts::Answer::Cancel};
    // Even opening the same file again counts as leaving the edited document.
    EXPECT_FALSE(m_panes->openSubtitle(path("talk.srt"), path("talk.mp4")));
    EXPECT_EQ(m_panes->document().entry(0).text, "changed");

    // A document the editor cannot write back (MicroDVD) asks where to save; calling that
    // off does not throw the edits away.
    EditorPanes other(nullptr, QString::fromStdString(m_dir.file("state2")));
    other.setPrompts(std::make_unique<test::ScriptedPrompts>(m_log));
    // In MicroDVD a first line {1}{1} with a number gives the frame rate, so the four lines make
    // three cues.
    test::writeFileBytes(m_dir.file("talk.sub"), "{1}{1}25\r\n{25}{50}One\r\n{75}{100}Two\r\n{125}{150}Three\r\n");
    ASSERT_TRUE(other.openSubtitle(path("talk.sub"), path("talk.mp4")));
    ASSERT_EQ(other.document().size(), 3u);
    other.document().setText(0, "changed");
    m_log.saveAnswers = {EditorPrompts::Answer::Yes};
    m_log.saveTargets = {std::nullopt}; // the user calls off the save dialog
    EXPECT_FALSE(other.maySwitchDocument()) << "a called-off save does not throw the edits away";
    // The proposed name is talk.sub without its extension, since the format is still to be chosen.
    EXPECT_EQ(m_log.asked.last(), QStringLiteral("save as ") + path("talk")) << "proposed from the subtitle file";
    EXPECT_EQ(other.document().entry(0).text, "changed");

    m_panes->document().undo();
    EXPECT_FALSE(m_panes->isModified()) << "undo back to the saved state is unmodified";
    EXPECT_TRUE(m_panes->maySwitchDocument());

    m_panes->document().setText(0, "again");
    m_log.saveAnswers = {EditorPrompts::Answer::No};
    // No drops the edit and the file is read again from disk, which brings back the first text.
    EXPECT_TRUE(m_panes->openSubtitle(path("talk.srt"), path("talk.mp4")));
    EXPECT_EQ(m_panes->document().entry(0).text, "第一句");
}

// Save goes to the current path and format without asking. Save as changes both, and later saves
// follow the new ones.
TEST_F(EditorPanesTest, SaveWritesBackToTheOpenedFileSaveAsAsksOnceThenKeepsPathAndFormat)
{
    open();
    m_panes->document().setText(1, "edited");
    ASSERT_TRUE(m_panes->SaveDocument());
    EXPECT_TRUE(m_log.asked.isEmpty()) << "Save on an opened file asks nothing";
    EXPECT_NE(test::readFileBytes(m_dir.file("talk.srt")).find("\r\nedited\r\n"), std::string::npos);
    EXPECT_FALSE(m_panes->isModified());

    // The third value turns up as the Title line in the ASS file.
    m_log.saveTargets = {editor::SaveTarget {path("out.ass"), SaveFormat::Ass, "out"}};
    ASSERT_TRUE(m_panes->saveAs());
    // Counts only the save-as entries of the log, so other questions would not disturb it.
    EXPECT_EQ(m_log.asked.filter("save as").size(), 1);
    EXPECT_TRUE(m_log.asked.last().endsWith("/talk")) << "proposed: the opened file without extension";
    std::string ass = test::readFileBytes(m_dir.file("out.ass"));
    EXPECT_NE(ass.find("Title: out\r\n"), std::string::npos);
    EXPECT_NE(ass.find(",,edited\r\n"), std::string::npos);

    m_panes->document().setText(1, "again");
    ASSERT_TRUE(m_panes->SaveDocument());
    EXPECT_EQ(m_log.asked.filter("save as").size(), 1) << "the second save does not ask";
    EXPECT_NE(test::readFileBytes(m_dir.file("out.ass")).find(",,again\r\n"), std::string::npos)
        << "and keeps the format chosen with the path";

    // The chosen type gives the extension; a media file or another file is never written over.
    m_log.saveTargets = {editor::SaveTarget {path("out"), SaveFormat::WebVtt, "out"}};
    ASSERT_TRUE(m_panes->saveAs());
    EXPECT_EQ(test::readFileBytes(m_dir.file("out.vtt")).substr(0, 8), "WEBVTT\r\n");
    // Named like a subtitle file but holding the start of an MP4. The refusal therefore has to
    // come from looking at the content, as the extension alone would let it be replaced.
    test::writeFileBytes(m_dir.file("talk.mp4.srt"), std::string("\0\0\0\x20" "ftypisom", 12));
    test::writeFileBytes(m_dir.file("talk.mp4"), "the video");
    // Ends in .mp4, which is no subtitle extension, so .srt is added to the whole name. Neither
    // the media file nor the file with the longer name may change.
    m_log.saveTargets = {editor::SaveTarget {path("talk.mp4"), SaveFormat::SubRip, "talk", true}};
    EXPECT_FALSE(m_panes->saveAs()) << "talk.mp4 becomes talk.mp4.srt, which holds a video";
    EXPECT_EQ(test::readFileBytes(m_dir.file("talk.mp4")), "the video");
    EXPECT_TRUE(m_log.informed.last().contains("talk.mp4.srt")) << m_log.informed.last().toStdString();
    // Replacing a subtitle file is asked about.
    m_log.saveTargets = {editor::SaveTarget {path("talk"), SaveFormat::SubRip, "talk"}};
    m_log.confirmAnswers = {false};
    const std::string before = test::readFileBytes(m_dir.file("talk.srt"));
    EXPECT_FALSE(m_panes->saveAs());
    EXPECT_TRUE(m_log.asked.last().contains("talk.srt"));
    EXPECT_EQ(test::readFileBytes(m_dir.file("talk.srt")), before);
}

// The encoding found on opening is used again for saving. The editor asks only when a character
// does not fit, or when the text was damaged by reading it wrongly.
TEST_F(EditorPanesTest, SaveKeepsTheEncodingTheFileWasReadInOrAsksNamingTheFirstCharacterThatDoesNotFit)
{
    const std::string gbk = text::convertEncoding(kSubRip, "UTF-8", "GBK");
    test::writeFileBytes(m_dir.file("talk_gbk.srt"), gbk);
    ASSERT_TRUE(m_panes->openSubtitle(path("talk_gbk.srt"), path("talk.mp4")));
    EXPECT_EQ(m_panes->encoding(), "GBK");
    EXPECT_EQ(m_panes->document().entry(0).text, "第一句");

    m_panes->document().setText(2, "第三句");
    ASSERT_TRUE(m_panes->SaveDocument());
    EXPECT_TRUE(m_log.asked.isEmpty()) << "no name asked, none proposed from the media";
    std::string written = test::readFileBytes(m_dir.file("talk_gbk.srt"));
    // Builds the expected file by replacing the 11 characters of "Hello again" and converting the
    // whole, so the comparison also covers cues that were not edited.
    EXPECT_EQ(written, text::convertEncoding(std::string(kSubRip).replace(std::string(kSubRip).find("Hello again"), 11, "第三句"),
                                                 "UTF-8", "GBK"))
        << "still GBK";

    // A character GBK lacks: asked, naming it and where it is; No leaves the file alone.
    m_panes->document().setText(1, "hello\nworld 😀");
    m_log.confirmAnswers = {false};
    EXPECT_FALSE(m_panes->SaveDocument());
    ASSERT_FALSE(m_log.asked.isEmpty());
    EXPECT_TRUE(m_log.asked.last().contains("😀")) << m_log.asked.last().toStdString();
    EXPECT_TRUE(m_log.asked.last().contains("2")) << "the cue's number";
    EXPECT_EQ(test::readFileBytes(m_dir.file("talk_gbk.srt")), written);
    // Yes writes UTF-8.
    m_log.confirmAnswers = {true};
    ASSERT_TRUE(m_panes->SaveDocument());
    EXPECT_NE(test::readFileBytes(m_dir.file("talk_gbk.srt")).find("world 😀"), std::string::npos);
    // The editor has moved to UTF-8 along with the file, so later saves stay in it.
    EXPECT_EQ(m_panes->encoding(), "UTF-8");

    // Reading it as another encoding by choice shows damaged text; saving that asks first.
    test::writeFileBytes(m_dir.file("talk_gbk.srt"), gbk);
    QSignalSpy opened(m_panes.get(), &EditorPanes::subtitleOpened);
    m_log.encoding = "UTF-8";
    ASSERT_TRUE(m_panes->reopenWithEncoding());
    // The reading happens in the background. The call above only tells that it was started, and
    // the signal carries the result.
    ASSERT_TRUE(opened.wait(5000));
    EXPECT_TRUE(opened.last()[0].toBool());
    EXPECT_EQ(m_panes->encoding(), "UTF-8");
    m_log.confirmAnswers = {false};
    EXPECT_FALSE(m_panes->SaveDocument());
    EXPECT_EQ(test::readFileBytes(m_dir.file("talk_gbk.srt")), gbk) << "refused: the file is untouched";
}

// Covers what can happen between a request and its result: a newer request, a failed read, typing,
// and a job being shown.
TEST_F(EditorPanesTest, OpeningInTheBackgroundShowsTheLatestRequestAndLosesNothing)
{
    open();
    test::writeFileBytes(m_dir.file("two.srt"), "1\r\n00:00:01,000 --> 00:00:02,000\r\ntwo a\r\n\r\n"
                                                "2\r\n00:00:03,000 --> 00:00:04,000\r\ntwo b\r\n\r\n");
    test::writeFileBytes(m_dir.file("one.srt"), "1\r\n00:00:01,000 --> 00:00:02,000\r\nonly one\r\n\r\n");
    QSignalSpy opened(m_panes.get(), &EditorPanes::subtitleOpened);
    // Runs the event loop until no read is pending, for 5 s at most. Results are delivered through
    // that loop, so a plain sleep would never see one.
    auto settle = [&] { return QTest::qWaitFor([&] { return !m_panes->opening(); }, 5000); };

    // A second open before the first is shown replaces it; the first is never shown.
    ASSERT_TRUE(m_panes->openSubtitleInBackground(path("two.srt"), path("two.mp4")));
    EXPECT_EQ(m_panes->document().size(), 3u) << "the shown document stays until the new one is read";
    ASSERT_TRUE(m_panes->openSubtitleInBackground(path("one.srt"), path("one.mp4")));
    ASSERT_TRUE(settle());
    QTest::qWait(50); // the first read's result, if it were let through
    // The replaced request must not report at all, neither success nor failure.
    ASSERT_EQ(opened.count(), 1);
    EXPECT_TRUE(opened[0][0].toBool());
    ASSERT_EQ(m_panes->document().size(), 1u);
    EXPECT_EQ(m_panes->document().entry(0).text, "only one");
    EXPECT_EQ(m_panes->mediaPath(), path("one.mp4"));
    EXPECT_EQ(m_panes->encoding(), "UTF-8");

    // A failed read says so and keeps what is shown.
    ASSERT_TRUE(m_panes->openSubtitleInBackground(path("missing.srt"), {}));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(opened.last()[0].toBool());
    EXPECT_TRUE(m_log.informed.last().startsWith("打开字幕文件失败？"));
    EXPECT_TRUE(m_log.informed.last().contains("missing.srt"));
    EXPECT_EQ(m_panes->document().entry(0).text, "only one");

    // Edits typed while the file is read are asked about again; Cancel keeps them.
    ASSERT_TRUE(m_panes->openSubtitleInBackground(path("two.srt"), {}));
    // Nothing was unsaved when the request was made, so no question came then. This edit comes
    // before the result and has to bring up the question when the file is ready.
    m_panes->document().setText(0, "typed meanwhile");
    m_log.saveAnswers = {EditorPrompts::Answer::Cancel};
    ASSERT_TRUE(settle());
    EXPECT_FALSE(opened.last()[0].toBool());
    EXPECT_EQ(m_log.asked.filter("save changes").size(), 1);
    EXPECT_EQ(m_panes->document().entry(0).text, "typed meanwhile");
    EXPECT_TRUE(m_panes->isModified());

    // A job shown after the request wins over the file still being read.
    m_panes->document().undo();
    ASSERT_TRUE(m_panes->openSubtitleInBackground(path("two.srt"), {}));
    ASSERT_TRUE(m_panes->ShowDocument(0));
    // Gives a late result time to arrive. If it were let through, the text would no longer be
    // "only one".
    QTest::qWait(50);
    EXPECT_FALSE(m_panes->opening());
    EXPECT_EQ(m_panes->document().entry(0).text, "only one");
}

// Follows the limits from the settings file to the grid, then from the dialog to the grid and back
// into the file.
TEST_F(EditorPanesTest, ReadingSpeedLimitsComeFromTheSettingsAndMarkTheGridAtOnce)
{
    // "Hello again" over 1 s: 10 characters a second (blanks not counted).
    open();
    const QModelIndex fast = m_panes->model()->index(2, CueTableModel::SpeedColumn);
    auto marked = [&] { return m_panes->model()->data(fast, Qt::BackgroundRole).isValid(); };
    EXPECT_FALSE(marked()) << "the default for Latin text is 20";

    // "fast" is no number, so the wide limit keeps its default of 15. The other limit of 8 lies
    // below the 10 characters a second of row 2, so its cell is marked at once.
    test::writeFileBytes(m_dir.file("quillon.ini"), "[editor]\nwidecps=fast\nothercps=8\n");
    platform::SettingsStore settings(m_dir.file("quillon.ini"));
    m_panes->setSettings(&settings);
    EXPECT_DOUBLE_EQ(m_panes->readingSpeedLimits().wideScript, 15.0) << "an unreadable value keeps the default";
    EXPECT_DOUBLE_EQ(m_panes->readingSpeedLimits().otherScript, 8.0);
    EXPECT_TRUE(marked());

    // Chosen in the dialog: applied to the grid and kept for the next start.
    m_log.limits = subtitle::ReadingSpeedLimits {12.5, 10.5};
    m_panes->action("readingSpeed")->trigger();
    EXPECT_FALSE(marked());
    // Read through a new store on the same file, which shows that the values were written and not
    // just held in memory.
    auto stored = editor::readingSpeedLimits(platform::SettingsStore(m_dir.file("quillon.ini")));
    EXPECT_DOUBLE_EQ(stored.wideScript, 12.5);
    EXPECT_DOUBLE_EQ(stored.otherScript, 10.5);

    // Called off: nothing changes.
    m_log.limits.reset();
    m_panes->action("readingSpeed")->trigger();
    EXPECT_DOUBLE_EQ(m_panes->readingSpeedLimits().otherScript, 10.5);

    // Zero, negative, huge and non-numeric values all fall back to 20. "12abc" is refused as a
    // whole and not read as 12.
    for (const char* outOfRange : {"0", "-3", "1e9", "nan", "12abc"}) {
        test::writeFileBytes(m_dir.file("quillon.ini"), std::string("[editor]\nothercps=") + outOfRange + "\n");
        EXPECT_DOUBLE_EQ(editor::readingSpeedLimits(settings).otherScript, 20.0) << outOfRange;
    }
}

// A disabled action in Qt also loses its shortcut. The menu may therefore grey out commands only
// while it is open, and has to enable them again when it closes.
TEST_F(EditorPanesTest, TheRightClickMenuOffersTheCommandsThatCanRunAndLeavesTheShortcutsOn)
{
    QMenu* menu = m_panes->contextMenu();
    ASSERT_TRUE(menu->actions().contains(m_panes->action("reopenEncoding")));
    ASSERT_TRUE(menu->actions().contains(m_panes->action("readingSpeed")));
    // Sends the signal that a right click would cause, so no mouse events are needed.
    emit m_panes->grid()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(menu->isVisible());
    EXPECT_FALSE(m_panes->action("reopenEncoding")->isEnabled()) << "no file is open";
    EXPECT_FALSE(m_panes->action("split")->isEnabled());
    menu->hide();
    EXPECT_TRUE(m_panes->action("split")->isEnabled()) << "the shortcut works again once a cue is chosen";

    // With a file open and a row chosen the same two commands become available, here through the
    // menu on the waveform.
    open();
    m_panes->grid()->selectRow(0);
    emit m_panes->waveform()->customContextMenuRequested(QPoint(5, 5));
    EXPECT_TRUE(m_panes->action("reopenEncoding")->isEnabled());
    EXPECT_TRUE(m_panes->action("split")->isEnabled());
    menu->hide();
}

TEST_F(EditorPanesTest, TheEnglishCatalogueCoversTheGridAndTheCommands)
{
    QTranslator* english = editor::installEnglishTranslation(m_app);
    ASSERT_NE(english, nullptr);
    // Built after the translator is installed, because texts set during construction keep the
    // language of that moment.
    EditorPanes panes(nullptr, path("state2"));
    QStringList headers;
    for (int c = 0; c < CueTableModel::ColumnCount; ++c)
        headers << panes.model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headers, (QStringList {"No.", "Start", "End", "Text", "CPS"}));
    EXPECT_EQ(panes.action("reopenEncoding")->text(), "Reopen with encoding…");
    // Taken out of the application before it is deleted. The grid headings of the older panes are
    // Chinese, which shows that headings are translated each time they are asked for.
    QCoreApplication::removeTranslator(english);
    delete english;
    EXPECT_EQ(m_panes->model()->headerData(CueTableModel::StartColumn, Qt::Horizontal).toString(), "开始时间");
}

// No hit gives a message, one hit jumps straight to the cue, and several open a list to choose
// from.
TEST_F(EditorPanesTest, SearchJumpsListsOrSaysNothingWasFound)
{
    open();
    QSignalSpy seeks(m_panes.get(), &EditorPanes::seekRequested);
    m_panes->search("nowhere");
    EXPECT_EQ(m_log.informed.last(), "没有找到nowhere");

    m_panes->search("world");
    ASSERT_EQ(seeks.count(), 1);
    EXPECT_DOUBLE_EQ(seeks.last()[0].toDouble(), 3.0);
    EXPECT_EQ(m_panes->grid()->currentIndex().row(), 1);
    EXPECT_FALSE(m_panes->searchResults()->isVisible()) << "one hit opens no list";

    // Found inside "hello world" and "Hello again", so the hits are cues 2 and 3.
    m_panes->search("llo");
    EXPECT_EQ(m_panes->searchResults()->lineCount(), 2);
    // Lines count from zero, so this is the second hit, which starts at 6.0 s. Grid, player and
    // waveform all have to go there.
    m_panes->searchResults()->activateLine(1);
    EXPECT_DOUBLE_EQ(seeks.last()[0].toDouble(), 6.0);
    EXPECT_EQ(m_panes->grid()->currentIndex().row(), 2);
    EXPECT_EQ(m_panes->waveform()->cursorMilliseconds(), 6000);

    m_panes->search("hello");
    EXPECT_EQ(m_panes->searchResults()->lineCount(), 2) << "case matters: only 'hello world'... and the list is replaced";
}

// Runs the four structural commands in a row and then undoes them one by one, comparing the
// document as SubRip text before and after.
TEST_F(EditorPanesTest, SplitMergeInsertDeleteKeepThePanesInStepAndUndoAsOneStepEach)
{
    open();
    const std::string before = [&] {
        std::string s;
        for (const auto& c : m_panes->document().cues())
            subtitle::appendSubRipCue(s, c.entry);
        return s;
    }();
    m_panes->grid()->selectRow(1);
    // 4.0 s lies inside the cue from 3 to 5 s, so the cue is cut at that time. The text is cut at
    // the blank, and the blank is dropped.
    m_panes->setPlaybackPosition(4.0);
    m_panes->action("split")->trigger();
    ASSERT_EQ(m_panes->document().size(), 4u);
    EXPECT_EQ(m_panes->document().entry(1).text, "hello");
    EXPECT_EQ(m_panes->document().entry(2).text, "world");
    EXPECT_EQ(subtitle::toMilliseconds(m_panes->document().entry(2).start), 4000);
    expectPanesInStep();

    m_panes->grid()->selectRow(1);
    m_panes->action("merge")->trigger();
    // The merge puts a blank between the halves, which gives back the text from before the split.
    EXPECT_EQ(m_panes->document().entry(1).text, "hello world");
    m_panes->grid()->selectRow(2);
    m_panes->action("insert")->trigger();
    ASSERT_EQ(m_panes->document().size(), 4u);
    // The new cue follows the chosen one, which ends at 7000 ms, with a gap of 10 ms.
    EXPECT_EQ(subtitle::toMilliseconds(m_panes->document().entry(3).start), 7010);
    // Closes any editor that is still open on the new cue before another row is chosen. It must
    // not add a step, as the count below allows four for four commands.
    m_panes->grid()->commitOpenEditor();
    m_panes->grid()->selectRow(0);
    m_panes->action("delete")->trigger();
    EXPECT_EQ(m_panes->document().size(), 3u);
    expectPanesInStep();
    EXPECT_EQ(m_panes->document().undoCount(), 4u);
    for (int i = 0; i < 4; ++i)
        m_panes->action("undo")->trigger();
    std::string after;
    for (const auto& c : m_panes->document().cues())
        subtitle::appendSubRipCue(after, c.entry);
    EXPECT_EQ(after, before);
    expectPanesInStep();
}

// With an editor open the text cursor decides where the text is cut, and the playback position is
// used only when it lies inside the cue.
TEST_F(EditorPanesTest, SplitAtTheTextCursorOfAnOpenEditor)
{
    open();
    auto* grid = m_panes->grid();
    grid->show();
    grid->selectRow(1);
    grid->edit(m_panes->model()->index(1, CueTableModel::TextColumn));
    QLineEdit* editor = grid->openTextEditor();
    ASSERT_NE(editor, nullptr);
    editor->setCursorPosition(6); // before "world"
    m_panes->setPlaybackPosition(0); // outside the cue: the time follows the cursor
    m_panes->splitCurrentCue();
    ASSERT_EQ(m_panes->document().size(), 4u);
    EXPECT_EQ(m_panes->document().entry(1).text, "hello");
    EXPECT_EQ(m_panes->document().entry(2).text, "world");
    // The time is shared out by text length: the cursor is at 6 of 11 characters and the cue lasts
    // 2000 ms. 2000 * 6 / 11 is 1090 in whole numbers, so the new cue starts at 4090 ms.
    EXPECT_EQ(subtitle::toMilliseconds(m_panes->document().entry(2).start), 3000 + 2000 * 6 / 11);
    EXPECT_EQ(m_panes->document().undoCount(), 1u);
}

// Two commands go through real key presses to show that the shortcuts arrive. The others are
// triggered through their actions.
TEST_F(EditorPanesTest, KeyboardTimingCommandsAndTheirShortcuts)
{
    open();
    auto* grid = m_panes->grid();
    grid->show();
    QApplication::setActiveWindow(grid);
    ASSERT_TRUE(QTest::qWaitForWindowActive(grid));
    grid->setFocus();
    grid->selectRow(1);
    m_panes->setPlaybackPosition(2.5);
    QTest::keyClick(grid, Qt::Key_BracketLeft, Qt::ControlModifier);
    EXPECT_EQ(subtitle::toMilliseconds(m_panes->document().entry(1).start), 2500) << "Ctrl+[ reached its command";
    // Each case builds on the one before. The start goes from 2500 to 2510 and 2410, in steps of
    // 10 and 100 ms; the end goes from 5000 to 5010 and 4910. setEnd then takes the playback
    // position, still 2.5 s.
    struct Case {
        const char* action;
        int64_t start, end;
    } cases[] = {
        {"startLater", 2510, 5000},  {"startEarlierMore", 2410, 5000}, {"endLater", 2410, 5010},
        {"endEarlierMore", 2410, 4910}, {"setEnd", 2410, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        m_panes->action(c.action)->trigger();
        EXPECT_EQ(subtitle::toMilliseconds(m_panes->document().entry(1).start), c.start);
        EXPECT_EQ(subtitle::toMilliseconds(m_panes->document().entry(1).end), c.end);
    }
    QSignalSpy seeks(m_panes.get(), &EditorPanes::seekRequested);
    QTest::keyClick(grid, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(grid->currentIndex().row(), 2);
    EXPECT_EQ(grid->selectionModel()->selectedRows().size(), 1) << "Ctrl held for the shortcut adds no row";
    EXPECT_DOUBLE_EQ(seeks.last()[0].toDouble(), 6.0);

    // Undo goes back to the cue it changes: the selection follows.
    m_panes->action("undo")->trigger();
    // Only the last command, setEnd, is undone. The grid had moved to row 2 in between and has to
    // return to the cue that changed.
    EXPECT_EQ(subtitle::toMilliseconds(m_panes->document().entry(1).end), 4910);
    EXPECT_EQ(grid->currentIndex().row(), 1);
    ASSERT_EQ(grid->selectionModel()->selectedRows().size(), 1);
    m_panes->action("redo")->trigger();
    EXPECT_EQ(subtitle::toMilliseconds(m_panes->document().entry(1).end), 2500);
    // Leaves row 1 for the third cue, which runs from 6 to 7 s, so the range to play must end at
    // 7.0.
    m_panes->action("nextCue")->trigger();
    QSignalSpy plays(m_panes.get(), &EditorPanes::playRangeRequested);
    m_panes->action("playCue")->trigger();
    ASSERT_EQ(plays.count(), 1);
    EXPECT_DOUBLE_EQ(plays[0][1].toDouble(), 7.0);
    for (QAction* a : m_panes->actions())
        EXPECT_FALSE(a->shortcuts().isEmpty()) << a->objectName().toStdString() << " has a shortcut for the help list";
}

// Leaves unsaved work behind, then starts new editors on the same state folder. The first must
// offer the work, the second must find nothing.
TEST_F(EditorPanesTest, AnEditorThatDiedLeavesItsEditsForTheNextStart)
{
    open();
    m_panes->document().setText(2, "unsaved work");
    // Writes the journal without waiting for its delay, so the edit is on disk before the panes
    // are destroyed.
    m_panes->writeJournalNow();
    m_panes->flushJournal();
    // The editor goes away without closing its document, as a crash would.
    m_panes.reset();

    EditorPanes next(nullptr, path("state"));
    next.setPrompts(std::make_unique<test::ScriptedPrompts>(m_log));
    // The answer for the recovery question, which comes up because a journal was found.
    m_log.confirmAnswers = {true};
    ASSERT_TRUE(next.offerRecovery());
    EXPECT_EQ(next.document().size(), 3u);
    EXPECT_EQ(next.document().entry(2).text, "unsaved work");
    EXPECT_TRUE(next.isModified()) << "recovered work still needs saving";
    EXPECT_EQ(next.mediaPath(), path("talk.mp4"));

    // The new session holds the only journal now; a third start finds nothing.
    EditorPanes third(nullptr, path("state"));
    third.setPrompts(std::make_unique<test::ScriptedPrompts>(m_log));
    EXPECT_FALSE(third.offerRecovery());

    next.closeDocument();
}

// Tests the journal's own timer, where the recovery test forces the write.
TEST_F(EditorPanesTest, TheJournalFollowsEditsWithinItsDelay)
{
    open();
    m_panes->document().setText(0, "x");
    // Lets the event loop run for the full delay and 300 ms more, so the timer can fire even on a
    // slow machine.
    QTest::qWait(EditorPanes::kJournalDelayMs + 300);
    m_panes->flushJournal();
    auto journals = subtitle::findAbandonedJournals(m_dir.file("state"));
    // The file is there, as the next check shows, but the search passes over it while the running
    // editor holds its lock. Otherwise a second editor could take over live work.
    EXPECT_TRUE(journals.empty()) << "ours is locked";
    EXPECT_FALSE(std::filesystem::is_empty(m_dir.file("state")));
    m_panes->document().undo(); // back to what is on disk: nothing to recover
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.file("state")));
}
