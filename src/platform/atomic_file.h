#pragma once
// Writes a file so that it appears only whole: the bytes go to a temporary file beside
// the target, and commit() flushes it to disk and renames it into place. A writer that
// fails or is dropped before commit() leaves any earlier file untouched and no stray
// temporary behind. A target that is a symbolic link is written where the link leads,
// and the link stays; a file that is replaced keeps its permissions (and its owner and
// group where we may set them).

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon::platform {

class AtomicFile {
public:
    explicit AtomicFile(std::string targetPath);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file in the target's folder. False when it cannot.
    bool open();
    // Appends bytes; a failure is remembered and makes commit() fail.
    bool write(const void* data, size_t size);
    bool write(std::string_view text) { return write(text.data(), text.size()); }
    // Flushes, closes and renames into place. With replaceExisting false, an existing
    // target is kept and commit() fails. The temporary file is removed on failure.
    bool commit(bool replaceExisting = true);
    // Throws the written bytes away.
    void discard();

    const std::string& targetPath() const { return m_target; }
    // What went wrong, for a message to the user ("cannot create ...: reason").
    const std::string& errorText() const { return m_error; }

private:
    bool fail(const std::string& what, int err);

    std::string m_target;
    std::string m_written; // m_target with its links followed
    std::string m_temp;
    std::string m_error;
    int m_fd = -1;
    bool m_failed = false;
};

// Moves `from` to `to` unless `to` exists (then false, nothing changes).
bool renameNoReplace(const std::string& from, const std::string& to);

} // namespace quillon::platform
