// update: keeps the installation it belongs to current (see update_command.h).

#include "platform/user_dirs.h"
#include "update/update_command.h"

#ifdef QUILLON_UPDATE_WINDOW
#include "update/window/update_app.h"
#endif

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

using namespace quillon::update;

namespace {

// The public key is compiled in; only a build with the test hooks lets the environment replace it.
std::string trustedPublicKey()
{
#ifdef QUILLON_UPDATE_TEST_HOOKS
    if (const char* key = std::getenv("QUILLON_UPDATE_TEST_PUBLIC_KEY"))
        return key;
#endif
    return QUILLON_UPDATE_PUBLIC_KEY;
}

#ifdef QUILLON_UPDATE_TEST_HOOKS
// The test build of the updater ends itself with SIGKILL at a named point
// (QUILLON_UPDATE_TEST_KILL_AT=point or point:N for its N-th time) and takes shorter
// time-outs, so that tests can prove recovery after a kill at every step.
void installTestHooks(UpdaterConfig& config)
{
    if (const char* ms = std::getenv("QUILLON_UPDATE_TEST_START_MS"))
        config.times.startMs = std::atoi(ms);
    if (const char* ms = std::getenv("QUILLON_UPDATE_TEST_QUIT_MS"))
        config.times.quitMs = std::atoi(ms);
    const char* killAt = std::getenv("QUILLON_UPDATE_TEST_KILL_AT");
    if (!killAt || !*killAt)
        return;
    std::string spec = killAt;
    // "p:3" gives the point "p" and the count 3. Without a colon find returns npos, substr keeps
    // the whole text, and the count is 1.
    std::string point = spec.substr(0, spec.find(':'));
    int nth = spec.find(':') == std::string::npos ? 1 : std::atoi(spec.c_str() + spec.find(':') + 1);
    // The counters sit behind a shared_ptr because the lambda's own captures are const, and so
    // that copies of the checkpoint count together. SIGKILL cannot be caught and runs no
    // destructors, so the process stops as abruptly as in a real kill.
    config.checkpoint = [point, nth, counts = std::make_shared<std::map<std::string, int>>()](const char* name) {
        if (point == name && ++(*counts)[name] == nth)
            std::raise(SIGKILL);
    };
}
#endif

} // namespace

// Usage errors and help are answered before the installation is looked up, so they work wherever
// the program lies. After that the exit code is the one the chosen command or window returns.
int main(int argc, char** argv)
{
    CommandLine command = parseCommandLine(argc, argv);
    if (!command.error.empty()) {
        std::cerr << "update: " << command.error << "\n" << usageText();
        return kExitUsage;
    }
    if (command.mode == CommandLine::Mode::Help) {
        std::cout << usageText();
        return 0;
    }
    auto installation = Installation::ofRunningProgram();
    if (!installation) {
        std::cerr << "update: this program does not sit in the bin folder of an installation\n";
        return kExitRefused;
    }
    UpdaterConfig config;
    config.installation = *installation;
    config.manifestUrl = chooseManifestUrl(command, *installation, QUILLON_UPDATE_MANIFEST_URL);
    config.publicKey = trustedPublicKey();
    config.stateFolder = quillon::platform::userStateDir();
#ifdef QUILLON_UPDATE_TEST_HOOKS
    installTestHooks(config);
#endif
    CUpdater updater(config);
    switch (command.mode) {
    case CommandLine::Mode::Check:
        return runCheckCommand(updater, std::cout, std::cerr);
    case CommandLine::Mode::Install:
        return runInstallCommand(updater, command.restart, std::cout, std::cerr);
    // Help has already returned above and is listed to make the switch complete. Window leaves the
    // switch for the build-dependent code below.
    case CommandLine::Mode::Window:
    case CommandLine::Mode::Help:
        break;
    }
#ifdef QUILLON_UPDATE_WINDOW
    return runUpdateWindow(argc, argv, updater, command.restart);
#else
    // Without the window, behave like --check.
    return runCheckCommand(updater, std::cout, std::cerr);
#endif
}
