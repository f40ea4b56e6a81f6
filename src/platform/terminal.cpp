/*
 * Checks whether standard input and standard error are terminals, and turns echo off for the
 * lifetime of a HiddenTyping.
 */
#include "platform/terminal.h"

#include <termios.h>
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

struct HiddenTyping::Saved {
    termios settings {};
};

HiddenTyping::HiddenTyping()
{
    termios settings {};
    if (!standardInputIsTerminal() || ::tcgetattr(STDIN_FILENO, &settings) != 0)
        return;
    termios quiet = settings;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    // TCSAFLUSH also drops input typed but not yet read. The old settings are kept only if the
    // change succeeded, which tells the destructor whether to restore.
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0)
        m_saved = std::make_unique<Saved>(Saved {settings});
}

HiddenTyping::~HiddenTyping()
{
    if (!m_saved)
        return;
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved->settings);
}

} // namespace quillon::platform
