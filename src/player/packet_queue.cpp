/*
 * Passes packets to a waiting decoder under one mutex, with a condition variable for the time the
 * queue is empty. The byte and duration totals follow every put and get, and end markers add
 * nothing to them. Once aborted, the queue stays so: puts are discarded and get() returns at once,
 * even if entries remain.
 */
#include "player/packet_queue.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace quillon::player {

PacketQueue::~PacketQueue()
{
    std::lock_guard lock(m_mutex);
    clearLocked();
}

void PacketQueue::put(AVPacket* packet)
{
    AVPacket* own = av_packet_alloc();
    // Done before the abort check, so the caller's packet is emptied either way.
    av_packet_move_ref(own, packet);
    std::lock_guard lock(m_mutex);
    if (m_aborted) {
        av_packet_free(&own);
        return;
    }
    m_bytes += own->size;
    m_duration += own->duration;
    m_entries.push_back({own, m_serial});
    m_ready.notify_one();
}

void PacketQueue::putEnd()
{
    std::lock_guard lock(m_mutex);
    if (m_aborted)
        return;
    m_entries.push_back({nullptr, m_serial});
    m_ready.notify_one();
}

PacketQueue::Got PacketQueue::get(AVPacket* out, int& serial)
{
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [&] { return m_aborted || !m_entries.empty(); });
    if (m_aborted)
        return Got::Aborted;
    Entry entry = m_entries.front();
    m_entries.pop_front();
    serial = entry.serial;
    // The serial is already set, so the caller can tell which seek this end belongs to.
    if (!entry.packet)
        return Got::End;
    m_bytes -= entry.packet->size;
    m_duration -= entry.packet->duration;
    av_packet_move_ref(out, entry.packet);
    av_packet_free(&entry.packet);
    return Got::Packet;
}

void PacketQueue::clearLocked()
{
    for (Entry& entry : m_entries)
        av_packet_free(&entry.packet);
    m_entries.clear();
    m_bytes = 0;
    m_duration = 0;
}

void PacketQueue::flush()
{
    std::lock_guard lock(m_mutex);
    clearLocked();
    // Raised under the lock that cleared the entries, so none with the old serial can slip in
    // between.
    ++m_serial;
}

void PacketQueue::abort()
{
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    m_ready.notify_all();
}

size_t PacketQueue::count() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

int64_t PacketQueue::bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

int64_t PacketQueue::duration() const
{
    std::lock_guard lock(m_mutex);
    return m_duration;
}

} // namespace quillon::player
