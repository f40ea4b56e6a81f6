/*
 * Hands snapshots from the callers to one writing thread through a single slot, m_pending. The
 * thread takes the slot under m_mutex, writes without the lock and marks that time with m_writing;
 * m_wake tells it of work or of stopping, m_idle tells waiting callers that a write has ended.
 * Written snapshots go to m_spares, from which takeSpare() gives them out to be filled again.
 */
#include "subtitle/background_journal.h"

namespace quillon::subtitle {

BackgroundJournal::BackgroundJournal(std::string folder)
    : m_journal(std::move(folder))
    , m_thread([this] { run(); })
{
}

BackgroundJournal::~BackgroundJournal()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // run() leaves only once m_pending is empty, so the join also waits for the last write.
    m_thread.join();
}

void BackgroundJournal::write(JournalSnapshot snapshot)
{
    {
        std::lock_guard lock(m_mutex);
        // With A, B and C handed over during one write, A and B end up here and only C is written.
        if (m_pending)
            m_superseded.push_back(std::move(*m_pending));
        m_pending = std::move(snapshot);
    }
    m_wake.notify_all();
}

void BackgroundJournal::write(const JournalContent& content)
{
    write(JournalSnapshot {content.mediaPath, content.subtitlePath, content.savePath, content.encoding,
                           CueSnapshot::of(content.cues), content.ass});
}

JournalSnapshot BackgroundJournal::takeSpare()
{
    std::lock_guard lock(m_mutex);
    JournalSnapshot spare;
    // This withdraws the pending snapshot: unless the caller hands one back through write(), that
    // content is not written. It still holds its old values, so each field has to be set anew.
    if (m_pending) {
        spare = std::move(*m_pending);
        m_pending.reset();
    } else if (!m_spares.empty()) {
        spare = std::move(m_spares.back());
        m_spares.pop_back();
    }
    return spare;
}

void BackgroundJournal::discard()
{
    std::unique_lock lock(m_mutex);
    m_pending.reset();
    m_idle.wait(lock, [this] { return !m_writing; });
    // The lock is still held here, which keeps run() from starting another write during the
    // removal.
    m_journal.discard();
}

void BackgroundJournal::flush()
{
    std::unique_lock lock(m_mutex);
    // A failed write ends the wait too; lastError() tells the difference.
    m_idle.wait(lock, [this] { return !m_writing && !m_pending; });
}

std::string BackgroundJournal::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void BackgroundJournal::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_pending; });
        if (!m_pending) // stopping with nothing left to write
            return;
        JournalSnapshot snapshot = std::move(*m_pending);
        m_pending.reset();
        std::vector<JournalSnapshot> superseded = std::move(m_superseded);
        m_superseded.clear();
        bool needSpare = m_spares.empty();
        // Set under the same lock that emptied m_pending, so flush() cannot find both clear before
        // the write is done.
        m_writing = true;
        lock.unlock();
        superseded.clear();
        if (needSpare) {
            // The editor's next snapshot, taken while this one is written, finds memory.
            JournalSnapshot spare;
            spare.cues = CueSnapshot::preparedLike(snapshot.cues);
            lock.lock();
            m_spares.push_back(std::move(spare));
            lock.unlock();
        }
        JournalContent content {std::move(snapshot.mediaPath), std::move(snapshot.subtitlePath),
                                std::move(snapshot.savePath), std::move(snapshot.encoding),
                                snapshot.cues.toSubtitleList(), std::move(snapshot.ass)};
        std::string error;
        // Only this thread writes; discard() waits for m_writing to clear first.
        bool ok = m_journal.write(content, &error);
        // Frees the cue list before the lock is taken again, so callers do not wait for it.
        content = {};
        lock.lock();
        if (m_spares.size() < kSpares)
            m_spares.push_back(std::move(snapshot));
        m_writing = false;
        m_error = ok ? std::string() : error;
        m_idle.notify_all();
    }
}

} // namespace quillon::subtitle
