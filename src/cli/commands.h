#pragma once
// quillon-cli's commands. Each takes the arguments after its own name and returns the
// process exit status; errors go to stderr as one line "quillon-cli: ...".

#include <string>
#include <vector>

namespace quillon::cli {

using Arguments = std::vector<std::string>;

int runConvertCommand(const Arguments& args);
int runPrepareCommand(const Arguments& args);
int runGenerateCommand(const Arguments& args);
int runBatchCommand(const Arguments& args);
int runLoginCommand(const Arguments& args);
int runLogoutCommand(const Arguments& args);

// When the arguments ask for help (--help or -h before any "--"), prints `usage` and the
// exit codes on stdout and returns true.
bool printHelpIfAsked(const Arguments& args, const char* usage);

// Applies "--codepage NAME" if present (removing it from args). False with a message
// on stderr when the name is unknown.
bool takeCodePageOption(Arguments& args);

} // namespace quillon::cli
