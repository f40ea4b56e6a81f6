#include "media/audio_extraction.h"

#include "media/run_tool.h"
#include "media/volume_step.h"
#include "platform/file_check.h"
#include "platform/file_move.h"
#include "platform/native_path.h"
#include "platform/temp_folder.h"

#include <cstring>

namespace quillon::media {
namespace {

const char kTargetFormat[] = "aformat=sample_fmts=s16:sample_rates=16000:channel_layouts=mono";

bool isRegularFile(const std::string& nativePath)
{
    return platform::checkReadableFile(nativePath).readable;
}

ExtractionResult failure(std::string text)
{
    ExtractionResult result;
    result.error = std::move(text);
    return result;
}

ExtractionResult produced()
{
    ExtractionResult result;
    result.produced = true;
    return result;
}

// Runs one step; on failure says which step and why in `failed`.
bool runStep(const std::vector<std::string>& arguments, const std::string& output, const std::string& what,
             std::stop_token stop, ExtractionResult& failed)
{
    ToolRun run = RunTool(arguments, std::move(stop));
    std::string& error = failed.error;
    if (!run.found()) {
        error = run.failureText();
        failed.noTranscoder = true;
        return false;
    }
    if (run.process.stopped) {
        error = "stopped";
        failed.stopped = true;
        return false;
    }
    if (!run.succeeded()) {
        error = what + ": " + run.failureText();
        return false;
    }
    if (!isRegularFile(output)) {
        error = what + ": the transcoder wrote no file";
        return false;
    }
    return true;
}

} // namespace

std::string transcoderPathArgument(const std::string& path)
{
    // The transcoder reads "scheme:" at the start as a protocol name and "-" as a pipe.
    static const char kSchemeChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
    size_t scheme = std::strspn(path.c_str(), kSchemeChars);
    bool looksLikeProtocol = scheme < path.size() && path[scheme] == ':';
    bool looksLikeNested = path.rfind("subfile,", 0) == 0;
    if (path == "-" || looksLikeProtocol || looksLikeNested)
        return "file:" + path;
    return path;
}

std::vector<std::string> takeOutAudioArguments(const std::string& media, const std::string& raw)
{
    // Taken out and converted in one decoding pass. Only the first sound track is taken:
    // a WAV holds one stream, and a dubbed film's first track is the one its transcript
    // matches.
    return {"-y", "-i", transcoderPathArgument(media), "-map", "0:a:0", "-af", kTargetFormat,
            transcoderPathArgument(raw)};
}

ExtractionResult extractAudioFile(const std::string& mediaPath, const std::string& outputPath, std::stop_token stop,
                                  bool replaceExisting)
{
    // A NUL would cut the path short on its way to the system: some other file would be read.
    if (mediaPath.find('\0') != std::string::npos || outputPath.find('\0') != std::string::npos)
        return failure("the path contains a NUL byte");
    const std::string media = platform::toNativePath(mediaPath);
    const std::string output = platform::toNativePath(outputPath);

    platform::TempFolder scratch("quillon-extract");
    if (!scratch.isValid())
        return failure(scratch.errorText());
    const std::string raw = scratch.filePath("raw.wav");

    ExtractionResult failed;
    if (!runStep(takeOutAudioArguments(media, raw), raw, "cannot read the audio of " + media, stop, failed))
        return failed;
    const LevelOutcome level = levelWaveFile(raw);
    if (!level.ok)
        return failure("cannot read the converted audio of " + media + ": " + level.error);

    if (stop.stop_requested()) {
        failed.error = "stopped";
        failed.stopped = true;
        return failed;
    }
    std::string moveError;
    const platform::MoveOutcome moved = replaceExisting ? platform::moveFileReplacing(raw, output, &moveError)
                                                        : platform::moveFileNoReplace(raw, output, &moveError);
    switch (moved) {
    case platform::MoveOutcome::Moved:
        return produced();
    case platform::MoveOutcome::TargetExists:
        if (isRegularFile(output))
            return produced();
        return failure("cannot create " + output + ": something else is in the way");
    case platform::MoveOutcome::Failed:
        break;
    }
    return failure(moveError);
}

int ExtractAudio(const std::string& mediaPath, const std::string& outputPath)
{
    extractAudioFile(mediaPath, outputPath);
    return 0;
}

} // namespace quillon::media
