#pragma once
// Runs a batch on its worker thread for the window: the worker's events arrive here as
// queued signals on the user-interface thread, already worded for the status line.

#include "jobs/batch_worker.h"

#include <QObject>
#include <QString>

#include <memory>

namespace quillon::editor {

class BatchController : public QObject {
    Q_OBJECT
public:
    explicit BatchController(QObject* parent = nullptr);
    ~BatchController() override; // stops a running batch and waits for it

    // False when a batch is already running.
    bool start(std::shared_ptr<jobs::JobList> jobs, jobs::BatchAccount account, jobs::BatchOptions options = {});
    void cancel();
    bool running() const { return m_running; }

    // The words for a stage and for a failed job (the media path, then why).
    static QString stageText(jobs::JobStage stage);
    static QString failureText(const QString& mediaPath, const jobs::JobOutcome& outcome);

signals:
    void started(int jobCount);
    void statusText(const QString& text);
    // 0-65535, and the percentage field's text.
    void progress(int position, const QString& percent);
    void jobGenerated(int job);
    void jobFailed(int job, const QString& message);
    // "%02d:%02d:%02d" of the whole batch.
    void finished(const QString& elapsed, bool anyCues, bool cancelled);

private:
    class Relay;
    std::shared_ptr<jobs::JobList> m_jobs;
    std::unique_ptr<jobs::BatchWorker> m_worker;
    bool m_running = false;
};

} // namespace quillon::editor
