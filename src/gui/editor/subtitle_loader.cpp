/*
 * Runs each subtitle read on its own worker thread and brings the result back to the loader's
 * thread through a queued call. start and cancel both raise the generation, and deliver drops a
 * result whose number no longer matches. A read is thus never interrupted, only ignored.
 */
#include "gui/editor/subtitle_loader.h"

#include "media/subtitle_document.h"
#include "text/code_page.h"

#include <QThread>

namespace quillon::editor {

SubtitleLoader::SubtitleLoader(Handler handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
}

SubtitleLoader::~SubtitleLoader()
{
    // A read holds no lock and ends by itself; its result, posted to us, goes with us.
    for (QThread* thread : m_threads) {
        thread->wait();
        delete thread;
    }
}

SubtitleLoader::Result SubtitleLoader::load(const Request& request)
{
    Result result;
    result.request = request;
    result.opened = media::readSubtitleDocument(text::utf8ToCodePage(request.subtitlePath.toStdString()),
                                                request.encoding.toStdString());
    if (result.opened.opened)
        result.jobCues = result.opened.cues;
    return result;
}

void SubtitleLoader::start(Request request)
{
    const uint64_t generation = ++m_generation;
    m_pending = true;
    m_request = request;
    QThread* thread = QThread::create([this, generation, request = std::move(request)] {
        auto result = std::make_shared<Result>(load(request));
        QMetaObject::invokeMethod(this, [this, generation, result] { deliver(generation, result); },
                                  Qt::QueuedConnection);
    });
    m_threads.append(thread);
    // The slot runs on the loader's thread, so m_threads needs no lock. Removal comes before
    // deleteLater, which keeps the destructor from waiting on a deleted thread.
    connect(thread, &QThread::finished, this, [this, thread] {
        m_threads.removeOne(thread);
        thread->deleteLater();
    });
    thread->start();
}

void SubtitleLoader::deliver(uint64_t generation, const std::shared_ptr<Result>& result)
{
    if (generation != m_generation)
        return; // replaced by a later request, or called off
    // Cleared before the handler, which may call start again; clearing it afterwards would wipe
    // out the new pending state.
    m_pending = false;
    m_handler(std::move(*result));
}

} // namespace quillon::editor
