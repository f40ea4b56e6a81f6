/*
 * Checks the one media argument, has the WAV prepared and prints the resulting path. Only that
 * path goes to stdout on success, while errors go to stderr, so a script can capture the output
 * directly.
 */
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "media/prepare_wav.h"
#include "platform/file_check.h"
#include "platform/native_path.h"

#include <cstdio>

namespace quillon::cli {
namespace {

const char kUsage[] =
    "usage: quillon-cli prepare [--codepage NAME] MEDIA\n"
    "\n"
    "Makes sure the 16 kHz mono 16-bit WAV for MEDIA exists and prints its path:\n"
    "MEDIA itself when it is already such a WAV, else MEDIA.wav beside it, made with\n"
    "the transcoder (ffmpeg) on first use and reused while it is newer than MEDIA and\n"
    "as long. When MEDIA's folder is not writable, the WAV goes to a private folder\n"
    "under ~/.cache/quillon/prepared instead.\n";

} // namespace

int runPrepareCommand(const Arguments& arguments)
{
    Arguments args = arguments;
    if (printHelpIfAsked(args, kUsage))
        return 0;
    if (!takeCodePageOption(args))
        return kExitUsage;
    // Options must be taken out before this count, as `--codepage GBK a.mp4` starts with three
    // arguments. A leftover starting with "--" is treated as an unknown option; a single dash is
    // accepted as part of a file name.
    if (args.size() != 1 || (args[0].size() > 1 && args[0][0] == '-' && args[0][1] == '-')) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }

    const std::string& nativeMedia = args[0];
    if (platform::isDirectory(nativeMedia)) {
        std::fprintf(stderr, "quillon-cli: %s is a folder, not a media file\n", nativeMedia.c_str());
        return kExitInput;
    }
    // Something readable that is not a regular file is let through here, leaving the verdict to
    // prepareAudio.
    if (platform::FileCheck check = platform::checkReadableFile(nativeMedia); !check.readable && check.why != "not a regular file") {
        std::fprintf(stderr, "quillon-cli: cannot open %s: %s\n", nativeMedia.c_str(), check.why.c_str());
        return kExitInput;
    }

    media::PreparedAudio prepared = media::prepareAudio(platform::fromNativePath(nativeMedia));
    if (!prepared.ready) {
        std::fprintf(stderr, "quillon-cli: no WAV for %s: %s\n", nativeMedia.c_str(), prepared.error.c_str());
        return kExitNoAudio;
    }
    std::printf("%s\n", platform::toNativePath(prepared.wavPath).c_str());
    // The output is buffered, so a failed write, such as to a full disk, may show only at the
    // flush.
    return std::fflush(stdout) == 0 ? 0 : kExitOutput;
}

} // namespace quillon::cli
