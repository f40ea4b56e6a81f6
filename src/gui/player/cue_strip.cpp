/*
 * Paints one cue text centred on a filled strip, on one line when its measured width fits and
 * otherwise on two. paintEvent measures the text and asks firstLineLength where to cut it.
 */
#include "gui/player/cue_strip.h"

#include <QFontMetrics>
#include <QPainter>

namespace quillon::gui {

CueStrip::CueStrip(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background before painting, so paintEvent has to fill the whole rect
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont strip(QStringLiteral("Noto Serif CJK SC"));
    strip.setPixelSize(16);
    setFont(strip);
}

void CueStrip::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    update();
}

int CueStrip::firstLineLength(int length, int textWidth, int areaWidth)
{
    if (length <= 0)
        return 0;
    const int half = length / 2;
    const int perCharacter = std::max(1, textWidth / length);
    const int fit = areaWidth / perCharacter;
    // Works from the average character width: 20 characters of 320 pixels in a 300 pixel line give
    // 16 each, so 18 fit and 13 go first. With 40 characters of 640 pixels, 23 would not fit and
    // the cut stays at 20.
    return half + 3 < fit ? half + 3 : half;
}

void CueStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_played ? QColor(Qt::black) : QColor(67, 67, 67));
    if (m_text.isEmpty())
        return;
    painter.setPen(Qt::white);
    const QRect area = rect().adjusted(2, 2, -2, -2);
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(m_text);
    if (width <= area.width()) {
        painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop, m_text);
        return;
    }
    const int first = firstLineLength(int(m_text.size()), width, area.width());
    const QString top = metrics.elidedText(m_text.left(first), Qt::ElideRight, area.width());
    const QString rest = metrics.elidedText(m_text.mid(first), Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignTop, top);
    QRect lower = area;
    lower.setTop(area.top() + 1 + area.height() / 2);
    painter.drawText(lower, Qt::AlignHCenter | Qt::AlignTop, rest);
}

} // namespace quillon::gui
