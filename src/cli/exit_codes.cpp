/*
 * Holds the exit status text that printHelpIfAsked prints after a command's usage.
 */
#include "cli/exit_codes.h"

namespace quillon::cli {

// The numbers are typed by hand and must be kept in step with the constants in the header: 86 here
// is kExitSomeJobsFailed there. The header's extern declaration has to be seen first, because a
// const array at namespace scope would otherwise be private to this source file and the help code
// could not link to it.
const char kExitCodesHelp[] =
    "exit status:\n"
    "  0      success\n"
    "  1-75   generate, batch, login: the recognition service or the exchange with it\n"
    "         failed; the number is the client library's error number (5: no connection,\n"
    "         21: wrong user name or password, 61: a file to upload cannot be read,\n"
    "         74: balance exhausted, ...)\n"
    "  80     bad command line (unknown command or option, missing argument, unknown\n"
    "         output type)\n"
    "  81     an input file (media, transcript, list, subtitle file) cannot be read\n"
    "  82     the output cannot be written\n"
    "  83     the upload failed without an error number (data format error)\n"
    "  84     no service answers on loopback and the local one cannot be started\n"
    "  85     no login: none remembered for a remote service, or it cannot be remembered\n"
    "  86     batch only: some jobs failed or were left out\n"
    "  87     no 16 kHz WAV could be made of the media (no transcoder found, or it cannot\n"
    "         read the file)\n"
    "  130    stopped by Ctrl-C; 143: stopped by SIGTERM. Within a second the running\n"
    "         transcoder and exchange are ended, scratch files removed, nothing written\n";

} // namespace quillon::cli
