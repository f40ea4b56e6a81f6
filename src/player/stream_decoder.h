#pragma once
// One stream's decoder: takes packets from its queue and returns decoded frames, with
// the serial of the packets they came from. Flushes itself when the serial changes.

#include "player/packet_queue.h"

#include <atomic>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

namespace quillon::player {

class StreamDecoder {
public:
    StreamDecoder() = default;
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // `threads` 0 lets the codec choose. Empty string on success, else why not.
    std::string open(AVFormatContext* input, int streamIndex, int threads);

    enum class Result { Frame, End, Aborted };
    Result decode(AVFrame* frame, int& serial);

    // Until a frame of `serial` ends after `seconds`, frames no other frame refers to
    // are not decoded at all: the forward run after a seek to a time between key frames.
    void skipUnreferencedBefore(double seconds, int serial);

    AVCodecContext* context() const { return m_context; }
    PacketQueue& queue() { return m_queue; }
    // The serial whose end of stream the decoder has reached, or -1.
    int finishedSerial() const { return m_finished.load(); }

private:
    void chooseSkipping();

    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    bool m_packetPending = false;
    PacketQueue m_queue;
    int m_packetSerial = -1;
    std::atomic<int> m_finished{-1};
    double m_timeBase = 0;
    double m_frameDuration = 0;
    std::atomic<double> m_skipBefore{-1e300};
    std::atomic<int> m_skipSerial{-1};
};

} // namespace quillon::player
