/*
 * Moves packets from the container into the decoders' queues on one thread, pausing while enough
 * is queued. Each pass of the loop in run() first takes a pending seek, then either marks a target
 * for the video decoder to run on to or moves the container back and flushes the queues, and only
 * then reads the next packet. Other threads leave their requests under one mutex and use a second
 * one for the wake-up. The marks reach the decoding loops through the shared playback state, where
 * the video target is stored before the epoch is raised.
 */
#include "player/media_reader.h"

#include "player/picture_refresh.h"
#include "player/seek_preview.h"
#include "player/stream_decoder.h"
#include "player/subtitle_track.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cmath>

namespace quillon::player {
namespace {

// Bounds both queues together, and holds even when one of them is still short of packets.
constexpr int64_t kQueueBytesCap = 15 * 1024 * 1024;
// A seek that decodes more than this much video before its target shows the small copy
// of the target picture first (when there is one); shorter ones are quick enough.
constexpr double kPreviewBeyond = 0.75;

// A missing decoder counts as full, so sound alone never waits for a picture. With a time base of
// 1/1000, 26 packets of 40 units make 1.04 seconds, which is enough. A total of 0 means that the
// packets carry no durations, and the count decides alone.
bool hasEnoughPackets(StreamDecoder* decoder, AVStream* stream)
{
    if (!decoder)
        return true;
    PacketQueue& queue = decoder->queue();
    return queue.count() > 25 && (queue.duration() == 0 || queue.duration() * av_q2d(stream->time_base) > 1.0);
}

} // namespace

void MediaReader::start(const Streams& streams)
{
    // Set before the thread exists, because the thread reads the streams without a lock.
    m_streams = streams;
    m_thread = std::thread([this] { run(); });
}

void MediaReader::stop()
{
    {
        std::lock_guard lock(m_wakeMutex);
        // Set under the mutex the reader waits with, so that the notification cannot fall between
        // its test of the flag and its going to sleep.
        m_state.quit = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void MediaReader::requestSeek(double containerSeconds)
{
    {
        std::lock_guard lock(m_seekMutex);
        m_seekPending = true;
        m_seekTarget = containerSeconds;
        m_seeking = true;
    }
    // Called with the seek mutex released: the waiting reader takes that mutex while it holds the
    // wake mutex, so nesting them the other way round here could deadlock.
    wake();
}

bool MediaReader::pendingSeek(double& containerSeconds) const
{
    std::lock_guard lock(m_seekMutex);
    // Without a pending request the caller's variable keeps its value.
    if (m_seekPending)
        containerSeconds = m_seekTarget;
    return m_seekPending;
}

void MediaReader::wake()
{
    std::lock_guard lock(m_wakeMutex);
    m_wake.notify_all();
}

bool MediaReader::canDecodeOnTo(double target, bool ended) const
{
    StreamDecoder* video = m_streams.video;
    // After a flush the serials differ until the first new picture is decoded, and until then the
    // decoder's place is unknown.
    if (!video || ended || m_state.decodedFrontSerial.load() != video->queue().serial())
        return false;
    const double front = m_state.decodedFront.load();
    // Written as a negation so that a front of NAN also answers no.
    if (!(front < target - 1e-6))
        return false;
    AVStream* stream = m_streams.input->streams[m_streams.videoStream];
    const double timeBase = av_q2d(stream->time_base);
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(
        stream, static_cast<int64_t>(std::floor(target / timeBase)), AVSEEK_FLAG_BACKWARD);
    // With the front at 7.0 and a target of 10.0, a key frame at 6.0 means decoding on; one at 8.0
    // is a shorter way, so the reader seeks to it.
    return key && key->timestamp != AV_NOPTS_VALUE && key->timestamp * timeBase <= front;
}

void MediaReader::decodeOnTo(double target)
{
    // The decoder already stands past the key frame a seek would go back to: decoding on
    // from here reaches the target sooner, and nothing is flushed.
    StreamDecoder* video = m_streams.video;
    const int videoSerial = video->queue().serial();
    m_state.videoDropBefore = target;
    m_state.videoDropSerial = videoSerial;
    video->skipUnreferencedBefore(target, videoSerial);
    // The serial stays the same here, so the epoch alone tells pictures for this target from those
    // decoded before.
    int epoch = ++m_state.videoEpoch;
    if (m_streams.preview && target - m_state.decodedFront.load() > kPreviewBeyond)
        showPreview(target, epoch);
    if (m_streams.audio) {
        m_state.audioTrimTo = target;
        m_state.audioTrimSerial = m_streams.audio->queue().serial();
    }
    ++m_state.seekGeneration;
    if (m_state.paused)
        m_state.showNext = true;
}

bool MediaReader::seekBackTo(double target, double& previewTarget, int& previewEpoch)
{
    int64_t micro = static_cast<int64_t>(target * 1e6);
    // The key frame at or before the target; the decoders run forward from it.
    int status = avformat_seek_file(m_streams.input, -1, INT64_MIN, micro, micro, 0);
    // The first try allows no landing point after the target; the second lifts that bound, for a
    // target with nothing reachable before it. Marks and queues are touched only once one of them
    // has worked.
    if (status < 0)
        status = avformat_seek_file(m_streams.input, -1, INT64_MIN, micro, INT64_MAX, 0);
    if (status < 0)
        return false;
    if (StreamDecoder* video = m_streams.video) {
        // The serial the flush below will give: if the queue is at 4, the packets read after the
        // seek carry 5, and the marks must name 5 before the first of them is decoded.
        int serial = video->queue().serial() + 1;
        m_state.videoDropBefore = target;
        m_state.videoDropSerial = serial;
        video->skipUnreferencedBefore(target, serial);
        int epoch = ++m_state.videoEpoch;
        video->queue().flush();
        // Whether the copy is worth showing is known once the key frame the reader went
        // back to is seen.
        previewTarget = target;
        previewEpoch = m_streams.preview ? epoch : -1;
    }
    if (StreamDecoder* audio = m_streams.audio) {
        m_state.audioTrimTo = target;
        m_state.audioTrimSerial = audio->queue().serial() + 1;
        audio->queue().flush();
    }
    // With a picture the clock stays unknown until a shown one sets it; sound alone can start from
    // the target.
    m_state.externalClock.set(m_streams.video ? NAN : target, 0);
    ++m_state.seekGeneration;
    if (m_state.paused)
        m_state.showNext = true;
    return true;
}

void MediaReader::showPreview(double target, int epoch)
{
    if (auto picture = m_streams.preview->pictureAt(target, m_state.startTime))
        m_streams.pictures->showPreview(std::move(picture), epoch);
}

bool MediaReader::queuesFull() const
{
    StreamDecoder* video = m_streams.video;
    StreamDecoder* audio = m_streams.audio;
    int64_t queued = (video ? video->queue().bytes() : 0) + (audio ? audio->queue().bytes() : 0);
    AVFormatContext* input = m_streams.input;
    return queued > kQueueBytesCap ||
           (hasEnoughPackets(video, video ? input->streams[m_streams.videoStream] : nullptr) &&
            hasEnoughPackets(audio, audio ? input->streams[m_streams.audioStream] : nullptr));
}

void MediaReader::run()
{
    AVPacket* packet = av_packet_alloc();
    bool ended = false;
    double previewTarget = 0;
    int previewEpoch = -1; // a seek that may show the copy of its target picture
    const int subtitleStream = m_streams.subtitles ? m_streams.subtitles->streamIndex() : -1;
    while (!m_state.quit) {
        bool seeking = false;
        double target = 0;
        {
            std::lock_guard lock(m_seekMutex);
            if (m_seekPending) {
                seeking = true;
                target = m_seekTarget;
                // Taken and cleared under one lock, so a request that arrives while this one is
                // served is kept for the next pass.
                m_seekPending = false;
            }
        }
        if (seeking && canDecodeOnTo(target, ended)) {
            decodeOnTo(target);
        } else if (seeking && seekBackTo(target, previewTarget, previewEpoch)) {
            // Only a seek that worked leaves the end; after a failed one there is still nothing to
            // read.
            ended = false;
        }
        if (seeking) {
            std::lock_guard lock(m_seekMutex);
            // Stays true if a newer request came in meanwhile.
            m_seeking = m_seekPending;
        }
        if (m_state.quit)
            break;

        if (queuesFull() || ended) {
            std::unique_lock lock(m_wakeMutex);
            // The condition covers quitting and seeks; the timeout brings the loop back to measure
            // the queues again.
            m_wake.wait_for(lock, std::chrono::milliseconds(10), [&] {
                std::lock_guard seekLock(m_seekMutex);
                return m_state.quit.load() || m_seekPending;
            });
            continue;
        }
        int status = av_read_frame(m_streams.input, packet);
        if (status < 0) {
            // End of file, or a read error (a truncated file): the decoders drain what
            // they have and the playback stays at its last picture.
            for (StreamDecoder* decoder : {m_streams.video, m_streams.audio})
                if (decoder)
                    decoder->queue().putEnd();
            // Keeps the following passes from reading on and queueing another end marker each
            // time.
            ended = true;
            continue;
        }
        if (packet->stream_index == m_streams.videoStream && m_streams.video) {
            if (previewEpoch >= 0) {
                int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                AVRational timeBase = m_streams.input->streams[m_streams.videoStream]->time_base;
                // A packet without any time counts as infinitely far back, so the copy is shown.
                // With a key frame at 18.5 and a target of 20.0 the distance is 1.5, which also
                // shows it.
                double from = stamp == AV_NOPTS_VALUE ? -INFINITY : stamp * av_q2d(timeBase);
                if (previewTarget - from > kPreviewBeyond)
                    showPreview(previewTarget, previewEpoch);
                // Only the first video packet after a seek is judged.
                previewEpoch = -1;
            }
            m_streams.video->queue().put(packet);
        } else if (packet->stream_index == m_streams.audioStream && m_streams.audio) {
            m_streams.audio->queue().put(packet);
        } else {
            if (packet->stream_index == subtitleStream && subtitleStream >= 0)
                m_streams.subtitles->decode(packet);
            // The queues empty the packet they are given; here it must be done by hand before the
            // next read.
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
}

} // namespace quillon::player
