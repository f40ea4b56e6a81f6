#pragma once

#include <cstdint>
#include <string>

namespace quillon::varnok {

// Open read-only file; closed when the owner goes or takes another.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile() { close(); }

    bool open(const char* path);
    void close();
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// The state of the latest upload on a context. Texts grow to fit whatever the
// caller passes: nothing is cut short.
struct UploadJob {
    std::string audioPath;
    std::string transcriptPath;
    std::string username;
    std::string session;
    std::string mediaName;
    std::string sourceFinger;
    std::string audioFinger;
    std::string durationText;
    int32_t hours = 0;
    int32_t minutes = 0;
    int32_t seconds = 0;
    int32_t mediaSize = 0;
    ReadOnlyFile audioFile;
    ReadOnlyFile transcriptFile;
    int32_t audioSize = 0;
    int32_t transcriptSize = 0;
    int32_t resumeOffset = 0;
    void* progressSlot = nullptr;
    void (*progressCallback)(void*) = nullptr;
};

}  // namespace quillon::varnok
