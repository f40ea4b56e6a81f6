/*
 * Picks a command by its first argument and hands it the rest. One table serves both the lookup
 * and the help text, so a new entry there is enough to make a command callable and listed. The
 * command's return value becomes the exit code of the process.
 */
#include "cli/commands.h"
#include "cli/exit_codes.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(const quillon::cli::Arguments&);
};

const Command kCommands[] = {
    {"convert", "convert INPUT.srt OUTPUT(.srt|.ass|.vtt)  rewrite a SubRip file in another format",
     quillon::cli::runConvertCommand},
    {"prepare", "prepare MEDIA  make the 16 kHz mono WAV for a media file and print its path",
     quillon::cli::runPrepareCommand},
    {"generate", "generate MEDIA TRANSCRIPT [-o OUT]  make timed subtitles through the recognition service",
     quillon::cli::runGenerateCommand},
    {"batch", "batch LIST [-o DIR] [--force]  run one subtitle job per MEDIA<TAB>TRANSCRIPT line of LIST",
     quillon::cli::runBatchCommand},
    {"login", "login USER  log in to the recognition service and remember the login (protected)",
     quillon::cli::runLoginCommand},
    {"logout", "logout  forget the login remembered for the service", quillon::cli::runLogoutCommand},
};

// The caller picks the stream: stdout when help was asked for, stderr when the command is missing.
void printUsage(FILE* out)
{
    std::fprintf(out, "usage: quillon-cli COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : kCommands)
        std::fprintf(out, "  %s\n", c.summary);
    std::fprintf(out, "\nEvery command takes --codepage NAME (the narrow text encoding, e.g. GBK)\n"
                      "and --help. Run 'quillon-cli COMMAND --help' for details.\n\n");
    std::fputs(quillon::cli::kExitCodesHelp, out);
}

} // namespace

int main(int argc, char** argv)
{
    // Ensures that argv[1] exists before it is read below.
    if (argc < 2) {
        printUsage(stderr);
        return quillon::cli::kExitUsage;
    }
    // A string_view makes the comparisons below compare characters, not pointers.
    std::string_view name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return 0;
    }
    for (const Command& c : kCommands) {
        // Program and command name are left out: `quillon-cli convert a.srt b.ass` passes two
        // arguments, and `quillon-cli logout` an empty list.
        if (name == c.name)
            return c.run(quillon::cli::Arguments(argv + 2, argv + argc));
    }
    std::fprintf(stderr, "quillon-cli: unknown command '%s' (see quillon-cli --help)\n", argv[1]);
    return quillon::cli::kExitUsage;
}
