/*
 * Twelve threads, each with a context of its own, send balance requests and uploads to one
 * scripted server at the same time. serveByRequest builds its replies from the session name in the
 * request, so a reply that reached the wrong caller would show up as a wrong text. Each thread
 * also checks its own errnum after a call, which would fail if the number were shared. The
 * connection count at the end shows that each request used one connection.
 */
#include "varnok.h"
#include "varnok/scripted_server.h"
#include "varnok_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

using namespace quillon::testing;

namespace {

// Looks for the exact spelling "name":<tab>" and returns the text up to the next quote. Escapes
// are not handled, so it suits plain values such as "ok-3-7". A missing member gives an empty
// string.
std::string stringMember(const std::string& body, const std::string& name)
{
    const std::string key = "\"" + name + "\":\t\"";
    const auto at = body.find(key);
    if (at == std::string::npos)
        return {};
    const auto start = at + key.size();
    return body.substr(start, body.find('"', start) - start);
}

// strtol stops at the first character that is not a digit, so the comma or brace after the number
// does no harm. A missing member gives -1.
long numberMember(const std::string& body, const std::string& name)
{
    const std::string key = "\"" + name + "\":\t";
    const auto at = body.find(key);
    return at == std::string::npos ? -1 : std::strtol(body.c_str() + at + key.size(), nullptr, 10);
}

// Answers balance requests with the caller's own session (or status 1 for
// sessions named "fail..."), and uploads with a progress reply and a result
// naming the uploader.
void serveByRequest(ServerConnection& connection)
{
    const auto request = connection.readFrame();
    if (!request)
        return;
    const std::string session = stringMember(request->body, "session");
    if (request->header.type == 10) {
        // Status 1 makes the client set errnum 55 and return -1. Status 0 gives 54, with the
        // session echoed back as the balance text.
        connection.send(session.rfind("fail", 0) == 0 ? replyFrame(110, 1, "") : replyFrame(110, 0, session));
        return;
    }
    // A bare header answers the upload request before the file contents are read. The contents
    // arrive without frames, so the sizes announced in the request tell how much to read for each
    // file.
    connection.send(replyHeader(106, 0, 0, 0));
    connection.read(static_cast<std::size_t>(numberMember(request->body, "audio_size")));
    connection.read(static_cast<std::size_t>(numberMember(request->body, "text_size")));
    // Status -1 marks a progress report and status 0 the final result. The client passes this one
    // on as "2,1,3", which the upload threads look for.
    connection.send(replyFrame(106, -1, "2,1"));
    connection.send(replyFrame(106, 0, "result for " + session));
}

TEST(VarnokConcurrency, SeparateContextsOnSeveralThreadsWorkAtOnce)
{
    ScriptedServer server{Script(serveByRequest)};
    TempDir dir;
    const std::string audio = dir.file("a.wav", std::string(300000, 'a'));
    const std::string text = dir.file("t.txt", std::string(20000, 't'));
    constexpr int kAccountThreads = 8;
    constexpr int kUploadThreads = 4;
    constexpr int kRounds = 20;
    // Counts all 12 threads. Each arrives once its context exists, so none sends a request before
    // the others are ready.
    std::latch start(kAccountThreads + kUploadThreads);
    std::vector<std::thread> threads;

    for (int t = 0; t < kAccountThreads; ++t) {
        threads.emplace_back([&, t] {
            Context context = startContext(server.port());
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                // Shifts the failing rounds by thread: thread 0 fails in rounds 0, 3, 6 and thread
                // 1 in rounds 2, 5, 8. Successes and failures therefore overlap across threads.
                const bool fail = (round + t) % 3 == 0;
                const std::string session = (fail ? "fail-" : "ok-") + std::to_string(t) + "-" + std::to_string(round);
                const char* balance = nullptr;
                const int result = subtitle_balance(context.get(), session.c_str(), &balance);
                // errnum belongs to this thread: other threads' calls never show here.
                if (fail) {
                    EXPECT_EQ(result, -1);
                    EXPECT_EQ(errnum, 55);
                } else {
                    EXPECT_EQ(result, 0);
                    EXPECT_EQ(errnum, 54);
                    EXPECT_STREQ(balance, session.c_str());
                }
            }
        });
    }
    for (int t = 0; t < kUploadThreads; ++t) {
        threads.emplace_back([&, t] {
            Context context = startContext(server.port());
            ProgressLog progress;
            UploadInfo info{};
            info.progressSlot = &progress;
            info.progressCallback = &ProgressLog::record;
            const std::string session = "upload-" + std::to_string(t);
            start.arrive_and_wait();
            for (int round = 0; round < 3; ++round) {
                // Texts from the round before would otherwise satisfy the checks on the last two
                // entries.
                progress.texts.clear();
                const char* result = nullptr;
                ASSERT_EQ(subtitle_audio(context.get(), "u", session.c_str(), audio.c_str(), text.c_str(), &info, &result), 0);
                EXPECT_EQ(errnum, 58);
                EXPECT_EQ(std::string(result), "result for " + session);
                ASSERT_GE(progress.texts.size(), 3u);
                EXPECT_EQ(progress.texts.back(), "1,1,4");
                EXPECT_EQ(progress.texts[progress.texts.size() - 2], "2,1,3");
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // 8 * 20 balance requests and 4 * 3 uploads make 172 connections.
    EXPECT_EQ(server.connectionCount(), kAccountThreads * kRounds + kUploadThreads * 3);
}

}  // namespace
