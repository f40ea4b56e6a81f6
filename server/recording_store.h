#pragma once
// Received recordings in the data folder: one partial file per (user, fingerprint)
// while an upload is under way, renamed to its final name once its fingerprint is
// checked. File names come only from the user's number and a validated hex digest.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quillon::server {

// An upload's partial file, open for appending.
class PartialRecording {
public:
    PartialRecording(int fd, std::filesystem::path path, std::int64_t size);
    ~PartialRecording();
    PartialRecording(const PartialRecording&) = delete;
    PartialRecording& operator=(const PartialRecording&) = delete;

    // False on a write failure (disk full, I/O error); lastError() then says why.
    bool append(std::span<const char> bytes);
    int lastError() const { return m_lastError; }
    bool sync();                               // makes every appended byte durable
    // Makes the first `size` bytes durable; may run on another thread while appends go on.
    bool syncTo(std::int64_t size);
    std::int64_t size() const { return m_size; }
    std::int64_t unsyncedBytes() const { return m_size - m_syncedSize; }
    const std::filesystem::path& path() const { return m_path; }

private:
    int m_fd;
    std::filesystem::path m_path;
    std::int64_t m_size;
    std::atomic<std::int64_t> m_syncedSize;
    int m_lastError = 0;
};

class RecordingStore {
public:
    explicit RecordingStore(std::filesystem::path dataDir);

    bool prepare(std::string* error);  // creates the folders

    struct Opened {
        bool complete = false;    // the whole recording is already held
        std::int64_t offset = 0;  // bytes held; what the client skips
        std::unique_ptr<PartialRecording> partial;  // set when !complete
    };
    // `fingerprint` must be 32 lowercase hex digits. A partial longer than `size` (a
    // different file under the same digest) is started afresh. nullopt: storage failure.
    std::optional<Opened> open(std::int64_t userId, const std::string& fingerprint, std::int64_t size,
                               std::string* error);

    // Checks the partial against its fingerprint and moves it to its final name.
    // Returns false and removes the partial when the bytes do not match.
    enum class Completion { Done, Mismatch, Failed };
    Completion complete(PartialRecording& partial, std::int64_t userId, const std::string& fingerprint,
                        std::string* error);

    std::filesystem::path completePath(std::int64_t userId, const std::string& fingerprint) const;
    std::filesystem::path partialPath(std::int64_t userId, const std::string& fingerprint) const;

    // Removes partial files untouched for longer than `age`; returns how many.
    int removeStalePartials(std::chrono::seconds age);

    // Removes an upload's partial file (after its bytes could not be written).
    void discard(PartialRecording& partial);

    // Bytes of the user's files on disk, this recording's own (partial or whole) left out.
    std::int64_t bytesHeld(std::int64_t userId, const std::string& fingerprint) const;
    // Removes the user's oldest finished recordings (kept only so a repeat need not send
    // them again) until `needed` more bytes fit in `quota`, sparing `fingerprint`'s. False
    // when even that is not enough.
    bool makeRoom(std::int64_t userId, const std::string& fingerprint, std::int64_t needed, std::int64_t quota);
    // Free bytes on the data folder's file system, or -1.
    std::int64_t freeBytes() const;

private:
    std::filesystem::path m_recordings;
    std::filesystem::path m_partials;
};

} // namespace quillon::server
