#pragma once
// Private folders under the user's cache folder for files we can make again. Each key
// (a media file's path, say) gets a folder of its own, named by a hash of the key, so
// nothing in one can meet a user's file or another key's files.

#include <string>
#include <string_view>

namespace quillon::platform {

// userCacheDir()/`area`/<hash of key>, made when missing. Every folder we make is
// readable by the owner only, and the last one must be a folder of ours with no access
// for others (it is made private when it is not). "" when that cannot be had.
std::string privateCacheFolder(std::string_view area, std::string_view key);

} // namespace quillon::platform
