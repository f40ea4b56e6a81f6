/*
 * Paints a button from optional SVG images, one slot per Image value, falling back to a caption
 * drawn in configurable colours. The event handlers and setters only change flags and request a
 * repaint; paintEvent then asks chosenImage which slot applies. An empty slot is a normal case
 * that the fallbacks rely on.
 */
#include "gui/window/image_button.h"

#include "gui/window/window_style.h"

#include <QEnterEvent>
#include <QPainter>
#include <QSvgRenderer>

namespace quillon::gui {

ImageButton::ImageButton(const QString& caption, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(caption);
    setFont(interfaceFont(18));
    setAttribute(Qt::WA_Hover);
    // Clicking must not pull keyboard focus away from the widget that has it.
    setFocusPolicy(Qt::NoFocus);
}

ImageButton::~ImageButton() = default;

void ImageButton::setImage(Image which, const QString& svgFile)
{
    auto& slot = m_images[static_cast<int>(which)];
    slot.reset();
    if (!svgFile.isEmpty()) {
        auto image = std::make_unique<QSvgRenderer>(svgFile);
        // A file that does not load leaves the slot empty, so the button behaves as if no image
        // had been set. The previous image is already gone by then.
        if (image->isValid())
            slot = std::move(image);
    }
    update();
}

bool ImageButton::hasImage(Image which) const
{
    return renderer(which) != nullptr;
}

QSvgRenderer* ImageButton::renderer(Image which) const
{
    return m_images[static_cast<int>(which)].get();
}

void ImageButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

// Tries the states in priority order and skips one that has no image: disabled, then pressed or
// selected, then hovered, then normal. A hovered button without a Hover image borrows the Pressed
// one.
ImageButton::Image ImageButton::chosenImage() const
{
    if (!isEnabled() && hasImage(Image::Disabled))
        return Image::Disabled;
    if ((isDown() || m_selected) && hasImage(Image::Pressed))
        return Image::Pressed;
    if (m_hovered) {
        if (hasImage(Image::Hover))
            return Image::Hover;
        if (hasImage(Image::Pressed))
            return Image::Pressed;
    }
    if (hasImage(Image::Normal))
        return Image::Normal;
    // Doubles as "no state image", which tells paintEvent to draw the caption.
    return Image::Background;
}

QSize ImageButton::sizeHint() const
{
    if (QSvgRenderer* normal = renderer(Image::Normal))
        return normal->defaultSize();
    QFontMetrics metrics(font());
    return metrics.size(Qt::TextSingleLine, text()) + QSize(20, 10);
}

void ImageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = rect();
    if (QSvgRenderer* background = renderer(Image::Background))
        background->render(&painter, QRectF(QPointF(0, 0), background->defaultSize()));
    else
        painter.fillRect(area, m_background);

    Image chosen = chosenImage();
    if (chosen != Image::Background) {
        QSvgRenderer* image = renderer(chosen);
        // Drawn at the artwork's own size from the top left corner, not stretched to the widget.
        image->render(&painter, QRectF(QPointF(0, 0), image->defaultSize()));
        return;
    }

    QColor textColor = isEnabled() ? m_text : QColor(0x80, 0x80, 0x80);
    QRect textArea = area;
    // Selection beats pressing and hovering: neither the shifted caption nor the hover colour
    // applies to a selected button.
    bool selectedLook = m_selected;
    if (isDown() && !m_selected) {
        textArea.translate(1, 1);
    } else if (m_hovered && !m_selected) {
        if (m_hoverRecoloursText)
            textColor = m_hover;
        else
            painter.fillRect(area, m_hover);
    }
    if (selectedLook) {
        textColor = m_selectedText;
        painter.fillRect(area, m_selectedFill);
    }
    painter.setFont(font());
    painter.setPen(textColor);
    painter.drawText(textArea, Qt::AlignCenter, text());
    if (selectedLook) {
        if (QSvgRenderer* marker = renderer(Image::SelectedMarker)) {
            // Centred on the bottom edge: a 20 x 6 marker on a 130 x 54 button lands at x (130 -
            // 20) / 2 = 55, y 54 - 6 = 48.
            QSizeF size = marker->defaultSize();
            marker->render(&painter, QRectF(QPointF((width() - size.width()) / 2, height() - size.height()), size));
        }
    }
}

void ImageButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ImageButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ImageButton::changeEvent(QEvent* event)
{
    // The Disabled image and the grey caption depend on the enabled state, so a change needs a
    // repaint.
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

} // namespace quillon::gui
