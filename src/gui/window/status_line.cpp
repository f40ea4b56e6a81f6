#include "gui/window/status_line.h"

#include "gui/window/window_style.h"

#include <QLabel>
#include <QProgressBar>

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
}

void StatusLine::setPhaseText(const QString& text)
{
    m_phase->setText(text);
}

void StatusLine::setPercentText(const QString& text)
{
    m_percent->setText(text);
}

void StatusLine::setProgress(int position)
{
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
    // The line is the window's bottom 20 pixels; the places are the window's own.
    m_phase->setGeometry(5, 2, 140, 18);
    m_percent->setGeometry(150, 2, 60, 18);
    m_bar->setGeometry(220, 5, std::max(0, width() - 230), 10);
}

} // namespace quillon::gui
