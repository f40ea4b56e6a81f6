/*
 * Applies edits to the cue list and remembers them as undo steps. The public edits check their
 * arguments and hand a Change to record(), which runs it through apply() and gathers it in m_open.
 * closeStep() moves that into m_steps, at once for a lone edit or when the outermost gesture ends.
 * undo() and redo() replay steps through the same apply() and move m_applied. Observers must not
 * edit the document or change the observer list from a callback, because the loops here run over
 * the live vectors.
 */
#include "subtitle/cue_document.h"

#include "subtitle/text_encoding.h"

#include <algorithm>

namespace quillon::subtitle {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string trimmed(std::string_view text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

// The code point a UTF-8 text starts or ends with; 0 when there is none.
char32_t firstCodePoint(std::string_view utf8)
{
    if (utf8.empty())
        return 0;
    auto b = static_cast<unsigned char>(utf8[0]);
    if (b < 0x80)
        return b;
    // A UTF-8 lead byte tells how many bytes follow, and the mask keeps its payload bits: 0x1F,
    // 0x0F or 0x07 for one, two or three. E4 BD A0 gives 4, then 0x13D, then 0x4F60.
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t cp = b & (0x3F >> extra);
    for (int i = 1; i <= extra && i < static_cast<int>(utf8.size()); ++i)
        cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    return cp;
}

char32_t lastCodePoint(std::string_view utf8)
{
    // Steps back over continuation bytes (10xxxxxx), which leaves i one past the last lead byte,
    // hence the i - 1 below.
    size_t i = utf8.size();
    while (i > 0 && (static_cast<unsigned char>(utf8[i - 1]) & 0xC0) == 0x80)
        --i;
    if (i == 0)
        return 0;
    return firstCodePoint(utf8.substr(i - 1));
}

bool isWideScript(char32_t cp)
{
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF)
        || (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x3FFFF);
}

std::string joinTexts(const std::string& first, const std::string& second)
{
    std::string a = trimmed(first);
    std::string b = trimmed(second);
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    // The texts are in the code page, so the characters on either side of the seam are decoded
    // through UTF-8. Both must be wide to drop the space; one Latin side keeps it.
    bool wide = isWideScript(lastCodePoint(AnsiToUtf8(a))) && isWideScript(firstCodePoint(AnsiToUtf8(b)));
    return wide ? a + b : a + " " + b;
}

int64_t millisecondsOf(const TimeCode& t)
{
    // 01:02:03,004 gives (3600 + 120 + 3) * 1000 + 4 = 3723004.
    return (int64_t{t.hours} * 3600 + int64_t{t.minutes} * 60 + t.seconds) * 1000 + t.milliseconds;
}

} // namespace

void CueDocument::addObserver(CueDocumentObserver* observer)
{
    if (std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end())
        m_observers.push_back(observer);
}

void CueDocument::removeObserver(CueDocumentObserver* observer)
{
    m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void CueDocument::reset(SubtitleList list)
{
    for (auto* o : m_observers)
        o->beforeReset();
    m_cues.clear();
    m_cues.reserve(list.size());
    // m_nextId runs on across resets, so an id a pane kept from the old content matches no new
    // cue.
    for (SubtitleEntry& e : list)
        m_cues.push_back(Cue{m_nextId++, std::move(e)});
    m_steps.clear();
    m_open.clear();
    // An unfinished gesture is abandoned; its late endGesture() finds depth 0 and does nothing.
    m_gestureDepth = 0;
    m_applied = 0;
    m_savedAt = 0;
    m_structural = false;
    for (auto* o : m_observers)
        o->afterReset();
    notifyHistory();
}

std::optional<size_t> CueDocument::positionOf(CueId id) const
{
    for (size_t i = 0; i < m_cues.size(); ++i)
        if (m_cues[i].id == id)
            return i;
    return std::nullopt;
}

SubtitleList CueDocument::toSubtitleList() const
{
    SubtitleList list;
    list.reserve(m_cues.size());
    for (const Cue& c : m_cues)
        list.push_back(c.entry);
    return list;
}

CueId CueDocument::insertCue(size_t position, const SubtitleEntry& entry)
{
    if (position > m_cues.size())
        return 0;
    Cue cue{m_nextId++, entry};
    // The id is fixed inside the Change, so a redo brings the cue back under the same id.
    record(Change{Change::Insert, position, {}, cue});
    return cue.id;
}

bool CueDocument::removeCue(size_t position)
{
    if (position >= m_cues.size())
        return false;
    record(Change{Change::Remove, position, m_cues[position], {}});
    return true;
}

bool CueDocument::setEntry(size_t position, const SubtitleEntry& entry)
{
    if (position >= m_cues.size())
        return false;
    // An unchanged entry counts as success but records nothing, so it neither adds an undo step
    // nor ends the redo steps.
    if (m_cues[position].entry == entry)
        return true;
    Cue after{m_cues[position].id, entry};
    record(Change{Change::Modify, position, m_cues[position], after});
    return true;
}

bool CueDocument::setTimes(size_t position, TimeCode start, TimeCode end)
{
    if (position >= m_cues.size())
        return false;
    SubtitleEntry e = m_cues[position].entry;
    e.start = start;
    e.end = end;
    return setEntry(position, e);
}

bool CueDocument::setText(size_t position, const std::string& text)
{
    if (position >= m_cues.size())
        return false;
    SubtitleEntry e = m_cues[position].entry;
    e.text = text;
    return setEntry(position, e);
}

bool CueDocument::splitCue(size_t position, size_t textOffset, TimeCode at)
{
    if (position >= m_cues.size())
        return false;
    const SubtitleEntry original = m_cues[position].entry;
    int64_t cut = millisecondsOf(at);
    if (cut <= millisecondsOf(original.start) || cut >= millisecondsOf(original.end))
        return false;
    textOffset = std::min(textOffset, original.text.size());
    SubtitleEntry first = original;
    first.end = at;
    first.text = trimmed(std::string_view(original.text).substr(0, textOffset));
    SubtitleEntry second = original;
    second.start = at;
    // This may repeat the number of the cue that follows; numberedForSaving() renumbers such a
    // list.
    second.index = original.index + 1;
    second.text = trimmed(std::string_view(original.text).substr(textOffset));
    // The gesture makes the shortening and the insertion one step; undo then reverses them in the
    // opposite order.
    beginGesture();
    setEntry(position, first);
    insertCue(position + 1, second);
    endGesture();
    return true;
}

bool CueDocument::mergeWithNext(size_t position)
{
    if (position + 1 >= m_cues.size())
        return false;
    SubtitleEntry merged = m_cues[position].entry;
    const SubtitleEntry& next = m_cues[position + 1].entry;
    merged.end = next.end;
    merged.text = joinTexts(merged.text, next.text);
    // A flag on either half still needs a look.
    if (next.status == kFlaggedCueStatus)
        merged.status = kFlaggedCueStatus;
    beginGesture();
    setEntry(position, merged);
    removeCue(position + 1);
    endGesture();
    return true;
}

void CueDocument::beginGesture()
{
    ++m_gestureDepth;
}

void CueDocument::endGesture()
{
    if (m_gestureDepth == 0)
        return;
    if (--m_gestureDepth == 0)
        closeStep();
}

void CueDocument::record(Change change)
{
    if (change.kind != Change::Modify)
        m_structural = true;
    apply(change, true);
    // A drag sends many changes of one cue; the step keeps the first "before" and the
    // last "after" only. Several cues dragged together alternate, so look back over the
    // changes of the step as long as nothing was inserted or removed in between.
    if (change.kind == Change::Modify) {
        // Dragging a cue from 1000 to 1200 and then to 1500 leaves one Change, 1000 to 1500. The
        // search may not pass an Insert or Remove, as positions recorded before it can mean other
        // cues.
        for (auto it = m_open.rbegin(); it != m_open.rend() && it->kind == Change::Modify; ++it) {
            if (it->position == change.position && it->after.id == change.after.id) {
                it->after = std::move(change.after);
                return;
            }
        }
    }
    m_open.push_back(std::move(change));
    if (m_gestureDepth == 0)
        closeStep();
}

void CueDocument::closeStep()
{
    if (m_open.empty())
        return;
    // A gesture whose changes cancel out (a drag back to where it began) is no step.
    bool noOp = std::all_of(m_open.begin(), m_open.end(),
                            [](const Change& c) { return c.kind == Change::Modify && c.before == c.after; });
    if (noOp) {
        m_open.clear();
        return;
    }
    // A new edit ends every future that undo left behind.
    if (m_applied < m_steps.size()) {
        // Saved at 5, undone to 3 and edited anew: the old step 5 cannot be reached again, so no
        // position counts as saved. A save at 3 or earlier stays valid.
        m_steps.resize(m_applied);
        if (m_savedAt && *m_savedAt > m_applied)
            m_savedAt.reset();
    }
    m_steps.push_back(std::move(m_open));
    m_open.clear();
    ++m_applied;
    if (m_steps.size() > m_undoLimit) {
        // With a limit of 3 and a fourth step, one is dropped: m_applied goes from 4 to 3, a saved
        // position 2 becomes 1, and 0 is lost because undo no longer reaches it.
        size_t drop = m_steps.size() - m_undoLimit;
        m_steps.erase(m_steps.begin(), m_steps.begin() + static_cast<std::ptrdiff_t>(drop));
        m_applied -= drop;
        if (m_savedAt) {
            if (*m_savedAt < drop)
                m_savedAt.reset();
            else
                *m_savedAt -= drop;
        }
    }
    notifyHistory();
}

void CueDocument::apply(const Change& change, bool forward)
{
    Change::Kind kind = change.kind;
    // Undoing swaps Insert and Remove. A Change holds the cue for either direction: `after` going
    // forward, `before` going back.
    if (!forward)
        kind = kind == Change::Insert ? Change::Remove : kind == Change::Remove ? Change::Insert : Change::Modify;
    size_t pos = change.position;
    switch (kind) {
    case Change::Insert:
        for (auto* o : m_observers)
            o->beforeInsert(pos);
        m_cues.insert(m_cues.begin() + static_cast<std::ptrdiff_t>(pos), forward ? change.after : change.before);
        for (auto* o : m_observers)
            o->afterInsert(pos);
        break;
    case Change::Remove:
        for (auto* o : m_observers)
            o->beforeRemove(pos);
        m_cues.erase(m_cues.begin() + static_cast<std::ptrdiff_t>(pos));
        for (auto* o : m_observers)
            o->afterRemove(pos);
        break;
    case Change::Modify:
        m_cues[pos] = forward ? change.after : change.before;
        for (auto* o : m_observers)
            o->cueChanged(pos);
        break;
    }
}

bool CueDocument::canUndo() const
{
    return m_gestureDepth == 0 && m_applied > 0;
}

bool CueDocument::canRedo() const
{
    return m_gestureDepth == 0 && m_applied < m_steps.size();
}

bool CueDocument::undo()
{
    if (!canUndo())
        return false;
    // m_applied moves before the replay. Changes are taken last to first, since each position is
    // only right in the state its change was made in.
    const Step& step = m_steps[--m_applied];
    for (auto it = step.rbegin(); it != step.rend(); ++it)
        apply(*it, false);
    notifyHistory();
    return true;
}

bool CueDocument::redo()
{
    if (!canRedo())
        return false;
    const Step& step = m_steps[m_applied++];
    for (const Change& c : step)
        apply(c, true);
    notifyHistory();
    return true;
}

void CueDocument::setUndoLimit(size_t steps)
{
    // At least one step is kept. A lower limit trims nothing now; closeStep() enforces it at the
    // next new step.
    m_undoLimit = std::max<size_t>(steps, 1);
}

bool CueDocument::isModified() const
{
    // Without a saved position no amount of undoing reaches the saved state. Changes of a gesture
    // still open count as modified as well.
    return !m_savedAt || *m_savedAt != m_applied || !m_open.empty();
}

void CueDocument::markSaved()
{
    m_savedAt = m_applied;
    notifyHistory();
}

void CueDocument::notifyHistory()
{
    for (auto* o : m_observers)
        o->historyChanged();
}

SubtitleList numberedForSaving(const SubtitleList& list)
{
    // Indexes 3, 7, 9 stay as they are; 1, 2, 2, 3 become 1, 2, 3, 4. A list of no or one cue
    // passes unchanged.
    bool rising = true;
    for (size_t i = 1; i < list.size() && rising; ++i)
        rising = list[i].index > list[i - 1].index;
    if (rising)
        return list;
    SubtitleList numbered = list;
    for (size_t i = 0; i < numbered.size(); ++i)
        numbered[i].index = static_cast<int32_t>(i + 1);
    return numbered;
}

} // namespace quillon::subtitle
