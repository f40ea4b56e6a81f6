#pragma once
// Whether a path names a regular file we may read, and if not, why, in words for a
// message: before a long job starts on it, or before a path is reused.

#include "platform/unique_fd.h"

#include <compare>
#include <optional>
#include <string>

namespace quillon::platform {

struct FileCheck {
    bool readable = false;
    std::string why; // when not: "No such file or directory", "it is a folder", ...
    long long size = 0; // bytes, when readable
};

// Checks a path in the file system's encoding without opening it for longer than the
// check (a FIFO or device is never opened: it could block or have effects).
FileCheck checkReadableFile(const std::string& nativePath);

// The same check, keeping the file open for reading: `fd` is valid when `readable`.
struct OpenedFile {
    FileCheck check;
    UniqueFd fd;
};
OpenedFile openReadableFile(const std::string& nativePath);
// The same, open for reading and writing: a file to change where it lies.
OpenedFile openUpdatableFile(const std::string& nativePath);

// True when the path names a folder (links followed).
bool isDirectory(const std::string& nativePath);

// What a path names, links not followed.
enum class PathKind { Missing, RegularFile, Folder, Link, Other };
PathKind pathKind(const std::string& nativePath);

// When a file's content last changed (links followed), to the nanosecond.
struct FileTime {
    long long seconds = 0;
    long nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};
std::optional<FileTime> fileModificationTime(const std::string& nativePath);

// The path from the root with links and "." / ".." resolved; when it does not resolve
// (it is gone), the path made absolute as it is.
std::string absolutePath(const std::string& nativePath);

// True when we may make files in the folder (ours to write, on a writable mount).
bool isWritableFolder(const std::string& nativePath);

} // namespace quillon::platform
