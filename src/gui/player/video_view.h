#pragma once
// VideoView: where the media is seen. Pictures go to an OpenGL surface that converts YUV
// in a shader, made when the first picture comes; where OpenGL is missing (the offscreen
// platform, a machine without GL) the view paints converted RGB images itself. Either way the picture keeps its shape,
// centred between black bars. Media without a picture shows the sound as a wave; with
// nothing playing the view shows the welcome text (or the last error).

#include "player/subtitle_image.h"
#include "player/video_picture.h"

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace quillon::gui {

class YuvSurface;

class VideoView : public QWidget {
    Q_OBJECT
public:
    explicit VideoView(QWidget* parent = nullptr);

    // What the view shows while nothing plays and no message is set (translated).
    static QString welcomeText();

    // The largest rectangle of `aspect` (width / height) centred in `area`.
    static QRect letterbox(QSize area, double aspect);
    // Whether this process can draw with OpenGL (not on the offscreen platform). The
    // first call loads OpenGL to find out.
    static bool openGlUsable();
    // Pictures go to OpenGL: from the first picture on, where it is usable.
    bool usesOpenGl() const { return m_surface != nullptr; }

    void setPicture(std::shared_ptr<const player::VideoPicture> picture);
    // The media's own subtitle on the picture; empty for none.
    void setSubtitle(const QString& text);
    QString subtitle() const { return m_subtitle; }
    // Draws `text` as subtitles do: centred near the bottom of `box`, white with a dark edge.
    static void drawSubtitle(QPainter& painter, const QRect& box, const QString& text);
    // The media's own picture subtitles on the picture; none for none.
    using SubtitleImages = std::vector<std::shared_ptr<const player::SubtitleImage>>;
    void setSubtitleImages(SubtitleImages images);
    const SubtitleImages& subtitleImages() const { return m_subtitleImages; }
    // Draws picture subtitles with their canvas scaled onto `box` (the picture's place).
    static void drawSubtitleImages(QPainter& painter, const QRect& box, const SubtitleImages& images);
    // Samples for the wave display, newest last; none: no wave display.
    void setWaveSource(std::function<std::vector<float>(int)> source);
    // The sound display draws the wave, or the spectrum (bars of the levels by frequency).
    enum class SoundDisplay { Wave, Spectrum };
    void setSoundDisplay(SoundDisplay display);
    SoundDisplay soundDisplay() const { return m_soundDisplay; }
    // Levels of `samples` (a power of two long) in `bands` bands from low to high
    // frequency, each 0..1 on a 60 dB scale.
    static std::vector<float> spectrumBands(const std::vector<float>& samples, int bands);
    // Back to the welcome text, or `message` in its place.
    void clear(const QString& message = {});

    std::shared_ptr<const player::VideoPicture> picture() const { return m_picture; }
    // What the painter draws for the picture (null in OpenGL mode): for tests and tools.
    const QImage& paintedImage() const { return m_image; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void paintWave(QPainter& painter);
    void paintSpectrum(QPainter& painter);
    void makeSurface();

    YuvSurface* m_surface = nullptr;
    bool m_surfaceTried = false;
    std::shared_ptr<const player::VideoPicture> m_picture;
    QImage m_image;
    std::function<std::vector<float>(int)> m_waveSource;
    QTimer m_waveTimer;
    QString m_message;
    QString m_subtitle;
    SubtitleImages m_subtitleImages;
    SoundDisplay m_soundDisplay = SoundDisplay::Wave;
};

} // namespace quillon::gui
