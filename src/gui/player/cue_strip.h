#pragma once
// CueStrip: the strip under the picture with the text of the cue being played. A text
// too wide for one line is split in two near its middle.

#include <QWidget>

namespace quillon::gui {

class CueStrip : public QWidget {
    Q_OBJECT
public:
    explicit CueStrip(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // Set at the first start of a playback; the strip turns black from then on.
    void setPlayed() { m_played = true; update(); }
    bool played() const { return m_played; }

    // How many characters go on the first of two lines: a text of `length` characters and
    // `textWidth` pixels in a line `areaWidth` pixels wide. Half the text, or three more
    // characters when that still fits, so that a word at the middle is not cut.
    static int firstLineLength(int length, int textWidth, int areaWidth);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    bool m_played = false;
};

} // namespace quillon::gui
