/*
 * Runs whole recognition jobs against servers on the loopback address and checks both sides: the
 * outcome, cues and progress the caller gets, and the fields and bytes the service received. Each
 * test writes its media and transcript into a folder of its own, starts a server with a script,
 * runs the job and then compares. The code page, TMPDIR, the working folder and the transcoder
 * override belong to the whole process, so the fixture or the test has to set them up and put them
 * back.
 */
#include "jobs/recognition_job.h"
#include "job_test_support.h"
#include "upload_test_server.h"

#include "text/code_page.h"
#include "platform/process.h"
#include "platform/transcoder.h"
#include "varnok/scripted_server.h"
#include "support/loopback_port.h"

#include <gtest/gtest.h>
#include <varnok.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace quillon;
using namespace quillon::jobs;
namespace fs = std::filesystem;

namespace {

// The library returns a string the caller must free, so it is copied first. A null result becomes
// an empty text.
std::string fingerOf(const std::string& path)
{
    char* finger = file_finger(path.c_str());
    std::string text = finger ? finger : "";
    std::free(finger);
    return text;
}

ServiceEndpoint loopback(int port)
{
    return ServiceEndpoint {"127.0.0.1", port};
}

// The files this process holds open, by path.
std::vector<std::string> openFiles()
{
    // Each entry is a link to what the descriptor refers to. Sockets and pipes have targets such
    // as "socket:[123]", which are not absolute and drop out. The descriptor used for this listing
    // shows up too, so callers should look only for paths in their own folder.
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.is_absolute())
            paths.push_back(target.string());
    }
    return paths;
}

// Runs a job as number 0 with a fixed session and user, for tests that look at neither.
JobOutcome runJob(const std::string& media, const std::string& transcript, subtitle::SubtitleList& cues, int port,
                  JobObserver* observer = nullptr, std::stop_token stop = {})
{
    return RunRecognitionJob({media, transcript, "s", "u", loopback(port)}, cues, observer, 0, std::move(stop));
}

// Scratch folders of ours left under a temp root.
std::vector<std::string> scratchFoldersIn(const fs::path& root)
{
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root))
        if (entry.path().filename().string().rfind("quillon-", 0) == 0)
            left.push_back(entry.path().filename().string());
    return left;
}

// Gives every test the GBK code page, an empty folder and a temp root inside it. m_dir is a
// member, so it outlives TearDown and is removed only after TMPDIR has been put back.
class RecognitionJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Some tests switch the page and do not switch it back; setting it here keeps them from
        // affecting the next one.
        ASSERT_TRUE(text::setCodePage("GBK"));
        ASSERT_FALSE(m_dir.path().empty());
        // Scratch folders go to a temp root of this test's own, to see that none stays.
        fs::create_directory(m_dir.path() / "tmp");
        // The value is copied before setenv, which may invalidate the pointer getenv returned.
        const char* old = std::getenv("TMPDIR");
        m_oldTmp = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", (m_dir.path() / "tmp").c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that was unset is removed again rather than set to an empty text, which
        // programs may treat differently.
        if (m_oldTmp)
            ::setenv("TMPDIR", m_oldTmp->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        // Cleared here and not in the test that sets it, so it also goes when an assertion ends
        // that test early.
        platform::setTranscoderOverride(std::nullopt);
    }
    std::vector<std::string> scratchLeft() const { return scratchFoldersIn(m_dir.path() / "tmp"); }

    quillon::test::TempDir m_dir;
    std::optional<std::string> m_oldTmp;
};

} // namespace

TEST_F(RecognitionJobTest, SixteenKilohertzWavIsUploadedItselfWithWholeSeconds)
{
    // 59.9 s of 16 kHz mono: the duration is truncated to 59 s.
    std::string wave = jobtest::waveBytes(16000, 1, 958400);
    quillon::test::writeFileBytes(m_dir.file("talk.wav"), wave);
    std::string transcript = "\xb4\xf3\xbc\xd2\xba\xc3\r\nhello\r\n"; // GBK
    quillon::test::writeFileBytes(m_dir.file("talk.txt"), transcript);
    // The second number of a cue's first line is its status, so "2,3" must arrive as status 3. The
    // progress texts give the total first: "100,40" is 40 of 100.
    UploadTestServer server(UploadScript::answering("1,0\n00:00:01,000 --> 00:00:02,500\n\xb4\xf3\xbc\xd2\xba\xc3\n\n"
                                                    "2,3\n00:00:03,000 --> 00:00:04,000\nhello\n\n",
                                                    {"100,40", "100,80"}));

    // A media path without any folder sends itself whole as the media name.
    fs::path before = fs::current_path();
    // Bare file names resolve against the working folder, which is shared by the whole process. It
    // is put back before the first ASSERT below, since a failing ASSERT leaves the test at once.
    fs::current_path(m_dir.path());
    jobtest::RecordingObserver observer;
    subtitle::SubtitleList cues;
    auto started = std::chrono::steady_clock::now();
    JobOutcome outcome = RunRecognitionJob({"talk.wav", "talk.txt", "sess", "alice", loopback(server.port())}, cues,
                                           &observer, 4);
    // Measured around the whole job, because the number of reports let through grows with the time
    // it takes.
    auto ticks = (std::chrono::steady_clock::now() - started) / std::chrono::milliseconds(100);
    fs::current_path(before);

    ASSERT_TRUE(outcome.generated());
    EXPECT_EQ(outcome.cueCount, 2u);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].text, "\xb4\xf3\xbc\xd2\xba\xc3");
    EXPECT_EQ(cues[0].end.toSeconds(), 2.5);
    EXPECT_EQ(cues[1].status, 3);

    auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    auto& f = uploads[0].fields;
    EXPECT_EQ(f["username"], "alice");
    EXPECT_EQ(f["session"], "sess");
    EXPECT_EQ(f["filename"], "talk.wav") << "the media file itself goes up";
    EXPECT_EQ(uploads[0].audio, wave);
    // Hours, minutes and seconds are sent without leading zeros.
    EXPECT_EQ(f["duration"], "0:0:59");
    EXPECT_EQ(f["type"], "talk.wav");
    EXPECT_EQ(f["size"], std::to_string(wave.size()));
    EXPECT_EQ(f["source_finger"], fingerOf(m_dir.file("talk.wav")));
    EXPECT_EQ(f["textname"], "talk.txt") << "GBK goes up as it is";
    EXPECT_EQ(uploads[0].transcript, transcript);
    // Neither file needed converting, so no converted copy may appear beside it.
    EXPECT_FALSE(fs::exists(m_dir.file("talk.wav.wav")));
    EXPECT_FALSE(fs::exists(m_dir.file("talk.txt.txt")));

    EXPECT_EQ(observer.stages, (std::vector<JobStage> {JobStage::PreparingAudio, JobStage::UploadingAudio,
                                                       JobStage::UploadingTranscript, JobStage::Recognising}));
    // 1.9 MB of audio is reported by the library once per KiB; the observer hears the
    // first and last of each stage and at most one report a tenth of a second between.
    EXPECT_LE(observer.progress.size(), static_cast<size_t>(3 * 2 + 2 + ticks + 1));
    ASSERT_FALSE(observer.progress.empty());
    // Finds the first report of the stage. The transcript has only 15 bytes, so this one must
    // already show all of them.
    auto transcriptReport = std::find_if(observer.progress.begin(), observer.progress.end(),
                                         [](const auto& p) { return p.stage == JobStage::UploadingTranscript; });
    ASSERT_NE(transcriptReport, observer.progress.end());
    EXPECT_EQ(transcriptReport->done, static_cast<int64_t>(transcript.size())) << "a short stage still shows";
    auto audioReports = std::count_if(observer.progress.begin(), observer.progress.end(),
                                      [](const auto& p) { return p.stage == JobStage::UploadingAudio; });
    EXPECT_GE(audioReports, 2);
    // Only the first count is looked for; the 80 of 100 may follow too quickly and be dropped by
    // the throttle.
    auto serviceReport = std::find_if(observer.progress.begin(), observer.progress.end(), [](const auto& p) {
        return p.stage == JobStage::Recognising && p.done == 40 && p.total == 100;
    });
    EXPECT_NE(serviceReport, observer.progress.end()) << "the service's own first count comes";
    // The script's last count is 80 of 100, so the job itself has to close the stage with a full
    // report.
    EXPECT_EQ(observer.progress.back().done, observer.progress.back().total);
    for (const auto& p : observer.progress)
        EXPECT_EQ(p.job, 4u);
    EXPECT_TRUE(observer.finished.empty()) << "the caller reports the end";
}

TEST_F(RecognitionJobTest, Utf8TranscriptsGoUpConvertedOthersAsTheyAre)
{
    // copyWritten tells whether a converted copy is uploaded, which shows in the name: the copy
    // has a second ".txt".
    struct Case {
        const char* what;
        const char* codePage;
        std::string content;
        std::string uploaded;
        bool copyWritten;
    };
    // Only GBK text under the GBK page goes up as the original file. UTF-8 text gets a copy even
    // when the page is UTF-8 and the bytes stay the same. The UTF-16 content needs its length of
    // 10 spelled out, because it contains a zero byte that would otherwise end it.
    const Case cases[] = {
        {"UTF-8 with a mark, GBK code page", "GBK", "\xef\xbb\xbf大家好\r\nhi\r\n", "\xb4\xf3\xbc\xd2\xba\xc3\r\nhi\r\n",
         true},
        {"UTF-8 without a mark, UTF-8 code page", "UTF-8", "大家好\n", "大家好\n", true},
        {"GBK", "GBK", "\xb4\xf3\xbc\xd2\xba\xc3\n", "\xb4\xf3\xbc\xd2\xba\xc3\n", false},
        {"GBK in a UTF-8 locale", "UTF-8", "\xb4\xf3\xbc\xd2\xba\xc3\n", "大家好\n", true},
        {"UTF-16 with its mark", "GBK", std::string("\xFF\xFE\x27\x59\xB6\x5B\x7D\x59\n\0", 10),
         "\xb4\xf3\xbc\xd2\xba\xc3\n", true},
    };
    // A file of the user's with the copy's name is never touched.
    quillon::test::writeFileBytes(m_dir.file("lines.txt.txt"), "mine\n");
    quillon::test::writeFileBytes(m_dir.file("talk.wav"), jobtest::waveBytes(16000, 1, 16000));
    for (const Case& c : cases) {
        ASSERT_TRUE(text::setCodePage(c.codePage));
        quillon::test::writeFileBytes(m_dir.file("lines.txt"), c.content);
        UploadTestServer server({});
        subtitle::SubtitleList cues;
        ASSERT_TRUE(runJob(m_dir.file("talk.wav"), m_dir.file("lines.txt"), cues, server.port()).generated())
            << c.what;
        auto uploads = server.uploads();
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].transcript, c.uploaded) << c.what;
        EXPECT_EQ(uploads[0].fields["textname"], c.copyWritten ? "lines.txt.txt" : "lines.txt") << c.what;
        // The uploaded copy has the same name as this file, yet the file keeps its content: the
        // copy must be made in another folder.
        EXPECT_EQ(quillon::test::readFileBytes(m_dir.file("lines.txt.txt")), "mine\n") << c.what;
        EXPECT_TRUE(scratchFoldersIn(m_dir.path() / "tmp").empty()) << c.what;
        EXPECT_EQ(quillon::test::readFileBytes(m_dir.file("lines.txt")), c.content) << "the original is never changed";
    }
}

TEST_F(RecognitionJobTest, ATranscriptWithANulOrOfNoKnownEncodingIsRefusedBeforeUploading)
{
    quillon::test::writeFileBytes(m_dir.file("talk.wav"), jobtest::waveBytes(16000, 1, 16000));
    ASSERT_TRUE(text::setCodePage("UTF-8"));
    // In the UTF-16 text the high bytes of "h" and "i" are zero, which is normal; what must be
    // refused is the whole zero unit between them. The last text breaks only in its third line,
    // and the message has to name that line.
    const std::pair<std::string, const char*> contents[] = {
        {std::string("hello\0world\n", 12), "NUL"},
        {std::string("\xFF\xFEh\0\0\0i\0", 8), "NUL"},
        {"fine\nstill fine\n\x80\xFF\xFE\x80\n", "line 3"},
    };
    for (const auto& [content, reason] : contents) {
        quillon::test::writeFileBytes(m_dir.file("talk.txt"), content);
        UploadTestServer server({});
        subtitle::SubtitleList cues;
        JobOutcome outcome = runJob(m_dir.file("talk.wav"), m_dir.file("talk.txt"), cues, server.port());
        EXPECT_EQ(outcome.ending, JobEnding::DataFormatError);
        EXPECT_NE(outcome.detail.find(reason), std::string::npos) << outcome.detail;
        // The server is listening, so zero connections shows that the check came before the upload
        // and not that the upload failed.
        EXPECT_EQ(server.connections(), 0);
        EXPECT_TRUE(cues.empty());
    }
}

TEST_F(RecognitionJobTest, OtherMediaGoesUpAsThePreparedWavBesideIt)
{
    std::string media = m_dir.file("tone.mkv");
    // Makes 2.5 s of stereo sound at 44.1 kHz in a container that is not WAV, so the job has to
    // convert it. The test needs a working ffmpeg.
    auto made = platform::runProcess("ffmpeg", {"-nostdin", "-y", "-f", "lavfi", "-i",
                                                "sine=frequency=300:duration=2.5:sample_rate=44100", "-ac", "2",
                                                "-c:a", "pcm_s16le", media});
    ASSERT_TRUE(made.succeeded()) << made.output;
    quillon::test::writeFileBytes(m_dir.file("tone.txt"), "tone\n");
    UploadTestServer server({});
    subtitle::SubtitleList cues;
    ASSERT_TRUE(runJob(media, m_dir.file("tone.txt"), cues, server.port()).generated());

    ASSERT_TRUE(fs::exists(media + ".wav"));
    auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    auto& f = uploads[0].fields;
    EXPECT_EQ(f["filename"], "tone.mkv.wav");
    EXPECT_EQ(uploads[0].audio, quillon::test::readFileBytes(media + ".wav"));
    // 2.5 s is cut down to whole seconds, as for a WAV that goes up directly.
    EXPECT_EQ(f["duration"], "0:0:2");
    EXPECT_EQ(f["type"], "tone.mkv") << "the name after the last folder";
    // The size, like the name in "type" and the fingerprint, describes the original media,
    // although the audio bytes sent are those of the WAV.
    EXPECT_EQ(f["size"], std::to_string(fs::file_size(media)));
    EXPECT_EQ(f["source_finger"], fingerOf(media)) << "the media file's fingerprint, not the WAV's";
}

TEST_F(RecognitionJobTest, FailuresLeaveNoCuesAndNoOpenFiles)
{
    quillon::test::writeFileBytes(m_dir.file("talk.wav"), jobtest::waveBytes(16000, 1, 16000));
    quillon::test::writeFileBytes(m_dir.file("talk.txt"), "hello\n");
    quillon::test::writeFileBytes(m_dir.file("empty.txt"), "");
    struct Case {
        const char* what;
        UploadScript script;
        std::string transcript;
        bool serverRuns;
        JobEnding ending;
        int libraryError;
    };
    // The last number is the library's error number the outcome must carry. It differs for each
    // failure, so a job that mixed up the causes would be noticed.
    const Case cases[] = {
        {"balance exhausted", UploadScript::refusing(300), "talk.txt", true, JobEnding::ServiceFailed, 74},
        {"engine failure", UploadScript::failing(-2), "talk.txt", true, JobEnding::ServiceFailed, 69},
        {"final reply without text", UploadScript::answering(""), "talk.txt", true, JobEnding::ServiceFailed, 16},
        {"nothing listening", {}, "talk.txt", false, JobEnding::ServiceFailed, 5},
        // Refused before any exchange, storing no number: a data-format error, even
        // though an earlier call on this thread left a success number behind.
        {"empty transcript", {}, "empty.txt", true, JobEnding::DataFormatError, 0},
    };
    for (const Case& c : cases) {
        std::optional<UploadTestServer> server;
        // Used as it is when no server runs, so that the connection is refused; otherwise the
        // server's own port replaces it.
        int port = quillon::test::unusedLoopbackPort();
        if (c.serverRuns) {
            server.emplace(c.script);
            port = server->port();
        }
        // Plants a leftover number before each job. The empty transcript must still report 0, so
        // the job may not take an old value for its own result.
        errnum = 58;
        subtitle::SubtitleList cues;
        JobOutcome outcome = runJob(m_dir.file("talk.wav"), m_dir.file(c.transcript), cues, port);
        EXPECT_EQ(outcome.ending, c.ending) << c.what;
        EXPECT_EQ(outcome.libraryError, c.libraryError) << c.what;
        EXPECT_TRUE(cues.empty()) << c.what;
        // Checked after each case, since every failure leaves the job at a different point and
        // each path has to close the media and the transcript.
        for (const std::string& open : openFiles())
            EXPECT_EQ(open.find(m_dir.path().string()), std::string::npos) << c.what << ": " << open << " left open";
    }
}

TEST_F(RecognitionJobTest, EmptyOrImpossibleResultsAreDataFormatErrors)
{
    // One second of recording.
    quillon::test::writeFileBytes(m_dir.file("talk.wav"), jobtest::waveBytes(16000, 1, 16000));
    quillon::test::writeFileBytes(m_dir.file("talk.txt"), "hello\n");
    struct Case {
        const char* what;
        const char* result;
        bool kept;
    };
    // Times are judged against the one second of audio: an end at 1.8 s is still kept, one at 9 s
    // is not. A cue may end when it starts but not before. In the case with two cues the first is
    // fine, so checking only the first would miss the error, and the good cue may not be kept
    // alone.
    const Case cases[] = {
        {"no cues", "\n", false},
        {"end before start", "1,0\n00:00:01,000 --> 00:00:00,500\nhello\n\n", false},
        {"past the recording", "1,0\n00:00:00,000 --> 00:00:09,000\nhello\n\n", false},
        {"last of several past the recording",
         "1,0\n00:00:00,000 --> 00:00:00,500\nhi\n\n2,0\n00:01:00,000 --> 00:01:01,000\nthere\n\n", false},
        {"within the slack", "1,0\n00:00:00,000 --> 00:00:01,800\nhello\n\n", true},
        {"zero length", "1,0\n00:00:00,500 --> 00:00:00,500\nhello\n\n", true},
    };
    for (const Case& c : cases) {
        UploadTestServer server(UploadScript::answering(c.result));
        subtitle::SubtitleList cues;
        JobOutcome outcome = runJob(m_dir.file("talk.wav"), m_dir.file("talk.txt"), cues, server.port());
        EXPECT_EQ(outcome.generated(), c.kept) << c.what;
        if (!c.kept) {
            EXPECT_EQ(outcome.ending, JobEnding::DataFormatError) << c.what;
            EXPECT_TRUE(cues.empty()) << c.what;
        }
    }
}

TEST_F(RecognitionJobTest, NoTranscoderIsNamedAndTheServiceIsNeverAsked)
{
    std::string media = m_dir.file("talk.mkv");
    quillon::test::writeFileBytes(media, "not really a film");
    quillon::test::writeFileBytes(m_dir.file("talk.txt"), "hello\n");
    // The override names a file that does not exist, so the search fails even on a machine with
    // ffmpeg installed.
    platform::setTranscoderOverride(m_dir.file("no-such-ffmpeg"));
    UploadTestServer server({});
    subtitle::SubtitleList cues;
    JobOutcome outcome = runJob(media, m_dir.file("talk.txt"), cues, server.port());
    EXPECT_EQ(outcome.ending, JobEnding::NoAudio);
    EXPECT_NE(outcome.detail.find("no transcoder found"), std::string::npos) << outcome.detail;
    // The message must also name the path that was tried, so the user can see which setting is
    // wrong.
    EXPECT_NE(outcome.detail.find("no-such-ffmpeg"), std::string::npos) << outcome.detail;
    EXPECT_EQ(server.connections(), 0);
    // A failed preparation may not leave a WAV behind.
    EXPECT_FALSE(fs::exists(media + ".wav"));
}

TEST_F(RecognitionJobTest, NamesReachTheServiceInTheCodePage)
{
    // The file system speaks UTF-8, the job GBK: the service must get GBK names, like
    // every other text in the request.
    ASSERT_EQ(text::localeCodePage(), "UTF-8");
    std::string wave = jobtest::waveBytes(16000, 1, 16000);
    quillon::test::writeFileBytes(m_dir.file("视频.wav"), wave);
    // The content is already GBK and the audio already 16 kHz, so the names are the only thing
    // left to translate.
    quillon::test::writeFileBytes(m_dir.file("文本.txt"), "\xb4\xf3\xbc\xd2\xba\xc3\n");
    UploadTestServer server({});
    subtitle::SubtitleList cues;
    // The paths are handed over in GBK, as the job expects, and no file exists under those bytes.
    // The job has to convert them back to find the files, yet send the GBK form.
    JobOutcome outcome = runJob(text::utf8ToCodePage(m_dir.file("视频.wav")),
                                text::utf8ToCodePage(m_dir.file("文本.txt")), cues, server.port());
    ASSERT_TRUE(outcome.generated()) << outcome.libraryError;
    auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].fields["filename"], "\xca\xd3\xc6\xb5.wav");
    EXPECT_EQ(uploads[0].fields["textname"], "\xce\xc4\xb1\xbe.txt");
    EXPECT_EQ(uploads[0].fields["type"], "\xca\xd3\xc6\xb5.wav");
    EXPECT_EQ(uploads[0].audio, wave) << "the link leads to the file itself";
    EXPECT_TRUE(scratchLeft().empty()) << "the links go with the upload";
}

TEST_F(RecognitionJobTest, AStopEndsTheWaitForTheServiceAndLeavesNothing)
{
    quillon::test::writeFileBytes(m_dir.file("talk.wav"), jobtest::waveBytes(16000, 1, 16000));
    quillon::test::writeFileBytes(m_dir.file("talk.txt"), "hello\n");
    // The service takes everything and then never answers (its reply wait is 35 s).
    quillon::testing::ScriptedServer silent([](quillon::testing::ServerConnection& c) { c.readUntilClosed(); });

    std::stop_source source;
    // Starts as true, so only an actual refusal can turn it false.
    bool codePageChanged = true;
    std::thread stopper([&] {
        // Waits up to 2 s (400 times 5 ms) for the job to connect. The 100 ms after that let it
        // send its data and reach the wait for the reply, so the stop arrives there and not during
        // preparation.
        for (int i = 0; i < 400 && silent.connectionCount() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // A front end trying to switch the page under the running job is refused.
        codePageChanged = text::setCodePage("UTF-8");
        source.request_stop();
    });
    subtitle::SubtitleList cues;
    auto started = std::chrono::steady_clock::now();
    JobOutcome outcome = runJob(m_dir.file("talk.wav"), m_dir.file("talk.txt"), cues, silent.port(), nullptr,
                                source.get_token());
    auto took = std::chrono::steady_clock::now() - started;
    // The join comes before codePageChanged is read: it makes the thread's write visible and ends
    // the use of the locals the thread refers to.
    stopper.join();
    EXPECT_EQ(outcome.ending, JobEnding::Cancelled);
    EXPECT_FALSE(codePageChanged);
    EXPECT_EQ(text::codePage(), "GBK");
    // Far below the 35 s reply wait, so the stop must have ended it. The time includes the
    // stopper's own delays.
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_TRUE(cues.empty());
    for (const std::string& open : openFiles())
        EXPECT_EQ(open.find(m_dir.path().string()), std::string::npos) << open << " left open";
    silent.finish();

    // Stopped before it starts, the job makes nothing and asks no one.
    std::string media = m_dir.file("talk.mkv");
    quillon::test::writeFileBytes(media, "x");
    // The source stays stopped, so this job gets a token that is already set. The missing WAV
    // shows that it never began to prepare the media.
    outcome = runJob(media, m_dir.file("talk.txt"), cues, silent.port(), nullptr, source.get_token());
    EXPECT_EQ(outcome.ending, JobEnding::Cancelled);
    EXPECT_FALSE(fs::exists(media + ".wav"));
    EXPECT_TRUE(scratchLeft().empty());
}
