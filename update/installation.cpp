/*
 * Finds the installation tree around a bin folder and tells whether this user may write to it.
 */
#include "update/installation.h"

#include "platform/program_folder.h"
#include "update/package_path.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

namespace quillon::update {

std::optional<Installation> Installation::ofRunningProgram()
{
    return ofBinFolder(platform::programFolder());
}

std::optional<Installation> Installation::ofBinFolder(const std::string& binFolder)
{
    char resolved[PATH_MAX];
    // realpath fails for a folder that does not exist. It also resolves links, so the name test
    // below sees the folder's real name and the prefix is the tree it really sits in.
    if (binFolder.empty() || !::realpath(binFolder.c_str(), resolved))
        return std::nullopt;
    std::string bin = resolved;
    size_t slash = bin.rfind('/');
    if (slash == std::string::npos || bin.substr(slash + 1) != "bin")
        return std::nullopt;
    Installation installation;
    // "/opt/q/bin" gives "/opt/q"; "/bin" gives "", so that path("x") is "/x" and not "//x".
    installation.prefix = slash == 0 ? std::string() : bin.substr(0, slash);
    return installation;
}

std::string Installation::workFolder() const
{
    return path(std::string(kWorkFolder));
}

std::string Installation::writeProblem() const
{
    for (const char* folder : {"", "/bin", "/share/quillon"}) {
        std::string dir = prefix + folder;
        if (::access(dir.c_str(), W_OK) != 0)
            return "this installation (" + prefix + ") cannot be changed by this user; "
                   "it is updated by the system's package manager";
    }
    // lib may be missing, unlike the folders above, where access also fails for an absent one.
    std::string lib = prefix + "/lib";
    if (::access(lib.c_str(), F_OK) == 0 && ::access(lib.c_str(), W_OK) != 0)
        return "this installation (" + prefix + ") cannot be changed by this user; "
               "it is updated by the system's package manager";
    return {};
}

} // namespace quillon::update
