/*
 * Parses the updater's arguments, picks the manifest address and runs the check and install modes
 * without a window. runCheckCommand only looks and reports. runInstallCommand first settles an
 * interrupted update, then checks for a version and, when one is newer, hands the check result to
 * Run. Both turn outcomes into messages and exit statuses, with failures reported on err.
 */
#include "update/update_command.h"

#include "update/install_transaction.h"
#include "update/my_ini_file.h"

#include <ostream>
#include <string_view>

namespace quillon::update {

// The last of several --manifest options wins. Reading stops at help or at the first unknown
// argument; in the latter case mode is still Window, so error has to be looked at before mode.
CommandLine parseCommandLine(int argc, const char* const* argv)
{
    CommandLine command;
    bool check = false, yes = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--check") {
            check = true;
        } else if (arg == "--yes") {
            yes = true;
        } else if (arg == "--no-restart") {
            command.restart = false;
        } else if (arg == "--manifest" && i + 1 < argc) {
            // The increment consumes the value. A final --manifest without one fails the condition
            // above and ends up as an unknown argument.
            command.manifestUrl = argv[++i];
        } else if (arg.rfind("--manifest=", 0) == 0) {
            // The prefix is 11 characters long; with nothing after it the URL is empty, which
            // chooseManifestUrl treats as not given.
            command.manifestUrl = std::string(arg.substr(11));
        } else if (arg == "--help" || arg == "-h") {
            command.mode = CommandLine::Mode::Help;
            return command;
        } else {
            command.error = "unknown argument \"" + std::string(arg) + "\"";
            return command;
        }
    }
    if (check && yes)
        command.error = "--check and --yes exclude each other";
    command.mode = check ? CommandLine::Mode::Check : yes ? CommandLine::Mode::Install : CommandLine::Mode::Window;
    return command;
}

const char* usageText()
{
    // The exit statuses described here repeat ExitStatus and have to change with it.
    return "usage: update [--check | --yes] [--no-restart] [--manifest URL]\n"
           "Keeps this installation current from its publisher's signed updates.\n"
           "  (no option)     check, and when a newer version exists open the update window\n"
           "  --check         say whether a newer version exists; exit 0 yes, 1 no, 2 cannot tell\n"
           "  --yes           install a newer version without a window\n"
           "  --no-restart    leave quillon stopped after installing\n"
           "  --manifest URL  read the manifest from URL (also update.ini: [main] manifest=URL)\n"
           "exit status of --yes: 0 installed or up to date, 1 refused (nothing changed),\n"
           "  2 the server or its manifest could not be used, 3 installed but did not start: rolled back\n";
}

std::string chooseManifestUrl(const CommandLine& command, const Installation& installation,
                              const std::string& builtIn)
{
    if (!command.manifestUrl.empty())
        return command.manifestUrl;
    std::string configured = CMyIniFile(installation.updateIni()).GetString("main", "manifest", "");
    return configured.empty() ? builtIn : configured;
}

int runCheckCommand(CUpdater& updater, std::ostream& out, std::ostream& err)
{
    if (InstallTransaction(updater.config().installation).state() != InstallTransaction::State::None)
        err << "update: an interrupted update waits to be finished; run update --yes\n";
    CheckOutcome check = updater.CheckVersion();
    switch (check.status) {
    case CheckOutcome::Status::Newer:
        out << check.message << "\n";
        return kExitDone;
    case CheckOutcome::Status::UpToDate:
        out << check.message << "\n";
        // Being up to date answers "no" with 1 here, while runInstallCommand counts it as success
        // and returns 0.
        return kExitRefused;
    case CheckOutcome::Status::Failed:
        break;
    }
    err << "update: " << check.message << "\n";
    return kExitNoCheck;
}

int runInstallCommand(CUpdater& updater, bool restart, std::ostream& out, std::ostream& err)
{
    bool recovered = true;
    // An interrupted update has to be settled before another starts; recovered decides both the
    // stream for the message and whether the run goes on.
    std::string recovery = updater.Recover(restart, recovered);
    if (!recovery.empty())
        (recovered ? out : err) << "update: " << recovery << "\n";
    if (!recovered)
        return kExitRefused;
    CheckOutcome check = updater.CheckVersion();
    if (check.status == CheckOutcome::Status::Failed) {
        err << "update: " << check.message << "\n";
        return kExitNoCheck;
    }
    if (check.status == CheckOutcome::Status::UpToDate) {
        out << check.message << "\n";
        return kExitDone;
    }
    out << check.message << "\n";
    CUpdater::RunOptions options;
    options.restart = restart;
    RunOutcome run = updater.Run(check, options);
    switch (run.status) {
    case RunOutcome::Status::Installed:
        out << run.message << "\n";
        return kExitDone;
    case RunOutcome::Status::Refused:
        err << "update: " << run.message << "\n";
        return kExitRefused;
    case RunOutcome::Status::RolledBack:
        err << "update: " << run.message << "\n";
        return kExitRolledBack;
    }
    // Reached only with a status outside the three cases, so that every path returns a value.
    return kExitRefused;
}

} // namespace quillon::update
