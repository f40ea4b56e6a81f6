#pragma once
// Whole reads and writes on a file descriptor: short counts and EINTR are retried, so
// callers see only "all of it" or "failed". Without a timeout they call only read, write,
// pread and send, which are async-signal-safe, so they may run between fork and exec.

#include <cstddef>
#include <cstdint>

namespace quillon::platform {

// Reads exactly `size` bytes; false on an error or an early end of file. With a
// timeout (ms), a peer that sends nothing for that long also fails the read.
bool readFully(int fd, void* data, size_t size, int timeoutMs = -1);
// Reads exactly `size` bytes from `offset` without moving the file position.
bool readFullyAt(int fd, void* data, size_t size, int64_t offset);
// Writes all `size` bytes; false on an error.
bool writeFully(int fd, const void* data, size_t size);
// Writes all `size` bytes at `offset` without moving the file position.
bool writeFullyAt(int fd, const void* data, size_t size, int64_t offset);
// The same on a socket, without SIGPIPE when the peer has gone.
bool sendFully(int fd, const void* data, size_t size);

} // namespace quillon::platform
