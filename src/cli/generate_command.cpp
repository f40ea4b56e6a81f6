/*
 * Makes subtitles for one media file from its transcript. Everything that can be checked locally,
 * meaning options, output format and readable inputs, is checked before a service is started or
 * logged in to. The recognition then runs with a stop token, and its cues stay in memory until the
 * job has succeeded and no signal has come; only then are the subtitles written, followed by the
 * report if one was asked for.
 */
#include "cli/commands.h"
#include "cli/job_support.h"

#include "cli/job_texts.h"
#include "jobs/batch_plan.h"
#include "jobs/recognition_job.h"
#include "jobs/transcript_check.h"
#include "text/code_page.h"
#include "platform/file_check.h"
#include "platform/native_path.h"
#include "platform/stop_signals.h"

#include <algorithm>
#include <cstdio>

namespace quillon::cli {
namespace {

const char kUsage[] =
    "usage: quillon-cli generate MEDIA TRANSCRIPT [-o OUT] [--report FILE] [--server ADDR:PORT]\n"
    "                           [--codepage NAME]\n"
    "\n"
    "Makes timed subtitles for MEDIA (any audio or video file ffmpeg reads) from\n"
    "TRANSCRIPT, a text file with one subtitle line per line (UTF-8 or the code page),\n"
    "through the recognition service. OUT's extension picks the format: .srt (SubRip,\n"
    "in the code page), .ass or .vtt (UTF-8); the default is MEDIA without its\n"
    "extension + \".srt\". OUT is written only when the job succeeds.\n"
    "\n"
    "With --report FILE, FILE (JSON, UTF-8) says which cues to check: every cue with\n"
    "its times, text and \"check\": true for those the service is not sure of (the\n"
    "window shows them in red), and their numbers in \"to_check\". It is written with\n"
    "OUT, only when the job succeeds.\n"
    "\n"
    "The service is the one --server names, else the settings' (\"service\" group of\n"
    "~/.config/quillon/quillon.ini), else 127.0.0.1:30000. On loopback, when nothing\n"
    "answers, the local service (varnokd --local, beside this program) is started and\n"
    "keeps running; with no login remembered, an account named after the current user\n"
    "is made on it with a random password, remembered protected. For another service,\n"
    "run 'quillon-cli login USER' first.\n"
    "\n"
    "Progress goes to stderr: a bar on a terminal, one line per stage otherwise.\n"
    "\n";

} // namespace

int runGenerateCommand(const Arguments& arguments)
{
    int exitCode = 0;
    // Two operands, an output option, no plain flags, and --report taking a file name.
    auto command = parseServiceCommandLine(arguments, {"generate", kUsage, 2, true, {}, true}, exitCode);
    if (!command)
        return exitCode;
    const std::optional<std::string>& output = command->output;
    const Arguments& args = command->operands;
    const std::string& nativeMedia = args[0];
    const std::string& nativeTranscript = args[1];
    // Worked out from the native bytes, as -o would give them, so both cases go through the same
    // format check and conversion below.
    std::string nativeOutput = output ? *output : jobs::defaultOutputPath(nativeMedia);
    if (!isSubtitleOutputPath(nativeOutput)) {
        std::fprintf(stderr, "quillon-cli: cannot tell the format of %s: use .srt, .ass or .vtt\n",
                     nativeOutput.c_str());
        return kExitUsage;
    }
    // Both inputs are checked here, so an unreadable transcript shows up before any wait on the
    // service.
    for (const std::string* input : {&nativeMedia, &nativeTranscript}) {
        platform::FileCheck check = platform::checkReadableFile(*input);
        if (!check.readable) {
            std::fprintf(stderr, "quillon-cli: cannot read %s: %s\n", input->c_str(), check.why.c_str());
            return kExitInput;
        }
    }

    std::string media = platform::fromNativePath(nativeMedia);
    std::string transcript = platform::fromNativePath(nativeTranscript);
    std::string outputPath = platform::fromNativePath(nativeOutput);
    // False means that over-long lines were found. Unlike in a batch this is only a warning, and
    // the job goes on without a --force.
    if (!jobs::CheckTranscriptLines(transcript))
        std::fprintf(stderr, "quillon-cli: %s%s\n",
                     forTerminal(jobs::overlongLinesReport({text::codePageToUtf8(transcript)})).c_str(),
                     "(generating anyway)");

    // Must exist before the login, which can wait on the service and has to be stoppable too.
    platform::StopOnSignals signals;
    const jobs::ServiceEndpoint& endpoint = command->endpoint;
    auto login = openStoppableSession(*command, signals, exitCode);
    if (!login)
        return exitCode;

    ProgressDisplay progress;
    // The one job has index 0, the same index given to the run and to jobFinished below.
    progress.nameJobs({media});
    subtitle::SubtitleList cues;
    jobs::RecognitionRequest request {media, transcript, login->session, login->userName, endpoint};
    jobs::JobOutcome outcome = jobs::RunRecognitionJob(request, cues, &progress, 0, signals.token());
    // Ends the open progress line, so the messages that follow start on a line of their own.
    progress.finishLine();
    // Stopped, we leave at once: ending the session would mean another wait on the service.
    if (outcome.ending == jobs::JobEnding::Cancelled || signals.signal() != 0) {
        // The signal is tested as well as the outcome because it can arrive just after the job has
        // finished; the cues are then dropped all the same.
        std::fprintf(stderr, "quillon-cli: stopped; nothing was written\n");
        // A job cancelled with no signal recorded still ends as interrupted, with 130.
        return signals.signal() != 0 ? signals.exitCode() : kExitInterrupted;
    }
    // Comes before the outcome is looked at, so the session is ended after a failed job as well as
    // a good one.
    jobs::logOut(endpoint, login->session);
    if (!outcome.generated()) {
        progress.jobFinished(0, outcome);
        return exitCodeForJob(outcome);
    }

    if (std::string error = writeSubtitleFile(outputPath, cues); !error.empty()) {
        std::fprintf(stderr, "quillon-cli: %s\n", forTerminal(error).c_str());
        return kExitOutput;
    }
    if (command->report) {
        // The subtitles are on disk by now. A report that cannot be written leaves them there but
        // still makes the command end with kExitOutput.
        if (std::string error = writeCheckReportFile(platform::fromNativePath(*command->report), media, cues);
            !error.empty()) {
            std::fprintf(stderr, "quillon-cli: %s\n", forTerminal(error).c_str());
            return kExitOutput;
        }
    }
    // Counts the cues the service was not sure of, for the closing message only.
    int flagged = 0;
    for (const subtitle::SubtitleEntry& cue : cues)
        flagged += cue.status == subtitle::kFlaggedCueStatus ? 1 : 0;
    std::fprintf(stderr, "quillon-cli: wrote %zu cues to %s", cues.size(), nativeOutput.c_str());
    if (flagged > 0)
        std::fprintf(stderr, " (%d marked for checking)", flagged);
    std::fputc('\n', stderr);
    return 0;
}

} // namespace quillon::cli
