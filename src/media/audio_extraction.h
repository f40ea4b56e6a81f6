#pragma once
// ExtractAudio: turns any media file the transcoder reads into a 16 kHz mono 16-bit
// WAV in three transcoder runs: take out the audio ("raw.wav", already converted on the
// way, which halves the time for long films), convert it ("raw1.wav"), and amplify it
// when quiet. The scratch files live in a private folder
// per run, and the result is moved into place only when complete and only when no file
// is there yet (or, when asked, in place of the one there, in one step), so an
// interrupted run never leaves a partial file to be reused.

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

// The transcoder's arguments for the three steps (paths in the file system's encoding).
std::vector<std::string> takeOutAudioArguments(const std::string& media, const std::string& raw);
std::vector<std::string> convertAudioArguments(const std::string& raw, const std::string& converted);
std::vector<std::string> amplifyAudioArguments(const std::string& converted, float gain,
                                               const std::string& output);

// The gain as the volume step prints it: two decimals, '.' whatever the locale.
std::string formatGain(float gain);

// A path as the transcoder must see it to open that very file: paths it would take
// for a protocol ("-", "name:rest", "subfile,...") get the "file:" prefix.
std::string transcoderPathArgument(const std::string& path);

} // namespace quillon::media
