/*
 * Makes a uniquely named folder, gives out paths inside it and deletes the whole tree when the
 * object goes. When creation fails, m_path stays empty and m_error holds the reason, so the
 * destructor removes nothing.
 */
#include "platform/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace quillon::platform {
namespace {

int removeEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    // The walk is depth-first, so a folder arrives as FTW_DP after its contents, when rmdir can
    // succeed. An entry already gone counts as removed; -1 ends the walk.
    int rc = (type == FTW_DP) ? ::rmdir(path) : ::unlink(path);
    return rc == 0 || errno == ENOENT ? 0 : -1;
}

} // namespace

std::string TempFolder::linkInSubfolder(std::string_view subfolder, std::string_view name,
                                        const std::string& target) const
{
    if (!isValid() || subfolder.empty() || name.empty() || target.empty())
        return {};
    std::string absolute = target;
    // A relative link target would be resolved from the link's own folder, not from the working
    // directory.
    if (absolute[0] != '/') {
        char* here = ::getcwd(nullptr, 0);
        if (!here)
            return {};
        absolute = std::string(here) + "/" + target;
        std::free(here);
    }
    std::string folder = filePath(subfolder);
    std::string link = folder + "/" + std::string(name);
    if (::mkdir(folder.c_str(), 0700) != 0 || ::symlink(absolute.c_str(), link.c_str()) != 0)
        return {};
    return link;
}

std::string tempRoot()
{
    const char* dir = std::getenv("TMPDIR");
    std::string root = dir && *dir ? dir : "/tmp";
    // "/var/tmp//" becomes "/var/tmp", while a lone "/" is kept.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

bool removeTree(const std::string& path)
{
    // FTW_PHYS removes symbolic links themselves and leaves their targets alone.
    if (::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) == 0)
        return true;
    return errno == ENOENT;
}

TempFolder::TempFolder(std::string_view prefix)
{
    std::string pattern = tempRoot() + "/" + std::string(prefix) + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()))
        m_path = name.data();
    else
        m_error = "cannot create a temporary folder in " + tempRoot() + ": " + std::strerror(errno);
}

TempFolder::~TempFolder()
{
    if (!m_path.empty())
        removeTree(m_path);
}

std::string TempFolder::filePath(std::string_view name) const
{
    return m_path + "/" + std::string(name);
}

} // namespace quillon::platform
