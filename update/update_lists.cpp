/*
 * Reads a package's file lists and decides whether they can be installed. ReadUpdateLists copies
 * the ini sections into an UpdateLists without judging them; updateListsProblem then checks the
 * names and the unpacked files and returns the first problem found. That check has to come before
 * anything acts on the lists.
 */
#include "update/update_lists.h"

#include "update/package_path.h"

#include <sys/stat.h>

namespace quillon::update {
namespace {

std::vector<std::string> readList(const CMyIniFile& file, const char* section)
{
    std::vector<std::string> names;
    int count = file.GetInt(section, "filecount", 0);
    // The cap bounds the loop whatever filecount claims, and a negative count gives no names. With
    // filecount=3 and file1 empty, two names come back.
    for (int i = 0; i < count && i < 100000; ++i) {
        std::string name = file.GetString(section, "file" + std::to_string(i), "");
        if (!name.empty())
            names.push_back(std::move(name));
    }
    return names;
}

} // namespace

UpdateLists ReadUpdateLists(const CMyIniFile& file)
{
    UpdateLists lists;
    lists.version = file.GetString("main", "version", "");
    lists.versionDesc = file.GetString("main", "version_desc", "");
    lists.needReboot = file.GetInt("main", "reboot", 0) != 0;
    lists.modify = readList(file, "modify");
    lists.add = readList(file, "add");
    lists.del = readList(file, "del");
    lists.driver = readList(file, "driver");
    lists.windows = readList(file, "windows");
    lists.system32 = readList(file, "system32");
    return lists;
}

std::string updateListsProblem(const UpdateLists& lists, const std::string& stagingFolder)
{
    if (!lists.driver.empty() || !lists.windows.empty() || !lists.system32.empty())
        return "the package wants to change system folders, which an update never does";
    auto checkName = [](const std::string& name) -> std::string {
        if (std::string problem = relativePathProblem(name); !problem.empty())
            return "the package's file list holds " + problem + ", \"" + name + "\"";
        // The work folder's own path is compared as well, so a list cannot name the folder itself.
        if (isInWorkFolder(name) || name == "share/quillon/.update")
            return "the package's file list names the updater's work folder";
        return {};
    };
    for (const auto* list : {&lists.modify, &lists.add}) {
        for (const std::string& name : *list) {
            // The name must pass before it is joined to stagingFolder, so that lstat looks only at
            // a checked path. lstat does not follow links, so a staged link is refused.
            if (std::string problem = checkName(name); !problem.empty())
                return problem;
            struct stat st {};
            std::string staged = stagingFolder + "/" + name;
            if (::lstat(staged.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return "the package lists \"" + name + "\" but does not hold it as a file";
        }
    }
    // Names to delete get the name check alone, since the package need not hold them.
    for (const std::string& name : lists.del)
        if (std::string problem = checkName(name); !problem.empty())
            return problem;
    return {};
}

} // namespace quillon::update
