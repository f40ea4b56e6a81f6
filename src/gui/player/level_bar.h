#pragma once
// LevelBar: a flat horizontal bar that fills from the left up to its value, like a
// progress bar, and that the user drags or clicks to a value. It reports `moving` while
// the value changes under the mouse and `moved` when the button is released; setting the
// value from code reports nothing.

#include <QWidget>

namespace quillon::gui {

class LevelBar : public QWidget {
    Q_OBJECT
public:
    LevelBar(int minimum, int maximum, QWidget* parent = nullptr);

    int value() const { return m_value; }
    void setValue(int value);
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    // The user holds the bar: code should not move it under the mouse.
    bool dragging() const { return m_dragging; }
    // The value under x, by the linear map between the ends of the bar (truncated).
    int valueAt(int x) const;
    void setColours(QColor channel, QColor filled);
    // Height of the drawn bar inside the (taller, easier to hit) widget.
    void setBarHeight(int pixels);

signals:
    void moving(int value);
    void moved(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void dragTo(int x);

    int m_minimum;
    int m_maximum;
    int m_value;
    int m_barHeight = 4;
    bool m_dragging = false;
    QColor m_channel{200, 200, 200};
    QColor m_filled{52, 152, 219};
};

} // namespace quillon::gui
