/*
 * Turns calls made on a batch's worker into signals of a BatchProgress, run on the thread that
 * object lives in. makeObserver hands out a QueuedObserver, whose methods pack their arguments
 * into a lambda and pass it to post, which returns at once, or to wait, which blocks until the
 * signal's handlers have run. Both go through deliver, which holds the target only weakly.
 */
#include "gui/window/batch_progress.h"

#include <QCoreApplication>
#include <QPointer>

#include <mutex>

namespace quillon::gui {
namespace {

// The job core's status texts, for the translation catalogue.
[[maybe_unused]] const char* const kCoreTexts[] = {
    QT_TRANSLATE_NOOP("quillon::gui::BatchProgress", "正在生成字幕，请稍候..."),
    QT_TRANSLATE_NOOP("quillon::gui::BatchProgress", "耗时："),
    QT_TRANSLATE_NOOP("quillon::gui::BatchProgress", "正在上传音频，请稍后…"),
    QT_TRANSLATE_NOOP("quillon::gui::BatchProgress", "正在上传文本，请稍后…"),
    QT_TRANSLATE_NOOP("quillon::gui::BatchProgress", "正在生成字幕，请稍后…"),
};

class QueuedObserver : public jobs::BatchObserver {
public:
    explicit QueuedObserver(BatchProgress* target)
        : m_target(target)
    {
    }

    std::string statusText() const override
    {
        // The status can be read on one thread while another sets it, so both sides take the mutex
        // and the reader gets a copy.
        std::lock_guard lock(m_mutex);
        return m_status;
    }
    void setStatusText(const std::string& utf8Text) override
    {
        {
            // The inner scope releases the mutex before anything is posted. The untranslated text
            // is what is kept, so statusText returns what the job core set.
            std::lock_guard lock(m_mutex);
            m_status = utf8Text;
        }
        post([text = BatchProgress::translatedStatus(utf8Text)](BatchProgress* t) { emit t->statusTextChanged(text); });
    }
    void setProgressBar(int position) override
    {
        post([position](BatchProgress* t) { emit t->progressChanged(position); });
    }
    void setPercentText(const std::string& text) override
    {
        post([text = QString::fromStdString(text)](BatchProgress* t) { emit t->percentTextChanged(text); });
    }
    void batchStarted() override
    {
        post([](BatchProgress* t) { emit t->started(); });
    }
    void firstJobDone() override
    {
        // Blocks the caller until every directly connected handler has returned; jobFailed does
        // the same.
        wait([](BatchProgress* t) { emit t->firstJobDone(); });
    }
    void jobFailed(size_t jobIndex, const std::string& message) override
    {
        wait([index = static_cast<int>(jobIndex), text = QString::fromStdString(message)](BatchProgress* t) {
            emit t->jobFailed(index, text);
        });
    }
    void batchFinished(const std::string& elapsed, bool anyCues) override
    {
        post([text = QString::fromStdString(elapsed), anyCues](BatchProgress* t) { emit t->finished(text, anyCues); });
    }

private:
    template <typename Emit>
    void deliver(Emit emitIt, Qt::ConnectionType type)
    {
        QPointer<BatchProgress> target = m_target;
        if (!target)
            return;
        // An event for a target deleted meanwhile is dropped and releases a waiting worker.
        QMetaObject::invokeMethod(
            target.data(),
            [target, emitIt] {
                // The lambda runs later than the check above, so the weak pointer is tested again
                // before the signal is emitted.
                if (target)
                    emitIt(target.data());
            },
            type);
    }
    template <typename Emit>
    void post(Emit emitIt)
    {
        deliver(emitIt, Qt::QueuedConnection);
    }
    template <typename Emit>
    void wait(Emit emitIt)
    {
        // A blocking queued call deadlocks when made from the target's own thread, so firstJobDone
        // and jobFailed must come from another one.
        deliver(emitIt, Qt::BlockingQueuedConnection);
    }

    QPointer<BatchProgress> m_target;
    mutable std::mutex m_mutex;
    std::string m_status;
};

} // namespace

BatchProgress::BatchProgress(QObject* parent)
    : QObject(parent)
{
}

BatchProgress::~BatchProgress() = default;

std::shared_ptr<jobs::BatchObserver> BatchProgress::makeObserver()
{
    return std::make_shared<QueuedObserver>(this);
}

QString BatchProgress::translatedStatus(const std::string& utf8Text)
{
    // The context must match the one in kCoreTexts; a text without a translation comes back
    // unchanged.
    return QCoreApplication::translate("quillon::gui::BatchProgress", utf8Text.c_str());
}

} // namespace quillon::gui
