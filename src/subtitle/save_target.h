#pragma once
// Where a save goes and whether it may: the rule behind the save dialog, free of any
// window. The type chosen in the dialog gives the extension when the typed name has no
// subtitle extension of its own; a typed .srt, .ass or .vtt wins over the chosen type
// (the name is what the user sees afterwards, and a .srt holding ASS would open as
// garbage everywhere). Subtitles are never written over a media file, a folder or any
// file that is not a subtitle file.

#include "subtitle/subtitle_format.h"

#include <functional>
#include <optional>
#include <string>

namespace quillon::subtitle {

// What a path holds now.
enum class ExistingFile {
    Nothing,  // free to write
    Subtitle, // a subtitle file: a subtitle extension and text inside
    Media,    // a media extension, or binary bytes under any name
    Other,    // a text file that is no subtitle file (a transcript, notes...)
    Folder,
};

// Looks at `path` (code-page text): its extension, and its first bytes (NUL bytes mark a
// binary file, unless the text is UTF-16 with its byte-order mark).
ExistingFile existingFileAt(const std::string& path);

// True for the extensions of subtitle files of every format the editor reads, not only
// those it writes.
bool hasSubtitleExtension(std::string_view path);
// True for the extensions of the media the program opens (video and sound).
bool hasMediaExtension(std::string_view path);

struct SavePlan {
    enum class Action {
        Write,        // nothing there yet
        AskToReplace, // a subtitle file is there: the user confirms replacing it
        Refuse,       // something else is there: never written over
    };
    Action action = Action::Refuse;
    std::string path;
    SubtitleFormat format = SubtitleFormat::SubRip;
    ExistingFile existing = ExistingFile::Nothing;
};

// The plan for saving to `typedPath` with `chosen` picked in the dialog (nullopt: "all
// files", which writes SubRip unless the name says otherwise). `lookAt` tells what is at
// a path (existingFileAt; tests give their own).
SavePlan planSave(std::optional<SubtitleFormat> chosen, const std::string& typedPath,
                  const std::function<ExistingFile(const std::string&)>& lookAt = existingFileAt);

} // namespace quillon::subtitle
