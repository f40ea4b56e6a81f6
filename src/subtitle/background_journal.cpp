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
    m_thread.join();
}

void BackgroundJournal::write(JournalContent content)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(content);
    }
    m_wake.notify_all();
}

void BackgroundJournal::discard()
{
    std::unique_lock lock(m_mutex);
    m_pending.reset();
    m_idle.wait(lock, [this] { return !m_writing; });
    m_journal.discard();
}

void BackgroundJournal::flush()
{
    std::unique_lock lock(m_mutex);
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
        JournalContent content = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        lock.unlock();
        std::string error;
        // Only this thread writes; discard() waits for m_writing to clear first.
        bool ok = m_journal.write(content, &error);
        lock.lock();
        m_writing = false;
        m_error = ok ? std::string() : error;
        m_idle.notify_all();
    }
}

} // namespace quillon::subtitle
