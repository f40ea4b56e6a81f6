/*
 * Works out the mode for new files from the umask text in /proc, and follows symbolic links one
 * hop at a time without needing the final target to exist.
 */
#include "platform/file_mode.h"

#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillon::platform {

mode_t processUmask()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                // For "Umask:\t0022", stoul skips the tab and reads octal 022; newFileMode then
                // gives 0666 & ~022 = 0644.
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8)) & 0777;
            } catch (...) {
                break;
            }
        }
    }
    return 022;
}

mode_t newFileMode()
{
    return 0666 & ~processUmask();
}

std::string followLinks(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        // Some links, such as those in /proc, report size 0, hence the fallback of 255. The extra
        // byte tells a target that just fits from one that was cut: a full buffer counts as cut.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size())
            return path;
        std::string next(target.data(), static_cast<size_t>(n));
        if (next.empty())
            return path;
        // A link "/a/b" to "c" leads to "/a/c".
        if (next[0] != '/') {
            auto slash = current.rfind('/');
            if (slash != std::string::npos)
                next = current.substr(0, slash + 1) + next;
        }
        current = next;
    }
    return path;
}

} // namespace quillon::platform
