#pragma once
// The updater's command line and its headless runs, shared by the `update` program and
// its tests:
//   update                 check; when a newer version exists, open the window
//   update --check         print whether an update exists (exit 0 yes, 1 no, 2 cannot tell)
//   update --yes           install it without a window
//   --no-restart           leave the main program stopped afterwards
//   --manifest URL         another manifest address (also "main"/"manifest" in update.ini)

#include "update/updater.h"

#include <iosfwd>
#include <string>

namespace quillon::update {

enum ExitStatus {
    kExitDone = 0,       // installed, or nothing newer (--check: an update exists)
    kExitRefused = 1,    // nothing was changed (--check: no newer version)
    kExitNoCheck = 2,    // the server or its manifest could not be used
    kExitRolledBack = 3, // the new version was put in and taken out again
    kExitUsage = 64,
};

struct CommandLine {
    enum class Mode { Window, Check, Install, Help };
    Mode mode = Mode::Window;
    bool restart = true;
    std::string manifestUrl;
    std::string error; // a usage error
};

CommandLine parseCommandLine(int argc, const char* const* argv);
const char* usageText();

// The manifest address: the command line's, else update.ini's, else the build's.
std::string chooseManifestUrl(const CommandLine& command, const Installation& installation,
                              const std::string& builtIn);

int runCheckCommand(CUpdater& updater, std::ostream& out, std::ostream& err);
int runInstallCommand(CUpdater& updater, bool restart, std::ostream& out, std::ostream& err);

} // namespace quillon::update
