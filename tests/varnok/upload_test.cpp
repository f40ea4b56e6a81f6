/*
 * Runs subtitle_audio against a scripted loopback server and checks the bytes it sends, the
 * progress texts it reports and the errnum it leaves. A normal conversation is one request frame,
 * a reply saying where to resume, the rest of the recording, the whole transcript, then progress
 * replies and a result. The fixture makes the two input files and the upload info for each test,
 * and the server script plays the service's half on a thread of its own. A test therefore calls
 * finish() before it reads what a script received or recorded. Servers are declared ahead of
 * contexts, so a Context closes its side before the server is destroyed.
 */
#include "varnok.h"
#include "varnok/scripted_server.h"
#include "varnok_test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace quillon::testing;
using namespace std::chrono_literals;

namespace {

// The values expected as fingerprint and text_finger for exactly the bytes that recordingBytes()
// and transcriptBytes() make. Changing either generator by a single byte calls for new constants
// here.
const char* const kRecordingFinger = "046b3239eaade30920069f171518d956";
const char* const kTranscriptFinger = "c67d848499c7e6728ef2276de2f92884";

// The pattern repeats every 251 bytes, which does not divide the 1024-byte pieces of the upload:
// offset 0 holds 0 and offset 1024 holds 1024 % 251 = 20. A piece that is skipped, repeated or
// swapped therefore shows up when the received bytes are compared.
std::string recordingBytes()
{
    std::string bytes(5000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// Each line is 2 + 6 + 4 + 2 = 14 bytes, so 100 lines give the 1400 bytes that the tests expect as
// text_size. The two bytes outside ASCII and the CRLF endings would reveal any text conversion on
// the way out.
std::string transcriptBytes()
{
    std::string text;
    char line[32];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(line, sizeof line, "\xD5\xC5 line %04d\r\n", i);
        text += line;
    }
    return text;
}

// The request has type 6 and its replies have type 106; status is 0 and hasBody 1, with the body
// straight after the header.
std::string requestFrame(const std::string& body)
{
    return encodeHeader({7099, 1, 6, 0, 1, static_cast<uint32_t>(body.size())}) + body;
}

// The resume offset travels in the length field while hasBody stays 0, so no body follows even
// when the number is large.
std::string resumeReply(uint32_t offset)
{
    return replyHeader(106, 0, 0, offset);
}

// Status -1 marks a reply as progress, so the client keeps reading; status 0 marks the result.
std::string progressReply(const std::string& body)
{
    return replyFrame(106, -1, body);
}

// Plays the service: takes the request, tells the client where to resume,
// takes the rest of the recording and the transcript, then sends `replies`.
Script serveUpload(uint32_t offset, std::size_t audioSize, std::size_t textSize,
                   std::vector<std::string> replies)
{
    // Everything is captured by value because the server calls the script on another thread, after
    // serveUpload has returned. A failed read or send ends the script early, and the test then
    // sees the effect on the client.
    return [=](ServerConnection& connection) {
        if (!connection.readFrame() || !connection.send(resumeReply(offset)))
            return;
        // The offset must not exceed audioSize, or the unsigned subtraction wraps to a huge count.
        // Equal values ask for 0 bytes, which is the case of a recording the service already has.
        if (!connection.read(audioSize - offset) || !connection.read(textSize))
            return;
        for (const auto& reply : replies)
            if (!connection.send(reply))
                return;
    };
}

// The descriptor that opendir itself uses is part of the count. It is there on every call, so only
// differences between two counts mean anything.
int countOpenFiles()
{
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count;
}

class VarnokUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_recording = recordingBytes();
        m_transcript = transcriptBytes();
        m_audioPath = m_dir.file("rec.wav", m_recording);
        m_transcriptPath = m_dir.file("script.txt", m_transcript);
        // 3723 seconds is 3600 + 120 + 3, which the request spells as 1:2:3, so hours, minutes and
        // seconds each get a different number.
        m_info.duration = 3723;
        m_info.mediaName = "movie.mp4";
        m_info.mediaSize = 123456;
        m_info.sourceFinger = "0123456789abcdef0123456789abcdef";
        // The slot is handed over as a plain pointer and its first member receives the message, so
        // ProgressLog must keep message as its first field.
        m_info.progressSlot = &m_progress;
        m_info.progressCallback = &ProgressLog::record;
    }

    int upload(subtitle_context* context, const char** result)
    {
        return subtitle_audio(context, "alice", "s-1", m_audioPath.c_str(), m_transcriptPath.c_str(),
                              &m_info, result);
    }

    // The sizes are taken from m_recording and m_transcript at the moment of the call. A test that
    // replaces either one has to do so before asking for the script, or the script waits for the
    // wrong number of bytes.
    Script serveAll(std::vector<std::string> replies, uint32_t offset = 0) const
    {
        return serveUpload(offset, m_recording.size(), m_transcript.size(), std::move(replies));
    }

    TempDir m_dir;
    std::string m_recording;
    std::string m_transcript;
    std::string m_audioPath;
    std::string m_transcriptPath;
    UploadInfo m_info{};
    ProgressLog m_progress;
};

TEST_F(VarnokUpload, SendsTheRequestThenTheRecordingThenTheTranscript)
{
    ScriptedServer server(serveAll({replyFrame(106, 0, "1,0\n00:00:01,000 --> 00:00:02,000\nhi\n\n")}));
    Context context = startContext(server.port());
    const char* result = nullptr;
    // Cleared first so that the 58 below can only come from this upload. A successful upload does
    // not leave errnum at 0.
    errnum = 0;
    ASSERT_EQ(upload(context.get(), &result), 0);
    EXPECT_EQ(errnum, 58);
    EXPECT_STREQ(result, "1,0\n00:00:01,000 --> 00:00:02,000\nhi\n\n");

    // The comparison is byte for byte, so the tabs, the line breaks and the order of the members
    // are all part of what is tested. The filename is the last part of the path, without the
    // temporary folder.
    const std::string body = std::string("{\n")
        + "\t\"username\":\t\"alice\",\n"
        + "\t\"session\":\t\"s-1\",\n"
        + "\t\"filename\":\t\"rec.wav\",\n"
        + "\t\"audio_size\":\t5000,\n"
        + "\t\"fingerprint\":\t\"" + kRecordingFinger + "\",\n"
        + "\t\"type\":\t\"movie.mp4\",\n"
        + "\t\"size\":\t123456,\n"
        + "\t\"source_finger\":\t\"0123456789abcdef0123456789abcdef\",\n"
        + "\t\"textname\":\t\"script.txt\",\n"
        + "\t\"text_finger\":\t\"" + kTranscriptFinger + "\",\n"
        + "\t\"text_size\":\t1400,\n"
        + "\t\"duration\":\t\"1:2:3\",\n"
        + "\t\"hours\":\t1,\n"
        + "\t\"minutes\":\t2,\n"
        + "\t\"seconds\":\t3\n"
        + "}";
    EXPECT_EQ(server.finish().at(0), requestFrame(body) + m_recording + m_transcript);
}

TEST_F(VarnokUpload, MissingMediaNameAndSourceFingerGoOutAsUnknown)
{
    m_info.mediaName = nullptr;
    m_info.sourceFinger = nullptr;
    // Under a minute, so hours and minutes must still go out as zeros instead of being left out.
    m_info.duration = 59;
    ScriptedServer server(serveAll({replyFrame(106, 0, "x")}));
    Context context = startContext(server.port());
    const char* result = nullptr;
    ASSERT_EQ(upload(context.get(), &result), 0);
    const std::string received = server.finish().at(0);
    EXPECT_NE(received.find("\t\"type\":\t\"unknown\",\n"), std::string::npos);
    EXPECT_NE(received.find("\t\"source_finger\":\t\"unknown\",\n"), std::string::npos);
    EXPECT_NE(received.find("\t\"duration\":\t\"0:0:59\",\n\t\"hours\":\t0,\n\t\"minutes\":\t0,\n\t\"seconds\":\t59\n}"),
              std::string::npos);
}

// A report from the sending stages reads "total, sent,stage", where total is what is left to send
// and not the file size. From offset 1000 the total is 4000 and the last piece is cut short: 1024,
// 2048, 3072, 4000. From offset 5000 there is nothing to send, so stage 1 reports nothing.
TEST_F(VarnokUpload, ResumesWhereTheServiceSaysAndReportsEveryStage)
{
    const struct {
        uint32_t offset;
        std::vector<std::string> audioReports;
    } cases[] = {
        {0, {"5000, 1024,1", "5000, 2048,1", "5000, 3072,1", "5000, 4096,1", "5000, 5000,1"}},
        {1000, {"4000, 1024,1", "4000, 2048,1", "4000, 3072,1", "4000, 4000,1"}},
        {4999, {"1, 1,1"}},
        {5000, {}},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so texts from the previous case would otherwise count
        // towards this one.
        m_progress.texts.clear();
        // The second reply is progress with the body flag set but a length of 0. It must be passed
        // over without a report, which is why the expected list goes straight from 100,30 to
        // 100,60.
        ScriptedServer server(serveAll({progressReply("100,30"), replyHeader(106, -1, 1, 0),
                                        progressReply("100,60"), replyFrame(106, 0, "done")},
                                       c.offset));
        Context context = startContext(server.port());
        const char* result = nullptr;
        ASSERT_EQ(upload(context.get(), &result), 0) << c.offset;
        EXPECT_STREQ(result, "done");

        std::vector<std::string> expected = c.audioReports;
        // The transcript goes out whole whatever the offset: 1024 bytes, then the remaining 376.
        // Service progress gets ",3" appended, and "1,1,4" comes once the result has arrived.
        for (const char* text : {"1400, 1024,2", "1400, 1400,2", "100,30,3", "100,60,3", "1,1,4"})
            expected.emplace_back(text);
        EXPECT_EQ(m_progress.texts, expected) << c.offset;

        const std::string received = server.finish().at(0);
        const std::string expectedData = m_recording.substr(c.offset) + m_transcript;
        // Stops the test before the subtraction below can wrap when fewer bytes than expected came
        // in.
        ASSERT_GE(received.size(), expectedData.size());
        EXPECT_EQ(received.substr(received.size() - expectedData.size()), expectedData) << c.offset;
    }
}

TEST_F(VarnokUpload, ProgressNeedsBothSlotAndCallbackAndLongBodiesArriveWhole)
{
    const std::string longBody = "123456789012345678901234567890,123456789012345";
    // A single script serves every connection, so both uploads below get the same replies.
    ScriptedServer server(serveAll({progressReply(longBody), replyFrame(106, 0, "r")}));
    {
        // The slot stays set here; without the callback it alone must not cause any reports.
        m_info.progressCallback = nullptr;
        Context context = startContext(server.port());
        const char* result = nullptr;
        ASSERT_EQ(upload(context.get(), &result), 0);
        EXPECT_TRUE(m_progress.texts.empty());
    }
    m_info.progressCallback = &ProgressLog::record;
    Context context = startContext(server.port());
    const char* result = nullptr;
    ASSERT_EQ(upload(context.get(), &result), 0);
    // The last text is the closing "1,1,4", so the service's progress is the one before it. The
    // body is 46 characters long and must arrive uncut.
    EXPECT_EQ(m_progress.texts.at(m_progress.texts.size() - 2), longBody + ",3");
}

// Each case answers the request with one bad reply and checks that no recording byte follows.
// Status 300 has its own code, 74, at this point; as a final reply the same status gives 73. The
// offsets begin just past the limit, since 5000 is still valid and 5001 is not, and the two
// largest would turn negative in a signed 32-bit number.
TEST_F(VarnokUpload, ResumeRepliesThatStopTheUpload)
{
    // The short header leaves the client waiting for 12 more bytes on an open connection, so that
    // case lasts a full receive wait unless the waits are scaled down.
    WaitScale fast(0.05);
    const struct {
        const char* name;
        std::string reply;
        int expected;
    } cases[] = {
        {"balance exhausted", replyHeader(106, 300, 0, 0), 74},
        {"refused", replyHeader(106, 5, 0, 0), 13},
        {"negative status", replyHeader(106, -1, 0, 0), 13},
        {"wrong type", replyHeader(102, 0, 0, 0), 14},
        {"short header", replyHeader(106, 0, 0, 0).substr(0, 12), 11},
        {"offset past the end", resumeReply(5001), 15},
        {"offset of 2^31", resumeReply(0x80000000u), 15},
        {"offset of 2^32 - 1", resumeReply(0xFFFFFFFFu), 15},
    };
    for (const auto& c : cases) {
        // A value no correct run produces, so a script that returned before counting is not
        // mistaken for one that counted 0 bytes.
        uint64_t sentAfterReply = 99;
        ScriptedServer server([&](ServerConnection& connection) {
            if (!connection.readFrame())
                return;
            connection.send(c.reply);
            sentAfterReply = connection.readUntilClosed();
        });
        Context context = startContext(server.port());
        const char* result = nullptr;
        errnum = 0;
        EXPECT_EQ(upload(context.get(), &result), -1) << c.name;
        EXPECT_EQ(errnum, c.expected) << c.name;
        // Makes the script's write to sentAfterReply visible and complete before it is read. The
        // context is still alive, so the client must close the connection itself on failure;
        // otherwise the script would read on until the safety limit.
        server.finish();
        EXPECT_EQ(sentAfterReply, 0u) << c.name << ": nothing follows a refused resume";
        EXPECT_TRUE(m_progress.texts.empty()) << c.name;
    }
}

// The whole upload succeeds up to the final reply, which then fails in one way per case. Statuses
// -2 to -5 map to 69 to 72 in order, and other nonzero values except -1 give 73. The last case
// sends a valid result after a progress reply of the wrong type, so it fails only if the type is
// checked on progress too.
TEST_F(VarnokUpload, FinalRepliesThatEndTheUploadInFailure)
{
    WaitScale fast(0.05);
    const struct {
        const char* name;
        std::vector<std::string> replies;
        int expected;
    } cases[] = {
        {"result without body flag", {replyHeader(106, 0, 0, 10)}, 16},
        {"result with empty body", {replyHeader(106, 0, 1, 0)}, 16},
        {"progress without body flag", {progressReply("1,2"), replyHeader(106, -1, 0, 0)}, 67},
        {"progress with odd body flag", {replyHeader(106, -1, 2, 3) + "1,2"}, 68},
        {"engine processing", {replyHeader(106, -2, 0, 0)}, 69},
        {"engine write", {replyHeader(106, -3, 0, 0)}, 70},
        {"engine disk read", {replyHeader(106, -4, 0, 0)}, 71},
        {"engine timeout", {replyFrame(106, -5, "late")}, 72},
        {"engine other negative", {replyHeader(106, -6, 0, 0)}, 73},
        {"engine other positive", {replyHeader(106, 300, 0, 0)}, 73},
        {"peer closes", {}, 11},
        {"short result body", {replyHeader(106, 0, 1, 50) + "abc"}, 11},
        {"result of another request", {replyFrame(105, 0, "1,0\n00:00:01,000 --> 00:00:02,000\nhi\n\n")}, 14},
        {"progress of another request", {replyFrame(104, -1, "1,2"), replyFrame(106, 0, "r")}, 14},
    };
    for (const auto& c : cases) {
        ScriptedServer server(serveAll(c.replies));
        Context context = startContext(server.port());
        const char* result = nullptr;
        errnum = 0;
        EXPECT_EQ(upload(context.get(), &result), -1) << c.name;
        EXPECT_EQ(errnum, c.expected) << c.name;
    }
}

TEST_F(VarnokUpload, AnOversizedResultIsRefusedWithoutWaitingForIt)
{
    // At full waits, reading what the header announces would sit out a 35 s receive wait.
    ScriptedServer server([&](ServerConnection& connection) {
        // Announces 1 GiB and sends 4 bytes of it. The script then keeps the connection open, so
        // the client cannot be saved by seeing it close and has to refuse on the length alone.
        serveAll({replyHeader(106, 0, 1, 1u << 30) + "1,0\n"})(connection);
        connection.readUntilClosed();
    });
    Context context = startContext(server.port());
    const char* result = nullptr;
    errnum = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(upload(context.get(), &result), -1);
    EXPECT_EQ(errnum, 11);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// Data arrives every 20 ms, so no single receive ever waits long and only the 400 ms limit on the
// whole upload can stop it. The trickled result would need 200 x 20 ms = 4 s to complete, which is
// beyond the 3 s the test allows.
TEST_F(VarnokUpload, TheWholeUploadHasADeadline)
{
    UploadDeadline deadline(400);
    const struct {
        const char* name;
        bool trickle;
    } cases[] = {{"progress that never ends", false}, {"a result trickling in", true}};
    for (const auto& c : cases) {
        ScriptedServer server([&](ServerConnection& connection) {
            serveAll({})(connection);
            if (c.trickle)
                connection.send(replyHeader(106, 0, 1, 200));
            // Bounded: about 6 s at most, far past the deadline.
            for (int i = 0; i < 300; ++i) {
                if (!connection.send(c.trickle ? std::string("x") : progressReply("5,1")))
                    return;
                std::this_thread::sleep_for(20ms);
            }
        });
        Context context = startContext(server.port());
        const char* result = nullptr;
        errnum = 0;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(upload(context.get(), &result), -1) << c.name;
        EXPECT_EQ(errnum, 11) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.name;
    }
}

// The replies are 300 ms apart, well inside one receive wait of 35 s x 0.03 = 1.05 s, but together
// they take 1.5 s. The upload succeeds only if the wait starts afresh with each reply.
TEST_F(VarnokUpload, ProgressRepliesKeepALongRecognitionAlive)
{
    WaitScale fast(0.03);  // receive wait about 1.05 s, far less than the whole recognition
    ScriptedServer server([&](ServerConnection& connection) {
        serveAll({})(connection);
        for (int i = 1; i <= 5; ++i) {
            std::this_thread::sleep_for(300ms);
            connection.send(progressReply("5," + std::to_string(i)));
        }
        connection.send(replyFrame(106, 0, "late but fine"));
    });
    Context context = startContext(server.port());
    const char* result = nullptr;
    ASSERT_EQ(upload(context.get(), &result), 0);
    EXPECT_STREQ(result, "late but fine");
}

// The files are opened after the connection is made but before anything is sent, so the server
// must see one connection with no bytes. A null transcript path belongs here and not with the
// argument errors, and a folder counts as a file that cannot be opened.
TEST_F(VarnokUpload, FilesThatCannotBeOpenedGive61AfterConnecting)
{
    const std::string directory = m_dir.path("");
    const struct {
        const char* name;
        std::string audio;
        const char* transcript;
    } cases[] = {
        {"missing recording", m_dir.path("none.wav"), m_transcriptPath.c_str()},
        {"missing transcript", m_audioPath, "/nonexistent/script.txt"},
        {"no transcript path", m_audioPath, nullptr},
        {"transcript is a folder", m_audioPath, directory.c_str()},
    };
    for (const auto& c : cases) {
        ScriptedServer server(Script([](ServerConnection& connection) { connection.readUntilClosed(); }));
        Context context = startContext(server.port());
        const char* result = nullptr;
        errnum = 0;
        EXPECT_EQ(subtitle_audio(context.get(), "alice", "s-1", c.audio.c_str(), c.transcript, &m_info, &result), -1)
            << c.name;
        EXPECT_EQ(errnum, 61) << c.name;
        // The argument 1 makes finish() wait for the accept, because the client may be gone before
        // the server gets to it.
        EXPECT_EQ(server.finish(1), std::vector<std::string>{""}) << c.name;
    }
}

TEST_F(VarnokUpload, PeerDroppingTheRecordingStreamGives63)
{
    // 32 MiB is far more than the socket buffers normally hold, so the client is still sending
    // when the reset arrives.
    m_recording.assign(32 << 20, 'a');
    m_audioPath = m_dir.file("big.wav", m_recording);
    ScriptedServer server([](ServerConnection& connection) {
        connection.readFrame();
        connection.send(resumeReply(0));
        connection.read(1000);
        connection.reset();
    });
    Context context = startContext(server.port());
    const char* result = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(upload(context.get(), &result), -1);
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errnum, 63);
    // rfind with position 0 tests for a prefix; the system's error text after it is left open.
    EXPECT_EQ(message.rfind("send data error: ", 0), 0u) << message;
    // Some pieces went out before the drop, and none was reported twice.
    ASSERT_FALSE(m_progress.texts.empty());
    EXPECT_EQ(m_progress.texts.front(), "33554432, 1024,1");
}

TEST_F(VarnokUpload, PeerDroppingTheTranscriptStreamGives64)
{
    m_transcript.assign(32 << 20, 't');
    m_transcriptPath = m_dir.file("big.txt", m_transcript);
    ScriptedServer server([](ServerConnection& connection) {
        connection.readFrame();
        // Resuming at 5000 skips the recording, so the transcript is the first data sent and the
        // failure falls in that stage. The script then returns, which ends the connection. Unlike
        // a broken recording stream, this one prints nothing.
        connection.send(resumeReply(5000));
    });
    Context context = startContext(server.port());
    const char* result = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(upload(context.get(), &result), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(errnum, 64);
}

TEST_F(VarnokUpload, RequestThatCannotBeSentGives13)
{
    // The user name is part of the request body, so this makes the request itself too large for
    // the socket buffers. The server reads nothing, and the reset comes while the client is stuck
    // sending.
    const std::string hugeName(32 << 20, 'n');
    ScriptedServer server([](ServerConnection& connection) {
        std::this_thread::sleep_for(300ms);
        connection.reset();
    });
    Context context = startContext(server.port());
    const char* result = nullptr;
    EXPECT_EQ(subtitle_audio(context.get(), hugeName.c_str(), "s", m_audioPath.c_str(), m_transcriptPath.c_str(),
                             &m_info, &result),
              -1);
    EXPECT_EQ(errnum, 13);
}

TEST_F(VarnokUpload, LongTextsGoOutWhole)
{
    const std::string longName(300, 'u');
    const std::string longSession(200, 's');
    const std::string longMedia(500, 'm');
    // A single path component is commonly limited to 255 bytes, so a long path takes a long folder
    // and a long file name together. Only the file name may appear in the request.
    const std::string deepFolder(250, 'd');
    std::filesystem::create_directory(m_dir.path(deepFolder));
    const std::string audioPath = m_dir.file(deepFolder + "/" + std::string(200, 'r') + ".wav", m_recording);
    m_info.mediaName = longMedia.c_str();
    ScriptedServer server(serveAll({replyFrame(106, 0, "ok")}));
    Context context = startContext(server.port());
    const char* result = nullptr;
    ASSERT_EQ(subtitle_audio(context.get(), longName.c_str(), longSession.c_str(), audioPath.c_str(),
                             m_transcriptPath.c_str(), &m_info, &result),
              0);
    const std::string received = server.finish().at(0);
    for (const std::string& member :
         {"\"username\":\t\"" + longName + "\"", "\"session\":\t\"" + longSession + "\"",
          "\"type\":\t\"" + longMedia + "\"", "\"filename\":\t\"" + std::string(200, 'r') + ".wav\""})
        EXPECT_NE(received.find(member), std::string::npos) << member.substr(0, 20);
}

// These checks come before any network use: each returns -1, prints its message to stdout and
// leaves errnum as it was. The value 4242 shows that errnum is not even cleared.
TEST_F(VarnokUpload, ArgumentProblemsAreRefusedBeforeConnecting)
{
    // An empty script is enough because no connection may arrive. The count of 0 at the end also
    // shows that subtitle_start alone does not connect.
    ScriptedServer server(Script{});
    Context context = startContext(server.port());
    const char* result = nullptr;
    const std::string emptyAudio = m_dir.file("empty.wav", "");
    const std::string emptyText = m_dir.file("empty.txt", "");
    const char* audio = m_audioPath.c_str();
    const char* text = m_transcriptPath.c_str();
    const struct {
        const char* name;
        subtitle_context* context;
        const char* username;
        const char* session;
        const char* audio;
        const char* transcript;
        const UploadInfo* info;
        const char** result;
        const char* printed;
    } cases[] = {
        {"null context", nullptr, "u", "s", audio, text, &m_info, &result, "param error\n"},
        {"null user", context.get(), nullptr, "s", audio, text, &m_info, &result, "param error\n"},
        {"null session", context.get(), "u", nullptr, audio, text, &m_info, &result, "param error\n"},
        {"null recording", context.get(), "u", "s", nullptr, text, &m_info, &result, "param error\n"},
        {"null info", context.get(), "u", "s", audio, text, nullptr, &result, "param error\n"},
        {"null result", context.get(), "u", "s", audio, text, &m_info, nullptr, "param error\n"},
        {"empty recording", context.get(), "u", "s", emptyAudio.c_str(), text, &m_info, &result, "audio file too little\n"},
        {"empty transcript", context.get(), "u", "s", audio, emptyText.c_str(), &m_info, &result, "text file too little\n"},
    };
    for (const auto& c : cases) {
        errnum = 4242;
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(subtitle_audio(c.context, c.username, c.session, c.audio, c.transcript, c.info, c.result), -1)
            << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.name;
        EXPECT_EQ(errnum, 4242) << c.name;
    }
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(VarnokUpload, FilesAndResultStayWithTheContextUntilItEnds)
{
    ScriptedServer server(serveAll({replyFrame(106, 0, "first")}));
    // Taken after the server is listening, so its own descriptors are in every count and cancel
    // out.
    const int before = countOpenFiles();
    // A plain pointer instead of Context, because the context has to end before the last count and
    // not at the end of the scope.
    subtitle_context* context = subtitle_start("127.0.0.1", server.port());
    const char* result = nullptr;
    ASSERT_EQ(upload(context, &result), 0);
    server.finish(1);  // the server's end of the connection lives in this process too
    // The two extra descriptors are the recording and the transcript, which stay open until the
    // next upload or subtitle_end. The connection is not among them.
    EXPECT_EQ(countOpenFiles(), before + 2);
    // A second upload on the same context replaces the first's files.
    ASSERT_EQ(upload(context, &result), 0);
    server.finish(2);
    EXPECT_EQ(countOpenFiles(), before + 2);
    EXPECT_STREQ(result, "first");
    subtitle_end(context);
    EXPECT_EQ(countOpenFiles(), before);
}

}  // namespace
