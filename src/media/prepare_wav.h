#pragma once
// PrepareWav: makes sure a 16 kHz mono WAV exists for a media file. A 16 kHz mono
// ".wav" is used as it is; anything else gets "<media path>.wav" beside it, made once
// and reused by every later call while it is newer than the media, whole, and as long
// as the media's sound. Where the media's folder is not ours to write (or its name there
// is taken by something not a file), the WAV goes to a private folder under the user's
// cache folder instead, under the same name.

#include <stop_token>
#include <string>

namespace quillon::media {

struct PreparedAudio {
    std::string wavPath;     // the WAV to use (code-page text): the media, media + ".wav",
                             // or the private copy
    bool mediaIsWav = false; // PrepareWav's answer
    bool ready = false;      // a file is at wavPath, found or made now
    bool stopped = false;    // a stop request ended the extraction
    bool noTranscoder = false; // extraction was needed and no transcoder was found
    std::string error;       // one line saying why not, when !ready
};

// Does what PrepareWav does and says what came of it. Paths are code-page text. A stop
// request ends a running extraction.
PreparedAudio prepareAudio(const std::string& mediaPath, std::stop_token stop = {});

// True: the media file itself is the 16 kHz mono WAV to use. False: use
// mediaPath + ".wav" (or the private copy prepareAudio names), which exists unless the
// extraction failed.
bool PrepareWav(const std::string& mediaPath);

} // namespace quillon::media
