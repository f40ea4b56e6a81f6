/*
 * Lays out a phase text, a percentage and a progress bar side by side and moves them as texts,
 * width or font change. Text setters, resizing and font changes all end in placeParts(), which
 * computes positions from left to right.
 */
#include "gui/window/status_line.h"

#include "gui/window/window_style.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace quillon::gui {

StatusLine::StatusLine(QWidget* parent)
    : QWidget(parent)
    , m_phase(new QLabel(tr("正在生成字幕，请稍候..."), this))
    , m_percent(new QLabel(this))
    , m_bar(new QProgressBar(this))
{
    for (QLabel* label : {m_phase, m_percent}) {
        label->setFont(interfaceFont(12));
        label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
        label->hide();
    }
    m_bar->setRange(0, 65535);
    m_bar->setTextVisible(false);
    m_bar->hide();
    // The label may hold a shortened text, so the whole one is kept apart; a wider line can then
    // show it again.
    m_phaseText = m_phase->text();
}

void StatusLine::setPhaseText(const QString& text)
{
    m_phaseText = text;
    placeParts();
}

void StatusLine::setPercentText(const QString& text)
{
    m_percent->setText(text);
    placeParts();
}

void StatusLine::setProgress(int position)
{
    // QProgressBar ignores a value outside its range, so 70000 is cut to 65535 rather than leaving
    // the bar where it was.
    m_bar->setValue(std::clamp(position, 0, 65535));
}

void StatusLine::showAll()
{
    m_phase->show();
    m_percent->show();
    m_bar->show();
}

void StatusLine::resizeEvent(QResizeEvent*)
{
    placeParts();
}

void StatusLine::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        placeParts();
    QWidget::changeEvent(event);
}

void StatusLine::placeParts()
{
    // The line is the window's bottom 20 pixels. The window's own places (phase 140 pixels
    // from x 5, percentage 60 from x 150, the bar from x 220) are the least each part gets;
    // a longer text pushes the next part right.
    constexpr int kGap = 10;
    const QFontMetrics phaseMetrics = m_phase->fontMetrics();
    // The lower bound keeps the clamp valid on a narrow line: at width 200 half is 100, so the
    // room stays 140.
    const int phaseRoom = std::max(140, width() / 2);
    const int phaseWidth = std::clamp(phaseMetrics.horizontalAdvance(m_phaseText) + 4, 140, phaseRoom);
    const QString shown = phaseMetrics.elidedText(m_phaseText, Qt::ElideRight, phaseWidth - 4);
    m_phase->setText(shown);
    m_phase->setToolTip(shown == m_phaseText ? QString() : m_phaseText);
    m_phase->setGeometry(5, 2, phaseWidth, 18);

    const int percentX = 5 + phaseWidth + 5;
    const int percentWidth = std::max(60, m_percent->fontMetrics().horizontalAdvance(m_percent->text()) + 4);
    m_percent->setGeometry(percentX, 2, percentWidth, 18);

    // At width 600, a 200-pixel phase text and a short percentage give phase width 204, percentage
    // at 214 and bar at 284, 306 wide.
    const int barX = percentX + percentWidth + kGap;
    m_bar->setGeometry(barX, 5, std::max(0, width() - barX - 10), 10);
}

} // namespace quillon::gui
