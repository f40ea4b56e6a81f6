/*
 * Converts one subtitle file into another format. The arguments are reduced to two file names, the
 * output format is settled from the second, and only then is the input read and its cues written
 * out. The code page option has to be applied before the paths are converted and the input is
 * decoded, since both depend on it.
 */
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "media/subtitle_document.h"
#include "platform/file_check.h"
#include "platform/native_path.h"
#include "text/code_page.h"
#include "subtitle/subtitle_format.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace quillon::cli {
namespace {

const char kUsage[] =
    "usage: quillon-cli convert [--codepage NAME] INPUT OUTPUT\n"
    "\n"
    "Reads the subtitle file INPUT (SubRip, ASS/SSA, WebVTT, MicroDVD, SubViewer,\n"
    "SAMI, TTML...) and writes its cues to OUTPUT in the format its extension names:\n"
    ".srt (SubRip, in the code page), .ass or .vtt (UTF-8). An ASS script converted\n"
    "to ASS keeps its styles. The ASS title is OUTPUT's file name without folder and\n"
    "extension. INPUT's encoding is told from its bytes: a byte-order mark, UTF-8,\n"
    "the code page (--codepage, default: the locale's charset), GBK or GB18030.\n";

// Why a file did not open, for the message.
std::string unreadableReason(const std::string& nativePath, const subtitle::OpenedSubtitle& opened)
{
    // These failures concern the content and explain themselves; the others fall through to a
    // check of the file itself. When that finds the file readable, its size is the reason left to
    // report.
    switch (opened.failure) {
    case subtitle::SubtitleReadFailure::NotText: return "not a text file";
    case subtitle::SubtitleReadFailure::UnknownFormat: return "no subtitle format this program reads";
    case subtitle::SubtitleReadFailure::Damaged: return opened.detail;
    default: break;
    }
    platform::FileCheck check = platform::checkReadableFile(nativePath);
    return check.readable ? "too large to read" : check.why;
}

} // namespace

int runConvertCommand(const Arguments& arguments)
{
    // A copy, because taking out the code page option erases elements.
    Arguments args = arguments;
    if (printHelpIfAsked(args, kUsage))
        return 0;
    if (!takeCodePageOption(args))
        return kExitUsage;

    Arguments files;
    bool optionsEnded = false;
    for (const std::string& a : args) {
        // Only the first "--" is dropped; after it everything is a file name, even "-x.srt" or
        // another "--". A single "-" also counts as a name, as an option needs at least two
        // characters.
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "quillon-cli: convert: unknown option '%s' (see quillon-cli convert --help)\n",
                         a.c_str());
            return kExitUsage;
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    const std::string& nativeInput = files[0];
    const std::string& nativeOutput = files[1];

    // Settled before the input is opened, so an unsupported extension fails without touching
    // either file.
    std::optional<subtitle::SubtitleFormat> format = subtitle::subtitleFormatForPath(nativeOutput);
    if (!format) {
        std::fprintf(stderr, "quillon-cli: cannot tell the format of %s: use .srt, .ass or .vtt\n",
                     nativeOutput.c_str());
        return kExitUsage;
    }

    // The subtitle library takes code-page paths; argv holds the file system's bytes.
    std::string input = platform::fromNativePath(nativeInput);
    std::string output = platform::fromNativePath(nativeOutput);

    subtitle::OpenedSubtitle opened = media::readSubtitleDocument(input);
    if (!opened.opened) {
        std::fprintf(stderr, "quillon-cli: cannot open subtitle file %s: %s\n", nativeInput.c_str(),
                     unreadableReason(nativeInput, opened).c_str());
        return kExitInput;
    }

    std::string error;
    subtitle::SubtitleSaveOptions options;
    // The title is wanted in UTF-8, while the one taken from the path is still in the code page.
    options.title = text::codePageToUtf8(subtitle::titleForPath(output));
    // Only a pointer is handed over, so opened must stay alive until writeSubtitles returns.
    options.ass = &opened.ass;
    if (subtitle::writeSubtitles(output, opened.cues, *format, options, &error) != 0) {
        // The writer's reason already names the file ("cannot create PATH: reason").
        std::fprintf(stderr, "quillon-cli: %s\n", error.c_str());
        return kExitOutput;
    }
    return 0;
}

} // namespace quillon::cli
