/*
 * Draws a recording's envelope with the cues laid over it and lets the mouse select, move and
 * resize those cues. A worker thread builds the pyramid, and finishLoading installs it back on the
 * widget's thread. Positions pass through timeAtX and xForTime, which combine the scroll value,
 * counted in columns, with the zoom step, so painting and hit testing agree. Edits run from
 * mousePressEvent through dragTo to the document, and the observer methods refresh the cached
 * spans and repaint. A press on a cue opens a document gesture that the release closes.
 */
#include "gui/editor/waveform_view.h"

#include "media/prepare_wav.h"
#include "media/wave_file.h"
#include "text/code_page.h"
#include "subtitle/time_arithmetic.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace quillon::editor {

using subtitle::fromMilliseconds;
using subtitle::toMilliseconds;

const QColor WaveformView::kBackground(33, 36, 57);
const QColor WaveformView::kEnvelope(218, 220, 238);
const QColor WaveformView::kHighlight(68, 218, 150);
const QColor WaveformView::kCursor(0, 255, 255);
const QColor WaveformView::kStartEdge(0, 100, 0);
const QColor WaveformView::kEndEdge(110, 100, 100);

namespace {

// Without a recording the strip still reaches past the last cue, so cues can be edited.
constexpr int64_t kEmptyExtent = 8000;
constexpr int64_t kSlackWithoutSound = 10000;

// The colour `c` at `alpha` over the background, for every alpha.
std::array<QRgb, 256> blendTable(const QColor& c)
{
    std::array<QRgb, 256> table {};
    const QColor bg = WaveformView::kBackground;
    for (int a = 0; a < 256; ++a) {
        auto mix = [a](int over, int under) { return under + (over - under) * a / 255; };
        table[static_cast<size_t>(a)] = qRgb(mix(c.red(), bg.red()), mix(c.green(), bg.green()), mix(c.blue(), bg.blue()));
    }
    return table;
}

} // namespace

WaveformView::WaveformView(subtitle::CueDocument& document, QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_document(document)
{
    m_document.addObserver(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setMouseTracking(true);
    // Promises that every pixel of the exposed area is painted, so Qt skips clearing it;
    // paintStrip keeps this by writing each pixel.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(126);
    updateScrollRange();
}

WaveformView::~WaveformView()
{
    // Must come first: the worker captures this and posts to it, so it has to be finished before
    // the object goes away.
    stopLoader();
    m_document.removeObserver(this);
}

void WaveformView::stopLoader()
{
    if (m_cancelLoad)
        m_cancelLoad->store(true);
    if (m_loader.joinable())
        m_loader.join();
}

void WaveformView::LoadWave(const QString& path)
{
    startLoader(path, false);
}

void WaveformView::loadMedia(const QString& mediaPath)
{
    startLoader(mediaPath, true);
}

void WaveformView::startLoader(const QString& path, bool prepare)
{
    // The old worker must be joined before m_loader is assigned, as assigning over a joinable
    // std::thread ends the program. The new generation covers a result that was already queued
    // when the cancel came; finishLoading drops it.
    stopLoader();
    unsigned generation = ++m_loadGeneration;
    if (path.isEmpty()) {
        m_loading = false;
        setPyramid(nullptr);
        return;
    }
    m_loading = true;
    m_cancelLoad = std::make_shared<std::atomic<bool>>(false);
    std::string codePagePath = text::utf8ToCodePage(path.toStdString());
    m_loader = std::thread([this, generation, prepare, cancel = m_cancelLoad, codePagePath] {
        std::shared_ptr<const WaveformPyramid> pyramid;
        {
            media::WaveFile wave;
            bool loaded = false;
            if (prepare) {
                // A WAV beside the media is tried first, under the full name plus a suffix:
                // film.mkv gives film.mkv.wav. Only if that does not load is the audio prepared.
                loaded = wave.load(codePagePath + ".wav");
                if (!loaded && !cancel->load()) {
                    media::PreparedAudio audio = media::prepareAudio(codePagePath);
                    loaded = audio.ready && wave.load(audio.wavPath);
                }
            } else {
                loaded = wave.load(codePagePath);
            }
            if (loaded) {
                auto built = WaveformPyramid::build(wave.samples(), static_cast<size_t>(wave.dataSize()) / 2, cancel.get());
                pyramid = std::make_shared<const WaveformPyramid>(std::move(built));
            }
        }
        // A cancelled build returns an empty pyramid, not null, which would otherwise pass for a
        // successful load.
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(this, [this, generation, pyramid] { finishLoading(generation, pyramid); },
                                  Qt::QueuedConnection);
    });
}

void WaveformView::finishLoading(unsigned generation, std::shared_ptr<const WaveformPyramid> pyramid)
{
    // A stale result must leave before the join, because m_loader may by then be a newer worker
    // and joining it would block the interface.
    if (generation != m_loadGeneration)
        return;
    if (m_loader.joinable())
        m_loader.join();
    m_loading = false;
    // A recording that cannot be loaded leaves the strip as it was.
    bool ok = pyramid != nullptr;
    if (ok)
        setPyramid(std::move(pyramid));
    emit waveLoaded(ok);
}

void WaveformView::setPyramid(std::shared_ptr<const WaveformPyramid> pyramid)
{
    m_pyramid = std::move(pyramid);
    updateScrollRange();
    viewport()->update();
}

// The length of the strip in milliseconds. With a recording loaded its duration alone counts;
// otherwise a last cue ending at 20000 gives 30000.
int64_t WaveformView::extentMilliseconds() const
{
    if (m_pyramid && !m_pyramid->empty())
        return m_pyramid->durationMilliseconds();
    int64_t last = 0;
    for (const Span& s : spans())
        last = std::max(last, s.end);
    return std::max(kEmptyExtent, last + kSlackWithoutSound);
}

int64_t WaveformView::timeAtX(int x) const
{
    // Start of the column under x: scrolled to column 100 at 10 ms per column, x 20 is 1200 ms.
    return (int64_t{horizontalScrollBar()->value()} + x) * millisecondsPerColumn();
}

int WaveformView::xForTime(int64_t ms) const
{
    // Rounds down for negative times too, where plain division would round towards zero: -5 ms at
    // 10 ms per column is column -1, not 0. The clamp below keeps far-off times within int for the
    // callers' pixel arithmetic.
    int64_t column = ms >= 0 ? ms / millisecondsPerColumn() : -((-ms + millisecondsPerColumn() - 1) / millisecondsPerColumn());
    int64_t x = column - horizontalScrollBar()->value();
    return static_cast<int>(std::clamp<int64_t>(x, -100000, 1000000));
}

void WaveformView::updateScrollRange()
{
    int64_t columns = extentMilliseconds() / millisecondsPerColumn();
    int width = viewport()->width();
    horizontalScrollBar()->setRange(0, static_cast<int>(std::max<int64_t>(0, columns - width)));
    horizontalScrollBar()->setPageStep(std::max(1, width));
    horizontalScrollBar()->setSingleStep(std::max(1, width / 100));
}

void WaveformView::setZoomStep(int step, int anchorX)
{
    step = std::clamp(step, 0, static_cast<int>(WaveformPyramid::kZoomSteps.size()) - 1);
    if (step == m_zoomStep)
        return;
    // Taken before the step changes, since timeAtX uses the current zoom. The range is updated
    // before setValue, which would otherwise be clamped to the old one. Scrolled to 100 with
    // anchorX 50 at 10 ms per column, the anchor is 1500 ms; at 20 ms per column the new value is
    // 75 - 50 = 25.
    int64_t anchor = timeAtX(anchorX);
    m_zoomStep = step;
    updateScrollRange();
    horizontalScrollBar()->setValue(static_cast<int>(anchor / millisecondsPerColumn() - anchorX));
    viewport()->update();
}

// Cue times in milliseconds, converted once and kept until documentChanged marks them stale. The
// reference points into the cache, so its contents change when a cue is retimed.
const std::vector<WaveformView::Span>& WaveformView::spans() const
{
    if (!m_spansValid) {
        m_spans.resize(m_document.size());
        for (size_t i = 0; i < m_document.size(); ++i) {
            const auto& e = m_document.entry(i);
            m_spans[i] = Span{toMilliseconds(e.start), toMilliseconds(e.end)};
        }
        m_spansValid = true;
    }
    return m_spans;
}

void WaveformView::documentChanged()
{
    m_spansValid = false;
    updateScrollRange();
    viewport()->update();
}

void WaveformView::afterReset()
{
    // Ids held from before the reset may no longer name a cue, so they go before the repaint.
    // setPlaybackPosition finds the current cue again.
    m_selection.clear();
    m_current.reset();
    documentChanged();
}

void WaveformView::cueChanged(size_t position)
{
    if (!m_spansValid || position >= m_spans.size()) {
        documentChanged();
        return;
    }
    Span before = m_spans[position];
    const auto& e = m_document.entry(position);
    Span after {toMilliseconds(e.start), toMilliseconds(e.end)};
    m_spans[position] = after;
    // Without a recording the extent follows the last cue's end, so retiming may lengthen or
    // shorten the strip.
    if (!m_pyramid || m_pyramid->empty())
        updateScrollRange();
    repaintTimeSpan(std::min(before.start, after.start), std::max(before.end, after.end));
}

void WaveformView::repaintTimeSpan(int64_t start, int64_t end)
{
    int x1 = xForTime(std::min(start, end));
    int x2 = xForTime(std::max(start, end));
    if (x2 < -2 || x1 > viewport()->width() + 2)
        return;
    viewport()->update(QRect(x1 - 2, 0, x2 - x1 + 5, viewport()->height()));
}

// Both ends count as inside, and where cues overlap or touch the earliest position wins.
std::optional<size_t> WaveformView::cueAtTime(int64_t ms) const
{
    const auto& s = spans();
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i].start <= ms && ms <= s[i].end)
            return i;
    return std::nullopt;
}

void WaveformView::setPlaybackPosition(double seconds)
{
    int64_t ms = std::llround(std::max(0.0, seconds) * 1000.0);
    int oldX = xForTime(m_cursor);
    m_cursor = ms;
    std::optional<subtitle::CueId> current;
    if (auto pos = cueAtTime(ms))
        current = m_document.cue(*pos).id;
    int width = viewport()->width();
    int newX = xForTime(ms);
    // Off screen, the view jumps to put the position in the leftmost column, as far as the range
    // allows, and everything is repainted. Otherwise two strips of 3 columns are enough, plus the
    // cues that lose or gain the highlight.
    if (newX < 0 || newX >= width) {
        m_current = current;
        horizontalScrollBar()->setValue(static_cast<int>(ms / millisecondsPerColumn()));
        viewport()->update();
        return;
    }
    int h = viewport()->height();
    viewport()->update(QRect(oldX - 1, 0, 3, h));
    viewport()->update(QRect(newX - 1, 0, 3, h));
    if (current != m_current) {
        for (auto id : {m_current, current}) {
            if (!id)
                continue;
            if (auto pos = m_document.positionOf(*id))
                repaintTimeSpan(spans()[*pos].start, spans()[*pos].end);
        }
        m_current = current;
    }
}

void WaveformView::showTime(double seconds)
{
    int64_t ms = std::llround(std::max(0.0, seconds) * 1000.0);
    int x = xForTime(ms);
    if (x < 0 || x >= viewport()->width())
        horizontalScrollBar()->setValue(static_cast<int>(ms / millisecondsPerColumn()));
}

void WaveformView::selectCue(std::optional<subtitle::CueId> id)
{
    m_selection.clear();
    if (id)
        m_selection.append(*id);
    viewport()->update();
}

void WaveformView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    paintArea(painter, event->rect());
}

void WaveformView::paintArea(QPainter& painter, const QRect& requested)
{
    // paintStrip writes straight into scan lines with no bounds test of its own, so the area must
    // lie within the canvas.
    QRect area = requested.intersected(QRect(QPoint(0, 0), viewport()->size()));
    if (area.isEmpty())
        return;
    if (m_canvas.size() != viewport()->size())
        m_canvas = QImage(viewport()->size(), QImage::Format_RGB32);
    paintStrip(m_canvas, area);
    painter.drawImage(area.topLeft(), m_canvas, area);
    paintCueTexts(painter, area);
    paintAxis(painter, area);
    int cx = xForTime(m_cursor);
    if (cx >= area.left() && cx <= area.right()) {
        painter.setPen(QPen(kCursor, 1));
        painter.drawLine(cx, 0, cx, area.bottom());
    }
}

namespace {

// What one column of the strip shows, worked out once per repaint; the pixels are then
// written row by row.
struct ColumnLook {
    const QRgb* colours = nullptr; // blend table of the envelope's colour; null: no envelope
    int downEnd = 0;               // the envelope reaches from mid down to here...
    int upEnd = 0;                 // ...and up to here
    int downLength = 1;
    int upLength = 1;
    uint8_t veils = 0;             // segments covering the column
    QRgb edge = 0;                 // a segment edge's colour, 0 for none
};

QRgb veiled(QRgb c, int layers)
{
    // White at alpha 50 over the pixel, once per segment covering it.
    int r = qRed(c), g = qGreen(c), b = qBlue(c);
    // Each pass moves a channel 50/255 of the way to white: 33 becomes 76, then 111.
    for (int i = 0; i < layers; ++i) {
        r += (255 - r) * 50 / 255;
        g += (255 - g) * 50 / 255;
        b += (255 - b) * 50 / 255;
    }
    return qRgb(r, g, b);
}

} // namespace

// Works in two passes: first one ColumnLook per column of the area, from cues and pyramid, then
// the pixels row by row. Cues and envelope are thus looked up per column, not per pixel.
void WaveformView::paintStrip(QImage& image, const QRect& area) const
{
    static const std::array<QRgb, 256> normal = blendTable(kEnvelope);
    static const std::array<QRgb, 256> highlight = blendTable(kHighlight);
    const QRgb bg = kBackground.rgb();
    const int h = image.height();
    const int mid = h / 2;
    const int left = area.left();
    const int width = area.width();
    std::vector<ColumnLook> looks(static_cast<size_t>(width));

    // Segments: the veil over the columns they cover and their two edges.
    const auto& s = spans();
    const int64_t viewStart = timeAtX(left - 2);
    const int64_t viewEnd = timeAtX(area.right() + 3);
    for (const Span& span : s) {
        if (span.end < viewStart || span.start > viewEnd)
            continue;
        int x1 = xForTime(span.start);
        int x2 = xForTime(span.end);
        for (int x = std::max(x1, left); x < std::min(x2, left + width); ++x)
            ++looks[static_cast<size_t>(x - left)].veils;
        // Edges are written in cue order, so on a shared column the later cue's line shows; within
        // a very short cue the end line covers the start line.
        for (int x : {x1, x1 + 1})
            if (x >= left && x < left + width)
                looks[static_cast<size_t>(x - left)].edge = kStartEdge.rgb();
        for (int x : {x2 - 1, x2})
            if (x >= left && x < left + width)
                looks[static_cast<size_t>(x - left)].edge = kEndEdge.rgb();
    }

    // The envelope.
    if (m_pyramid && !m_pyramid->empty()) {
        const auto& level = m_pyramid->level(static_cast<size_t>(m_zoomStep));
        const double magnitude = m_pyramid->magnitude();
        const int64_t firstColumn = horizontalScrollBar()->value();
        // An empty range: with these values no x passes the highlight test when there is no
        // current cue or its id is gone.
        int currentStart = INT_MAX;
        int currentEnd = INT_MIN;
        if (m_current) {
            if (auto pos = m_document.positionOf(*m_current)) {
                currentStart = xForTime(s[*pos].start);
                currentEnd = xForTime(s[*pos].end);
            }
        }
        // Maps a sample to a row, with 0 in the middle and positive values above it. With h 100
        // and magnitude 1000, 250 gives 100 - (25 + 50) = 25 and 500 gives 0; larger samples are
        // held at the strip's border. A magnitude of 0, pure silence, would mean dividing by zero,
        // so it gives mid.
        auto yOf = [&](int sample) {
            if (magnitude <= 0)
                return mid;
            double y = h - (h * (sample / magnitude) + h * 0.5);
            return static_cast<int>(std::clamp(y, -1.0, static_cast<double>(h)));
        };
        for (int i = 0; i < width; ++i) {
            int x = left + i;
            int64_t column = firstColumn + x;
            if (column < 0 || column >= static_cast<int64_t>(level.size()))
                continue;
            const SampleRange& r = level[static_cast<size_t>(column)];
            // At least one row on each side of the middle, so silence still shows as a line. With
            // mid 50 and a low at row 80, downEnd is 79 and downLength 29.
            int hi = std::max(mid + 1, yOf(r.low));
            int lo = std::min(mid - 1, yOf(r.high));
            ColumnLook& look = looks[static_cast<size_t>(i)];
            look.colours = (x >= currentStart && x < currentEnd) ? highlight.data() : normal.data();
            look.downEnd = std::min(hi > mid + 1 ? hi - 1 : hi, h - 1);
            look.upEnd = std::max(lo < mid - 1 ? lo + 1 : lo, 0);
            look.downLength = std::max(1, look.downEnd - mid);
            look.upLength = std::max(1, mid - look.upEnd);
        }
    }

    const QRgb veilColours[4] = {bg, veiled(bg, 1), veiled(bg, 2), veiled(bg, 3)};
    for (int y = area.top(); y <= area.bottom(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y)) + left;
        for (int i = 0; i < width; ++i) {
            const ColumnLook& look = looks[static_cast<size_t>(i)];
            // Edge colours are opaque, so their value is never 0 and 0 can mean no edge. An edge
            // replaces envelope and veil alike.
            if (look.edge) {
                line[i] = look.edge;
                continue;
            }
            QRgb c = bg;
            if (look.colours) {
                // The middle row is solid; from there alpha falls linearly to 10 at the tip. With
                // downLength 29, row mid + 1 gets 255 - 8 = 247 and row mid + 29 gets 255 - 245 =
                // 10.
                if (y == mid)
                    c = kEnvelope.rgb();
                else if (y > mid && y <= look.downEnd)
                    c = look.colours[255 - 245 * (y - mid) / look.downLength];
                else if (y < mid && y >= look.upEnd)
                    c = look.colours[255 - 245 * (mid - y) / look.upLength];
            }
            int layers = std::min<int>(look.veils, 3);
            if (layers == 0)
                line[i] = c;
            else
                line[i] = c == bg ? veilColours[layers] : veiled(c, layers);
        }
    }
}

void WaveformView::paintCueTexts(QPainter& painter, const QRect& area) const
{
    const auto& s = spans();
    const int64_t viewStart = timeAtX(area.left() - 2);
    const int64_t viewEnd = timeAtX(area.right() + 3);
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(Qt::white);
    QFontMetrics metrics(font);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i].end < viewStart || s[i].start > viewEnd)
            continue;
        int x1 = xForTime(s[i].start);
        int w = xForTime(s[i].end) - x1;
        if (w <= 20)
            continue;
        QString text = QString::fromStdString(text::codePageToUtf8(m_document.entry(i).text));
        painter.drawText(QRect(x1 + 5, 5, w - 15, 20), Qt::AlignLeft | Qt::AlignTop,
                         metrics.elidedText(text, Qt::ElideRight, w - 15));
    }
}

void WaveformView::paintAxis(QPainter& painter, const QRect& area) const
{
    static constexpr int64_t kIntervals[] = {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000,
                                             120000, 300000, 600000, 1800000, 3600000};
    const int mpc = millisecondsPerColumn();
    int64_t interval = kIntervals[std::size(kIntervals) - 1];
    for (int64_t candidate : kIntervals) {
        // Takes the shortest interval with at least 90 columns between ticks, which leaves room
        // for the labels: at 10 ms per column 500 gives 50 and 1000 gives 100, so ticks come every
        // second. If none fits, the longest stays.
        if (candidate / mpc >= 90) {
            interval = candidate;
            break;
        }
    }
    const int h = viewport()->height();
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    painter.setPen(QColor(150, 155, 180));
    // Starts 80 columns early, since a label is drawn to the right of its tick and may reach into
    // the area. Dividing and multiplying puts the first tick on a multiple of the interval.
    int64_t first = (timeAtX(area.left() - 80) / interval) * interval;
    for (int64_t t = std::max<int64_t>(0, first); t <= timeAtX(area.right() + 1); t += interval) {
        int x = xForTime(t);
        painter.drawLine(x, h - 5, x, h);
        int64_t totalSeconds = t / 1000;
        QString label = QStringLiteral("%1:%2:%3")
                            .arg(totalSeconds / 3600)
                            .arg((totalSeconds / 60) % 60, 2, 10, QLatin1Char('0'))
                            .arg(totalSeconds % 60, 2, 10, QLatin1Char('0'));
        if (interval < 1000)
            label += QStringLiteral(".%1").arg(t % 1000, 3, 10, QLatin1Char('0'));
        painter.drawText(x + 3, h - 6, label);
    }
}

void WaveformView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void WaveformView::scrollContentsBy(int, int)
{
    viewport()->update();
}

// Finds the cue under x and what a drag there would do. The edges of all cues are tested before
// any body, because a grab zone reaches outside its cue and would otherwise be lost to the body of
// a neighbour. Where two cues touch, the end of the earlier one wins over the start of the later
// one.
std::pair<std::optional<size_t>, WaveformView::DragMode> WaveformView::hitTest(int x) const
{
    const auto& s = spans();
    const int64_t from = timeAtX(x - kEdgeGrabPixels - 1);
    const int64_t to = timeAtX(x + kEdgeGrabPixels + 1);
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i].end < from || s[i].start > to)
            continue;
        int xEnd = xForTime(s[i].end);
        if (x >= xEnd - kEdgeGrabPixels && x < xEnd + kEdgeGrabPixels)
            return {i, DragMode::ResizeEnd};
        int xStart = xForTime(s[i].start);
        if (x >= xStart - kEdgeGrabPixels && x < xStart + kEdgeGrabPixels)
            return {i, DragMode::ResizeStart};
    }
    const int64_t t = timeAtX(x);
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i].start <= t && t <= s[i].end)
            return {i, DragMode::Move};
    return {std::nullopt, DragMode::None};
}

// A plain press selects the cue alone unless it is already selected, which lets a whole selection
// be dragged; with Shift the cue is added. A press on empty space opens no gesture and leaves
// m_drag at None, so moving does nothing.
void WaveformView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_pressPoint = event->position().toPoint();
    m_pressed = true;
    bool shift = event->modifiers() & Qt::ShiftModifier;
    auto [position, mode] = hitTest(m_pressPoint.x());
    if (!position) {
        if (!shift && !m_selection.isEmpty()) {
            m_selection.clear();
            viewport()->update();
        }
        return;
    }
    const subtitle::Cue& cue = m_document.cue(*position);
    if (!m_selection.contains(cue.id)) {
        if (!shift)
            m_selection.clear();
        m_selection.append(cue.id);
        viewport()->update();
    }
    m_drag = mode;
    m_dragCue = cue.id;
    m_dragOrigin = spans()[*position];
    // The spans at the moment of the press are kept so that dragTo can work from them and not from
    // the last mouse move; otherwise rounding and blocked moves would add up.
    m_selectionOrigins.clear();
    for (subtitle::CueId id : m_selection)
        if (auto pos = m_document.positionOf(id))
            m_selectionOrigins.insert(id, spans()[*pos]);
    m_pressTime = timeAtX(m_pressPoint.x());
    // Left open until mouseReleaseEvent; m_gestureOpen makes sure that endGesture is called just
    // for a press that began one.
    m_document.beginGesture();
    m_gestureOpen = true;
    emit cuePressed(cue.id);
}

int64_t WaveformView::snapped(int64_t ms, size_t position, bool enabled) const
{
    if (!enabled)
        return ms;
    const int64_t tolerance = int64_t{kSnapPixels} * millisecondsPerColumn();
    int64_t best = ms;
    // One more than the tolerance, so a target exactly at the tolerance still counts. The
    // comparison is strict, so on a tie the one considered first wins: previous cue, next cue,
    // then speech edges.
    int64_t bestDistance = tolerance + 1;
    auto consider = [&](int64_t candidate) {
        int64_t d = std::llabs(candidate - ms);
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    };
    const auto& s = spans();
    if (position > 0)
        consider(s[position - 1].end);
    if (position + 1 < s.size())
        consider(s[position + 1].start);
    if (m_pyramid) {
        const auto& edges = m_pyramid->speechEdges();
        // Binary search works because findSpeechEdges returns the edges in ascending time.
        auto it = std::lower_bound(edges.begin(), edges.end(), ms - tolerance,
                                   [](const SpeechEdge& e, int64_t t) { return e.milliseconds < t; });
        for (; it != edges.end() && it->milliseconds <= ms + tolerance; ++it)
            consider(it->milliseconds);
    }
    return best;
}

void WaveformView::dragTo(int x, bool snapping)
{
    auto position = m_document.positionOf(m_dragCue);
    if (!position)
        return;
    size_t pos = *position;
    const auto& s = spans();
    // Copies, as the retiming further down can change the spans behind s.
    std::optional<Span> prev = pos > 0 ? std::optional<Span>(s[pos - 1]) : std::nullopt;
    std::optional<Span> next = pos + 1 < s.size() ? std::optional<Span>(s[pos + 1]) : std::nullopt;
    const int64_t extent = extentMilliseconds();
    const int64_t t = timeAtX(x);
    Span now = s[pos];
    switch (m_drag) {
    case DragMode::ResizeEnd: {
        // The neighbour's limit comes last and so wins over the minimum length. The same order is
        // used for the start below.
        int64_t end = std::max(snapped(t, pos, snapping), now.start + kMinimumCueLength);
        end = std::min(end, next ? next->start - kNeighbourGap : extent - kNeighbourGap);
        now.end = end;
        break;
    }
    case DragMode::ResizeStart: {
        int64_t start = std::min(snapped(t, pos, snapping), now.end - kMinimumCueLength);
        start = std::max(start, prev ? prev->end + kNeighbourGap : 0);
        now.start = start;
        break;
    }
    case DragMode::Move: {
        const int64_t length = m_dragOrigin.end - m_dragOrigin.start;
        // Measured from the press, so the cue keeps its place under the pointer and comes back
        // from a block once the pointer does.
        int64_t start = m_dragOrigin.start + (t - m_pressTime);
        if (snapping) {
            // Each end looks for a target by itself, and the smaller nonzero shift moves the whole
            // cue: 30 and -20 give -20, 30 and 0 give 30.
            int64_t byStart = snapped(start, pos, true) - start;
            int64_t byEnd = snapped(start + length, pos, true) - (start + length);
            if (byStart != 0 && (byEnd == 0 || std::llabs(byStart) <= std::llabs(byEnd)))
                start += byStart;
            else
                start += byEnd;
        }
        int64_t low = prev ? prev->end : 0;
        int64_t high = (next ? next->start : extent) - length;
        start = std::max(low, std::min(start, high));
        now = Span{start, start + length};
        // The other selected cues follow by the same distance, in selection order; one
        // that meets a neighbour holds back those after it to how far it got.
        int64_t delta = start - m_dragOrigin.start;
        for (subtitle::CueId id : m_selection) {
            if (id == m_dragCue || !m_selectionOrigins.contains(id))
                continue;
            auto other = m_document.positionOf(id);
            if (!other)
                continue;
            const Span origin = m_selectionOrigins.value(id);
            const auto& all = spans();
            int64_t lo = *other > 0 ? all[*other - 1].end : 0;
            int64_t hi = (*other + 1 < all.size() ? all[*other + 1].start : extent) - (origin.end - origin.start);
            int64_t moved = std::max(lo, std::min(origin.start + delta, hi));
            // With delta 500 and room for 200, this cue and the rest move by 200. The bound at 0
            // keeps a follower from being pushed against the direction of the drag.
            if (delta > 0)
                delta = std::max<int64_t>(0, std::min(delta, moved - origin.start));
            else
                delta = std::min<int64_t>(0, std::max(delta, moved - origin.start));
            m_document.setTimes(*other, fromMilliseconds(origin.start + delta), fromMilliseconds(origin.end + delta));
            emit cueRetimed(id);
        }
        break;
    }
    case DragMode::None: return;
    }
    if (m_document.setTimes(pos, fromMilliseconds(now.start), fromMilliseconds(now.end)))
        emit cueRetimed(m_dragCue);
}

void WaveformView::mouseMoveEvent(QMouseEvent* event)
{
    int x = event->position().toPoint().x();
    if (m_pressed && m_drag != DragMode::None) {
        dragTo(x, !(event->modifiers() & Qt::ShiftModifier));
        if (m_drag != DragMode::Move)
            viewport()->setCursor(Qt::SizeHorCursor);
        return;
    }
    if (!m_pressed) {
        auto [position, mode] = hitTest(x);
        bool edge = mode == DragMode::ResizeStart || mode == DragMode::ResizeEnd;
        viewport()->setCursor(edge ? Qt::SizeHorCursor : Qt::ArrowCursor);
    }
}

void WaveformView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    m_drag = DragMode::None;
    if (m_gestureOpen) {
        m_gestureOpen = false;
        m_document.endGesture();
    }
    viewport()->update();
    QPoint p = event->position().toPoint();
    // A release on the very pixel of the press counts as a click, on a cue or off it, and moves
    // the cursor there. Without a recording no time is reported.
    if (p == m_pressPoint && m_pyramid && !m_pyramid->empty()) {
        int oldX = xForTime(m_cursor);
        m_cursor = timeAtX(p.x());
        viewport()->update(QRect(oldX - 1, 0, 3, viewport()->height()));
        emit timeClicked(static_cast<double>(m_cursor) / 1000.0);
    }
}

// Replaces the default handler, which would pass the second press to mousePressEvent and could
// open another gesture. m_pressed stays false, so the release that follows goes to the base class.
void WaveformView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pyramid || m_pyramid->empty())
        return;
    m_cursor = timeAtX(event->position().toPoint().x());
    viewport()->update();
    emit timeClicked(static_cast<double>(m_cursor) / 1000.0);
}

void WaveformView::wheelEvent(QWheelEvent* event)
{
    // 120 units are one notch, so 240 gives 2; horizontal movement is used only if the vertical
    // gives none.
    int notches = event->angleDelta().y() / 120;
    if (notches == 0)
        notches = event->angleDelta().x() / 120;
    if (notches == 0)
        return;
    if (event->modifiers() & Qt::ControlModifier) {
        // Wheel up lowers the step, which zooms in around the pointer. setZoomStep limits the
        // step, so turning past either end does nothing.
        setZoomStep(m_zoomStep - notches, event->position().toPoint().x());
    } else {
        // A third of what a plain scroll view scrolls per notch.
        int step = std::max(1, viewport()->width() / 30);
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - notches * step);
    }
    event->accept();
}

void WaveformView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space: emit playPauseRequested(); return;
    case Qt::Key_Plus:
    case Qt::Key_Equal: zoomIn(); return;
    case Qt::Key_Minus: zoomOut(); return;
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}

} // namespace quillon::editor
