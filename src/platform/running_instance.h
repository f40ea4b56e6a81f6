#pragma once
// How other programs of this user reach the running quillon, which keeps one instance per
// user session:
//  - its single-instance socket, a Unix stream socket at instanceSocketPath(); a client
//    sends one line ("quit\n" asks the program to close, saving its autosave first) and the
//    program may answer one line before it closes the connection;
//  - its start report: once its main window is up it writes its process id to
//    startReportPath(), so that a program that started it (the updater) knows it came up.

#include <optional>
#include <string>
#include <string_view>

namespace quillon::platform {

// $XDG_RUNTIME_DIR/quillon.socket, else /tmp/quillon-UID.socket.
std::string instanceSocketPath();

// userStateDir()/started.
std::string startReportPath();
// Writes this process's id to the start report (folder made when missing).
bool writeStartReport();
// The process id in the start report, if there is one.
std::optional<int> readStartReport();

// Connects to the instance socket, sends `line` and waits up to timeoutMs for the peer to
// answer or close. False when nothing listens or the line could not be sent.
bool sendInstanceMessage(std::string_view line, int timeoutMs);

// The process id of the program listening on the instance socket (from the socket's
// peer credentials), or -1 when nothing listens.
int instanceSocketOwner();

} // namespace quillon::platform
