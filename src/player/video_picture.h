#pragma once
// One picture on show: planar YUV 4:2:0 (8-bit) with its time, as the views draw it.
// Views that cannot convert YUV themselves ask for a 32-bit RGB copy.

#include <cstdint>
#include <memory>
#include <vector>

struct AVFrame;

namespace quillon::player {

class VideoPicture {
public:
    // Takes a reference to `frame` when it is already YUV 4:2:0, else converts it.
    // Null when the frame cannot be converted. `duration`: how long it is on (0: unknown).
    static std::shared_ptr<const VideoPicture> fromFrame(const AVFrame* frame, double pts, double duration = 0);
    ~VideoPicture();
    VideoPicture(const VideoPicture&) = delete;
    VideoPicture& operator=(const VideoPicture&) = delete;

    int width() const;
    int height() const;
    // Width / height as the picture is meant to be seen (sample aspect applied).
    double displayAspect() const;
    double pts() const { return m_pts; }
    // Seconds it stays on (until the next picture's time); 0 when not known.
    double duration() const { return m_duration; }
    // Whether `seconds` falls within the time this picture is on; with its duration not
    // known, within `fallbackDuration` of its start.
    bool covers(double seconds, double fallbackDuration) const
    {
        const double on = m_duration > 0 ? m_duration : fallbackDuration;
        return seconds >= m_pts - 1e-6 && seconds < m_pts + on - 1e-6;
    }
    // How the YUV values map to RGB: the HD matrix (BT.709) rather than the SD one, and
    // full-range values (0-255) rather than studio range (16-235).
    bool hdColours() const;
    bool fullRange() const;
    // plane 0 is Y at full size, 1 and 2 are U and V at half width and height.
    const uint8_t* plane(int index) const;
    int stride(int index) const;

    // 0xffRRGGBB words, row after row without padding (QImage's RGB32 layout).
    std::vector<uint32_t> toRgb32() const;

private:
    VideoPicture(AVFrame* frame, double pts, double duration) : m_frame(frame), m_pts(pts), m_duration(duration) {}
    AVFrame* m_frame;
    double m_pts;
    double m_duration;
};

} // namespace quillon::player
