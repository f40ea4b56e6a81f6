#pragma once
// Packets from the reader to one decoder. Each packet carries the serial of the queue at
// the time it was put; a flush (after a seek) bumps the serial, so that everything
// decoded from older packets can be recognised and dropped downstream.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

struct AVPacket;

namespace quillon::player {

class PacketQueue {
public:
    PacketQueue() = default;
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Takes over the packet's contents; `packet` is left blank.
    void put(AVPacket* packet);
    // Marks the end of the stream: the decoder drains when it gets there.
    void putEnd();

    enum class Got { Packet, End, Aborted };
    // Waits for the next entry; `serial` receives the entry's serial.
    Got get(AVPacket* out, int& serial);

    void flush();
    void abort();
    int serial() const { return m_serial.load(); }
    // For clocks that must tell whether they were set before the latest flush.
    const std::atomic<int>* serialSource() const { return &m_serial; }
    size_t count() const;
    int64_t bytes() const;
    // Total duration of the queued packets, in the stream's time base.
    int64_t duration() const;

private:
    struct Entry {
        AVPacket* packet; // null: end of stream
        int serial;
    };
    void clearLocked();

    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Entry> m_entries;
    std::atomic<int> m_serial{0};
    int64_t m_bytes = 0;
    int64_t m_duration = 0;
    bool m_aborted = false;
};

} // namespace quillon::player
