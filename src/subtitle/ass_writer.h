#pragma once
// Advanced SubStation Alpha (.ass) output, UTF-8 with CR LF line ends. The path is
// code-page text, as everywhere in the program.

#include "subtitle/ass_script.h"
#include "subtitle/subtitle_entry.h"

#include <string>

namespace quillon::subtitle {

// The play resolution and the "Default" style of a script we make ourselves: a CJK font
// at a size that reads on a 1080-line picture, white with a dark outline, centred at
// the bottom.
inline constexpr int kAssPlayResX = 1920;
inline constexpr int kAssPlayResY = 1080;
inline constexpr const char* kAssDefaultStyle =
    "Style: Default,Noto Sans CJK SC,64,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,3,1,2,"
    "60,60,50,1";

// Writes the script header, the styles and one Dialogue line per cue. `title` is UTF-8;
// cue text is in the ANSI code page and is converted to UTF-8, its line breaks written
// as \N. With `script` holding a script's own settings and styles (the cues were read
// from it), those are written instead of ours, and each cue's kept event fields
// (SubtitleEntry::assFields) with it; cues without kept fields get our defaults.
// 0 on success; -1 when the file cannot be written completely, in which case any
// earlier file at `path` is left as it was. `errorText`, when given, receives the reason.
int writeAss(const std::string& path, const SubtitleList& list, const std::string& title,
             std::string* errorText = nullptr);
int writeAss(const std::string& path, const SubtitleList& list, const std::string& title, const AssScript& script,
             std::string* errorText = nullptr);

// The whole file writeAss writes, in memory (UTF-8), for tests and callers that print.
void appendAssHeader(std::string& out, const std::string& title, const AssScript& script);
void appendAssDialogue(std::string& out, const SubtitleEntry& entry, bool keepFields);

} // namespace quillon::subtitle
