/*
 * Runs blocking work on its own thread while a local event loop keeps the window painting.
 */
#include "gui/window/background_request.h"

#include <QEventLoop>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>

#include <atomic>
#include <memory>

namespace quillon::gui {
namespace {

std::atomic<int> g_inFlight {0};

} // namespace

void runOffUiThread(const std::function<void()>& work)
{
    ++g_inFlight;
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create(work));
    // Queued, so that a thread finishing before loop.exec() still ends the loop; a direct quit()
    // would come too early and be lost.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    QGuiApplication::restoreOverrideCursor();
    --g_inFlight;
}

int requestsInFlight()
{
    return g_inFlight.load();
}

} // namespace quillon::gui
