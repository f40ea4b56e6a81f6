/*
 * Makes room for a flat snapshot ahead of time and expands a filled one back into separate
 * entries.
 */
#include "subtitle/cue_snapshot.h"

namespace quillon::subtitle {

CueSnapshot CueSnapshot::preparedLike(const CueSnapshot& other)
{
    CueSnapshot snapshot;
    size_t cues = other.m_cues.size() + other.m_cues.size() / 16;
    size_t textBytes = other.m_texts.size() + other.m_texts.size() / 16;
    // Resizing writes every element and so touches the pages, which reserve() alone would not do;
    // clearing then drops the contents but keeps the capacity.
    snapshot.m_cues.resize(cues);
    snapshot.m_cues.clear();
    snapshot.m_texts.resize(textBytes);
    snapshot.m_texts.clear();
    return snapshot;
}

SubtitleList CueSnapshot::toSubtitleList() const {
  SubtitleList list;
  list.reserve(m_cues.size());
  for (const FlatCue &c : m_cues) {
    SubtitleEntry &e = list.emplace_back();
    e.index = c.index;
    e.status = c.status;
    e.start = c.start;
    e.end = c.end;
    e.text.assign(m_texts, c.textOffset, c.textSize);
    e.assFields.assign(m_texts, c.textOffset + c.textSize, c.assFieldsSize);
  }
  return list;
}

} // namespace quillon::subtitle
