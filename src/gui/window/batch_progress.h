#pragma once
// Carries a batch's reports from its worker thread to the window: every report becomes a
// signal delivered on the UI thread. The window never waits for the worker; the worker
// waits for the window only where the batch wants it to (its first document shown, a
// failure read), and never when the window is gone.

#include "jobs/batch_worker.h"

#include <QObject>
#include <QString>

#include <memory>

namespace quillon::gui {

class BatchProgress : public QObject {
    Q_OBJECT
public:
    explicit BatchProgress(QObject* parent = nullptr);
    ~BatchProgress() override;

    // The observer to hand to a BatchWorker; it may outlive this object.
    std::shared_ptr<jobs::BatchObserver> makeObserver();

    // A status text of the job core, as the user's language shows it.
    static QString translatedStatus(const std::string& utf8Text);

signals:
    void started();
    void statusTextChanged(const QString& text);
    void progressChanged(int position);
    void percentTextChanged(const QString& text);
    // The worker waits until the handlers have run.
    void firstJobDone();
    void jobFailed(int jobIndex, const QString& message);
    void finished(const QString& elapsed, bool anyCues);
};

} // namespace quillon::gui
