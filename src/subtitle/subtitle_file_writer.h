#pragma once
// The writers' shared loop: the text is built in memory in large pieces and lands in
// the target only whole. Internal to the subtitle library.

#include "subtitle/subtitle_entry.h"

#include <functional>
#include <string>

namespace quillon::subtitle::detail {

// Appends one cue in the format being written.
using CueFormatter = std::function<void(std::string& out, const SubtitleEntry& entry)>;

// How the text a formatter builds becomes the file's bytes: converted from `from` to
// `to` (both iconv names; equal or empty `to`: as built), after `mark` (a byte-order
// mark, or nothing).
struct OutputEncoding {
    std::string from;
    std::string to;
    std::string mark;
};

// Writes `head` (what comes before the first cue, may append nothing), then every cue as
// `appendCue` renders it, to `path` (in the code page, as every path in the program is).
// 0 on success; -1 with errorText (when given) filled otherwise, the target left as it was.
int writeCueFile(const std::string& path, const SubtitleList& list, const std::function<void(std::string&)>& head,
                 const CueFormatter& appendCue, std::string* errorText, const OutputEncoding& encoding = {});

} // namespace quillon::subtitle::detail
