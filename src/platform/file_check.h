#pragma once
// Whether a path names a regular file we may read, and if not, why, in words for a
// message: before a long job starts on it, or before a path is reused.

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

// True when the path names a folder (links followed).
bool isDirectory(const std::string& nativePath);

} // namespace quillon::platform
