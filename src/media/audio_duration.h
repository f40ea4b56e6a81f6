#pragma once
// How long a media file's sound lasts, as its container says, read with the FFmpeg
// libraries: the first sound track's duration where the container gives one, else the
// whole file's. Only regular files are opened, and only as files (never a protocol).

#include <optional>

#include <string>

namespace quillon::media {

// Seconds, or nothing when the file cannot be read or states no duration.
std::optional<double> probeAudioDuration(const std::string& nativePath);

// Whether a recording of `recordingSeconds` holds all of a sound track `mediaSeconds`
// long: equal within a second or one percent, whichever is more (codecs pad and trim a
// few frames at the ends).
bool durationsMatch(double recordingSeconds, double mediaSeconds);

} // namespace quillon::media
