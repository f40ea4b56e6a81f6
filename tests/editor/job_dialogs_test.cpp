/*
 * Exercises the add-files dialog, the job chooser, a batch run in the editor panes and three free
 * functions, all without a person at the screen. In the fixture tests, answers are queued in a
 * shared log, the code under test asks through scripted prompts, and the log then shows what was
 * asked or told. Batch jobs go through a fake runner, so their outcome depends on file name and
 * position alone. The free-function tests need no fixture, though the one for dropped files
 * creates real files because pairing also looks on disk.
 */
#include "gui/editor/add_files_dialog.h"
#include "gui/editor/batch_controller.h"
#include "gui/editor/choose_job_dialog.h"
#include "gui/editor/cue_table_model.h"
#include "gui/editor/editor_panes.h"

#include "editor_test_support.h"
#include "text/code_page.h"
#include "scripted_prompts.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using namespace quillon;
using editor::AddFilesDialog;

namespace {

class JobDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with
        // another code page or without its folder.
        ASSERT_TRUE(text::setCodePage("UTF-8"));
        ASSERT_TRUE(m_dir.valid());
    }
    // The default content is one short line, which passes the line-length check. Some callers want
    // only the file on disk and ignore the returned path.
    QString file(const std::string& name, const std::string& bytes = "line\n")
    {
        test::writeFileBytes(m_dir.file(name), bytes);
        return QString::fromStdString(m_dir.file(name));
    }
    // Declared first so that the application exists before a test body builds its first widget.
    QApplication& m_app = test::editorApp();
    test::TempDir m_dir;
    // Must stay above m_prompts, which keeps a reference to it.
    test::PromptLog m_log;
    test::ScriptedPrompts m_prompts {m_log};
};

} // namespace

TEST(SameNamedTranscriptTest, ReplacesTheWholeExtension)
{
    EXPECT_EQ(editor::sameNamedTranscript("/v/movie.mp4"), "/v/movie.txt");
    EXPECT_EQ(editor::sameNamedTranscript("/v/movie.mpeg"), "/v/movie.txt");
    EXPECT_EQ(editor::sameNamedTranscript("/v/talk.part1.wav"), "/v/talk.part1.txt");
    // The dot in the folder name must not be taken for the start of an extension.
    EXPECT_EQ(editor::sameNamedTranscript("/v.d/noext"), "/v.d/noext.txt");
}

TEST_F(JobDialogsTest, AutoPairingListsWhatHasATranscriptAndNamesWhatIsMissing)
{
    AddFilesDialog dialog(m_prompts);
    QString a = file("a.mp4"), b = file("b.mp4"), c = file("c.mkv");
    file("a.txt");
    file("c.txt");
    dialog.setPendingPair(file("x.wav"), file("x.txt"));
    dialog.addPendingPair();
    dialog.addAutoPaired({a, b, c});
    // The rows are a, c and the earlier x pair; b.mp4 has no b.txt, so it gets a message instead
    // of a row.
    ASSERT_EQ(dialog.list()->rowCount(), 3);
    EXPECT_EQ(dialog.listedPairs()[0].first, a) << "new rows go in front, numbered from 1";
    EXPECT_EQ(dialog.listedPairs()[1].first, c);
    // The x pair was row 1 until two rows went in before it, so this checks that old rows are
    // renumbered too.
    EXPECT_EQ(dialog.list()->item(2, 0)->text(), "3");
    ASSERT_EQ(m_log.informed.size(), 1);
    EXPECT_EQ(m_log.informed[0], "没有发现文本文件：" + QString::fromStdString(m_dir.file("b.txt")));

    dialog.list()->selectRow(2);
    dialog.deleteSelectedRow();
    EXPECT_EQ(dialog.list()->rowCount(), 2);
    // The first addPendingPair used up the picked pair, so this call has nothing to add and only
    // informs.
    dialog.addPendingPair();
    EXPECT_EQ(m_log.informed.last(), "请先选择音/视频和对应的文本!");
}

TEST_F(JobDialogsTest, OkChecksLineLengthsAndKeepsAPickedButUnaddedPair)
{
    // 31 Chinese characters in GBK are 62 bytes: too long. 30 in UTF-8 are 90: fine.
    std::string thirtyOne;
    for (int i = 0; i < 31; ++i)
        thirtyOne += "中";
    QString longGbk = file("long.txt", text::convertEncoding(thirtyOne, "UTF-8", "GBK") + "\n");
    // Each of these characters takes three bytes in UTF-8, so substr(3) removes exactly one and
    // leaves 30 whole characters.
    QString fine = file("fine.txt", thirtyOne.substr(3) + "\n");

    AddFilesDialog dialog(m_prompts);
    dialog.setPendingPair(file("1.mp4"), longGbk);
    dialog.addPendingPair();
    dialog.setPendingPair(file("2.mp4"), fine); // picked, not added
    m_log.confirmAnswers = {true};              // "Yes": back to the list
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(m_log.asked.last().contains(longGbk));
    EXPECT_TRUE(m_log.asked.last().startsWith("以下文件行字数超长"));

    m_log.confirmAnswers = {false}; // "No": go on without it
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The overlong pair is dropped, and the pair that was only picked is taken in by accept
    // without a call to addPendingPair.
    ASSERT_EQ(dialog.pairs().size(), 1);
    EXPECT_EQ(dialog.pairs()[0].second, fine);
}

TEST_F(JobDialogsTest, OnlyAGeneratedJobCanBeChosen)
{
    jobs::JobList list;
    // This order fixes the rows used below: 0 is generated, 1 is generating and 2 has failed.
    for (int status : {jobs::kJobGenerated, jobs::kJobGenerating, jobs::kJobFailed}) {
        list.push_back(std::make_unique<jobs::JobRecord>("m" + std::to_string(status), "t"));
        list.back()->status = status;
    }
    editor::ChooseJobDialog dialog(list, 0, m_prompts);
    // The mark in column 0 follows the selection, which starts at the index given to the
    // constructor; select(1) must clear it here.
    EXPECT_EQ(dialog.list()->item(0, 0)->text(), ">");
    EXPECT_EQ(dialog.list()->item(1, 3)->text(), "正在生成字幕……");
    dialog.select(1);
    EXPECT_EQ(dialog.list()->item(0, 0)->text(), "");
    // A refused accept leaves the dialog usable, so one dialog can go through all three states in
    // turn.
    dialog.accept();
    EXPECT_EQ(m_log.informed.last(), "正在生成字幕,无法编辑");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    dialog.select(2);
    dialog.accept();
    EXPECT_EQ(m_log.informed.last(), "生成字幕失败,无法编辑");
    dialog.select(0);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.selected(), 0);
}

TEST_F(JobDialogsTest, ABatchShowsTheFirstJobReportsFailuresAndCanBeCancelled)
{
    editor::EditorPanes panes(nullptr, QString::fromStdString(m_dir.file("state")));
    // The panes take ownership of their prompts, so they get an object of their own that writes to
    // the fixture's log.
    panes.setPrompts(std::make_unique<test::ScriptedPrompts>(m_log));
    jobs::BatchOptions options;
    // Stands in for real subtitle generation: slow.mp4 waits to be stopped, the job at index 1
    // fails, and any other yields a single cue.
    options.runner = [](const jobs::JobRecord& job, const jobs::BatchAccount&, subtitle::SubtitleList& result,
                        jobs::JobObserver&, size_t index, std::stop_token stop) {
        jobs::JobOutcome outcome;
        if (job.mediaPath.ends_with("slow.mp4")) {
            // Checks for a stop every 10 ms, so cancelling ends the job quickly; the limit of 500
            // rounds, about 5 seconds, keeps a missed stop from hanging the test.
            for (int i = 0; i < 500 && !stop.stop_requested(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            outcome.ending = jobs::JobEnding::Cancelled;
            return outcome;
        }
        if (index == 1) {
            outcome.ending = jobs::JobEnding::DataFormatError;
            return outcome;
        }
        // The index in the text lets later checks tell whose result is on show.
        result.push_back(test::cueMs(1, 0, 1000, "job " + std::to_string(index)));
        outcome.ending = jobs::JobEnding::Generated;
        outcome.cueCount = 1;
        return outcome;
    };
    panes.setBatchOptions(options);
    // Connected before the batch starts, or the first change would be missed.
    QSignalSpy running(&panes, &editor::EditorPanes::batchRunningChanged);
    ASSERT_TRUE(panes.startBatchWith({{file("a.mp4"), file("a.txt")}, {file("b.mp4"), file("b.txt")},
                                  {file("c.mp4"), file("c.txt")}}));
    // qWait keeps the event loop running, which a plain sleep would not. The loop ends at the
    // second signal or after about 5 seconds.
    for (int i = 0; i < 500 && !(running.count() == 2); ++i)
        QTest::qWait(10);
    ASSERT_EQ(running.count(), 2) << "started and finished";
    ASSERT_TRUE(panes.hasDocument());
    EXPECT_EQ(panes.currentIndex(), 0);
    EXPECT_EQ(panes.document().entry(0).text, "job 0");
    ASSERT_EQ(m_log.informed.size(), 1);
    EXPECT_TRUE(m_log.informed[0].contains("b.mp4\n生成字幕文件失败！\n数据格式错误！"));
    // The failure of job 1 does not keep job 2 from running.
    EXPECT_EQ((*panes.jobs())[2]->status.load(), jobs::kJobGenerated);
    EXPECT_TRUE(panes.isModified()) << "generated results are unsaved";

    // Edits survive switching to another job and back.
    panes.document().setText(0, "edited");
    ASSERT_TRUE(panes.ShowDocument(2));
    EXPECT_EQ(panes.document().entry(0).text, "job 2");
    ASSERT_TRUE(panes.ShowDocument(0));
    EXPECT_EQ(panes.document().entry(0).text, "edited");

    // The document has unsaved edits, so starting a new batch asks about them. The answer must be
    // queued, since an empty queue answers Cancel.
    m_log.saveAnswers = {editor::EditorPrompts::Answer::No};
    ASSERT_TRUE(panes.startBatchWith({{file("slow.mp4"), file("slow.txt")}, {file("d.mp4"), file("d.txt")}}));
    EXPECT_FALSE(panes.hasDocument()) << "the old document went with the old list";
    panes.cancelBatch();
    for (int i = 0; i < 300 && panes.batchRunning(); ++i)
        QTest::qWait(10);
    EXPECT_FALSE(panes.batchRunning());
    EXPECT_EQ((*panes.jobs())[1]->status.load(), jobs::kJobFailed) << "a job not yet run is not run";
    // The one message is still that for b.mp4 from the first batch.
    EXPECT_EQ(m_log.informed.size(), 1) << "a cancelled job is no failure to report";
}

TEST(SaveDialogFormatTest, TheTypedExtensionDecidesOverTheChosenType)
{
    using quillon::editor::SaveFormat;
    using quillon::editor::saveFormatForChoice;
    // The chosen index counts 0 for SubRip, 1 for Ass, 2 for WebVtt and 3 for all files. The .ASS
    // row shows that letter case is ignored, and the .txt rows that an extension of no subtitle
    // format leaves the decision to the chosen type.
    const struct {
        const char* path;
        int chosen;
        SaveFormat written;
    } cases[] = {
        {"/tmp/a.vtt", 0, SaveFormat::WebVtt}, // typed .vtt while SubRip was the type shown
        {"/tmp/a.ASS", 2, SaveFormat::Ass},
        {"/tmp/a.srt", 1, SaveFormat::SubRip},
        {"/tmp/a", 1, SaveFormat::Ass},        // no extension: the chosen type
        {"/tmp/a.txt", 2, SaveFormat::WebVtt},
        {"/tmp/a.txt", 3, SaveFormat::SubRip}, // "all files"
    };
    for (const auto& c : cases)
        EXPECT_EQ(saveFormatForChoice(QString::fromUtf8(c.path), c.chosen), c.written) << c.path << " " << c.chosen;
}

TEST(DroppedFilesTest, SubtitlesOpenMediaPairWithTheirTranscripts)
{
    using quillon::editor::sortDroppedFiles;
    quillon::test::TempDir dir {"dropped-files"};
    // Creates an empty file, closed when the QFile goes out of scope. EXPECT is used because
    // ASSERT cannot appear in a lambda that returns a value.
    auto make = [&](const char* name) {
        const QString path = QString::fromStdString(dir.file(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    };
    const QString a = make("a.mp4"), aText = make("a.txt"), b = make("b.mkv"), bBeside = make("b.txt"), c = make("c.wav"),
                  other = make("notes.txt"), subs = make("a.srt");

    // A subtitle file opens with the first media dropped beside it.
    auto opened = sortDroppedFiles({aText, a, subs});
    EXPECT_EQ(opened.subtitle, subs);
    EXPECT_EQ(opened.media, a);
    // a.mp4 and a.txt would pair by themselves, but a dropped subtitle takes precedence and no
    // pair is made.
    EXPECT_TRUE(opened.pairs.isEmpty());
    // So do our own .ass and .vtt, and the other subtitle formats: none is taken for media.
    for (const char* name : {"talk.vtt", "talk.ass", "talk.ssa", "talk.smi"}) {
        const QString subtitle = make(name);
        auto dropped = sortDroppedFiles({subtitle, a});
        EXPECT_EQ(dropped.subtitle, subtitle) << name;
        EXPECT_EQ(dropped.media, a) << name;
    }

    // Same names pair; a transcript beside the media counts; one media with one
    // transcript of another name pair too; what is left waits for its transcript.
    auto batch = sortDroppedFiles({b, c, a, aText, other});
    // b finds b.txt on disk though it was not dropped, and a matches the dropped a.txt. With
    // several media present, notes.txt is not given to c, which stays unpaired. Pairs keep the
    // order in which the media were dropped.
    ASSERT_EQ(batch.pairs.size(), 2);
    EXPECT_EQ(batch.pairs[0], qMakePair(b, bBeside));
    EXPECT_EQ(batch.pairs[1], qMakePair(a, aText));
    EXPECT_EQ(batch.unpaired, QStringList {c});
    // The same two files now pair, being the only media and the only transcript.
    auto single = sortDroppedFiles({c, other});
    ASSERT_EQ(single.pairs.size(), 1);
    EXPECT_EQ(single.pairs[0], qMakePair(c, other));
    // Folders and transcripts alone start nothing.
    auto nothing = sortDroppedFiles({QString::fromStdString(dir.path().string()), other});
    EXPECT_TRUE(nothing.pairs.isEmpty() && nothing.unpaired.isEmpty() && nothing.subtitle.isEmpty());
}
