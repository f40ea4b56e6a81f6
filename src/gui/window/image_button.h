#pragma once
// ImageButton: the skinned push button every button of the main window is. It shows an
// image for its state (normal, hover, pressed, disabled) when it has one, else its caption
// in its own colours; a "selected" button (the current tab) has a look of its own with a
// marker under its caption. Images are SVG artwork, drawn crisp at any scale.

#include <QAbstractButton>
#include <QColor>
#include <QString>

#include <memory>

class QSvgRenderer;

namespace quillon::gui {

class ImageButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ImageButton(const QString& caption, QWidget* parent = nullptr);
    ~ImageButton() override;

    enum class Image { Background, Normal, Hover, Pressed, Disabled, SelectedMarker };
    // An SVG file (or resource); an empty name removes the image.
    void setImage(Image which, const QString& svgFile);
    bool hasImage(Image which) const;

    void setBackgroundColor(const QColor& color) { m_background = color; update(); }
    void setHoverColor(const QColor& color) { m_hover = color; update(); }
    void setTextColor(const QColor& color) { m_text = color; update(); }
    void setSelectedTextColor(const QColor& color) { m_selectedText = color; update(); }
    void setSelectedFillColor(const QColor& color) { m_selectedFill = color; update(); }
    // Hovering recolours the caption with the hover colour instead of filling the button.
    void setHoverRecoloursText(bool on) { m_hoverRecoloursText = on; update(); }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    bool isHovered() const { return m_hovered; }

    // Which image a paint would draw now; Background when it would draw the caption.
    Image chosenImage() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QSvgRenderer* renderer(Image which) const;

    QColor m_background {Qt::white};
    QColor m_hover {Qt::black};
    QColor m_text {Qt::black};
    QColor m_selectedText {Qt::white};
    QColor m_selectedFill {Qt::black};
    bool m_hoverRecoloursText = false;
    bool m_selected = false;
    bool m_hovered = false;
    std::unique_ptr<QSvgRenderer> m_images[6];
};

} // namespace quillon::gui
