/*
 * A bounded queue of decoded frames under one mutex: push() waits on m_room, and pop() or abort()
 * wakes it. Each frame has one owner at a time: push() takes it over, pop() gives it to the
 * caller, and the queue frees those it drops.
 */
#include "player/frame_queue.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace quillon::player {

FrameQueue::~FrameQueue()
{
    for (DecodedFrame& entry : m_entries)
        av_frame_free(&entry.frame);
}

bool FrameQueue::push(DecodedFrame entry)
{
    std::unique_lock lock(m_mutex);
    // Done before waiting: with a full queue of serial 3, a frame of serial 4 empties it and goes
    // in without a consumer's help.
    while (!m_entries.empty() && m_entries.front().serial != entry.serial) {
        av_frame_free(&m_entries.front().frame);
        m_entries.pop_front();
    }
    // m_aborted is never cleared, so later pushes fail too.
    m_room.wait(lock, [&] { return m_aborted || m_entries.size() < m_capacity; });
    if (m_aborted) {
        av_frame_free(&entry.frame);
        return false;
    }
    m_entries.push_back(entry);
    return true;
}

bool FrameQueue::peek(DecodedFrame& out, size_t index) const
{
    std::lock_guard lock(m_mutex);
    if (index >= m_entries.size())
        return false;
    // The copy shares the frame pointer, which is good only until the entry is removed and its
    // frame freed.
    out = m_entries[index];
    return true;
}

bool FrameQueue::pop(DecodedFrame& out)
{
    std::lock_guard lock(m_mutex);
    if (m_entries.empty())
        return false;
    out = m_entries.front();
    m_entries.pop_front();
    m_room.notify_one();
    return true;
}

void FrameQueue::dropFront()
{
    DecodedFrame entry;
    // pop() locks the mutex itself, so it must not be held here.
    if (pop(entry))
        av_frame_free(&entry.frame);
}

size_t FrameQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void FrameQueue::abort()
{
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    m_room.notify_all();
}

} // namespace quillon::player
