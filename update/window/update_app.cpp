/*
 * Recovers and checks on the console first, opens the dialog only when a newer version is on
 * offer, and turns the dialog's outcome into the exit code.
 */
#include "update/window/update_app.h"

#include "update/update_command.h"
#include "update/window/update_dialog.h"

#include <QApplication>

#include <iostream>

namespace quillon::update {

int runUpdateWindow(int argc, char** argv, CUpdater& updater, bool restart)
{
    bool recovered = true;
    std::string recovery = updater.Recover(restart, recovered);
    if (!recovery.empty())
        std::cerr << "update: " << recovery << "\n";
    CheckOutcome check = updater.CheckVersion();
    // No newer version, or no usable answer from the server: end without a window.
    if (check.status != CheckOutcome::Status::Newer) {
        if (check.status == CheckOutcome::Status::Failed)
            std::cerr << "update: " << check.message << "\n";
        return check.status == CheckOutcome::Status::Failed ? kExitNoCheck : kExitDone;
    }
    std::string writeProblem = updater.config().installation.writeProblem();
    // Created this late so that a check with nothing to offer ends without needing a display.
    QApplication app(argc, argv);
    QStringList texts = CUpdateDlg::LoadTexts(updater.config().installation.updateIni(), "chinese");
    if (!writeProblem.empty())
        check.message = writeProblem;
    // An installation that cannot be written still gets a window, but one that shows the reason
    // and has its start button disabled.
    CUpdateDlg dialog(updater, check, restart, texts,
                      writeProblem.empty() ? CUpdateDlg::Opening::NewVersion : CUpdateDlg::Opening::SystemInstall);
    dialog.exec();
    switch (dialog.outcome().status) {
    case RunOutcome::Status::Installed:
        return kExitDone;
    case RunOutcome::Status::RolledBack:
        return kExitRolledBack;
    case RunOutcome::Status::Refused:
        // Also covers a window closed without starting, as RunOutcome defaults to Refused.
        break;
    }
    return kExitRefused;
}

} // namespace quillon::update
