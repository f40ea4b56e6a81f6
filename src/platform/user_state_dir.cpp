#include "platform/user_state_dir.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace quillon::platform {

std::string userStateDir()
{
    // XDG says relative values are invalid and must be ignored.
    if (const char* value = std::getenv("XDG_STATE_HOME"); value && value[0] == '/')
        return std::string(value) + "/quillon";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h)
        home = h;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    else
        home = "/tmp";
    return home + "/.local/state/quillon";
}

} // namespace quillon::platform
