/*
 * Turns a decoded frame into a read-only picture that owns an AVFrame of its own: a new reference
 * when the frame is already 4:2:0, a converted copy otherwise. The accessors read that frame
 * directly, so a plane pointer is good only while the picture lives. The colour queries work from
 * the frame's tags, format and height, and toRgb32() uses them to choose its conversion; it
 * converts anew on each call and keeps no result.
 */
#include "player/video_picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace quillon::player {

std::shared_ptr<const VideoPicture> VideoPicture::fromFrame(const AVFrame* frame, double pts, double duration)
{
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return nullptr;
    AVFrame* own = av_frame_alloc();
    if (!own)
        return nullptr;
    if (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P) {
        // Shares the buffers of a reference-counted frame instead of copying pixels, and brings
        // its colour tags and aspect along.
        if (av_frame_ref(own, frame) < 0) {
            av_frame_free(&own);
            return nullptr;
        }
    } else {
        // Format and size have to be set before av_frame_get_buffer(), which works out the planes
        // from them.
        own->format = AV_PIX_FMT_YUV420P;
        own->width = frame->width;
        own->height = frame->height;
        own->sample_aspect_ratio = frame->sample_aspect_ratio;
        SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                         frame->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // sws_scale() returns the number of rows written, so 0 counts as failure too. The context
        // may be null below, which sws_freeContext() accepts.
        bool ok = sws && av_frame_get_buffer(own, 0) >= 0 &&
                  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, own->data, own->linesize) > 0;
        sws_freeContext(sws);
        if (!ok) {
            av_frame_free(&own);
            return nullptr;
        }
    }
    // The constructor is private, out of reach of std::make_shared. From here the picture frees
    // the frame.
    return std::shared_ptr<const VideoPicture>(new VideoPicture(own, pts, duration));
}

VideoPicture::~VideoPicture()
{
    av_frame_free(&m_frame);
}

int VideoPicture::width() const
{
    return m_frame->width;
}

int VideoPicture::height() const
{
    return m_frame->height;
}

double VideoPicture::displayAspect() const
{
    AVRational sar = m_frame->sample_aspect_ratio;
    // An unset sample aspect (0/1) counts as square pixels. For example, 720x576 with 16:15 gives
    // 1.0667 * 720 / 576 = 1.333.
    double pixel = (sar.num > 0 && sar.den > 0) ? av_q2d(sar) : 1.0;
    return pixel * m_frame->width / m_frame->height;
}

bool VideoPicture::hdColours() const
{
    if (m_frame->colorspace == AVCOL_SPC_BT709)
        return true;
    // Untagged pictures are judged by height: 576 rows count as SD, 720 as HD. A tag other than
    // BT.709 gives false at whatever height.
    return m_frame->colorspace == AVCOL_SPC_UNSPECIFIED && m_frame->height > 576;
}

bool VideoPicture::fullRange() const
{
    return m_frame->color_range == AVCOL_RANGE_JPEG || m_frame->format == AV_PIX_FMT_YUVJ420P;
}

const uint8_t* VideoPicture::plane(int index) const
{
    return m_frame->data[index];
}

int VideoPicture::stride(int index) const
{
    return m_frame->linesize[index];
}

std::vector<uint32_t> VideoPicture::toRgb32() const
{
    int w = m_frame->width;
    int h = m_frame->height;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    SwsContext* sws = sws_getContext(w, h, AVPixelFormat(m_frame->format), w, h, AV_PIX_FMT_RGB32, SWS_BILINEAR,
                                     nullptr, nullptr, nullptr);
    if (!sws)
        return {};
    const int* matrix = sws_getCoefficients(hdColours() ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // Brightness 0 with contrast and saturation 1 << 16 (1.0 in 16.16 fixed point) changes
    // neither; the second range flag, 1, asks for full-range RGB.
    sws_setColorspaceDetails(sws, matrix, fullRange() ? 1 : 0, matrix, 1, 0, 1 << 16, 1 << 16);
    uint8_t* out[4] = {reinterpret_cast<uint8_t*>(pixels.data()), nullptr, nullptr, nullptr};
    int outStride[4] = {w * 4, 0, 0, 0};
    sws_scale(sws, m_frame->data, m_frame->linesize, 0, h, out, outStride);
    sws_freeContext(sws);
    return pixels;
}

} // namespace quillon::player
