#pragma once
// CueDocument: the cue list being edited, with a stable identity per cue and an undo
// history. Every pane observes one document and every edit goes through it, so grid,
// waveform and player always show the same cues. No user-interface code.

#include "subtitle/subtitle_entry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillon::subtitle {

// Given once to each cue and never reused within a document, so a pane can keep
// referring to a cue while rows are inserted or removed around it.
using CueId = uint64_t;

struct Cue {
    CueId id = 0;
    SubtitleEntry entry;

    friend bool operator==(const Cue&, const Cue&) = default;
};

// Told about every change, on the thread that edits. The before/after pairs let item
// models bracket their row changes; positions are those of the moment of the call.
class CueDocumentObserver {
public:
    virtual ~CueDocumentObserver() = default;
    virtual void beforeInsert(size_t position) {}
    virtual void afterInsert(size_t position) {}
    virtual void beforeRemove(size_t position) {}
    virtual void afterRemove(size_t position) {}
    virtual void cueChanged(size_t position) {}
    virtual void beforeReset() {}
    virtual void afterReset() {}
    // Undo or redo became possible or impossible, or the saved state changed.
    virtual void historyChanged() {}
};

class CueDocument {
public:
    // Comfortably above what anyone undoes by hand; each step holds only what it changed.
    static constexpr size_t kDefaultUndoLimit = 10000;

    CueDocument() = default;
    CueDocument(const CueDocument&) = delete;
    CueDocument& operator=(const CueDocument&) = delete;

    void addObserver(CueDocumentObserver* observer);
    void removeObserver(CueDocumentObserver* observer);

    // New content: fresh ids, empty history, saved.
    void reset(SubtitleList list);

    size_t size() const { return m_cues.size(); }
    bool empty() const { return m_cues.empty(); }
    const Cue& cue(size_t position) const { return m_cues[position]; }
    const SubtitleEntry& entry(size_t position) const { return m_cues[position].entry; }
    const std::vector<Cue>& cues() const { return m_cues; }
    std::optional<size_t> positionOf(CueId id) const;
    SubtitleList toSubtitleList() const;

    // Edits. Each is one undo step unless it falls inside a gesture. Out-of-range
    // positions change nothing and return false (or 0 for insertCue).
    CueId insertCue(size_t position, const SubtitleEntry& entry);
    bool removeCue(size_t position);
    bool setTimes(size_t position, TimeCode start, TimeCode end);
    bool setText(size_t position, const std::string& text);
    bool setEntry(size_t position, const SubtitleEntry& entry);
    // Cuts the cue at `textOffset` (a byte offset on a character boundary of the
    // code-page text; past the end means the end) and at `at`: the first part keeps
    // start..at, the second gets at..end and the number after the first's. `at` must lie
    // strictly inside the cue; otherwise nothing changes and the result is false. Blanks
    // around the cut are dropped.
    bool splitCue(size_t position, size_t textOffset, TimeCode at);
    // Joins the cue with the next one: start of the first, end of the second, texts
    // joined by a space (none between two CJK characters).
    bool mergeWithNext(size_t position);

    // Everything between begin and end (which nest) becomes one undo step: a whole drag,
    // a split, a paste of many cells.
    void beginGesture();
    void endGesture();

    bool canUndo() const;
    bool canRedo() const;
    bool undo();
    bool redo();
    size_t undoCount() const { return m_applied; }
    size_t redoCount() const { return m_steps.size() - m_applied; }
    void setUndoLimit(size_t steps);
    size_t undoLimit() const { return m_undoLimit; }

    // The document matches what was last saved (or reset) exactly when undo and redo
    // bring it back to that point.
    bool isModified() const;
    void markSaved();
    // True once a cue was inserted, removed, split or merged since reset: the sequence
    // numbers as read no longer follow the rows.
    bool hasStructuralEdits() const { return m_structural; }

private:
    struct Change {
        enum Kind : uint8_t { Insert, Remove, Modify } kind;
        size_t position;
        Cue before; // Remove, Modify
        Cue after;  // Insert, Modify
    };
    using Step = std::vector<Change>;

    void record(Change change);
    void apply(const Change& change, bool forward);
    void closeStep();
    void notifyHistory();

    std::vector<Cue> m_cues;
    std::vector<CueDocumentObserver*> m_observers;
    std::vector<Step> m_steps;
    size_t m_applied = 0;          // steps[0, m_applied) are done, the rest can be redone
    std::optional<size_t> m_savedAt = 0; // history position of the saved state; none when dropped
    size_t m_undoLimit = kDefaultUndoLimit;
    Step m_open;                   // the step being gathered
    int m_gestureDepth = 0;
    CueId m_nextId = 1;
    bool m_structural = false;
};

// Sequence numbers fit for writing: the list as it is when its indexes already rise
// strictly, otherwise numbered 1..n (after inserts and splits the numbers as read repeat).
SubtitleList numberedForSaving(const SubtitleList& list);

} // namespace quillon::subtitle
