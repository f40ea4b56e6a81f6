/*
 * Runs a subtitle batch on a worker and reports it through Qt signals. The worker calls a Relay,
 * which copies what each event needs and queues a call on the controller, so the signals are
 * emitted on the controller's thread and in the order they were posted. m_running belongs to that
 * thread too: start sets it and the queued end of the batch clears it. The job list is shared by
 * controller, worker and Relay.
 */
#include "gui/editor/batch_controller.h"

#include "jobs/service_account.h"
#include "text/code_page.h"

#include <QMetaObject>
#include <QPointer>

namespace quillon::editor {

// Lives on the worker's side: copies each event and posts it to the controller.
class BatchController::Relay : public jobs::JobObserver {
public:
    // Holding a share of the list keeps it alive for the path lookup in jobFinished.
    explicit Relay(BatchController* controller, std::shared_ptr<jobs::JobList> jobs)
        : m_controller(controller)
        , m_jobs(std::move(jobs))
    {
    }
    void batchStarted(size_t count) override
    {
        // Captures are by value because the lambda runs after this function has returned.
        post([c = m_controller, count] {
            emit c->started(static_cast<int>(count));
            emit c->statusText(QStringLiteral("正在生成字幕，请稍候..."));
            // Progress positions run from 0 to 65535, so 100 shows barely more than an empty bar.
            // The empty text means that no percentage is known yet.
            emit c->progress(100, QString());
        });
    }
    void stageChanged(size_t, jobs::JobStage stage) override
    {
        post([c = m_controller, stage] { emit c->statusText(stageText(stage)); });
    }
    void progressed(size_t, jobs::JobStage, int64_t done, int64_t total) override
    {
        // Without a known total there is nothing to divide by, and the last position stays.
        if (total <= 0)
            return;
        // The product is formed in 64 bits before dividing: 25 of 100 gives position 16383 and the
        // text "25%".
        int position = static_cast<int>(std::clamp<int64_t>(done * 65535 / total, 0, 65535));
        QString percent = QStringLiteral("%1%").arg(done * 100 / total);
        post([c = m_controller, position, percent] { emit c->progress(position, percent); });
    }
    void jobFinished(size_t job, const jobs::JobOutcome& outcome) override
    {
        // The path is looked up and converted on the worker's side, so the queued call carries a
        // finished text.
        QString media = QString::fromStdString(text::codePageToUtf8((*m_jobs)[job]->mediaPath));
        if (outcome.generated()) {
            post([c = m_controller, job] { emit c->jobGenerated(static_cast<int>(job)); });
            return;
        }
        // A stopped job is not announced as a failure; batchFinished passes on the cancelled flag
        // for the whole batch.
        if (outcome.ending == jobs::JobEnding::Cancelled)
            return;
        QString message = failureText(media, outcome);
        post([c = m_controller, job, message] { emit c->jobFailed(static_cast<int>(job), message); });
    }
    void batchFinished(const jobs::BatchSummary& summary) override
    {
        // Whole seconds padded to two digits: 3725 becomes "01:02:05".
        long long seconds = summary.elapsed.count() / 1000;
        QString elapsed = QStringLiteral("%1:%2:%3")
                              .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                              .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                              .arg(seconds % 60, 2, 10, QLatin1Char('0'));
        bool anyCues = summary.anyCues;
        bool cancelled = summary.cancelled;
        post([c = m_controller, elapsed, anyCues, cancelled] {
            // Cleared before finished is emitted, so a slot connected to it can already call start
            // for the next batch.
            c->m_running = false;
            emit c->statusText(QStringLiteral("耗时："));
            emit c->progress(65535, elapsed);
            emit c->finished(elapsed, anyCues, cancelled);
        });
    }

private:
    template <typename F>
    void post(F f)
    {
        // The controller outlives the worker (its destructor joins it first), so the
        // pointer is valid here; the queued call runs on the controller's thread.
        QMetaObject::invokeMethod(m_controller, std::move(f), Qt::QueuedConnection);
    }
    BatchController* m_controller;
    std::shared_ptr<jobs::JobList> m_jobs;
};

BatchController::BatchController(QObject* parent)
    : QObject(parent)
{
}

BatchController::~BatchController()
{
    // Done here, while the QObject part still exists, because the worker may post until it has
    // been joined. Calls still queued afterwards are discarded by Qt with their receiver.
    m_worker.reset();
}

// Returns false and leaves the running batch alone when one is active; otherwise takes over the
// list and starts a new worker.
bool BatchController::start(std::shared_ptr<jobs::JobList> list, jobs::BatchAccount account, jobs::BatchOptions options)
{
    if (m_running)
        return false;
    // The worker of a finished batch is kept until now, and has to be gone before its successor is
    // created.
    m_worker.reset();
    m_jobs = std::move(list);
    m_running = true;
    m_worker = std::make_unique<jobs::BatchWorker>(m_jobs, std::move(account), std::make_shared<Relay>(this, m_jobs),
                                                   std::move(options));
    m_worker->start();
    return true;
}

void BatchController::cancel()
{
    // Only a request: m_running stays true until the end of the batch arrives, so start keeps
    // refusing until then.
    if (m_worker)
        m_worker->requestStop();
}

QString BatchController::stageText(jobs::JobStage stage)
{
    switch (stage) {
    case jobs::JobStage::PreparingAudio: return QStringLiteral("正在提取音频，请稍候…");
    case jobs::JobStage::UploadingAudio: return QStringLiteral("正在上传音频，请稍后…");
    case jobs::JobStage::UploadingTranscript: return QStringLiteral("正在上传文本，请稍后…");
    case jobs::JobStage::Recognising: return QStringLiteral("正在生成字幕，请稍后…");
    }
    // Reached only by a value outside the enumerators, which gives an empty status.
    return {};
}

QString BatchController::failureText(const QString& mediaPath, const jobs::JobOutcome& outcome)
{
    QString reason;
    switch (outcome.ending) {
    case jobs::JobEnding::ServiceFailed:
        reason = QString::fromStdString(jobs::libraryErrorText(outcome.libraryError));
        break;
    case jobs::JobEnding::NoAudio: reason = QString::fromStdString(outcome.detail); break;
    // Covers data format errors with a fixed text; jobFinished has already returned for generated
    // and cancelled jobs.
    default: reason = QStringLiteral("数据格式错误！"); break;
    }
    return mediaPath + QStringLiteral("\n生成字幕文件失败！\n") + reason;
}

} // namespace quillon::editor
