// The editor's whole road with real parts: pair a video with its transcript, generate
// against the local service, see the first job in the panes, save it in each format and
// have ffmpeg read every file back.

#include "gui/editor/editor_panes.h"

#include "editor_test_support.h"
#include "jobs/embedded_service.h"
#include "jobs/service_account.h"
#include "text/code_page.h"
#include "platform/process.h"
#include "scripted_prompts.h"
#include "support/file_bytes.h"
#include "support/loopback_port.h"
#include "support/temp_folder.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <filesystem>

using namespace quillon;
namespace fs = std::filesystem;

TEST(WholeJobTest, GenerateShowEditSaveEveryFormatAndReadItBack)
{
    QApplication& app = test::editorApp();
    (void)app;
    test::TempDir temp("quillon-editor-e2e");
    // The settings, service data, media and saved files go below this folder. The two variables
    // have to be set before the service is started and the settings are opened.
    fs::path dir = temp.path();
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ASSERT_TRUE(text::setCodePage("UTF-8"));

    // Two lines, for the two cues expected later. The Chinese one also shows whether a format
    // loses characters outside ASCII.
    test::writeFileBytes(dir / "talk.txt", "今天我们来聊一聊字幕的制作。\nThank you for watching.\n");
    platform::ProcessResult made = platform::runProcess(QUILLON_SOURCE_DIR "/scripts/make-speech-media.sh",
                                                        {(dir / "talk.txt").string(), (dir / "talk.mp4").string()});
    ASSERT_TRUE(made.succeeded()) << made.output;

    auto endpoint = jobs::parseServiceEndpoint("127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    ASSERT_TRUE(endpoint);
    jobs::ServiceCheck check = jobs::ensureServiceRunning(*endpoint);
    // The state must be Started, because check.pid then belongs to a process that this test has to
    // end.
    ASSERT_EQ(check.state, jobs::ServiceState::Started) << check.error;
    // The destructor also runs when a failed ASSERT returns early, so the service does not outlive
    // the test. Being declared after the temporary folder, it is destroyed before it.
    struct StopService {
        int pid;
        ~StopService()
        {
            // kill() takes 0 and negative numbers as process groups, hence the test for a positive
            // pid. Signal 0 only asks whether the process exists; 100 polls of 50 ms give it 5 s
            // before SIGKILL.
            if (pid > 0 && ::kill(pid, SIGTERM) == 0) {
                for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ::kill(pid, SIGKILL);
            }
        }
    } stopService {check.pid};
    platform::SettingsStore settings((dir / "config/quillon.ini").string());
    jobs::ServiceAccess access = jobs::logInForJobs(*endpoint, settings);
    ASSERT_TRUE(access.ok()) << access.error;

    test::PromptLog log;
    editor::EditorPanes panes(nullptr, QString::fromStdString((dir / "state").string()));
    panes.setPrompts(std::make_unique<test::ScriptedPrompts>(log));
    panes.setBatchAccount({access.login.session, access.login.userName});
    jobs::BatchOptions options;
    options.endpoint = *endpoint;
    panes.setBatchOptions(options);
    // Connected before the batch starts, so both changes are counted: running, then ended.
    QSignalSpy running(&panes, &editor::EditorPanes::batchRunningChanged);
    QString video = QString::fromStdString((dir / "talk.mp4").string());
    ASSERT_TRUE(panes.startBatchWith({{video, QString::fromStdString((dir / "talk.txt").string())}}));
    // qWait() keeps the event loop turning while the batch runs; 1200 rounds of 100 ms make the
    // two-minute limit.
    for (int i = 0; i < 1200 && running.count() < 2; ++i)
        QTest::qWait(100);
    ASSERT_EQ(running.count(), 2) << "the batch ended within two minutes";
    ASSERT_TRUE(log.informed.isEmpty()) << log.informed.join('\n').toStdString();
    ASSERT_TRUE(panes.hasDocument()) << "the first job is shown as soon as it is generated";
    ASSERT_EQ(panes.document().size(), 2u);
    EXPECT_EQ(panes.mediaPath(), video);
    EXPECT_TRUE(panes.isModified());
    // The new wording differs from the transcript's "Thank you for watching.", so finding it in a
    // file proves that the edit was saved, not just the generated text.
    panes.document().setText(1, "Thanks for watching.");

    const std::pair<const char*, subtitle::SubtitleFormat> formats[] = {
        {"talk.srt", subtitle::SubtitleFormat::SubRip},
        {"talk.ass", subtitle::SubtitleFormat::Ass},
        {"talk.vtt", subtitle::SubtitleFormat::WebVtt},
    };
    for (auto [name, format] : formats) {
        SCOPED_TRACE(name);
        QString path = QString::fromStdString((dir / name).string());
        log.saveTargets = {editor::SaveTarget {path, format, "talk"}};
        ASSERT_TRUE(panes.saveAs());
        // ffmpeg converts each file to SubRip on standard output, so the same two text searches
        // serve all three formats.
        platform::ProcessResult back = platform::runProcess(
            "ffmpeg", {"-v", "error", "-i", (dir / name).string(), "-f", "srt", "-"}, 1 << 20);
        ASSERT_TRUE(back.succeeded()) << back.output;
        EXPECT_NE(back.output.find("Thanks for watching."), std::string::npos) << back.output;
        EXPECT_NE(back.output.find("今天我们来聊一聊字幕的制作。"), std::string::npos) << back.output;
    }
    EXPECT_FALSE(panes.isModified());
}
