#pragma once
// The crash journal written on a thread of its own: serialising and syncing a long
// document takes tens of milliseconds, which the editor's user-interface thread must not
// spend while the user types. The newest content handed over wins; older pending
// content is never written.

#include "subtitle/cue_snapshot.h"
#include "subtitle/edit_journal.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillon::subtitle {

// What the journal's thread turns into JournalContent: the cues as a flat snapshot, so
// that handing them over costs the editing thread a millisecond or two.
struct JournalSnapshot {
    std::string mediaPath;
    std::string subtitlePath;
    std::string savePath;
    std::string encoding;
    CueSnapshot cues;
    AssScript ass;
};

class BackgroundJournal {
public:
    explicit BackgroundJournal(std::string folder);
    ~BackgroundJournal(); // writes what is pending, keeps the journal
    BackgroundJournal(const BackgroundJournal&) = delete;
    BackgroundJournal& operator=(const BackgroundJournal&) = delete;

    // Return at once. A pending snapshot not yet written is replaced (and freed on the
    // journal's thread, not the caller's).
    void write(JournalSnapshot snapshot);
    void write(const JournalContent& content);
    // Memory to fill the next snapshot in and hand back through write(): the pending
    // snapshot (the next write supersedes it anyway) or one written earlier, whose pages
    // are mapped already. Empty when neither is free. Two written ones are kept, across
    // discard() too, so that the next document's first writes find memory as well.
    JournalSnapshot takeSpare();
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
    std::optional<JournalSnapshot> m_pending;
    std::vector<JournalSnapshot> m_superseded; // freed by the journal's thread
    std::vector<JournalSnapshot> m_spares; // at most kSpares
    static constexpr size_t kSpares = 2;
    bool m_writing = false;
    bool m_stop = false;
    std::string m_error;
    EditJournal m_journal;
    std::thread m_thread;
};

} // namespace quillon::subtitle
