/*
 * Locates the running executable through /proc/self/exe and resolves companion programs from that
 * folder. The build tree is consulted only after the lookup beside the program fails, and only
 * when the program itself runs from that tree.
 */
#include "platform/program_folder.h"

#include "platform/process.h"

#include <unistd.h>

#include <vector>

namespace quillon::platform {

std::string programFolder()
{
    // readlink does not say when it truncated, so grow until the link fits with room left.
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            size_t slash = path.rfind('/');
            if (slash == std::string::npos)
                return {};
            return slash == 0 ? std::string("/") : path.substr(0, slash);
        }
        // Doubling from 256 bytes ends at 1 MiB, after which the folder counts as unknown.
        if (buffer.size() >= (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool runningFromBuildTree()
{
    std::string folder = programFolder();
    std::string tree = QUILLON_PLATFORM_BUILD_DIR;
    // Searching backwards from position 0 tests the start only, and the added slash keeps
    // "/b/tree2" from matching "/b/tree".
    return !folder.empty() && !tree.empty() && (folder == tree || folder.rfind(tree + "/", 0) == 0);
}

std::string companionProgram(const std::string& name, const std::string& buildTreePath)
{
    std::string folder = programFolder();
    if (!folder.empty() && name.find('/') == std::string::npos) {
        // The root folder becomes an empty string here, so the joined path is "/name" and not
        // "//name".
        std::string beside = findOnPath((folder == "/" ? std::string() : folder) + "/" + name);
        if (!beside.empty())
            return beside;
    }
    if (!buildTreePath.empty() && runningFromBuildTree())
        return findOnPath(buildTreePath);
    return {};
}

} // namespace quillon::platform
