// The update window under the offscreen platform, driving a real update of a temporary
// installation from the loopback web server.

#include "update_fixture.h"

#include "support/file_bytes.h"
#include "update/my_ini_file.h"
#include "update/window/update_dialog.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace quillon::test {
namespace {

using update::CUpdateDlg;

// Each text carries its own index, so an assertion on a shown text tells which entry the window
// picked. The list has kUpdateTextCount + 2 entries, the same size LoadTexts returns.
QStringList numberedTexts()
{
    QStringList texts;
    for (int i = 0; i < update::kUpdateTextCount + 2; ++i)
        texts << QString("text %1").arg(i);
    return texts;
}

// Every test starts with 1.0.0 installed, 1.1.0 published and a finished check that found it. The
// updater runs inside the test process, with its state folder under the temporary root.
class UpdateWindow : public UpdateFixture {
protected:
    void SetUp() override
    {
        UpdateFixture::SetUp();
        install(makeTree("1.0.0"));
        publish(makeTree("1.1.0"), "1.1.0");
        update::UpdaterConfig config;
        config.installation.prefix = prefix.string();
        config.manifestUrl = manifestUrl();
        config.publicKey = key.publicKey;
        config.stateFolder = (root / "state").string();
        updater = std::make_unique<update::CUpdater>(config);
        check = updater->CheckVersion();
        ASSERT_EQ(check.status, update::CheckOutcome::Status::Newer) << check.message;
    }

    // The dialogs are given *updater, so it has to outlive them; as a fixture member it does,
    // because each dialog is local to a test body.
    std::unique_ptr<update::CUpdater> updater;
    update::CheckOutcome check;
};

struct Steps {
    std::vector<int> texts;
    std::vector<int> progress;
};

// Clicks start, checks that the window is locked meanwhile, and waits for the end. The dialog must
// be shown already.
Steps recordSteps(CUpdateDlg& dialog)
{
    // The connection lives as long as the dialog, which outlasts this function. The lambda
    // therefore shares ownership of the record instead of referring to a local variable.
    auto steps = std::make_shared<Steps>();
    QObject::connect(&dialog, &CUpdateDlg::stepShown, [steps](int text, int progress) {
        steps->texts.push_back(text);
        steps->progress.push_back(progress);
    });
    // Created before the click, so the signal cannot be missed however early it comes.
    QSignalSpy ended(&dialog, &CUpdateDlg::updateEnded);
    QTest::mouseClick(dialog.startButton(), Qt::LeftButton);
    // While the update runs the window cannot be closed.
    EXPECT_TRUE(dialog.updating());
    EXPECT_FALSE(dialog.startButton()->isEnabled());
    EXPECT_FALSE(dialog.closeButton()->isEnabled());
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    // wait only sees signals that arrive while it runs. The count covers an update that ended
    // before wait was called.
    EXPECT_TRUE(ended.wait(10000) || ended.count() == 1);
    return *steps;
}

TEST_F(UpdateWindow, SuccessfulUpdateShowsEachStepAndClosesItself)
{
    CUpdateDlg dialog(*updater, check, false, numberedTexts());
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "text 10");
    EXPECT_EQ(dialog.statusText(), "text 0");
    EXPECT_EQ(dialog.startButton()->text(), "text 9");
    EXPECT_EQ(dialog.closeButton()->text(), "text 8");
    EXPECT_FALSE(dialog.progressBar()->isVisible());

    Steps steps = recordSteps(dialog);
    EXPECT_EQ(steps.texts, (std::vector<int> {update::IDS_DOWNLOAD_FILE, update::IDS_CHECK_UPDATE_FILES,
                                              update::IDS_COPY_FILES, update::IDS_DELETE_TEMP_FILES}));
    // The last step reports 40; the bar reaches 100 only when the update has ended, without
    // another stepShown.
    EXPECT_EQ(steps.progress.back(), 40);
    EXPECT_EQ(dialog.statusText(), "text 6");
    EXPECT_EQ(dialog.progress(), 100);
    // The window closes by itself some time after updateEnded, so the event loop is kept running
    // until it does.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 5000);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(update::CMyIniFile((prefix / "share/quillon/update.ini").string()).GetString("main", "version", ""),
              "1.1.0");
}

TEST_F(UpdateWindow, FailedDownloadKeepsTheWindowOpenWithOnlyClose)
{
    // SetUp has already fetched the manifest, so only the package download fails.
    server->answerStatus("/quillon-1.1.0.zip", 404);
    TreeSnapshot before = snapshotTree(prefix);
    CUpdateDlg dialog(*updater, check, false, numberedTexts());
    dialog.show();
    Steps steps = recordSteps(dialog);
    EXPECT_EQ(steps.texts, (std::vector<int> {update::IDS_DOWNLOAD_FILE, update::IDS_DOWNLOAD_FAIL}));
    EXPECT_EQ(steps.progress, (std::vector<int> {10, 20}));
    EXPECT_EQ(dialog.progress(), 100);
    EXPECT_EQ(dialog.statusText(), "text 11");
    // Gives a window that wrongly closed itself after a failure the time to do so.
    QTest::qWait(50);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.startButton()->isEnabled());
    EXPECT_TRUE(dialog.closeButton()->isEnabled());
    EXPECT_EQ(snapshotTree(prefix), before);
    QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(UpdateWindow, CancelBeforeStartingChangesNothing)
{
    TreeSnapshot before = snapshotTree(prefix);
    CUpdateDlg dialog(*updater, check, false, numberedTexts());
    dialog.show();
    // Before the start the same button cancels, and the dialog ends as Rejected.
    QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(snapshotTree(prefix), before);
}

TEST_F(UpdateWindow, SystemInstallationOnlyExplains)
{
    CUpdateDlg dialog(*updater, check, false, numberedTexts(), CUpdateDlg::Opening::SystemInstall);
    dialog.show();
    // This opening shows the last entry of the list, at kUpdateTextCount + 1, and leaves only the
    // close button usable.
    EXPECT_EQ(dialog.statusText(), QString("text %1").arg(update::kUpdateTextCount + 1));
    EXPECT_FALSE(dialog.startButton()->isEnabled());
    EXPECT_TRUE(dialog.closeButton()->isEnabled());
}

TEST(UpdateWindowTexts, ComeFromTheLanguageSectionOfUpdateIni)
{
    TempDir dir;
    update::CMyIniFile ini = update::CMyIniFile::empty(dir.file("update.ini"));
    ini.SetString("chinese", "IDS_BTN_OK", "更新");
    ini.SetString("english", "IDS_BTN_OK", "Update");
    ini.SetString("english", "IDS_CAPTION", "Quillon Update");
    ASSERT_TRUE(ini.Save());
    QStringList chinese = CUpdateDlg::LoadTexts(dir.file("update.ini"), "chinese");
    ASSERT_EQ(chinese.size(), update::kUpdateTextCount + 2);
    EXPECT_EQ(chinese[update::IDS_BTN_OK], QString::fromUtf8("更新"));
    // A text missing from an existing section stays empty; it is not filled in from the English
    // one.
    EXPECT_EQ(chinese[update::IDS_CAPTION], ""); // the section has no caption
    // An empty section name selects "english".
    QStringList fallback = CUpdateDlg::LoadTexts(dir.file("update.ini"), "");
    EXPECT_EQ(fallback[update::IDS_CAPTION], "Quillon Update");
    // A missing file still gives a list that can be indexed, with empty texts.
    EXPECT_EQ(CUpdateDlg::LoadTexts(dir.file("missing.ini"), "english")[update::IDS_BTN_OK], "");
}

} // namespace
} // namespace quillon::test

int main(int argc, char** argv)
{
    // Listing the tests at build time happens without the test environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while QApplication is constructed, so the variable has to be
    // set before this line, and no widget may be created before it.
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
