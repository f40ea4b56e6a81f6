#pragma once
// ExtractAudio: turns any media file the transcoder reads into a 16 kHz mono 16-bit
// WAV in one transcoder run, which takes out the first sound track and converts it on
// the way ("raw.wav"); quiet material is then amplified where it lies (the volume step).
// The scratch file lives in a private folder per run, and the result is moved into
// place only when complete and only when no file is there yet (or, when asked, in place
// of the one there, in one step), so an interrupted run never leaves a partial file to
// be reused.

#include <stop_token>
#include <string>
#include <vector>

namespace quillon::media {

struct ExtractionResult {
    bool produced = false; // the output file is there and complete
    bool stopped = false;  // a stop request ended it; nothing was left behind
    bool noTranscoder = false; // no transcoder program was found
    std::string error;     // one line saying why not, when !produced
};

// Runs the steps and reports why no output was produced. Paths are code-page text.
// Also counts as produced: the output appearing meanwhile from another run.
// A stop request ends the running transcoder; its scratch folder goes with it.
// `replaceExisting`: a file already at the output (one found stale) is replaced in one
// rename, so readers never see it missing or partly written.
ExtractionResult extractAudioFile(const std::string& mediaPath, const std::string& outputPath,
                                  std::stop_token stop = {}, bool replaceExisting = false);

// The same, with the traditional result: always 0; whether it worked shows in the
// output file.
int ExtractAudio(const std::string& mediaPath, const std::string& outputPath);

// The transcoder's arguments for its one run (paths in the file system's encoding).
std::vector<std::string> takeOutAudioArguments(const std::string& media, const std::string& raw);

// A path as the transcoder must see it to open that very file: paths it would take
// for a protocol ("-", "name:rest", "subfile,...") get the "file:" prefix.
std::string transcoderPathArgument(const std::string& path);

} // namespace quillon::media
