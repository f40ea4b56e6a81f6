// Shared pieces of the client library's tests: temporary files, contexts,
// progress capture and the wait-scale switch.
#pragma once

#include "varnok.h"
#include "wait_times.h"
#include "support/file_bytes.h"
#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quillon::testing {

// A private directory for one test (the shared one), with files made in one call.
class TempDir : public quillon::test::TempDir {
public:
    TempDir()
        : quillon::test::TempDir("varnok-test")
    {
    }
    std::string file(const std::string& name, const std::string& content) const
    {
        const std::string where = path(name);
        quillon::test::writeFileBytes(where, content);
        return where;
    }
    std::string path(const std::string& name) const { return quillon::test::TempDir::file(name); }
};

struct ContextDeleter {
    void operator()(subtitle_context* context) const { subtitle_end(context); }
};
using Context = std::unique_ptr<subtitle_context, ContextDeleter>;

inline Context startContext(int port)
{
    return Context(subtitle_start("127.0.0.1", port));
}

// The caller's side of the progress slot: the library writes the message
// pointer into the first member, then calls back with the slot.
struct ProgressLog {
    const char* message = nullptr;
    std::vector<std::string> texts;

    static void record(void* slot)
    {
        auto* log = static_cast<ProgressLog*>(slot);
        log->texts.emplace_back(log->message);
    }
};

// Scales every wait of the library for one test and restores it afterwards.
class WaitScale {
public:
    explicit WaitScale(double factor) { varnok::setWaitScaleForTesting(factor); }
    ~WaitScale() { varnok::setWaitScaleForTesting(1.0); }
    WaitScale(const WaitScale&) = delete;
    WaitScale& operator=(const WaitScale&) = delete;
};

class UploadDeadline {
public:
    explicit UploadDeadline(int milliseconds) { varnok::setUploadDeadlineForTesting(milliseconds); }
    ~UploadDeadline() { varnok::setUploadDeadlineForTesting(0); }
    UploadDeadline(const UploadDeadline&) = delete;
    UploadDeadline& operator=(const UploadDeadline&) = delete;
};

}  // namespace quillon::testing
