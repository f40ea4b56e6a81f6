#pragma once
// Stopping and starting the installation's main program, `quillon`, for an update.
// Stopping asks the running program of this user to close through its single-instance
// socket (it saves its autosave), waits, and then ends by process id whatever of this
// user still runs from the installation. Starting runs bin/quillon detached and waits
// for it to report that it came up.

#include "update/installation.h"

#include <string>

namespace quillon::update {

struct ProgramControlTimes {
    int quitMs = 10000;  // for the program to close when asked
    int startMs = 30000; // for the started program to report its start
};

class ProgramControl {
public:
    ProgramControl(Installation installation, ProgramControlTimes times);

    // True when a program of this user runs from the installation.
    bool anyRunning() const;
    // Stops every program of this user that runs from the installation (the updater
    // itself excepted). False, with error, when one could not be stopped.
    bool stopAll(std::string& error);
    // Starts bin/quillon and waits for its start report. False, with error, when it could
    // not be started, ended, or did not report in time.
    bool startAndConfirm(std::string& error);
    // True when the program that runs now from the installation has reported its start.
    bool startReported() const;

private:
    Installation m_installation;
    ProgramControlTimes m_times;
};

} // namespace quillon::update
