// subtitle_audio of a large recording to a loopback peer that discards it.
//   varnok_upload_bench [MiB, default 1024]
#include "bench_file.h"
#include "varnok.h"
#include "varnok/scripted_server.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace quillon::testing;

namespace {

struct Slot {
    const char* message = nullptr;
    long reports = 0;
};

// The callback receives its slot as an untyped pointer, so the progressSlot it is registered with
// must point to a Slot.
void countReport(void* slot)
{
    ++static_cast<Slot*>(slot)->reports;
}

// Finds a numeric member by text search instead of parsing the JSON. The colon must be followed by
// a tab, as in cJSON's formatted output; compact JSON finds nothing and gives -1.
long numberMember(const std::string& body, const std::string& name)
{
    const std::string key = "\"" + name + "\":\t";
    const auto at = body.find(key);
    return at == std::string::npos ? -1 : std::strtol(body.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv)
{
    const uint64_t bytes = sizeFromArguments(argc, argv, 1024);
    BenchFile recording("recording.wav", bytes);
    const std::string transcript = (recording.dir() / "transcript.txt").string();
    {
        // The transcript lies in the recording's folder, so BenchFile's destructor removes it too.
        std::FILE* file = std::fopen(transcript.c_str(), "wb");
        for (int i = 0; i < 2000; ++i)
            std::fprintf(file, "line %d of the transcript\n", i);
        std::fclose(file);
    }

    // The peer's order is fixed: read the request frame, send a header, consume the audio bytes,
    // then the text bytes, and only then send the final reply. The two sizes come from the request
    // itself, so the peer knows where each part ends.
    ScriptedServer server([](ServerConnection& connection) {
        const auto request = connection.readFrame();
        if (!request)
            return;
        connection.send(replyHeader(106, 0, 0, 0));
        connection.discard(static_cast<uint64_t>(numberMember(request->body, "audio_size")));
        connection.discard(static_cast<uint64_t>(numberMember(request->body, "text_size")));
        connection.send(replyFrame(106, 0, "1,0\n00:00:00,000 --> 00:00:01,000\nx\n\n"));
    });

    char* warm = file_finger(recording.path().c_str());  // page cache warm, as after extraction
    std::free(warm);

    const double mb = static_cast<double>(bytes) / 1e6;
    // The same upload runs first without and then with a callback, so the two printed rates show
    // what progress reporting costs.
    for (bool withProgress : {false, true}) {
        Slot slot;
        UploadInfo info{};
        // The duration follows from the file size: 1073741824 bytes give 33554.
        info.duration = static_cast<int>(bytes / 32000);
        if (withProgress) {
            info.progressSlot = &slot;
            info.progressCallback = countReport;
        }
        subtitle_context* context = subtitle_start("127.0.0.1", server.port());
        const char* result = nullptr;
        // The clock starts after subtitle_start and stops before subtitle_end, so only the
        // subtitle_audio call is measured.
        const auto start = std::chrono::steady_clock::now();
        const int status = subtitle_audio(context, "bench", "session", recording.path().c_str(), transcript.c_str(),
                                          &info, &result);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (status != 0) {
            std::fprintf(stderr, "upload failed: errnum %d\n", errnum);
            return 1;
        }
        subtitle_end(context);
        std::printf("upload %s: %.0f MB in %.3f s = %.0f MB/s (including the fingerprint pass)%s\n",
                    withProgress ? "with progress   " : "without progress", mb, elapsed, mb / elapsed,
                    withProgress ? (" , " + std::to_string(slot.reports) + " reports").c_str() : "");
    }
    std::printf("goal >= 200 MB/s\n");
    return 0;
}
