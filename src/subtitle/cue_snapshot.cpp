#include "subtitle/cue_snapshot.h"

namespace quillon::subtitle {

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
  }
  return list;
}

} // namespace quillon::subtitle
