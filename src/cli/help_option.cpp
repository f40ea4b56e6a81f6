#include "cli/commands.h"
#include "cli/exit_codes.h"

#include <cstdio>

namespace quillon::cli {

bool printHelpIfAsked(const Arguments& args, const char* usage)
{
    for (const std::string& a : args) {
        if (a == "--")
            return false; // what follows are file names, whatever they look like
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            std::fputs(kExitCodesHelp, stdout);
            return true;
        }
    }
    return false;
}

} // namespace quillon::cli
