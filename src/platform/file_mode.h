#pragma once
// File modes and links for writers that replace a file: the process's umask read without
// changing it (umask() sets it for every thread at once), and the file a path finally
// names once symbolic links are followed.

#include <string>
#include <sys/types.h>

namespace quillon::platform {

// The process's file-creation mask, read from /proc; 022 when that cannot be read.
mode_t processUmask();

// The mode a newly created file gets: 0666 less the umask.
mode_t newFileMode();

// `path` with every symbolic link along its last component followed (relative links
// taken from the link's folder). A link to nothing gives the path it points to; a loop,
// or more than 40 links, gives `path` itself.
std::string followLinks(const std::string& path);

} // namespace quillon::platform
