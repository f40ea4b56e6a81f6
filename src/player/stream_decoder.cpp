/*
 * Decoding alternates between taking finished frames out of the codec and feeding it the next
 * packet, until there is a frame, the end of the stream or an aborted queue to report. Each
 * packet's serial is compared with the queue's, so data from before a seek is discarded and the
 * codec flushed. open must succeed before decode is called. The skip target and the finished
 * serial are atomics, which lets other threads set or read them while decode runs.
 */
#include "player/stream_decoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace quillon::player {

StreamDecoder::~StreamDecoder()
{
    avcodec_free_context(&m_context);
    av_packet_free(&m_packet);
}

std::string StreamDecoder::open(AVFormatContext* input, int streamIndex, int threads)
{
    AVStream* stream = input->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return std::string("no decoder for ") + avcodec_get_name(stream->codecpar->codec_id);
    m_context = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    if (!m_context || !m_packet)
        return "out of memory";
    if (avcodec_parameters_to_context(m_context, stream->codecpar) < 0)
        return "unusable stream parameters";
    m_context->pkt_timebase = stream->time_base;
    m_context->thread_count = threads;
    m_context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    int status = avcodec_open2(m_context, codec, nullptr);
    if (status < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(status, text, sizeof text);
        return std::string("cannot decode ") + codec->name + ": " + text;
    }
    m_timeBase = av_q2d(stream->time_base);
    AVRational rate = av_guess_frame_rate(input, stream, nullptr);
    // Zero stands for an unknown frame rate; chooseSkipping then falls back on its fixed margin.
    m_frameDuration = (rate.num > 0 && rate.den > 0) ? av_q2d(av_inv_q(rate)) : 0;
    return {};
}

void StreamDecoder::skipUnreferencedBefore(double seconds, int serial)
{
    // The target is stored before the serial, and chooseSkipping reads them in the opposite order,
    // so a match on the new serial cannot be paired with the older target.
    m_skipBefore = seconds;
    m_skipSerial = serial;
}

void StreamDecoder::chooseSkipping()
{
    AVDiscard wanted = AVDISCARD_DEFAULT;
    if (m_packetSerial == m_skipSerial.load() && m_packet->pts != AV_NOPTS_VALUE) {
        // Well before the target only: with a variable frame rate no duration is sure,
        // and the frame the seek lands on must be decoded whatever it is.
        double margin = std::max(0.25, 4 * m_frameDuration);
        if (m_packet->pts * m_timeBase < m_skipBefore.load() - margin)
            wanted = AVDISCARD_NONREF;
    }
    // Set again for each packet, so skipping ends by itself near the target or when the serial
    // changes.
    m_context->skip_frame = wanted;
}

StreamDecoder::Result StreamDecoder::decode(AVFrame* frame, int& serial)
{
    for (;;) {
        // After a seek the codec may still hold frames of the old serial; they are not taken out,
        // and the loop goes on to the queue.
        if (m_queue.serial() == m_packetSerial) {
            for (;;) {
                int status = avcodec_receive_frame(m_context, frame);
                if (status >= 0) {
                    serial = m_packetSerial;
                    return Result::Frame;
                }
                if (status == AVERROR_EOF) {
                    serial = m_packetSerial;
                    m_finished = m_packetSerial;
                    // A drained codec accepts no more packets until it is flushed, and a later
                    // seek may bring some.
                    avcodec_flush_buffers(m_context);
                    return Result::End;
                }
                if (status == AVERROR(EAGAIN))
                    break;
                // A broken frame: carry on with the next packet.
                break;
            }
        }
        bool end = false;
        if (!m_packetPending) {
            for (;;) {
                int oldSerial = m_packetSerial;
                PacketQueue::Got got = m_queue.get(m_packet, m_packetSerial);
                if (got == PacketQueue::Got::Aborted)
                    return Result::Aborted;
                // The first item of a new serial clears the codec's old reference frames and
                // withdraws the finished mark, since there is sound or picture to decode again.
                if (oldSerial != m_packetSerial) {
                    avcodec_flush_buffers(m_context);
                    m_finished = -1;
                }
                // The queue may have moved on to a newer serial since this packet was taken; such
                // a packet is released and the next one fetched.
                if (m_queue.serial() == m_packetSerial) {
                    end = got == PacketQueue::Got::End;
                    break;
                }
                av_packet_unref(m_packet);
            }
        }
        if (end) {
            // A null packet starts draining: the codec gives out the frames it held back, then
            // reports the end of file handled above.
            avcodec_send_packet(m_context, nullptr);
            continue;
        }
        chooseSkipping();
        int status = avcodec_send_packet(m_context, m_packet);
        if (status == AVERROR(EAGAIN)) {
            // The codec has not taken the packet, so it must be neither released nor overwritten
            // by another get.
            m_packetPending = true; // receive first, then send it again
        } else {
            m_packetPending = false;
            av_packet_unref(m_packet);
        }
    }
}

} // namespace quillon::player
