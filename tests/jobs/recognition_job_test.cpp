#include "jobs/recognition_job.h"
#include "job_test_support.h"
#include "upload_test_server.h"

#include "platform/code_page.h"
#include "platform/process.h"
#include "support/loopback_port.h"

#include <gtest/gtest.h>
#include <varnok.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

using namespace quillon;
using namespace quillon::jobs;
namespace fs = std::filesystem;

namespace {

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
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.is_absolute())
            paths.push_back(target.string());
    }
    return paths;
}

class RecognitionJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::setCodePage("GBK"));
        ASSERT_FALSE(m_dir.path().empty());
    }
    quillon::test::TempDir m_dir;
};

} // namespace

TEST_F(RecognitionJobTest, SixteenKilohertzWavIsUploadedItselfWithWholeSeconds)
{
    // 59.9 s of 16 kHz mono: the duration is truncated to 59 s.
    std::string wave = jobtest::waveBytes(16000, 1, 958400);
    quillon::test::writeFileBytes(m_dir.file("talk.wav"), wave);
    std::string transcript = "\xb4\xf3\xbc\xd2\xba\xc3\r\nhello\r\n"; // GBK
    quillon::test::writeFileBytes(m_dir.file("talk.txt"), transcript);
    UploadTestServer server(UploadScript::answering("1,0\n00:00:01,000 --> 00:00:02,500\n\xb4\xf3\xbc\xd2\xba\xc3\n\n"
                                                    "2,3\n00:00:03,000 --> 00:00:04,000\nhello\n\n",
                                                    {"100,40", "100,80"}));

    // A media path without any folder sends itself whole as the media name.
    fs::path before = fs::current_path();
    fs::current_path(m_dir.path());
    jobtest::RecordingSink sink;
    subtitle::SubtitleList cues;
    int code = RunRecognitionJob("talk.wav", "talk.txt", "sess", "alice", cues, &sink, loopback(server.port()));
    fs::current_path(before);

    ASSERT_EQ(code, 0);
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
    EXPECT_EQ(f["duration"], "0:0:59");
    EXPECT_EQ(f["type"], "talk.wav");
    EXPECT_EQ(f["size"], std::to_string(wave.size()));
    EXPECT_EQ(f["source_finger"], fingerOf(m_dir.file("talk.wav")));
    EXPECT_EQ(f["textname"], "talk.txt") << "GBK goes up as it is";
    EXPECT_EQ(uploads[0].transcript, transcript);
    EXPECT_FALSE(fs::exists(m_dir.file("talk.wav.wav")));
    EXPECT_FALSE(fs::exists(m_dir.file("talk.txt.txt")));

    EXPECT_EQ(sink.statusChanges,
              (std::vector<std::string> {kUploadingAudioText, kUploadingTranscriptText, kGeneratingText}));
    EXPECT_EQ(sink.percents.back(), "(100%)");
    EXPECT_NE(std::find(sink.percents.begin(), sink.percents.end(), "(40%)"), sink.percents.end());
}

TEST_F(RecognitionJobTest, Utf8TranscriptsGoUpConvertedOthersAsTheyAre)
{
    struct Case {
        const char* what;
        const char* codePage;
        std::string content;
        std::string uploaded;
        bool copyWritten;
    };
    const Case cases[] = {
        {"UTF-8 with a mark, GBK code page", "GBK", "\xef\xbb\xbf大家好\r\nhi\r\n", "\xb4\xf3\xbc\xd2\xba\xc3\r\nhi\r\n",
         true},
        {"UTF-8 without a mark, UTF-8 code page", "UTF-8", "大家好\n", "大家好\n", true},
        {"GBK", "GBK", "\xb4\xf3\xbc\xd2\xba\xc3\n", "\xb4\xf3\xbc\xd2\xba\xc3\n", false},
    };
    quillon::test::writeFileBytes(m_dir.file("talk.wav"), jobtest::waveBytes(16000, 1, 32000));
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::setCodePage(c.codePage));
        fs::remove(m_dir.file("lines.txt.txt"));
        quillon::test::writeFileBytes(m_dir.file("lines.txt"), c.content);
        UploadTestServer server({});
        subtitle::SubtitleList cues;
        ASSERT_EQ(RunRecognitionJob(m_dir.file("talk.wav"), m_dir.file("lines.txt"), "s", "u", cues, nullptr,
                                    loopback(server.port())),
                  0)
            << c.what;
        auto uploads = server.uploads();
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].transcript, c.uploaded) << c.what;
        EXPECT_EQ(uploads[0].fields["textname"], c.copyWritten ? "lines.txt.txt" : "lines.txt") << c.what;
        EXPECT_EQ(fs::exists(m_dir.file("lines.txt.txt")), c.copyWritten) << c.what;
        EXPECT_EQ(quillon::test::readFileBytes(m_dir.file("lines.txt")), c.content) << "the original is never changed";
    }
}

TEST_F(RecognitionJobTest, OtherMediaGoesUpAsThePreparedWavBesideIt)
{
    std::string media = m_dir.file("tone.mkv");
    auto made = platform::runProcess("ffmpeg", {"-nostdin", "-y", "-f", "lavfi", "-i",
                                                "sine=frequency=300:duration=2.5:sample_rate=44100", "-ac", "2",
                                                "-c:a", "pcm_s16le", media});
    ASSERT_TRUE(made.succeeded()) << made.output;
    quillon::test::writeFileBytes(m_dir.file("tone.txt"), "tone\n");
    UploadTestServer server({});
    subtitle::SubtitleList cues;
    ASSERT_EQ(RunRecognitionJob(media, m_dir.file("tone.txt"), "s", "u", cues, nullptr, loopback(server.port())), 0);

    ASSERT_TRUE(fs::exists(media + ".wav"));
    auto uploads = server.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    auto& f = uploads[0].fields;
    EXPECT_EQ(f["filename"], "tone.mkv.wav");
    EXPECT_EQ(uploads[0].audio, quillon::test::readFileBytes(media + ".wav"));
    EXPECT_EQ(f["duration"], "0:0:2");
    EXPECT_EQ(f["type"], "tone.mkv") << "the name after the last folder";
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
        int expected;
    };
    const Case cases[] = {
        {"balance exhausted", UploadScript::refusing(300), "talk.txt", true, 74},
        {"engine failure", UploadScript::failing(-2), "talk.txt", true, 69},
        {"final reply without text", UploadScript::answering(""), "talk.txt", true, 16},
        {"nothing listening", {}, "talk.txt", false, 5},
        // Refused before any exchange, storing no number: a data-format error, even
        // though an earlier call on this thread left a success number behind.
        {"empty transcript", {}, "empty.txt", true, kJobDataFormatError},
    };
    for (const Case& c : cases) {
        std::optional<UploadTestServer> server;
        int port = quillon::test::unusedLoopbackPort();
        if (c.serverRuns) {
            server.emplace(c.script);
            port = server->port();
        }
        errnum = 58;
        subtitle::SubtitleList cues;
        int code = RunRecognitionJob(m_dir.file("talk.wav"), m_dir.file(c.transcript), "s", "u", cues, nullptr,
                                     loopback(port));
        EXPECT_EQ(code, c.expected) << c.what;
        EXPECT_TRUE(cues.empty()) << c.what;
        for (const std::string& open : openFiles())
            EXPECT_EQ(open.find(m_dir.path().string()), std::string::npos) << c.what << ": " << open << " left open";
    }
}

TEST_F(RecognitionJobTest, ResultWithoutCuesIsASuccessWithAnEmptyList)
{
    quillon::test::writeFileBytes(m_dir.file("talk.wav"), jobtest::waveBytes(16000, 1, 16000));
    quillon::test::writeFileBytes(m_dir.file("talk.txt"), "hello\n");
    UploadTestServer server(UploadScript::answering("\n"));
    subtitle::SubtitleList cues;
    EXPECT_EQ(RunRecognitionJob(m_dir.file("talk.wav"), m_dir.file("talk.txt"), "s", "u", cues, nullptr,
                                loopback(server.port())),
              0);
    EXPECT_TRUE(cues.empty());
}
