#pragma once
// Which cues to check: the report quillon-cli and quillon-align write for the user who
// proofreads the subtitles (the window colours the same cues). JSON in UTF-8:
//
//   {"media": "talk.mp4", "cue_count": 42, "to_check": [5, 17],
//    "cues": [{"index": 5, "start": "00:01:02,345", "end": "00:01:04,000",
//              "start_ms": 62345, "end_ms": 64000, "text": "...", "check": true,
//              "confidence": 0.31}, ...],
//    "unmatched_speech": [{"start": "00:02:10,000", "end": "00:02:14,500",
//                          "start_ms": 130000, "end_ms": 134500}]}
//
// "confidence" (0..1, how sure the aligner is of the cue) is there when the aligner's own
// figure reached the writer; "unmatched_speech" lists speech the aligner found that no line
// names, when it was told.

#include "subtitle/subtitle_entry.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillon::subtitle {

struct CheckedCue {
    int32_t index = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string text;         // UTF-8
    bool check = false;       // the aligner is not sure of it
    float confidence = -1.0f; // 0..1, or below 0 when not known
};

struct CheckReport {
    std::string media;        // UTF-8
    std::vector<CheckedCue> cues;
    std::vector<std::pair<int64_t, int64_t>> unmatchedSpeech; // milliseconds
};

// The cues as the service returned them (status 3: to check), texts in the code page.
CheckReport checkReportOf(const SubtitleList& cues, const std::string& mediaUtf8);

std::string formatCheckReport(const CheckReport& report);

// Writes the report whole or not at all to `path` (in the code page, as every path in the
// program is). Empty on success, else the reason.
std::string writeCheckReport(const std::string& path, const CheckReport& report);

} // namespace quillon::subtitle
