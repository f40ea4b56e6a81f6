#pragma once
// The crash journal: a copy of the document being edited, rewritten whole (and only
// ever whole) while the user works, so that a program killed in the middle of an edit
// loses nothing. Each running editor holds a lock beside its journal; a journal whose
// lock nobody holds was left by a program that ended without closing its document.

#include "platform/file_lock.h"
#include "subtitle/ass_script.h"
#include "subtitle/subtitle_entry.h"

#include <optional>
#include <string>
#include <vector>

namespace quillon::subtitle {

struct JournalContent {
    std::string mediaPath;    // code-page text, like every path
    std::string subtitlePath; // the file the document was opened from, if any
    std::string savePath;     // where it was last saved, if anywhere
    std::string encoding;     // what the opened file was read as
    SubtitleList cues;
    AssScript ass;            // the opened ASS script's settings and styles, if any

    friend bool operator==(const JournalContent&, const JournalContent&) = default;
};

// The journal of one editing session.
class EditJournal {
public:
    // `folder` is created on the first write (the user's state folder by default).
    explicit EditJournal(std::string folder);
    ~EditJournal(); // keeps the journal: only discard() removes it
    EditJournal(const EditJournal&) = delete;
    EditJournal& operator=(const EditJournal&) = delete;

    // Replaces the journal with `content`; false (and the previous journal kept) when it
    // cannot be written. `errorText` receives the reason.
    bool write(const JournalContent& content, std::string* errorText = nullptr);
    // Removes the journal and its lock: the document was saved or closed on purpose.
    void discard();
    const std::string& path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
    platform::FileLock m_lock;
};

// Journals in `folder` whose program has ended without discarding them, newest first.
std::vector<std::string> findAbandonedJournals(const std::string& folder);
std::optional<JournalContent> readJournal(const std::string& path);
// Removes a journal found by findAbandonedJournals (after recovery or refusal).
void removeJournal(const std::string& path);

// The serialised form, exposed for tests.
std::string journalText(const JournalContent& content);
std::optional<JournalContent> parseJournalText(std::string_view text);

} // namespace quillon::subtitle
