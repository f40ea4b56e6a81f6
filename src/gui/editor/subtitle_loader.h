#pragma once
// SubtitleLoader: reads and decodes a subtitle file on a worker thread and hands the
// cues back on the user-interface thread, so opening a long file never stops the window
// from painting or taking keys. A new request replaces one still pending (the older
// result is dropped when it arrives); the destructor waits for reads still running.

#include "subtitle/opened_subtitle.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QThread;

namespace quillon::editor {

class SubtitleLoader : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString subtitlePath;
        QString mediaPath;
        QString encoding; // empty: decided from the file
        bool reopen = false; // the shown file again, in another encoding
    };
    struct Result {
        Request request;
        subtitle::OpenedSubtitle opened;
        // A second copy of the cues for the job record, made on the worker too.
        subtitle::SubtitleList jobCues;
    };
    using Handler = std::function<void(Result&&)>;

    explicit SubtitleLoader(Handler handler, QObject* parent = nullptr);
    ~SubtitleLoader() override;

    void start(Request request);
    // Forgets the pending request: its result is dropped.
    void cancel() { ++m_generation; m_pending = false; }
    bool pending() const { return m_pending; }
    const Request& pendingRequest() const { return m_request; }

    // Reads on the calling thread.
    static Result load(const Request& request);

private:
    void deliver(uint64_t generation, const std::shared_ptr<Result>& result);

    Handler m_handler;
    uint64_t m_generation = 0;
    bool m_pending = false;
    Request m_request;
    QList<QThread*> m_threads;
};

} // namespace quillon::editor
