#include "platform/terminal.h"

#include <unistd.h>

namespace quillon::platform {

bool standardInputIsTerminal()
{
    return ::isatty(STDIN_FILENO) == 1;
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

} // namespace quillon::platform
