#pragma once
// What the window's tests share: a QApplication for the whole test program (offscreen),
// answering modal dialogs and message boxes from a timer, private settings, and a real
// varnokd --local on a loopback port of its own.

#include "jobs/service_endpoint.h"
#include "support/temp_folder.h"

#include <QProcess>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quillon::test {

// Runs `act` on the next modal widget (a dialog or a message box) once it is shown, from
// the event loop; a modal widget active when this is called does not count. Gives up
// after `patienceMs`.
void whenModal(std::function<void(QWidget*)> act, int patienceMs = 10000);
// The text of a message box (empty for other widgets).
QString messageText(QWidget* widget);
// Presses the message box's button with this text, or its only button when `text` is empty.
void pressButton(QWidget* box, const QString& text = {});

// Points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR at folders of `dir`.
void useHomeIn(const TempDir& dir);

// varnokd --local on 127.0.0.1 with a port of its own, data in a private folder.
class LocalService {
public:
    LocalService();
    ~LocalService();
    bool started() const { return m_port > 0; }
    jobs::ServiceEndpoint endpoint() const { return {"127.0.0.1", m_port}; }
    int paymentPort() const { return m_paymentPort; }
    const std::filesystem::path& dataDir() const { return m_dataDir; }
    // `varnokd user ARGS... --data DIR`; the exit status.
    int admin(const QStringList& args) const;

private:
    TempDir m_dir {"quillon-gui-service"};
    std::filesystem::path m_dataDir;
    QProcess m_process;
    int m_port = 0;
    int m_paymentPort = 0;
};

// The build's programs.
QString builtProgram(const char* relativePath);

} // namespace quillon::test
