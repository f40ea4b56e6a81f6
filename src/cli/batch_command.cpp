/*
 * Runs a list of subtitle jobs one after another and prints one outcome line per job. The list
 * becomes path pairs, the pairs a plan, and the plan a job list handed to a worker; subtitle files
 * are written only after the worker has ended without a stop signal. Paths arrive as file-system
 * bytes, are planned and written in the code page, and are turned into UTF-8 for display, so a
 * path must be in the right form at each step.
 */
#include "cli/commands.h"
#include "cli/job_support.h"

#include "cli/job_texts.h"
#include "jobs/batch_plan.h"
#include "jobs/batch_worker.h"
#include "jobs/transcript_check.h"
#include "text/code_page.h"
#include "platform/file_check.h"
#include "platform/native_path.h"
#include "platform/stop_signals.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace quillon::cli {
namespace {

// Goes to stdout with the exit codes when help is asked for, and to stderr alone when the number
// of operands is wrong.
const char kUsage[] =
    "usage: quillon-cli batch LIST [-o DIR] [--force] [--report] [--server ADDR:PORT]\n"
    "                        [--codepage NAME]\n"
    "\n"
    "Runs one subtitle job per line of LIST, one after another. Each line is\n"
    "MEDIA<TAB>TRANSCRIPT; blank lines and lines starting with '#' are skipped, and\n"
    "relative paths are taken from LIST's folder. Each job writes MEDIA without its\n"
    "extension + \".srt\" beside MEDIA, or in DIR with -o.\n"
    "\n"
    "With --report, each job also writes which cues to check beside its subtitles,\n"
    "as NAME.check.json (JSON, UTF-8; see 'quillon-cli generate --help').\n"
    "\n"
    "Before anything starts, transcripts with a line longer than 30 Chinese characters\n"
    "are listed; those jobs are left out unless --force is given. A failed job is\n"
    "reported and the batch goes on. At the end one line per job gives its outcome,\n"
    "then the time the batch took. The service and login are found as for 'generate'.\n"
    "\n";

// An absolute path comes back unchanged. A relative one is joined to folder and tidied as text,
// without looking at the disk: "../m/a.mp4" with folder /home/u/lists gives /home/u/m/a.mp4.
std::string absoluteFrom(const std::filesystem::path& folder, const std::string& path)
{
    std::filesystem::path p(path);
    return p.is_absolute() ? path : (folder / p).lexically_normal().string();
}

// Reads LIST into (media, transcript) pairs, as the file system names them; false with
// a message when it cannot be read or a line is malformed.
bool readJobList(const std::string& nativeList, std::vector<std::pair<std::string, std::string>>& jobs)
{
    platform::FileCheck check = platform::checkReadableFile(nativeList);
    std::ifstream in(nativeList, std::ios::binary);
    if (!check.readable || !in) {
        std::fprintf(stderr, "quillon-cli: cannot read the job list %s: %s\n", nativeList.c_str(),
                     check.why.empty() ? "cannot be opened" : check.why.c_str());
        return false;
    }
    // Made absolute first: a bare name such as jobs.txt has an empty parent path, and this way its
    // folder is the working directory.
    std::filesystem::path folder = std::filesystem::absolute(nativeList).parent_path();
    std::string line;
    // The count also goes up for skipped lines, so a message gives the line's real number in the
    // file.
    for (int number = 1; std::getline(in, line); ++number) {
        // The file is opened in binary, so a CRLF ending leaves '\r' here; kept, it would become
        // part of the transcript's name.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The blank test comes first, so line[0] exists when it is read. Only a '#' in the first
        // column marks a comment.
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        // Exactly one tab with something on both sides is accepted. For a.mp4, a tab and b.txt,
        // tab is 5 and the size 11: media is the first 5 characters and the transcript starts at
        // 6. With nothing after the tab, tab + 1 equals the size and the line is refused.
        auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()
            || line.find('\t', tab + 1) != std::string::npos) {
            std::fprintf(stderr, "quillon-cli: %s:%d: expected MEDIA<TAB>TRANSCRIPT\n", nativeList.c_str(), number);
            return false;
        }
        jobs.emplace_back(absoluteFrom(folder, line.substr(0, tab)), absoluteFrom(folder, line.substr(tab + 1)));
    }
    return true;
}

// Where a job's report of cues to check goes: beside its subtitles, NAME.check.json.
std::string checkReportPath(const std::string& subtitlePath)
{
    // Only the last extension is replaced: /out/a.b.srt gives /out/a.b.check.json.
    return std::filesystem::path(subtitlePath).replace_extension(".check.json").string();
}

} // namespace

// Problems found before the work starts return their own exit code at once. Later, a job that
// fails or whose files cannot be written only clears allGood, and the batch ends with
// kExitSomeJobsFailed.
int runBatchCommand(const Arguments& arguments)
{
    int exitCode = 0;
    // Here --report is a plain flag, since each report's name follows from its job's output;
    // generate takes it with a file name instead.
    auto command = parseServiceCommandLine(arguments, {"batch", kUsage, 1, true, {"--force", "--report"}}, exitCode);
    if (!command)
        return exitCode;
    const std::optional<std::string>& outputDir = command->output;
    bool force = command->hasFlag("--force");
    bool report = command->hasFlag("--report");
    if (outputDir) {
        // Checked before the list is read or a service contacted, so a mistyped folder costs no
        // recognition work. The folder is not created.
        if (!platform::isDirectory(*outputDir)) {
            std::fprintf(stderr, "quillon-cli: the output folder %s does not exist\n", outputDir->c_str());
            return kExitOutput;
        }
    }

    std::vector<std::pair<std::string, std::string>> pairs;
    if (!readJobList(command->operands[0], pairs))
        return kExitInput;
    // Paths in the list are file-system bytes, like argv.
    for (auto& [media, transcript] : pairs) {
        media = platform::fromNativePath(media);
        transcript = platform::fromNativePath(transcript);
    }
    jobs::BatchPlan plan = jobs::planBatch(pairs, platform::fromNativePath(outputDir.value_or("")), force);
    if (plan.hasClash()) {
        // Two jobs with one output, such as a.mp4 and a.mkv in the same folder both giving a.srt,
        // refuse the whole batch, as one result would replace the other.
        std::fprintf(stderr, "quillon-cli: %s and %s would both write %s\n",
                     platform::toNativePath(plan.clashFirst).c_str(), platform::toNativePath(plan.clashSecond).c_str(),
                     platform::toNativePath(plan.clashOutput).c_str());
        return kExitUsage;
    }
    if (plan.anyOverlong()) {
        std::vector<std::string> overlong;
        for (const jobs::PlannedJob& job : plan.jobs)
            if (job.overlong)
                overlong.push_back(text::codePageToUtf8(job.transcript));
        std::fprintf(stderr, "%s", forTerminal(jobs::overlongLinesReport(overlong)).c_str());
        std::fprintf(stderr, force ? "(--force: generating them anyway)\n"
                                   : "These jobs are left out; fix the lines or add --force to generate them.\n");
    }
    const std::vector<jobs::PlannedJob>& planned = plan.jobs;
    // Maps a position in the plan to one in jobList. The two can differ once an entry is left out,
    // so the results loop must not index jobList with i.
    std::vector<size_t> jobOfPlan;
    auto jobList = jobs::jobListOf(plan, jobOfPlan);

    // Shown as it is when there is nothing to run; in that case no service is contacted and no
    // login is needed.
    std::string elapsed = "00:00:00";
    if (!jobList->empty()) {
        // Set up before the login, so that Ctrl-C also ends the wait for the service.
        platform::StopOnSignals signals;
        const jobs::ServiceEndpoint& endpoint = command->endpoint;
        auto login = openStoppableSession(*command, signals, exitCode);
        if (!login)
            return exitCode;
        auto display = std::make_shared<ProgressDisplay>();
        std::vector<std::string> mediaPaths;
        for (const auto& job : *jobList)
            mediaPaths.push_back(job->mediaPath);
        display->nameJobs(std::move(mediaPaths));
        jobs::BatchOptions options;
        options.endpoint = endpoint;
        {
            // The callback is declared after the worker and so destroyed before it, which keeps a
            // late signal from reaching a dead worker. If the stop came earlier, the callback runs
            // as soon as it is constructed, before start().
            jobs::BatchWorker worker(jobList, {login->session, login->userName}, display, options);
            std::stop_callback forward(signals.token(), [&worker] { worker.requestStop(); });
            worker.start();
            worker.wait();
        }
        display->finishLine();
        // Stopped, we leave at once: results of jobs done before are not written either,
        // so a stopped batch never leaves a part of its outputs behind.
        if (signals.signal() != 0) {
            std::fprintf(stderr, "quillon-cli: stopped; nothing was written\n");
            return signals.exitCode();
        }
        elapsed = display->elapsed();
        // The session can end before the files are written, because the cues are already held in
        // the job records.
        jobs::logOut(endpoint, login->session);
    }

    bool allGood = true;
    // Goes through the plan rather than jobList, so left-out jobs also get a line and the numbers
    // follow the order of the list.
    for (size_t i = 0; i < planned.size(); ++i) {
        const jobs::PlannedJob& entry = planned[i];
        std::string media = text::codePageToUtf8(entry.media);
        std::string line;
        if (entry.leftOut) {
            line = "left out (over-long lines)  " + media;
            allGood = false;
        } else {
            const jobs::JobRecord& job = *(*jobList)[jobOfPlan[i]];
            if (job.status.load() == jobs::kJobGenerated) {
                // An empty string means success. The report is tried only after its subtitles were
                // written, and the first error is the one shown.
                std::string error = writeSubtitleFile(entry.output, *job.cues);
                if (error.empty() && report)
                    error = writeCheckReportFile(checkReportPath(entry.output), entry.media, *job.cues);
                if (error.empty()) {
                    line = "字幕已生成  " + media + " -> " + text::codePageToUtf8(entry.output) + " ("
                        + std::to_string(job.cues->size()) + " cues)";
                } else {
                    // Recognition worked but a file could not be written: the line says both, and
                    // the job counts as failed.
                    line = "字幕已生成  " + media + ", but " + error;
                    allGood = false;
                }
            } else {
                line = "字幕生成失败  " + media;
                allGood = false;
            }
        }
        std::printf("%zu  %s\n", i + 1, forTerminal(line).c_str());
    }
    std::printf("%s%s\n", forTerminal(kElapsedText).c_str(), elapsed.c_str());
    return allGood ? 0 : kExitSomeJobsFailed;
}

} // namespace quillon::cli
