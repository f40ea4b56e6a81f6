#pragma once
// A copy of a cue list in two blocks of memory: every text in one buffer beside a flat
// table of times. The editor takes one on its user-interface thread for the crash
// journal; a hundred thousand separate strings would cost tens of milliseconds there,
// the flat form a millisecond or two, and a recycled snapshot (refill) not even the page
// faults of fresh memory, which cost tens of milliseconds more while another thread of
// the program maps or unmaps memory.

#include "subtitle/subtitle_entry.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace quillon::subtitle {

class CueSnapshot {
public:
    CueSnapshot() = default;
    static CueSnapshot of(const SubtitleList& list)
    {
        CueSnapshot snapshot;
        snapshot.refill(list, [](const SubtitleEntry& e) -> const SubtitleEntry& { return e; });
        return snapshot;
    }

    // Takes `cues` anew, reusing this snapshot's memory where it is large enough.
    template <typename Range, typename EntryOf>
    void refill(const Range& cues, EntryOf entryOf)
    {
        m_cues.clear();
        m_texts.clear();
        size_t textBytes = 0;
        for (const auto& cue : cues)
            textBytes += entryOf(cue).text.size() + entryOf(cue).assFields.size();
        // Headroom, so that the next edit's few more bytes still fit.
        if (m_cues.capacity() < std::size(cues))
            m_cues.reserve(std::size(cues) + std::size(cues) / 16);
        if (m_texts.capacity() < textBytes)
            m_texts.reserve(textBytes + textBytes / 16);
        for (const auto& cue : cues)
            add(entryOf(cue));
    }

    // An empty snapshot with room for `other` and a little more, its pages already
    // touched: the thread that makes it pays the page faults, not the one that fills it.
    static CueSnapshot preparedLike(const CueSnapshot& other);

    size_t size() const { return m_cues.size(); }
    bool empty() const { return m_cues.empty(); }
    // Builds the ordinary list (on the thread that needs it).
    SubtitleList toSubtitleList() const;

private:
    struct FlatCue {
        int32_t index;
        int32_t status;
        TimeCode start;
        TimeCode end;
        size_t textOffset;
        size_t textSize;
        size_t assFieldsSize; // right after the text
    };
    void add(const SubtitleEntry& entry)
    {
        m_cues.push_back({entry.index, entry.status, entry.start, entry.end, m_texts.size(), entry.text.size(),
                          entry.assFields.size()});
        m_texts += entry.text;
        m_texts += entry.assFields;
    }

    std::vector<FlatCue> m_cues;
    std::string m_texts;
};

} // namespace quillon::subtitle
