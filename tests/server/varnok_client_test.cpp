// varnokd served through the client library itself: every export end to end, the
// upload with progress and a real alignment, resume, and 200 clients at once.

#include "server_test_support.h"

#include "varnok.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace quillon::server::test {
namespace {

// Calls the service through the C functions of varnok.h, as a program using the library would, and
// checks the return code together with errnum, which holds a code after success as well as after
// failure. The service has to be started before context(), because that takes its port. login,
// balance and upload each use a context of their own, which this deleter ends, and upload passes a
// ProgressSlot that collects the progress texts. The resume test first leaves a part of the
// recording through RawClient, and the last test runs the library from many threads.
struct ContextDeleter {
    void operator()(subtitle_context* context) const { subtitle_end(context); }
};
using Context = std::unique_ptr<subtitle_context, ContextDeleter>;

// The caller's progress slot: the library stores the text pointer in the first member.
struct ProgressSlot {
    // Has to stay the first member. With texts in front of it the library would write its pointer
    // over the vector.
    const char* message = nullptr;
    std::vector<std::string> texts;
    // Static, because the library calls back through a plain function pointer and hands over the
    // slot as void*.
    static void record(void* slot)
    {
        auto* self = static_cast<ProgressSlot*>(slot);
        // message holds only the latest text, so each one is copied out while the callback runs.
        self->texts.emplace_back(self->message);
    }
};

class VarnokClientTest : public ::testing::Test {
protected:
    void startService(const std::vector<std::string>& options)
    {
        ASSERT_TRUE(service.start(data, options)) << service.log();
    }

    Context context() { return Context(subtitle_start("127.0.0.1", service.port())); }

    std::string login(const char* user, const char* password)
    {
        Context c = context();
        char* session = nullptr;
        EXPECT_EQ(subtitle_login(c.get(), user, password, &session), 0) << errnum << " " << service.log();
        EXPECT_EQ(errnum, 20);
        // The session string is the caller's to free, so it is copied first. After a failed login
        // the pointer is still null and the result is an empty string.
        std::string text = session ? session : "";
        std::free(session);
        return text;
    }

    std::string balance(const std::string& session)
    {
        Context c = context();
        const char* text = nullptr;
        // A failure comes back as text, such as "error 55", so a test can compare one string
        // whatever the outcome.
        if (subtitle_balance(c.get(), session.c_str(), &text) != 0)
            return "error " + std::to_string(errnum);
        // The copy is made before c is destroyed, so the result does not depend on the context
        // after it ends.
        return text ? text : "";
    }

    int upload(const std::string& user, const std::string& session, const SpeechFixture& speech, ProgressSlot& slot,
               std::string* result)
    {
        Context c = context();
        // The braces set the members not named below to zero.
        UploadInfo info{};
        // Not the length of the speech: the tests work out the expected bill from the size of the
        // file.
        info.duration = 7;
        info.mediaName = "film.mp4";
        info.mediaSize = 4242;
        // The slot belongs to the caller and has to live until subtitle_audio returns.
        info.progressSlot = &slot;
        info.progressCallback = &ProgressSlot::record;
        const char* text = nullptr;
        const int rc = subtitle_audio(c.get(), user.c_str(), session.c_str(), speech.wav.c_str(),
                                      speech.transcript.c_str(), &info, &text);
        // The result is copied only on success and only if the caller wants it.
        if (rc == 0 && result)
            *result = text ? text : "";
        return rc;
    }

    TempDir dir;
    std::filesystem::path data = dir.file("data");
    VarnokdProcess service;
};

TEST_F(VarnokClientTest, LocalServiceEndToEnd)
{
    const auto speech = makeSpeech(dir, {"Hello there, this is the first line.", "And here comes the second one."});
    ASSERT_TRUE(speech) << "espeak-ng and ffmpeg are needed";
    startService({"--local"});
    {
        Context c = context();
        ASSERT_EQ(subtitle_regist(c.get(), "alice", "pw", "alice@example.cn"), 0) << errnum;
        EXPECT_EQ(errnum, 42);
        // The same call again: the name is taken, which has its own code, 43.
        EXPECT_EQ(subtitle_regist(c.get(), "alice", "pw", "alice@example.cn"), -1);
        EXPECT_EQ(errnum, 43);
        char* session = nullptr;
        // A wrong password gives 21 and an unknown user 23. An account that is not activated gives
        // 24, as the next test shows.
        EXPECT_EQ(subtitle_login(c.get(), "alice", "wrong", &session), -1);
        EXPECT_EQ(errnum, 21);
        EXPECT_EQ(subtitle_login(c.get(), "nobody", "pw", &session), -1);
        EXPECT_EQ(errnum, 23);
    }
    std::string session = login("alice", "pw");
    ASSERT_EQ(session.size(), 64u);
    EXPECT_EQ(balance(session), "360000");
    {
        Context c = context();
        EXPECT_EQ(subtitle_session(c.get(), session.c_str()), 0);
        EXPECT_EQ(errnum, 30);
        EXPECT_EQ(subtitle_session(c.get(), "not-a-session"), -1);
        EXPECT_EQ(errnum, 31);
        // A recharge of "25" adds 3600 to the balance, checked below as 360000 + 3600 = 363600.
        EXPECT_EQ(subtitle_recharge(c.get(), session.c_str(), "25"), 0);
        EXPECT_EQ(errnum, 38);
        // The wrong old password is tried first. The change with "pw" on the line after next shows
        // that the refusal left the password as it was.
        EXPECT_EQ(subtitle_update(c.get(), "alice", "wrong", "pw2"), -1);
        EXPECT_EQ(errnum, 27);
        EXPECT_EQ(subtitle_update(c.get(), "alice", "pw", "pw2"), 0);
        EXPECT_EQ(errnum, 26);
    }
    // The password change ended every session; the new password opens another.
    EXPECT_EQ(balance(session), "error 55");
    // The old token is dead, so everything from here on uses a new one.
    session = login("alice", "pw2");
    EXPECT_EQ(balance(session), "363600");

    ProgressSlot progress;
    std::string result;
    ASSERT_EQ(upload("alice", session, *speech, progress, &result), 0) << errnum << "\n" << service.log();
    EXPECT_EQ(errnum, 58);
    EXPECT_EQ(result.rfind("1,", 0), 0u) << result;
    EXPECT_NE(result.find("Hello there, this is the first line.\r\n"), std::string::npos) << result;
    EXPECT_NE(result.find("\r\n2,"), std::string::npos) << result;
    // Upload progress, transcript progress, the service's own progress, then done.
    ASSERT_FALSE(progress.texts.empty());
    const auto audioSize = std::filesystem::file_size(speech->wav);
    // Nothing was held before, so the first text starts with the size of the whole file.
    EXPECT_EQ(progress.texts.front().rfind(std::to_string(audioSize) + ", ", 0), 0u) << progress.texts.front();
    bool sawTranscript = false, sawService = false;
    for (const auto& text : progress.texts) {
        // The number after the last comma tells the stage. Only texts longer than two characters
        // are compared, because size() - 2 would wrap round on a shorter one and compare would
        // throw.
        sawTranscript |= text.size() > 2 && text.compare(text.size() - 2, 2, ",2") == 0;
        // This is the service's own "100,0" with the library's stage 3 added.
        sawService |= text == "100,0,3";
    }
    EXPECT_TRUE(sawTranscript);
    EXPECT_TRUE(sawService);
    EXPECT_EQ(progress.texts.back(), "1,1,4");

    const auto billed = (audioSize - 44 + 31999) / 32000;
    // 363600 is the balance after the recharge, and the upload takes its length off it, rounded up
    // to whole seconds.
    EXPECT_EQ(balance(session), std::to_string(363600 - billed));
    {
        Context c = context();
        const char* records = nullptr;
        ASSERT_EQ(subtitle_query(c.get(), session.c_str(), 0, 100, &records), 0);
        EXPECT_EQ(errnum, 46);
        ASSERT_TRUE(records);
        // The history holds the bare file name, although upload was given the path.
        EXPECT_NE(std::string(records).find(",speech.wav,"), std::string::npos) << records;
        const char* log = nullptr;
        ASSERT_EQ(subtitle_costlog(c.get(), session.c_str(), 0, 100, &log), 0);
        EXPECT_EQ(errnum, 50);
        ASSERT_TRUE(log);
        EXPECT_NE(std::string(log).find(",-,"), std::string::npos);
        // A plus marks the recharge, followed by the amount paid and the seconds it added.
        EXPECT_NE(std::string(log).find(",+,25.00,3600"), std::string::npos);

        EXPECT_EQ(subtitle_logout(c.get(), session.c_str()), 0);
        EXPECT_EQ(errnum, 34);
        // Ending a session twice is an error with its own code.
        EXPECT_EQ(subtitle_logout(c.get(), session.c_str()), -1);
        EXPECT_EQ(errnum, 35);
        // The token is no longer valid, and each call reports that with its own code: 47 for the
        // history and 51 for the log.
        EXPECT_EQ(subtitle_query(c.get(), session.c_str(), 0, 100, &records), -1);
        EXPECT_EQ(errnum, 47);
        EXPECT_EQ(subtitle_costlog(c.get(), session.c_str(), 0, 100, &log), -1);
        EXPECT_EQ(errnum, 51);
    }
    EXPECT_EQ(balance(session), "error 55");
    ProgressSlot ignored;
    // An upload on an ended session is refused as well, with code 13.
    EXPECT_EQ(upload("alice", session, *speech, ignored, nullptr), -1);
    EXPECT_EQ(errnum, 13);
}

TEST_F(VarnokClientTest, AccountServiceOutsideLocalMode)
{
    const auto speech = makeSpeech(dir, {"One short line."});
    ASSERT_TRUE(speech);
    // No --local: the account has to be activated, starts without balance and cannot recharge
    // itself.
    startService({});
    Context c = context();
    ASSERT_EQ(subtitle_regist(c.get(), "bob", "pw", "bob@example.cn"), 0);
    char* session = nullptr;
    EXPECT_EQ(subtitle_login(c.get(), "bob", "pw", &session), -1);
    EXPECT_EQ(errnum, 24);
    // The admin tool works on the data folder while the service is running, and the login that
    // follows needs no restart to see the change.
    ASSERT_EQ(runAdmin(data, {"activate", "bob"}).exitCode, 0);
    const std::string token = login("bob", "pw");
    EXPECT_EQ(subtitle_recharge(c.get(), token.c_str(), "25"), -1);
    EXPECT_EQ(errnum, 39);
    ProgressSlot progress;
    EXPECT_EQ(upload("bob", token, *speech, progress, nullptr), -1);
    EXPECT_EQ(errnum, 74);  // no balance yet
    // 60 seconds are enough for the one short line spoken here.
    ASSERT_EQ(runAdmin(data, {"credit", "bob", "60"}).exitCode, 0);
    EXPECT_EQ(upload("bob", token, *speech, progress, nullptr), 0) << errnum << "\n" << service.log();
}

TEST_F(VarnokClientTest, ResumeSendsOnlyTheRest)
{
    const auto speech = makeSpeech(dir, {"A line that is spoken twice over.", "Another line follows it."});
    ASSERT_TRUE(speech);
    startService({"--local"});
    const std::string session = registerAndLogin(service.port(), "alice");
    const std::string audio = readFile(speech->wav);
    // The raw client stops after a third. For 90000 bytes it sends 30000, and the library's first
    // progress text must then start with "60000, ".
    const std::size_t held = audio.size() / 3;
    {
        RawClient dropped(service.port());
        // The request must describe the same audio and transcript that the library will send, or
        // the service would not take the two for one upload.
        ASSERT_TRUE(dropped.sendRequest(RequestType::Upload,
                                        uploadBody("alice", session, audio, readFile(speech->transcript))));
        ASSERT_EQ(dropped.readReply().header.status, 0);
        ASSERT_TRUE(dropped.sendBytes(audio.substr(0, held)));
    }
    // The count in the log line is the offset the library will be given, so it has to be final
    // before the upload starts.
    ASSERT_TRUE(service.waitForLog("dropped at " + std::to_string(held))) << service.log();

    ProgressSlot progress;
    ASSERT_EQ(upload("alice", session, *speech, progress, nullptr), 0) << errnum << "\n" << service.log();
    ASSERT_FALSE(progress.texts.empty());
    EXPECT_EQ(progress.texts.front().rfind(std::to_string(audio.size() - held) + ", ", 0), 0u)
        << progress.texts.front();
    // The service writes its log line once the result is on its way.
    EXPECT_TRUE(service.waitForLog("resumed at " + std::to_string(held))) << service.log();
}

TEST_F(VarnokClientTest, TwoHundredClientsThroughTheLibrary)
{
    startService({"--local"});
    const std::string session = registerAndLogin(service.port(), "alice");
    ASSERT_FALSE(session.empty());
    constexpr int kClients = 200;
    std::atomic<int> ok{0};
    // A start line: each thread counts itself in and waits for the others, so that the calls
    // overlap and do not run one after another as threads are created.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        // Captures by reference, which holds because the threads are joined before these variables
        // go out of scope.
        threads.emplace_back([&] {
            ++ready;
            // Ends the wait after 20 seconds, so a thread cannot spin for ever if the count is not
            // reached.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (ready < kClients && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            for (int round = 0; round < 3; ++round) {
                // A new context in each round, so connecting is put under load as well as the
                // request.
                subtitle_context* c = subtitle_start("127.0.0.1", service.port());
                const char* text = nullptr;
                // Asking for the balance costs nothing, so the right answer is the same 360000 for
                // all threads and rounds.
                if (subtitle_balance(c, session.c_str(), &text) == 0 && errnum == 54 && text
                    && std::string(text) == "360000")
                    ++ok;
                subtitle_end(c);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 200 threads of 3 rounds make 600 good answers. Counting and checking once after the joins
    // gives one failure message, with the log cut to its first 2000 characters.
    EXPECT_EQ(ok.load(), kClients * 3) << service.log().substr(0, 2000);
}

} // namespace
} // namespace quillon::server::test
