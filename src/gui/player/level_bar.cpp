/*
 * Maps mouse positions to a value between two fixed limits and paints that value as a filled share
 * of the width. Press, move and release of the left button all go through dragTo, which stores a
 * new value and emits moving.
 */
#include "gui/player/level_bar.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace quillon::gui {

LevelBar::LevelBar(int minimum, int maximum, QWidget* parent)
    : QWidget(parent), m_minimum(minimum), m_maximum(maximum), m_value(minimum)
{
    setCursor(Qt::PointingHandCursor);
}

void LevelBar::setValue(int value)
{
    value = std::clamp(value, m_minimum, m_maximum);
    // An unchanged value costs no repaint.
    if (value == m_value)
        return;
    m_value = value;
    update();
}

int LevelBar::valueAt(int x) const
{
    const int usable = std::max(1, width() - 1);
    const int offset = std::clamp(x, 0, usable);
    // Dividing by width - 1 lets the last pixel reach the maximum: at width 201 and range 0 to
    // 100, x = 50 gives 25 and x = 200 gives 100. The product is taken in 64 bits so a large range
    // cannot overflow it.
    return m_minimum + int(qint64(offset) * (m_maximum - m_minimum) / usable);
}

void LevelBar::setColours(QColor channel, QColor filled)
{
    m_channel = channel;
    m_filled = filled;
    update();
}

void LevelBar::setBarHeight(int pixels)
{
    m_barHeight = std::max(1, pixels);
    update();
}

void LevelBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int h = std::min(m_barHeight, height());
    QRect bar(0, (height() - h) / 2, width(), h);
    painter.fillRect(bar, m_channel);
    if (m_maximum > m_minimum) {
        int filled = int(qint64(width()) * (m_value - m_minimum) / (m_maximum - m_minimum));
        painter.fillRect(QRect(bar.left(), bar.top(), filled, h), m_filled);
    }
}

void LevelBar::dragTo(int x)
{
    int value = valueAt(x);
    if (value == m_value)
        return;
    m_value = value;
    update();
    emit moving(value);
}

void LevelBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    dragTo(int(event->position().x()));
}

void LevelBar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        dragTo(int(event->position().x()));
}

void LevelBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    // The release position is applied first, so moved carries the final value; it is emitted even
    // when the value did not change.
    dragTo(int(event->position().x()));
    emit moved(m_value);
}

} // namespace quillon::gui
