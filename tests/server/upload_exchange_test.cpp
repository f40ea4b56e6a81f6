// The upload from the wire: resume offsets, every status the exchange can end with,
// dropped clients, and a service killed mid-upload.

#include "server_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace quillon::server::test {
namespace {

using namespace std::chrono_literals;

// Plays the client's side of an upload byte by byte against a running service, then checks the
// replies, the account and the files on disk. A test starts the service, logs in, and calls begin,
// whose reply gives in its length field how many bytes of the recording are already held. finish
// sends the rest from that offset with the transcript and collects progress replies until the
// final one, and a Finished carries both back. The service keeps its state under the data folder,
// so a test can break a link or kill the process and go on with the same upload.
struct Finished {
    Reply result;
    std::vector<std::string> progress;
};

// SetUp makes only the speech and does not start the service, since the tests need different
// options and one of them starts it twice.
class UploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto fixture = makeSpeech(dir, {"The quick brown fox jumps over the lazy dog.",
                                        "She sells sea shells by the sea shore.",
                                        "Peter Piper picked a peck of pickled peppers."});
        ASSERT_TRUE(fixture) << "espeak-ng and ffmpeg are needed";
        // Both files are held in memory so the tests can cut them at any offset, change a byte,
        // and compare with what the service stored.
        audio = readFile(fixture->wav);
        transcript = readFile(fixture->transcript);
    }

    // With --local a new account can log in at once and has a balance of 360000, so most tests
    // need no account setup beyond registerAndLogin.
    void startService(const std::vector<std::string>& options = {"--local"})
    {
        ASSERT_TRUE(service.start(data, options)) << service.log();
    }

    // Sends the upload request and reads the resume reply.
    Reply begin(RawClient& client, const std::string& body)
    {
        EXPECT_TRUE(client.sendRequest(RequestType::Upload, body));
        Reply reply = client.readReply();
        EXPECT_TRUE(reply.received) << service.log();
        // Refusals carry the same reply type as a go-ahead, so the type is checked here and the
        // status is left to the caller.
        EXPECT_EQ(reply.header.type, 106u);
        return reply;
    }

    // Sends the rest of the recording and the transcript, then reads to the final reply.
    Finished finish(RawClient& client, std::uint32_t offset, const std::string& recording, const std::string& text)
    {
        Finished done;
        // An offset equal to the recording's size leaves an empty remainder, which is the case
        // when the service holds all of it. A larger offset makes substr throw.
        EXPECT_TRUE(client.sendBytes(recording.substr(offset)));
        EXPECT_TRUE(client.sendBytes(text));
        for (;;) {
            Reply reply = client.readReply();
            // Status -1 marks a progress reply; any other status ends the exchange. A lost
            // connection ends the loop too, and callers can tell it by result.received being
            // false.
            if (!reply.received || reply.header.status != -1) {
                done.result = reply;
                return done;
            }
            EXPECT_EQ(reply.header.hasBody, 1u);
            done.progress.push_back(reply.body);
        }
    }

    // Gives the first entry found, or an empty path if there is none. Directory order is not
    // defined, so this is only useful while a single upload is in progress. The folder must exist,
    // or directory_iterator throws.
    std::filesystem::path partialFile() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(data / "partial"))
            return entry.path();
        return {};
    }

    // Waits until the service has written `size` bytes of the partial recording.
    bool waitForPartial(std::uintmax_t size) const
    {
        // A steady clock keeps the 20 seconds right even if the system time is changed meanwhile.
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < giveUp) {
            const auto file = partialFile();
            std::error_code ec;
            if (!file.empty() && std::filesystem::file_size(file, ec) >= size)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Meant for tests that store one recording, for the same reason as partialFile.
    std::filesystem::path storedRecording() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(data / "recordings"))
            return entry.path();
        return {};
    }

    TempDir dir;
    // Initialised from dir, so it has to stay below it. The service comes after both and is
    // therefore destroyed before the folder.
    std::filesystem::path data = dir.file("data");
    VarnokdProcess service;
    std::string audio;
    std::string transcript;
};

TEST_F(UploadTest, FullUploadAlignsBillsAndRecords)
{
    startService();
    const std::string session = registerAndLogin(service.port(), "alice");
    RawClient client(service.port());
    // The name has a comma on purpose, because the upload history is comma-separated.
    const Reply resume = begin(client, uploadBody("alice", session, audio, transcript, "take,1.wav"));
    EXPECT_EQ(resume.header.status, 0);
    EXPECT_EQ(resume.header.hasBody, 0u);
    // With hasBody at 0, length is not the size of a body but the resume offset: nothing is held
    // yet.
    EXPECT_EQ(resume.header.length, 0u);
    const Finished done = finish(client, 0, audio, transcript);
    ASSERT_TRUE(done.result.received) << service.log();
    ASSERT_EQ(done.result.header.status, 0) << service.log();
    ASSERT_FALSE(done.progress.empty());
    EXPECT_EQ(done.progress.front(), "100,0");
    for (const std::string& body : done.progress)
        EXPECT_LE(body.size(), 37u);

    const std::string& text = done.result.body;
    // rfind with position 0 only tests the start, so this asks whether the text begins with cue
    // number 1.
    EXPECT_EQ(text.rfind("1,", 0), 0u) << text;
    // Each piece is looked for anywhere in the text. The pieces that join a blank line to the next
    // number show that cues are separated by one.
    for (const char* line : {"The quick brown fox jumps over the lazy dog.\r\n", "\r\n2,",
                             "She sells sea shells by the sea shore.\r\n", "\r\n3,",
                             "Peter Piper picked a peck of pickled peppers.\r\n\r\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    EXPECT_NE(text.find(" --> "), std::string::npos);

    // Billing: the measured length rounded up, never the client's "duration".
    const auto seconds = (std::int64_t(audio.size()) - 44 + 31999) / 32000;
    const Reply balance = exchange(service.port(), RequestType::Balance, sessionBody(session));
    // The division rounds up: 64000 bytes after the first 44 give (64000 + 31999) / 32000 = 2
    // seconds, and one byte more gives 3.
    EXPECT_EQ(std::stoll(balance.body), 360000 - seconds);
    const Reply log = exchange(service.port(), RequestType::ConsumptionLog, rangeBody(session, 0, 100));
    EXPECT_EQ(log.body.rfind("\n"), log.body.size() - 1);
    // A minus between commas marks a charge, and the billed seconds are the last field of its row.
    EXPECT_NE(log.body.find(",-,"), std::string::npos);
    EXPECT_NE(log.body.find("," + std::to_string(seconds) + "\n"), std::string::npos) << log.body;
    const Reply history = exchange(service.port(), RequestType::UploadRecords, rangeBody(session, 0, 100));
    ASSERT_EQ(history.header.status, 0);
    std::vector<std::string> fields;
    std::string field;
    // Takes only the first row, up to the first line break, and splits it at the commas.
    for (char c : history.body.substr(0, history.body.find('\n'))) {
        if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so the loop leaves it in `field`.
    fields.push_back(field);
    // A comma kept in the recording's name would have made nine fields and shifted the ones after
    // it.
    ASSERT_EQ(fields.size(), 8u) << history.body;
    // The comma of "take,1.wav" is stored as an underscore.
    EXPECT_EQ(fields[1], "take_1.wav");
    EXPECT_EQ(fields[3], "lines.txt");
    EXPECT_EQ(fields[4], std::to_string(transcript.size()));
    EXPECT_EQ(fields[5], "film.mp4");
    EXPECT_EQ(fields[6], "123456");

    EXPECT_EQ(readFile(storedRecording()), audio);
    // The same recording again: the service already holds all of it.
    RawClient again(service.port());
    const Reply second = begin(again, uploadBody("alice", session, audio, transcript));
    EXPECT_EQ(second.header.status, 0);
    // The offset equals the full size, so the finish below sends no audio, only the transcript.
    EXPECT_EQ(second.header.length, audio.size());
    EXPECT_EQ(finish(again, std::uint32_t(audio.size()), audio, transcript).result.header.status, 0);
    // Two uploads of the same recording leave one file in the folder, not two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data / "recordings"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(UploadTest, RefusalsBeforeAnyAudio)
{
    // Three seconds of balance are too few for the speech from SetUp, which the last case relies
    // on.
    startService({"--local", "--starting-balance", "3"});
    const std::string session = registerAndLogin(service.port(), "alice");
    const std::string other = registerAndLogin(service.port(), "bob");
    struct Case {
        const char* name;
        std::string body;
        std::int32_t status;
    };
    // The first two cases get the same status, so the reply does not tell an unknown session from
    // one that belongs to another user.
    const Case cases[] = {
        {"unknown session", uploadBody("alice", std::string(64, 'f'), audio, transcript), 1},
        {"someone else's session", uploadBody("alice", other, audio, transcript), 1},
        // About 7.6 s of speech against 3 s of balance.
        {"balance too short", uploadBody("alice", session, audio, transcript), 300},
    };
    for (const Case& c : cases) {
        RawClient client(service.port());
        const Reply reply = begin(client, c.body);
        EXPECT_EQ(reply.header.status, c.status) << c.name;
        // After a refusal the service closes the link itself, without waiting for audio.
        EXPECT_TRUE(client.closedByPeer()) << c.name;
    }
    // The folder may be missing or empty. The exists test comes first because is_empty throws on a
    // path that does not exist.
    EXPECT_FALSE(std::filesystem::exists(data / "partial") && !std::filesystem::is_empty(data / "partial"));
}

TEST_F(UploadTest, BytesThatDoNotMatchTheirFingerprintsFailWithMinusFour)
{
    startService();
    const std::string session = registerAndLogin(service.port(), "alice");
    std::string corrupted = audio;
    // Flips one bit in the middle. The size stays what the request announced, so only the
    // fingerprint can show the damage.
    corrupted[corrupted.size() / 2] ^= 0x01;
    {
        RawClient client(service.port());
        // The request is built from the undamaged audio, and the damaged copy is sent after it.
        const Reply resume = begin(client, uploadBody("alice", session, audio, transcript));
        ASSERT_EQ(resume.header.status, 0);
        EXPECT_EQ(finish(client, 0, corrupted, transcript).result.header.status, -4);
    }
    // The bad recording was discarded: the next try starts from nothing.
    {
        RawClient client(service.port());
        const Reply resume = begin(client, uploadBody("alice", session, audio, transcript));
        EXPECT_EQ(resume.header.length, 0u);
        std::string badText = transcript;
        // Again the same length, with only the first byte changed. The audio before it is complete
        // and correct.
        badText[0] = 'X';
        EXPECT_EQ(finish(client, 0, audio, badText).result.header.status, -4);
    }
    // A bad transcript costs only the transcript: the recording is kept.
    RawClient client(service.port());
    const Reply resume = begin(client, uploadBody("alice", session, audio, transcript));
    // The whole recording is held from the try before, so only the transcript has to be sent
    // again.
    EXPECT_EQ(resume.header.length, audio.size());
    EXPECT_EQ(finish(client, std::uint32_t(audio.size()), audio, transcript).result.header.status, 0);
    const std::string history = exchange(service.port(), RequestType::UploadRecords, rangeBody(session, 0, 10)).body;
    // One line break is one row: the two failed tries left none in the history.
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 1) << "only the good upload is billed";
}

TEST_F(UploadTest, ARecordingTheAlignerCannotUseFailsWithMinusTwoAndIsNotBilled)
{
    startService();
    const std::string session = registerAndLogin(service.port(), "alice");
    // The request is built from these same bytes, so the fingerprints match and the upload gets
    // past the -4 check. It is the alignment that fails.
    const std::string notWave(64000, 'x');
    RawClient client(service.port());
    ASSERT_EQ(begin(client, uploadBody("alice", session, notWave, transcript)).header.status, 0);
    EXPECT_EQ(finish(client, 0, notWave, transcript).result.header.status, -2);
    // The full starting balance and an empty log: a failed alignment costs nothing.
    EXPECT_EQ(exchange(service.port(), RequestType::Balance, sessionBody(session)).body, "360000");
    EXPECT_TRUE(exchange(service.port(), RequestType::ConsumptionLog, rangeBody(session, 0, 10)).body.empty());
}

TEST_F(UploadTest, AGbkTranscriptComesBackInGbk)
{
    const std::vector<std::string> lines{"今天天气很好。", "我们去公园散步吧。"};
    // A folder of its own, so this speech does not land among the files SetUp made in dir.
    TempDir zh;
    const auto speech = makeSpeech(zh, lines, "cmn");
    ASSERT_TRUE(speech);
    std::string gbk;
    for (const auto& line : lines)
        gbk += toGbk(line) + "\r\n";
    // Guards the fixture: two line ends of 2 bytes, and 7 + 9 characters of 2 bytes each, make 4 +
    // 32 = 36. A conversion that dropped or replaced characters with single bytes would be caught
    // here, before the service is involved.
    ASSERT_EQ(gbk.size(), 2 * 2 + (7 + 9) * 2u);
    startService();
    const std::string session = registerAndLogin(service.port(), "alice");
    const std::string recording = readFile(speech->wav);
    RawClient client(service.port());
    ASSERT_EQ(begin(client, uploadBody("alice", session, recording, gbk)).header.status, 0);
    const Finished done = finish(client, 0, recording, gbk);
    ASSERT_EQ(done.result.header.status, 0) << service.log();
    // The text must be followed by a blank line and cue 2, all in the encoding it was sent in.
    EXPECT_NE(done.result.body.find("\r\n" + toGbk(lines[0]) + "\r\n\r\n2,"), std::string::npos);
    EXPECT_NE(done.result.body.find("\r\n" + toGbk(lines[1]) + "\r\n\r\n"), std::string::npos);
    EXPECT_EQ(done.result.body.find(lines[0]), std::string::npos) << "not re-encoded to UTF-8";
}

TEST_F(UploadTest, AnAlignmentOverItsTimeFailsWithMinusFive)
{
    // With both the fixed time and the factor at zero an alignment has no time at all, so it runs
    // over whatever the speed of the machine.
    startService({"--local", "--align-time", "0", "--align-time-factor", "0"});
    const std::string session = registerAndLogin(service.port(), "alice");
    RawClient client(service.port());
    ASSERT_EQ(begin(client, uploadBody("alice", session, audio, transcript)).header.status, 0);
    EXPECT_EQ(finish(client, 0, audio, transcript).result.header.status, -5);
    EXPECT_EQ(exchange(service.port(), RequestType::Balance, sessionBody(session)).body, "360000");
}

TEST_F(UploadTest, ResumesAfterTheClientDrops)
{
    startService();
    const std::string session = registerAndLogin(service.port(), "alice");
    // Seven bytes past the middle, so the cut is not at a neat half and an offset that was rounded
    // would show.
    const std::size_t half = audio.size() / 2 + 7;
    {
        RawClient client(service.port());
        ASSERT_EQ(begin(client, uploadBody("alice", session, audio, transcript)).header.status, 0);
        ASSERT_TRUE(client.sendBytes(audio.substr(0, half)));
    }
    // The client object is gone at this point, but the service may still be reading what it sent.
    // Waiting for the log line with the exact count makes sure all of it was taken; reconnecting
    // earlier could give a smaller offset.
    ASSERT_TRUE(service.waitForLog("dropped at " + std::to_string(half))) << service.log();

    RawClient client(service.port());
    const Reply resume = begin(client, uploadBody("alice", session, audio, transcript));
    ASSERT_EQ(resume.header.status, 0);
    EXPECT_EQ(resume.header.length, half);
    // Sends from the offset the service named, not from `half`, as a real client would.
    EXPECT_EQ(finish(client, resume.header.length, audio, transcript).result.header.status, 0) << service.log();
    // Equal bytes show that the two parts were joined with no gap and no overlap.
    EXPECT_EQ(readFile(storedRecording()), audio);
}

TEST_F(UploadTest, ANewConnectionTakesOverAStalledOne)
{
    startService();
    const std::string session = registerAndLogin(service.port(), "alice");
    RawClient stalled(service.port());
    ASSERT_EQ(begin(stalled, uploadBody("alice", session, audio, transcript)).header.status, 0);
    ASSERT_TRUE(stalled.sendBytes(audio.substr(0, 1000)));
    // sendBytes returning only means the bytes were handed over for sending. The partial file
    // shows that they arrived, which the offset of 1000 below depends on.
    ASSERT_TRUE(waitForPartial(1000));
    // The first link stays open but silent; the client has given up on it and tries again.
    RawClient client(service.port());
    const Reply resume = begin(client, uploadBody("alice", session, audio, transcript));
    ASSERT_EQ(resume.header.status, 0);
    EXPECT_EQ(resume.header.length, 1000u);
    // The service drops the old link when the new one takes the upload, so two connections never
    // write to the same partial file.
    EXPECT_TRUE(stalled.closedByPeer());
    EXPECT_EQ(finish(client, 1000, audio, transcript).result.header.status, 0);
}

TEST_F(UploadTest, SurvivesKillNineMidUpload)
{
    startService();
    const std::string session = registerAndLogin(service.port(), "alice");
    const std::size_t sent = audio.size() * 3 / 5;
    RawClient client(service.port());
    ASSERT_EQ(begin(client, uploadBody("alice", session, audio, transcript)).header.status, 0);
    ASSERT_TRUE(client.sendBytes(audio.substr(0, sent)));
    // Once the service has taken every byte, kill it without warning.
    ASSERT_TRUE(waitForPartial(sent));
    service.kill9();
    client.close();

    // Starts again on the same data folder. The account and the session come from before the kill,
    // so they must have been on disk too.
    startService();
    // Asks for the port again, since this is a new process.
    RawClient resumed(service.port());
    const Reply resume = begin(resumed, uploadBody("alice", session, audio, transcript));
    ASSERT_EQ(resume.header.status, 0);
    // Exactly the bytes seen in the file before the kill: none lost and none counted twice.
    EXPECT_EQ(resume.header.length, sent);
    EXPECT_EQ(finish(resumed, resume.header.length, audio, transcript).result.header.status, 0) << service.log();
    EXPECT_EQ(readFile(storedRecording()), audio);
    // Once the upload is complete nothing may remain in the partial folder.
    EXPECT_TRUE(partialFile().empty());
}

} // namespace
} // namespace quillon::server::test
