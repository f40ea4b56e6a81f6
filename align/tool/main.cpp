// quillon-align AUDIO TRANSCRIPT [-o OUT] [--report FILE] [--lang auto|zh|en] [--threads N]
//               [--acoustic-model DIR|none]
// Finds when each transcript line is spoken and prints the cues as SubRip; with --report, also
// writes which cues to check (JSON).
#include "align/aligner.h"
#include "align/transcript.h"
#include "subrip_output.h"
#include "wave_input.h"
#include "text/code_page.h"
#include "platform/fd_io.h"
#include "platform/native_path.h"
#include "subtitle/check_report.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

using namespace quillon::align;

namespace {

// Printed on stdout for --help and on stderr after a usage error. An option added to
// parseArguments needs its lines here too.
constexpr const char* kUsage =
    "usage: quillon-align AUDIO TRANSCRIPT [-o OUT] [--report FILE] [--lang auto|zh|en] [--threads N]\n"
    "                     [--acoustic-model DIR|none]\n"
    "  AUDIO       recording (16 kHz mono WAV, or any media the transcoder reads)\n"
    "  TRANSCRIPT  text, one subtitle line per line (UTF-8 or GBK)\n"
    "  -o OUT      write the SubRip cues to OUT instead of standard output\n"
    "  --report FILE  also write which cues to check to FILE (JSON, UTF-8): every cue\n"
    "              with its times, text, confidence (0-1) and \"check\": true when the\n"
    "              aligner is not sure of it, the numbers of those cues in \"to_check\",\n"
    "              and the speech that no line names in \"unmatched_speech\"\n"
    "  --lang      language of the transcript (default auto)\n"
    "  --threads   worker count (default: all processors; the cues are the same for any)\n"
    "  --acoustic-model  folder of the English acoustic model that places cue edges on the\n"
    "              words (default /usr/share/pocketsphinx/model/en-us); none: search only\n";

// An empty `output` means standard output and an empty `report` means no report, which is why the
// parser refuses empty names for both.
struct Arguments {
    std::string audio;
    std::string transcript;
    std::string output;
    std::string report;
    AlignOptions options;
};

// Returns the exit status so that the parser can report and leave in one statement. 2 is kept for
// a bad command line; failures later on give 1.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "quillon-align: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// The bytes are kept as they are, since the encoding is worked out later. An empty file is not an
// error here: it gives an empty string, not nullopt.
std::optional<std::string> readFile(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return bytes;
}

bool writeStdout(const std::string& text)
{
    return quillon::platform::writeFully(STDOUT_FILENO, text.data(), text.size());
}

// Which cues to check, as JSON: cue texts in UTF-8 whatever the transcript's encoding.
bool writeReport(const Arguments& args, const std::string& transcript, const AlignResult& result)
{
    const Transcript lines = decodeTranscript(transcript);
    quillon::subtitle::CheckReport report;
    report.media = quillon::text::codePageToUtf8(quillon::platform::fromNativePath(args.audio));
    // Cue i is paired with transcript line i, which holds the UTF-8 text. The cue's own text is
    // used only if there are more cues than decoded lines.
    for (size_t i = 0; i < result.cues.size(); ++i) {
        const CueTiming& cue = result.cues[i];
        // Cues are numbered from 1, as in the notes on stderr. Without any speech found, every cue
        // is marked for checking, whatever its own flag says.
        report.cues.push_back({static_cast<int32_t>(i + 1), cue.startMs, cue.endMs,
                               i < lines.lines.size() ? lines.lines[i].utf8 : cue.text,
                               cue.flagged || !result.speechFound, cue.confidence});
    }
    for (auto [from, to] : result.unclaimedSpeech)
        report.unmatchedSpeech.push_back({from, to});
    // An empty string means the report was written; anything else is the reason it was not.
    if (std::string why = quillon::subtitle::writeCheckReport(quillon::platform::fromNativePath(args.report), report); !why.empty()) {
        std::fprintf(stderr, "quillon-align: %s\n", why.c_str());
        return false;
    }
    return true;
}

} // namespace

// Reads the command line into `args`; -1 to go on, else the exit status (after --help, or a
// usage error on stderr).
int parseArguments(int argc, char** argv, Arguments& args)
{
    // Counts the file names seen so far: the first is the audio, the second the transcript.
    // Options may stand before, between or after them.
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next word and moves `i` past it, so the loop does not read it again as an
        // argument. It gives nullopt when the option is the last word. A word that starts with a
        // dash is taken like any other.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        // Help ends the parse at once, so whatever follows it is not checked and missing file
        // names do not matter.
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "-o") {
            auto v = value();
            if (!v || v->empty())
                return usageError("-o needs a file name");
            args.output = *v;
        } else if (arg == "--report") {
            auto v = value();
            if (!v || v->empty())
                return usageError("--report needs a file name");
            args.report = *v;
        } else if (arg == "--lang") {
            auto v = value();
            if (!v)
                return usageError("--lang needs auto, zh or en");
            if (*v == "auto")
                args.options.language = Language::Auto;
            else if (*v == "zh")
                args.options.language = Language::Mandarin;
            else if (*v == "en")
                args.options.language = Language::English;
            else
                return usageError("unknown language '" + *v + "' (auto, zh or en)");
        } else if (arg == "--threads") {
            auto v = value();
            int n = 0;
            // Text without a leading number, or a number too big for int, fails in from_chars; 0
            // or 300 parses and is then refused by the range.
            if (!v || std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc() || n < 1 || n > 256)
                return usageError("--threads needs a number from 1 to 256");
            args.options.threads = n;
        } else if (arg == "--acoustic-model") {
            auto v = value();
            if (!v || v->empty())
                return usageError("--acoustic-model needs a folder or none");
            // The word is reserved, so a folder of that name has to be given as "./none".
            if (*v == "none")
                args.options.useAcousticModel = false;
            else
                args.options.acousticModelFolder = *v;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is one character long, so it does not get here and counts as a file name.
            return usageError("unknown option " + arg);
        } else if (positional == 0) {
            args.audio = arg, ++positional;
        } else if (positional == 1) {
            args.transcript = arg, ++positional;
        } else {
            return usageError("too many arguments");
        }
    }
    if (positional < 2)
        return usageError("AUDIO and TRANSCRIPT are needed");
    return -1;
}

// Reads the transcript before opening the audio, so a mistyped transcript name fails before any
// work on the recording. Then it aligns, puts its remarks on stderr, and writes the cues and the
// report. Flagged cues, or no speech at all, are not failures: the exit status is still 0.
int main(int argc, char** argv)
{
    Arguments args;
    if (int status = parseArguments(argc, argv, args); status >= 0)
        return status;

    std::string error;
    std::optional<std::string> transcript = readFile(args.transcript, error);
    if (!transcript) {
        std::fprintf(stderr, "quillon-align: %s\n", error.c_str());
        return 1;
    }
    WaveInput audio;
    if (!audio.open(args.audio)) {
        std::fprintf(stderr, "quillon-align: %s\n", audio.error().c_str());
        return 1;
    }
    if (audio.sampleCount() == 0) {
        std::fprintf(stderr, "quillon-align: %s holds no audio\n", args.audio.c_str());
        return 1;
    }

    // The aligner asks for samples by offset through the callback, so the recording is not loaded
    // whole here. The callback holds `audio` by reference, which therefore has to outlive the
    // call.
    AlignResult result = alignTranscript(
        audio.sampleCount(), [&](int64_t offset, std::span<int16_t> out) { return audio.read(offset, out); },
        *transcript, args.options);
    if (!result.ok) {
        // The message names the file at fault, chosen by comparing the error text word for word.
        // If the aligner's wording for an empty transcript changes, this must change with it, or
        // the audio file gets the blame.
        std::fprintf(stderr, "quillon-align: %s: %s\n", result.error == "empty transcript" ? args.transcript.c_str() : args.audio.c_str(),
                     result.error.c_str());
        return 1;
    }
    // Remarks go to stderr because stdout may be carrying the cues themselves.
    if (!result.speechFound)
        std::fprintf(stderr, "quillon-align: no speech found in %s; every cue is flagged\n", args.audio.c_str());
    for (size_t i = 0; i < result.cues.size(); ++i) {
        const CueTiming& cue = result.cues[i];
        // When no speech was found, the single message above stands for all cues; a transcript of
        // 500 lines would otherwise print 500 remarks.
        if (cue.flagged && result.speechFound)
            std::fprintf(stderr, "quillon-align: cue %zu flagged (%s, confidence %.2f): %s\n", i + 1,
                         subRipTime(cue.startMs).c_str(), cue.confidence, cue.text.c_str());
    }
    if (!result.notice.empty())
        std::fprintf(stderr, "quillon-align: %s\n", result.notice.c_str());
    // This speech is only reported: no cue is made for it, as there is no text to put in one.
    for (auto [from, to] : result.unclaimedSpeech)
        std::fprintf(stderr, "quillon-align: speech from %s to %s matches no line\n", subRipTime(from).c_str(),
                     subRipTime(to).c_str());

    // The cues are written before the report, so if the report fails the status is 1 but the cues
    // are already in place. If the cues fail, no report is written.
    if (args.output.empty()) {
        if (!writeStdout(formatSubRip(result.cues))) {
            std::fprintf(stderr, "quillon-align: cannot write to standard output\n");
            return 1;
        }
    } else if (!writeSubRipFile(args.output, result.cues, error)) {
        std::fprintf(stderr, "quillon-align: %s\n", error.c_str());
        return 1;
    }
    if (!args.report.empty() && !writeReport(args, *transcript, result))
        return 1;
    return 0;
}
