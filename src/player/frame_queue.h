#pragma once
// Decoded frames from a decoder thread to their consumer (the picture refresh or the
// sound output). The decoder waits while the queue is full; consumers never wait.
// A frame from a newer serial pushes out every older-serial frame still queued, so a
// seek never waits for stale frames to be consumed.

#include <condition_variable>
#include <deque>
#include <mutex>

struct AVFrame;

namespace quillon::player {

struct DecodedFrame {
    AVFrame* frame = nullptr; // owned by the queue entry
    double pts = 0;           // seconds, NAN when unknown
    double duration = 0;      // seconds
    int serial = 0;
    int epoch = 0; // which seek the frame was chosen for (see PlaybackEngine)
};

class FrameQueue {
public:
    explicit FrameQueue(size_t capacity) : m_capacity(capacity) {}
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // Waits for room; false (and the frame freed) when aborted.
    bool push(DecodedFrame entry);
    // Copies of the front entries' timing; the frame pointer stays owned by the queue.
    bool peek(DecodedFrame& out, size_t index = 0) const;
    // Removes the front entry and hands its frame to the caller (who frees it).
    bool pop(DecodedFrame& out);
    void dropFront();
    size_t size() const;
    void abort();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<DecodedFrame> m_entries;
    size_t m_capacity;
    bool m_aborted = false;
};

} // namespace quillon::player
