/*
 * Composes per-user folder paths from the XDG variables or the home folder, and creates folders on
 * request. Only makeDirectories() creates anything. The home folder and the login name share one
 * password lookup but rank it differently: HOME goes before the entry, USER after it.
 */
#include "platform/user_dirs.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillon::platform {
namespace {

// This user's entry of the password database, read the thread-safe way.
template <typename Field>
std::string passwordEntryField(Field field)
{
    // The strings of the entry live in this buffer, so the chosen field must be copied into the
    // result before the function returns.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // A return of 0 with `found` null means that the user has no entry, which gives "" like a
    // failure.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->*field)
        return found->*field;
    return {};
}

std::string homeDir()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (std::string dir = passwordEntryField(&passwd::pw_dir); !dir.empty())
        return dir;
    return "/tmp";
}

// XDG says relative values are invalid and must be ignored.
std::string xdgDir(const char* variable, const char* fallbackUnderHome)
{
    // XDG_CONFIG_HOME=/srv/cfg gives /srv/cfg/quillon; unset, empty or "cfg" gives .config/quillon
    // under the home folder.
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return std::string(value) + "/quillon";
    return homeDir() + "/" + fallbackUnderHome + "/quillon";
}

} // namespace

std::string userConfigDir()
{
    return xdgDir("XDG_CONFIG_HOME", ".config");
}

std::string userDataDir()
{
    return xdgDir("XDG_DATA_HOME", ".local/share");
}

std::string userStateDir()
{
    return xdgDir("XDG_STATE_HOME", ".local/state");
}

std::string userCacheDir()
{
    return xdgDir("XDG_CACHE_HOME", ".cache");
}

bool makeDirectories(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    // Starting at 1 skips the leading slash: "/a/b" makes "/a", then "/a/b" when no slash is left
    // and substr takes the whole path.
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        std::string part = path.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        if (pos == std::string::npos)
            break;
    }
    // EEXIST above is also what mkdir reports for a plain file, so the final path must be checked
    // to be a folder.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string currentLoginName()
{
    if (std::string name = passwordEntryField(&passwd::pw_name); !name.empty())
        return name;
    if (const char* user = std::getenv("USER"))
        return user;
    return {};
}

} // namespace quillon::platform
