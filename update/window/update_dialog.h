#pragma once
// The updater's window: says a new version is available, runs the update on a worker
// thread when the user agrees, shows each step's text and the progress, and closes
// itself after a successful update. While updating it cannot be closed.

#include "update/updater.h"

#include <QDialog>
#include <QStringList>

#include <memory>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillon::update {

class CUpdateDlg : public QDialog {
    Q_OBJECT
public:
    enum class Opening { NewVersion, SystemInstall };

    // `texts`: the window texts in UpdateText order (see LoadTexts).
    CUpdateDlg(CUpdater& updater, CheckOutcome check, bool restart, QStringList texts,
               Opening opening = Opening::NewVersion, QWidget* parent = nullptr);
    ~CUpdateDlg() override;

    // The texts of `language` ("chinese", "english"; empty means English) from update.ini,
    // in UpdateText order, then IDS_ROLLED_BACK and IDS_SYSTEM_INSTALL. Missing ones are "".
    static QStringList LoadTexts(const std::string& updateIni, std::string language);

    bool updating() const { return !m_mayClose; }
    QString statusText() const;
    int progress() const;
    const RunOutcome& outcome() const { return m_outcome; }

    // Buttons and widgets, for tests and the screenshot script.
    QPushButton* startButton() const { return m_start; }
    QPushButton* closeButton() const { return m_close; }
    QProgressBar* progressBar() const { return m_progress; }

signals:
    // A step's text is shown (index in UpdateText order) with the bar at `progress`.
    void stepShown(int textIndex, int progress);
    // The update ended with this RunOutcome::Status.
    void updateEnded(int status);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void startUpdate();
    void showStep(int textIndex);
    void updateDone(RunOutcome outcome);
    QString text(int index) const;

    CUpdater& m_updater;
    CheckOutcome m_check;
    bool m_restart;
    QStringList m_texts;
    QLabel* m_status = nullptr;
    QLabel* m_detail = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_start = nullptr;
    QPushButton* m_close = nullptr;
    bool m_mayClose = true;
    RunOutcome m_outcome;
    std::thread m_worker;
};

} // namespace quillon::update
