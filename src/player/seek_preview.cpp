/*
 * Decodes one video stream a second time on a low-priority thread, shrinks its pictures to JPEG
 * copies appended to a temporary file, and finds the copy that belongs to a given time. The
 * building thread writes a copy's bytes first and only then adds its time, offset and size to an
 * index kept in ascending time. Lookups search that index, read the bytes back and decode them
 * with a decoder of their own. One mutex guards the index, the picture properties and the lookup
 * decoder, so lookups can run while copies are still being made.
 */
#include "player/seek_preview.h"

#include "player/video_picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quillon::player {
namespace {

// JPEG quality scale of the copies (2 best .. 31 worst).
constexpr int kQuality = 4;

// The scratch file stays within a budget (a long film's copies would take gigabytes) and
// leaves the disk it is on room to spare: the copies end where either runs out, and seeks
// past them wait for the full picture as before.
constexpr int64_t kScratchBudget = int64_t(768) << 20;
constexpr int64_t kFreeSpaceKept = int64_t(2) << 30;

// Tells whether `next` more bytes may be appended after the `written` bytes already in the file.
// The budget is checked at every call, the disk only when a stride boundary is crossed.
bool roomForMore(int fd, int64_t written, int64_t next)
{
    if (written + next > kScratchBudget)
        return false;
    // The disk is asked once every 16 MiB or so.
    constexpr int64_t kStride = int64_t(16) << 20;
    // The first copy asks the disk too, since `written` is 0. Later, 10 MiB + 1 MiB stays in
    // stride 0 and skips the query, while 15 MiB + 2 MiB moves from stride 0 to 1 and makes it.
    if (written / kStride == (written + next) / kStride && written > 0)
        return true;
    struct statvfs disk {};
    // A failed query counts as room; a write that does not fit then fails by itself and ends the
    // copies.
    if (fstatvfs(fd, &disk) != 0)
        return true;
    return int64_t(disk.f_bavail) * int64_t(disk.f_frsize) - next > kFreeSpaceKept;
}

// These pixel formats imply full range by themselves, so a frame in one of them counts as full
// range even when its color_range does not say so.
bool isFullRangeFormat(int format)
{
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
           format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

} // namespace

SeekPreview::SeekPreview(std::string path, int streamIndex) : m_path(std::move(path)), m_stream(streamIndex)
{
    m_file = std::tmpfile();
    if (m_file)
        m_thread = std::thread([this] { build(); });
    else
        m_complete = true;
}

SeekPreview::~SeekPreview()
{
    stop();
}

// The order matters: the flag lets the thread leave its loop, and the join must come before the
// file is closed, because build() uses m_file without the lock. The join is made without holding
// m_mutex, which build() takes itself and would otherwise wait for forever. A second call finds
// nothing to join and only null pointers.
void SeekPreview::stop()
{
    m_quit = true;
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    avcodec_free_context(&m_decoder);
    av_frame_free(&m_decoded);
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_index.clear();
}

void SeekPreview::build()
{
    // Behind everything else on the machine: playing and seeking come first. Threads the
    // decoder starts take this priority with them.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 15);
    // Everything build() allocates is declared outside the lambda, so that each early return
    // inside it reaches the same release code below; the FFmpeg free functions accept what was
    // never allocated.
    AVFormatContext* input = nullptr;
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    SwsContext* scaler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVPacket* encoded = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    AVFrame* small = av_frame_alloc();
    int64_t written = 0;
    int64_t lastPts = INT64_MIN;
    // FFmpeg polls this during blocking input; a nonzero result aborts the read, so stop() need
    // not wait for a slow source.
    auto quit = [](void* self) { return static_cast<SeekPreview*>(self)->m_quit.load() ? 1 : 0; };
    [&] {
        if (!packet || !encoded || !frame || !small)
            return;
        input = avformat_alloc_context();
        if (!input)
            return;
        input->interrupt_callback.callback = quit;
        input->interrupt_callback.opaque = this;
        if (avformat_open_input(&input, m_path.c_str(), nullptr, nullptr) < 0)
            return;
        if (avformat_find_stream_info(input, nullptr) < 0 || m_stream < 0 ||
            m_stream >= static_cast<int>(input->nb_streams))
            return;
        for (unsigned i = 0; i < input->nb_streams; ++i)
            input->streams[i]->discard = static_cast<int>(i) == m_stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        AVStream* stream = input->streams[m_stream];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        const AVCodec* jpeg = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
        if (!codec || !jpeg || !(decoder = avcodec_alloc_context3(codec)) ||
            avcodec_parameters_to_context(decoder, stream->codecpar) < 0)
            return;
        decoder->pkt_timebase = stream->time_base;
        decoder->thread_count = 2;
        decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        if (avcodec_open2(decoder, codec, nullptr) < 0)
            return;
        {
            std::lock_guard lock(m_mutex);
            m_timeBase = av_q2d(stream->time_base);
        }
        bool draining = false;
        while (!m_quit) {
            // Pictures are taken out before more packets go in: a packet is sent only once the
            // decoder has asked for one with EAGAIN.
            int status = avcodec_receive_frame(decoder, frame);
            if (status == AVERROR_EOF)
                break;
            if (status == AVERROR(EAGAIN)) {
                if (draining)
                    break;
                int read = av_read_frame(input, packet);
                if (read < 0) {
                    // The null packet makes the decoder give up the pictures it still holds back
                    // for reordering and threading; AVERROR_EOF then ends the loop.
                    draining = true;
                    avcodec_send_packet(decoder, nullptr);
                    continue;
                }
                if (packet->stream_index == m_stream)
                    avcodec_send_packet(decoder, packet);
                av_packet_unref(packet);
                continue;
            }
            if (status < 0)
                continue; // a broken picture: on with the next
            int64_t pts = frame->best_effort_timestamp;
            // Keeps the index strictly ascending, which the binary search in pictureAt() needs.
            // Pictures with no time, a repeated time or an earlier one get no copy.
            if (pts == AV_NOPTS_VALUE || pts <= lastPts || frame->width <= 0 || frame->height <= 0) {
                av_frame_unref(frame);
                continue;
            }
            if (!encoder) {
                // The copy keeps the picture's shape: its longest side is kLongSide at most.
                double scale = std::min(1.0, double(kLongSide) / std::max(frame->width, frame->height));
                // Both sides are rounded to even numbers because 4:2:0 chroma has half the size
                // each way. At a scale of 1/4, 1918×1080 gives 239.75 → 240 → 480 by 135 → 270.
                int w = std::max(2, int(std::lround(frame->width * scale / 2)) * 2);
                int h = std::max(2, int(std::lround(frame->height * scale / 2)) * 2);
                bool full = isFullRangeFormat(frame->format) || frame->color_range == AVCOL_RANGE_JPEG;
                // The target has the source's range, so the scaler does not stretch limited-range
                // values to full range.
                AVPixelFormat planes = full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
                scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), w, h, planes,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr);
                encoder = avcodec_alloc_context3(jpeg);
                if (!scaler || !encoder)
                    return;
                // JPEG sees only three planes: whatever their range, it gives them back as they were.
                encoder->width = w;
                encoder->height = h;
                encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
                encoder->time_base = AVRational{1, 25};
                encoder->flags |= AV_CODEC_FLAG_QSCALE;
                encoder->global_quality = FF_QP2LAMBDA * kQuality;
                if (avcodec_open2(encoder, jpeg, nullptr) < 0)
                    return;
                small->format = AV_PIX_FMT_YUVJ420P;
                small->width = w;
                small->height = h;
                if (av_frame_get_buffer(small, 0) < 0)
                    return;
                AVRational sar = frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
                std::lock_guard lock(m_mutex);
                m_format = planes;
                m_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
                // Taken from the source, as the view would judge it at full size.
                m_colorspace = frame->colorspace != AVCOL_SPC_UNSPECIFIED
                                   ? frame->colorspace
                                   : (frame->height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG);
                // Corrects the pixel shape for the rounding of w and h. Square pixels at 1918×1080
                // shrunk to 480×270 give 1918·270 : 1080·480 = 959:960, so the copy is shown with
                // the exact proportions of the source.
                av_reduce(&m_sarNum, &m_sarDen, int64_t(sar.num) * frame->width * h,
                          int64_t(sar.den) * frame->height * w, 1 << 30);
            }
            lastPts = pts;
            // The encoder may still hold a reference to the previous contents of `small`; this
            // gives it a fresh buffer in that case before the scaler writes.
            bool ok = av_frame_make_writable(small) >= 0 &&
                      sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, small->data,
                                small->linesize) > 0;
            av_frame_unref(frame);
            small->quality = FF_QP2LAMBDA * kQuality;
            small->pts = pts;
            if (!ok || avcodec_send_frame(encoder, small) < 0)
                continue;
            while (avcodec_receive_packet(encoder, encoded) >= 0) {
                // The bytes are written before the entry is published, so a lookup never finds an
                // entry whose data is incomplete. pwrite and pread carry their own offsets and
                // share no file position, which lets the write run outside the lock. A short write
                // counts as not stored.
                bool stored = roomForMore(fileno(m_file), written, encoded->size) &&
                              pwrite(fileno(m_file), encoded->data, size_t(encoded->size), written) == encoded->size;
                if (stored) {
                    std::lock_guard lock(m_mutex);
                    m_index.push_back(Entry{pts, written, encoded->size});
                    written += encoded->size;
                }
                av_packet_unref(encoded);
                if (!stored)
                    return; // out of budget or disk: the copies end here
            }
        }
    }();
    m_complete = true;
    sws_freeContext(scaler);
    avcodec_free_context(&encoder);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    av_frame_free(&small);
    av_frame_free(&frame);
    av_packet_free(&encoded);
    av_packet_free(&packet);
}

// Takes container time and returns a picture stamped in media time (startTime subtracted), or null
// when no copy can be given. The lock is held throughout, because calls share one decoder and
// frame and stop() must not close the file during the read.
std::shared_ptr<const VideoPicture> SeekPreview::pictureAt(double containerSeconds, double startTime)
{
    std::lock_guard lock(m_mutex);
    if (!m_file || m_index.empty() || !(m_timeBase > 0))
        return nullptr;
    const double tolerance = 1e-6; // as the engine picks the picture at a seek's target
    // Finds the first picture later than the target; the one before it is on show then. With
    // pictures at 0.00, 0.04 and 0.08, a target of 0.05 stops at 0.08 and yields 0.04. The
    // tolerance lets a target of 0.0399999995 still find 0.04 despite rounding.
    auto after = std::upper_bound(m_index.begin(), m_index.end(), containerSeconds + tolerance,
                                  [&](double t, const Entry& e) { return t < e.pts * m_timeBase; });
    // The picture at the target is known only once the one after it is, or the copies are done.
    if (after == m_index.begin() || (after == m_index.end() && !m_complete))
        return nullptr;
    const Entry& entry = *(after - 1);
    // Decoders may read a little past the end of their input, so the buffer carries zeroed
    // padding.
    std::vector<uint8_t> bytes(size_t(entry.size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (pread(fileno(m_file), bytes.data(), size_t(entry.size), entry.offset) != entry.size)
        return nullptr;
    if (!m_decoder) {
        const AVCodec* jpeg = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        m_decoder = jpeg ? avcodec_alloc_context3(jpeg) : nullptr;
        m_decoded = av_frame_alloc();
        if (!m_decoder || !m_decoded || avcodec_open2(m_decoder, jpeg, nullptr) < 0) {
            avcodec_free_context(&m_decoder);
            return nullptr;
        }
    }
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return nullptr;
    // The packet only borrows `bytes`: it has no buffer reference of its own, so freeing it leaves
    // the vector's memory alone.
    packet->data = bytes.data();
    packet->size = entry.size;
    int status = avcodec_send_packet(m_decoder, packet);
    av_packet_free(&packet);
    if (status < 0 || avcodec_receive_frame(m_decoder, m_decoded) < 0)
        return nullptr;
    // The JPEG carries only the planes, so the properties noted from the source are put back.
    // Limited-range planes were encoded under a full-range label; both formats have the same
    // layout, so relabelling changes no pixel.
    m_decoded->format = m_format;
    m_decoded->color_range = AVColorRange(m_range);
    m_decoded->colorspace = AVColorSpace(m_colorspace);
    m_decoded->sample_aspect_ratio = AVRational{m_sarNum, m_sarDen};
    // A picture lasts until the next one in the index, 0.04 s for 0.04 followed by 0.08; the last
    // has no successor and gets 0.
    const double duration = after != m_index.end() ? double(after->pts - entry.pts) * m_timeBase : 0.0;
    auto picture = VideoPicture::fromFrame(m_decoded, entry.pts * m_timeBase - startTime, duration);
    av_frame_unref(m_decoded);
    return picture;
}

} // namespace quillon::player
