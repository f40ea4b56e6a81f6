#pragma once
// The status line along the window's bottom 20 pixels: the phase text, the percentage (or
// the elapsed time after a batch) and the progress bar (0-65535). All hidden until a batch
// starts; after it they keep their last texts until the next one. The texts take the width
// they need (the phase text at most half the line, shortened with its whole text as tooltip
// beyond that) and the bar the rest.

#include <QWidget>

class QLabel;
class QProgressBar;

namespace quillon::gui {

class StatusLine : public QWidget {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

    void setPhaseText(const QString& text);
    void setPercentText(const QString& text);
    void setProgress(int position);
    void showAll();

    QLabel* phaseLabel() const { return m_phase; }
    QLabel* percentLabel() const { return m_percent; }
    QProgressBar* progressBar() const { return m_bar; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void placeParts();

    QString m_phaseText;
    QLabel* m_phase;
    QLabel* m_percent;
    QProgressBar* m_bar;
};

} // namespace quillon::gui
