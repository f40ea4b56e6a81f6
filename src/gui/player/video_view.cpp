/*
 * Shows a video picture with its subtitles, or else the sound as a wave or spectrum, or else an
 * idle text or message. Pictures go to an OpenGL surface laid over the view where OpenGL works;
 * otherwise they become a QImage that paintEvent draws. Subtitles are kept here as well as passed
 * on, so either way of drawing has the current ones. Sound is pulled from the function given to
 * setWaveSource at each repaint, which a timer triggers. clear() drops all of this and returns to
 * the idle text or a message.
 */
#include "gui/player/video_view.h"

#include "gui/player/yuv_surface.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPainter>
#include <QCoreApplication>
#include <QPainterPath>

#include <cmath>

namespace quillon::gui {
namespace {

const QColor kIdleBackground(67, 67, 67);
const QColor kIdleText(204, 204, 204);

} // namespace

QString VideoView::welcomeText()
{
    return QCoreApplication::translate("quillon::gui::VideoView", "欢迎使用OstrevoLirandu！");
}

VideoView::VideoView(QWidget* parent) : QWidget(parent)
{
    // Qt no longer erases the background before a paint, so each branch of paintEvent that draws
    // has to fill the whole view first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);
    // About 30 repaints a second, and only while a wave source is set.
    m_waveTimer.setInterval(33);
    connect(&m_waveTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

bool VideoView::openGlUsable()
{
    // Tried once per process and remembered, as creating a context is slow. The variable forces
    // painter drawing by merely being set, whatever its value.
    static const bool usable = [] {
        if (qEnvironmentVariableIsSet("QUILLON_VIDEO_PAINTER"))
            return false;
        const QString platform = QGuiApplication::platformName();
        if (platform == "offscreen" || platform == "minimal" || platform == "vnc")
            return false;
        QOpenGLContext context;
        if (!context.create())
            return false;
        QOffscreenSurface surface;
        surface.create();
        // A context can be created and still not work, so it is made current on a small offscreen
        // surface as the real test.
        bool current = context.makeCurrent(&surface);
        if (current)
            context.doneCurrent();
        return current;
    }();
    return usable;
}

QRect VideoView::letterbox(QSize area, double aspect)
{
    // An unknown aspect (zero, negative or NaN) fills the whole area instead of dividing by it.
    if (area.isEmpty() || !(aspect > 0))
        return QRect(QPoint(0, 0), area);
    // Tries the full width first. 16:9 in 800x600 gives a height of 450 with 75 pixels free above
    // and below. 4:3 in 800x450 would need a height of 600, so the height becomes 450, the width
    // 600, and 100 pixels stay free on each side.
    int width = area.width();
    int height = int(std::lround(width / aspect));
    if (height > area.height()) {
        height = area.height();
        width = int(std::lround(height * aspect));
    }
    return QRect((area.width() - width) / 2, (area.height() - height) / 2, width, height);
}

void VideoView::makeSurface()
{
    // Once, at the first picture: OpenGL costs start-up time and memory (a software
    // renderer where there is no GPU) that a window without video never needs.
    if (m_surfaceTried)
        return;
    // Set before the test, so that a failure is not tried again at each picture.
    m_surfaceTried = true;
    if (!openGlUsable())
        return;
    m_surface = new YuvSurface(this);
    // The surface covers the view; without this it would take the clicks that mousePressEvent
    // turns into clicked.
    m_surface->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_surface->setGeometry(rect());
    // Subtitles may have been set before the surface existed, so it is given the current ones now.
    m_surface->setSubtitle(m_subtitle);
    m_surface->setSubtitleImages(m_subtitleImages);
    m_surface->hide();
}

void VideoView::setPicture(std::shared_ptr<const player::VideoPicture> picture)
{
    m_picture = std::move(picture);
    // A new picture replaces any message, and so does a null one, which is why clear() sets its
    // message after calling this.
    m_message.clear();
    if (m_picture)
        makeSurface();
    if (m_surface) {
        m_surface->setPicture(m_picture);
        m_surface->setVisible(m_picture != nullptr);
        return;
    }
    // Emptied first: if the conversion yields no pixels, paintEvent shows black and not the
    // previous picture.
    m_image = QImage();
    if (m_picture) {
        std::vector<uint32_t> pixels = m_picture->toRgb32();
        if (!pixels.empty()) {
            QImage wrapped(reinterpret_cast<const uchar*>(pixels.data()), m_picture->width(), m_picture->height(),
                           m_picture->width() * 4, QImage::Format_RGB32);
            // The QImage only wraps the vector, which is freed at the end of this block, so the
            // pixels have to be copied.
            m_image = wrapped.copy();
        }
    }
    update();
}

void VideoView::setSubtitle(const QString& text)
{
    if (text == m_subtitle)
        return;
    m_subtitle = text;
    if (m_surface)
        m_surface->setSubtitle(text);
    update();
}

void VideoView::drawSubtitle(QPainter& painter, const QRect& box, const QString& text)
{
    if (text.isEmpty() || box.isEmpty())
        return;
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // A fourteenth of the picture's height within 12 to 48 pixels: 480 gives 34.
    font.setPixelSize(std::clamp(box.height() / 14, 12, 48));
    QFontMetrics metrics(font);
    QRect area = box.adjusted(box.width() / 20, 0, -box.width() / 20, -metrics.height() / 2);
    QPainterPath path;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The baseline of the first line, counted up from the bottom, so that the last line keeps its
    // place and extra lines grow upwards.
    int y = area.bottom() - (int(lines.size()) - 1) * metrics.lineSpacing() - metrics.descent();
    for (const QString& line : lines) {
        // Long lines are cut with an ellipsis, not wrapped, so the number of lines used for y
        // stays right.
        const QString shown = metrics.elidedText(line, Qt::ElideRight, area.width());
        path.addText(area.left() + (area.width() - metrics.horizontalAdvance(shown)) / 2.0, y, font, shown);
        y += metrics.lineSpacing();
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The outline is stroked first and the white fill laid over its inner half; in the other order
    // the letters would look thinner.
    painter.strokePath(path, QPen(QColor(0, 0, 0, 200), std::max(2, font.pixelSize() / 8), Qt::SolidLine,
                                  Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(path, Qt::white);
    painter.restore();
}

void VideoView::setSubtitleImages(SubtitleImages images)
{
    if (images == m_subtitleImages)
        return;
    m_subtitleImages = std::move(images);
    if (m_surface)
        m_surface->setSubtitleImages(m_subtitleImages);
    update();
}

void VideoView::drawSubtitleImages(QPainter& painter, const QRect& box, const SubtitleImages& images)
{
    if (box.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const auto& image : images) {
        // Skips missing or empty images; a canvas size of zero would also divide by zero below.
        if (!image || image->canvasWidth <= 0 || image->canvasHeight <= 0 || image->argb.empty())
            continue;
        // Image positions are in canvas pixels. With a canvas 1920 wide and a box of 960, an image
        // at x 400 and 300 wide lands 200 from the box's left edge, 150 wide.
        const double sx = double(box.width()) / image->canvasWidth;
        const double sy = double(box.height()) / image->canvasHeight;
        const QRectF target(box.x() + image->x * sx, box.y() + image->y * sy, image->width * sx, image->height * sy);
        // Wraps the pixels without copying; they outlive the drawing.
        const QImage pixels(reinterpret_cast<const uchar*>(image->argb.data()), image->width, image->height,
                            image->width * 4, QImage::Format_ARGB32);
        painter.drawImage(target, pixels);
    }
    painter.restore();
}

void VideoView::setWaveSource(std::function<std::vector<float>(int)> source)
{
    m_waveSource = std::move(source);
    // An empty function switches the sound display off and stops the repaints.
    if (m_waveSource)
        m_waveTimer.start();
    else
        m_waveTimer.stop();
    update();
}

void VideoView::clear(const QString& message)
{
    setWaveSource({});
    setSubtitle(QString());
    setSubtitleImages({});
    setPicture(nullptr);
    m_message = message;
    update();
}

void VideoView::resizeEvent(QResizeEvent*)
{
    if (m_surface)
        m_surface->setGeometry(rect());
}

void VideoView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    emit clicked();
}

void VideoView::setSoundDisplay(SoundDisplay display)
{
    m_soundDisplay = display;
    update();
}

std::vector<float> VideoView::spectrumBands(const std::vector<float>& samples, int bands)
{
    const size_t n = samples.size();
    std::vector<float> levels(static_cast<size_t>(std::max(bands, 0)), 0.0f);
    // Too few samples to analyse: all bands read zero. This also keeps n - 1 in the window formula
    // from being zero.
    if (n < 4 || bands <= 0)
        return levels;
    // A Hann-windowed DFT of the bins each band covers, on a logarithmic frequency scale
    // from the 2nd bin to the Nyquist one; enough for a display of a few dozen bands.
    const size_t half = n / 2;
    std::vector<float> windowed(n);
    for (size_t i = 0; i < n; ++i)
        windowed[i] = samples[i] * float(0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1)));
    for (int band = 0; band < bands; ++band) {
        // With 1024 samples and 64 bands, band 0 starts at bin 2, band 32 at bin 32, and band 63
        // ends at bin 512. Low bands would be narrower than one bin, so each gets at least one and
        // neighbours may share it.
        size_t from = size_t(2 * std::pow(double(half) / 2, double(band) / bands));
        size_t to = std::max(from + 1, size_t(2 * std::pow(double(half) / 2, double(band + 1) / bands)));
        double peak = 0;
        for (size_t k = from; k < std::min(to, half); ++k) {
            // The bin's phasor turned sample by sample (no sine per sample).
            const double step = 2 * M_PI * double(k) / double(n);
            const double stepCos = std::cos(step), stepSin = std::sin(step);
            double c = 1, s = 0, re = 0, im = 0;
            for (size_t i = 0; i < n; ++i) {
                re += windowed[i] * c;
                im -= windowed[i] * s;
                // Held aside because the next line still needs the old cosine.
                const double nextC = c * stepCos - s * stepSin;
                s = s * stepCos + c * stepSin;
                c = nextC;
            }
            // The window halves a sine's level, so a full-scale one on a bin sums to n / 4;
            // dividing by that makes it 1, or 0 dB.
            peak = std::max(peak, std::sqrt(re * re + im * im) / (double(n) / 4));
        }
        // The floor keeps silence away from the logarithm of zero. Then -60 dB and below maps to
        // 0, -30 dB to 0.5 and 0 dB to 1.
        double db = 20 * std::log10(std::max(peak, 1e-9));
        levels[size_t(band)] = float(std::clamp((db + 60) / 60, 0.0, 1.0));
    }
    return levels;
}

void VideoView::paintSpectrum(QPainter& painter)
{
    painter.fillRect(rect(), Qt::black);
    // One band for each 8 pixels of width, so 400 pixels give 50; the cap bounds the work per
    // repaint.
    const int bands = std::clamp(width() / 8, 8, 64);
    std::vector<float> levels = spectrumBands(m_waveSource(1024), bands);
    const double bandWidth = double(width()) / bands;
    for (int band = 0; band < bands; ++band) {
        int h = int(levels[size_t(band)] * (height() - 4));
        QRectF bar(band * bandWidth + 1, height() - h, bandWidth - 2, h);
        // The hue runs from 200, blue, down towards 40, orange, and stays positive for every band.
        painter.fillRect(bar, QColor::fromHsv(200 - band * 160 / bands, 200, 230));
    }
}

void VideoView::paintWave(QPainter& painter)
{
    // The last ~43 ms of sound (2048 samples at 48 kHz) across the width, as an oscilloscope.
    const int count = std::max(256, std::min(2048, width() * 2));
    // Two samples per pixel within 256 to 2048: a view 300 wide asks for 600.
    std::vector<float> samples = m_waveSource(count);
    painter.fillRect(rect(), Qt::black);
    if (samples.empty())
        return;
    const double middle = height() / 2.0;
    const double half = height() * 0.45;
    QPainterPath path;
    for (size_t i = 0; i < samples.size(); ++i) {
        double x = double(i) * (width() - 1) / double(samples.size() - 1);
        // Minus, because y grows downwards. Samples beyond full scale are clamped, so the line
        // keeps within 45 percent of the height either side of the middle.
        double y = middle - std::clamp(samples[i], -1.0f, 1.0f) * half;
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 255, 255), 1));
    painter.drawPath(path);
}

void VideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A picture comes before the sound display, and that before the idle text, so a source left
    // set does not draw over video.
    if (m_picture && !m_surface) {
        painter.fillRect(rect(), Qt::black);
        const QRect box = letterbox(size(), m_picture->displayAspect());
        if (!m_image.isNull()) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(box, m_image);
        }
        // Image subtitles go first, so that text ends up on top where both are present.
        drawSubtitleImages(painter, box, m_subtitleImages);
        drawSubtitle(painter, box, m_subtitle);
        return;
    }
    if (m_picture)
        return; // the surface covers the view
    if (m_waveSource) {
        if (m_soundDisplay == SoundDisplay::Spectrum)
            paintSpectrum(painter);
        else
            paintWave(painter);
        return;
    }
    painter.fillRect(rect(), kIdleBackground);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    // The short welcome text is large; messages can be long, so they are smaller and wrap.
    font.setPixelSize(m_message.isEmpty() ? 30 : 16);
    painter.setFont(font);
    painter.setPen(kIdleText);
    painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextWordWrap,
                     m_message.isEmpty() ? welcomeText() : m_message);
}

} // namespace quillon::gui
