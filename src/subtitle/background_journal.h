#pragma once
// The crash journal written on a thread of its own: serialising and syncing a long
// document takes tens of milliseconds, which the editor's user-interface thread must not
// spend while the user types. The newest content handed over wins; older pending
// content is never written.

#include "subtitle/edit_journal.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quillon::subtitle {

class BackgroundJournal {
public:
    explicit BackgroundJournal(std::string folder);
    ~BackgroundJournal(); // writes what is pending, keeps the journal
    BackgroundJournal(const BackgroundJournal&) = delete;
    BackgroundJournal& operator=(const BackgroundJournal&) = delete;

    // Returns at once.
    void write(JournalContent content);
    // Drops what is pending, waits for a write under way and removes the journal.
    void discard();
    // Waits until everything handed over is on disk.
    void flush();
    // Why the last write failed; "" after a success.
    std::string lastError() const;

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<JournalContent> m_pending;
    bool m_writing = false;
    bool m_stop = false;
    std::string m_error;
    EditJournal m_journal;
    std::thread m_thread;
};

} // namespace quillon::subtitle
