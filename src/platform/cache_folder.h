#pragma once
// Private folders under the user's cache folder for files we can make again. Each key
// (a media file's path, say) gets a folder of its own, named by a hash of the key, so
// nothing in one can meet a user's file or another key's files.

#include <chrono>
#include <string>
#include <string_view>

namespace quillon::platform {

// userCacheDir()/`area`/<hash of key>, made when missing. Every folder we make is
// readable by the owner only, and the last one must be a folder of ours with no access
// for others (it is made private when it is not). "" when that cannot be had.
// Each call marks the folder as used now (its modification time).
std::string privateCacheFolder(std::string_view area, std::string_view key);

// Removes the folders of `area` not used for `unusedFor`, so what was made for media long
// gone does not pile up. Only folders of ours are touched; links are never followed.
// Returns how many went.
int sweepCacheArea(std::string_view area, std::chrono::hours unusedFor);

} // namespace quillon::platform
