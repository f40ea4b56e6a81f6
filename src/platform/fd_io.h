#pragma once
// Whole reads and writes on a file descriptor: short counts and EINTR are retried, so
// callers see only "all of it" or "failed". Both are async-signal-safe (they call only
// read, write and pread), so they may run between fork and exec.

#include <cstddef>
#include <cstdint>

namespace quillon::platform {

// Reads exactly `size` bytes; false on an error or an early end of file.
bool readFully(int fd, void* data, size_t size);
// Reads exactly `size` bytes from `offset` without moving the file position.
bool readFullyAt(int fd, void* data, size_t size, int64_t offset);
// Writes all `size` bytes; false on an error.
bool writeFully(int fd, const void* data, size_t size);

} // namespace quillon::platform
