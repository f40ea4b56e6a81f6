/*
 * Decides by text alone, without looking at the disk, whether a name may stand for a path below
 * the installation and whether it touches the updater's own folder.
 */
#include "update/package_path.h"

namespace quillon::update {

std::string relativePathProblem(std::string_view path)
{
    if (path.empty())
        return "an empty name";
    if (path.size() > 1024)
        return "a name longer than 1024 bytes";
    if (path.front() == '/')
        return "an absolute path";
    int depth = 0;
    size_t start = 0;
    // Runs one step past the end so that the last part is checked as well: "a/" yields "a" and
    // then an empty part, which is refused.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size()) {
            auto c = static_cast<unsigned char>(path[i]);
            if (c == '\\')
                return "a backslash";
            if (c < 0x20 || c == 0x7F)
                return "a control character";
            if (c != '/')
                continue;
        }
        std::string_view part = path.substr(start, i - start);
        if (part.empty())
            return "an empty path part";
        if (part == "." || part == "..")
            return "a \"" + std::string(part) + "\" path part";
        if (++depth > 32)
            return "more than 32 levels of folders";
        start = i + 1;
    }
    return {};
}

bool isInWorkFolder(std::string_view path)
{
    // The character after the prefix must end it, so "share/quillon/.updates" is not inside.
    return path.substr(0, kWorkFolder.size()) == kWorkFolder
        && (path.size() == kWorkFolder.size() || path[kWorkFolder.size()] == '/');
}

} // namespace quillon::update
