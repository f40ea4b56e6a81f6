#pragma once
// The waveform pane: the recording's envelope as a horizontally scrolling strip, one
// translucent segment per cue over it, the playback cursor, and the mouse tools that move
// and retime segments. Paints from a WaveformPyramid built once on a worker thread.

#include "gui/editor/waveform_pyramid.h"
#include "subtitle/cue_document.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QHash>
#include <QList>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace quillon::editor {

class WaveformView : public QAbstractScrollArea, private subtitle::CueDocumentObserver {
    Q_OBJECT
public:
    static const QColor kBackground;
    static const QColor kEnvelope;
    static const QColor kHighlight; // the envelope under the cue being played
    static const QColor kCursor;
    static const QColor kStartEdge;
    static const QColor kEndEdge;

    // Limits of a drag, in milliseconds: a resized cue keeps this length and gap.
    static constexpr int64_t kMinimumCueLength = 300;
    static constexpr int64_t kNeighbourGap = 10;
    // Edges closer than this to a neighbour's edge or a speech edge snap to it.
    static constexpr int kSnapPixels = 6;
    // Half the width of the band around an edge that grabs it.
    static constexpr int kEdgeGrabPixels = 3;

    explicit WaveformView(subtitle::CueDocument& document, QWidget* parent = nullptr);
    ~WaveformView() override;

    // Loads the WAV (code-page path) and builds its pyramid on a worker thread;
    // waveLoaded reports the outcome. An empty path clears the envelope.
    void loadWave(const QString& path);
    // The recording of a media file: its prepared "<media>.wav" when there is one, else
    // the file itself when it is a 16 kHz mono WAV, else the WAV extracted now (which
    // runs the transcoder, on the worker thread).
    void loadMedia(const QString& mediaPath);
    void setPyramid(std::shared_ptr<const WaveformPyramid> pyramid);
    const WaveformPyramid* pyramid() const { return m_pyramid.get(); }
    bool loadingWave() const { return m_loading; }

    int zoomStep() const { return m_zoomStep; }
    int millisecondsPerColumn() const { return WaveformPyramid::kZoomSteps[static_cast<size_t>(m_zoomStep)]; }
    // Keeps the time under viewport x where it is.
    void setZoomStep(int step, int anchorX);
    void zoomIn() { setZoomStep(m_zoomStep - 1, viewport()->width() / 2); }
    void zoomOut() { setZoomStep(m_zoomStep + 1, viewport()->width() / 2); }

    // The length the strip and the drags are held to.
    int64_t extentMilliseconds() const;
    int64_t timeAtX(int x) const;
    int xForTime(int64_t milliseconds) const;
    int64_t cursorMilliseconds() const { return m_cursor; }
    const QList<subtitle::CueId>& selection() const { return m_selection; }

    // Moves the playback cursor; repaints only the bands that changed unless the
    // position left the view, which then pages to it.
    void setPlaybackPosition(double seconds);
    // Scrolls so that `seconds` is the first visible time when it is not in view.
    void showTime(double seconds);
    void selectCue(std::optional<subtitle::CueId> id);

    // Paints the part `area` of the viewport; what paintEvent does, open for benchmarks.
    void paintArea(QPainter& painter, const QRect& area);

signals:
    // A click (without a drag) or a double click at a time.
    void timeClicked(double seconds);
    // A drag changed a cue's times (it may be part of a longer gesture).
    void cueRetimed(subtitle::CueId id);
    // A segment was pressed: the grid follows.
    void cuePressed(subtitle::CueId id);
    void waveLoaded(bool ok);
    void playPauseRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class DragMode { None, Move, ResizeStart, ResizeEnd };
    struct Span {
        int64_t start;
        int64_t end;
    };

    void afterInsert(size_t) override { documentChanged(); }
    void afterRemove(size_t) override { documentChanged(); }
    void cueChanged(size_t position) override;
    void afterReset() override;
    void documentChanged();
    const std::vector<Span>& spans() const;
    void updateScrollRange();
    // Envelope, segment veils and edges, straight into the image's pixels: thousands of
    // narrow segments at a coarse zoom would cost milliseconds as painter calls.
    void paintStrip(QImage& image, const QRect& area) const;
    void paintCueTexts(QPainter& painter, const QRect& area) const;
    void paintAxis(QPainter& painter, const QRect& area) const;
    std::optional<size_t> cueAtTime(int64_t ms) const;
    // The grabbed edge (End before Start, as the list is walked) or body at x.
    std::pair<std::optional<size_t>, DragMode> hitTest(int x) const;
    int64_t snapped(int64_t ms, size_t position, bool enabled) const;
    void dragTo(int x, bool snapping);
    void repaintTimeSpan(int64_t start, int64_t end);
    void finishLoading(unsigned generation, std::shared_ptr<const WaveformPyramid> pyramid);
    void stopLoader();
    void startLoader(const QString& path, bool prepare);

    subtitle::CueDocument& m_document;
    std::shared_ptr<const WaveformPyramid> m_pyramid;
    int m_zoomStep = WaveformPyramid::kDefaultZoomStep;
    int64_t m_cursor = 0;
    std::optional<subtitle::CueId> m_current; // the cue under the playback cursor
    QList<subtitle::CueId> m_selection;
    mutable std::vector<Span> m_spans;
    mutable bool m_spansValid = false;
    mutable QImage m_canvas;

    // Dragging.
    DragMode m_drag = DragMode::None;
    subtitle::CueId m_dragCue = 0;
    Span m_dragOrigin {0, 0};
    QHash<subtitle::CueId, Span> m_selectionOrigins; // where each selected cue was at the press
    int64_t m_pressTime = 0;
    QPoint m_pressPoint;
    bool m_pressed = false;
    bool m_gestureOpen = false;

    // Loading.
    std::thread m_loader;
    std::shared_ptr<std::atomic<bool>> m_cancelLoad;
    unsigned m_loadGeneration = 0;
    bool m_loading = false;
};

} // namespace quillon::editor
