/*
 * Gives each key a private folder under the user's cache and removes the folders that have gone
 * unused. The two functions are tied together by the folder's modification time:
 * privateCacheFolder refreshes it on each successful call, and sweepCacheArea compares it with a
 * cutoff. Both use lstat and check type and owner, so neither takes a link for a folder.
 */
#include "platform/cache_folder.h"

#include "platform/temp_folder.h"
#include "platform/user_dirs.h"

#include <sodium.h>
#include <dirent.h>
#include <fcntl.h>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace quillon::platform {

std::string privateCacheFolder(std::string_view area, std::string_view key)
{
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0)
        return {};
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                       nullptr, 0);
    // 16 hash bytes become 32 hex digits, plus one byte for the terminating null.
    char hex[sizeof hash * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    const std::string folder = userCacheDir() + "/" + std::string(area) + "/" + hex;
    if (!makeDirectories(folder, 0700))
        return {};
    // A link or someone else's folder in our place is not used.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    ::utimensat(AT_FDCWD, folder.c_str(), nullptr, AT_SYMLINK_NOFOLLOW); // in use: kept by the sweep
    return folder;
}

int sweepCacheArea(std::string_view area, std::chrono::hours unusedFor)
{
    const std::string root = userCacheDir() + "/" + std::string(area);
    DIR* dir = ::opendir(root.c_str());
    if (!dir)
        return 0;
    // With unusedFor at 48 hours the cutoff is 172800 seconds ago; a folder stamped exactly then
    // is kept.
    const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(unusedFor.count()) * 3600;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = root + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
            || st.st_mtime >= cutoff)
            continue;
        removed += removeTree(path) ? 1 : 0;
    }
    ::closedir(dir);
    return removed;
}

} // namespace quillon::platform
