#include "cli/commands.h"
#include "cli/job_support.h"

#include "cli/job_texts.h"
#include "jobs/batch_worker.h"
#include "jobs/transcript_check.h"
#include "platform/code_page.h"
#include "platform/file_check.h"
#include "platform/native_path.h"
#include "platform/stop_signals.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace quillon::cli {
namespace {

const char kUsage[] =
    "usage: quillon-cli batch LIST [-o DIR] [--force] [--server ADDR:PORT] [--codepage NAME]\n"
    "\n"
    "Runs one subtitle job per line of LIST, one after another. Each line is\n"
    "MEDIA<TAB>TRANSCRIPT; blank lines and lines starting with '#' are skipped, and\n"
    "relative paths are taken from LIST's folder. Each job writes MEDIA without its\n"
    "extension + \".srt\" beside MEDIA, or in DIR with -o.\n"
    "\n"
    "Before anything starts, transcripts with a line longer than 30 Chinese characters\n"
    "are listed; those jobs are left out unless --force is given. A failed job is\n"
    "reported and the batch goes on. At the end one line per job gives its outcome,\n"
    "then the time the batch took. The service and login are found as for 'generate'.\n"
    "\n";

struct PlannedJob {
    std::string media;      // code page
    std::string transcript; // code page
    std::string output;     // code page
    bool leftOut = false;
};

std::string absoluteFrom(const std::filesystem::path& folder, const std::string& path)
{
    std::filesystem::path p(path);
    return p.is_absolute() ? path : (folder / p).lexically_normal().string();
}

// Reads LIST; false with a message when it cannot be read or a line is malformed.
bool readJobList(const std::string& nativeList, std::vector<PlannedJob>& jobs)
{
    platform::FileCheck check = platform::checkReadableFile(nativeList);
    std::ifstream in(nativeList, std::ios::binary);
    if (!check.readable || !in) {
        std::fprintf(stderr, "quillon-cli: cannot read the job list %s: %s\n", nativeList.c_str(),
                     check.why.empty() ? "cannot be opened" : check.why.c_str());
        return false;
    }
    std::filesystem::path folder = std::filesystem::absolute(nativeList).parent_path();
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        auto tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.size()
            || line.find('\t', tab + 1) != std::string::npos) {
            std::fprintf(stderr, "quillon-cli: %s:%d: expected MEDIA<TAB>TRANSCRIPT\n", nativeList.c_str(), number);
            return false;
        }
        PlannedJob job;
        job.media = absoluteFrom(folder, line.substr(0, tab));
        job.transcript = absoluteFrom(folder, line.substr(tab + 1));
        jobs.push_back(job);
    }
    return true;
}

} // namespace

int runBatchCommand(const Arguments& arguments)
{
    int exitCode = 0;
    auto command = parseServiceCommandLine(arguments, {"batch", kUsage, 1, true, {"--force"}}, exitCode);
    if (!command)
        return exitCode;
    const std::optional<std::string>& outputDir = command->output;
    bool force = command->hasFlag("--force");
    if (outputDir) {
        if (!platform::isDirectory(*outputDir)) {
            std::fprintf(stderr, "quillon-cli: the output folder %s does not exist\n", outputDir->c_str());
            return kExitOutput;
        }
    }

    std::vector<PlannedJob> planned;
    if (!readJobList(command->operands[0], planned))
        return kExitInput;
    // Paths in the list are file-system bytes, like argv.
    std::map<std::string, std::string> outputs;
    for (PlannedJob& job : planned) {
        std::string nativeOutput = defaultOutputPath(job.media, outputDir.value_or(""));
        if (auto [it, fresh] = outputs.emplace(nativeOutput, job.media); !fresh) {
            std::fprintf(stderr, "quillon-cli: %s and %s would both write %s\n", it->second.c_str(),
                         job.media.c_str(), nativeOutput.c_str());
            return kExitUsage;
        }
        job.media = platform::fromNativePath(job.media);
        job.transcript = platform::fromNativePath(job.transcript);
        job.output = platform::fromNativePath(nativeOutput);
    }

    std::vector<std::string> overlong;
    for (PlannedJob& job : planned) {
        if (!jobs::CheckTranscriptLines(job.transcript)) {
            overlong.push_back(platform::codePageToUtf8(job.transcript));
            job.leftOut = !force;
        }
    }
    if (!overlong.empty()) {
        std::fprintf(stderr, "%s", forTerminal(jobs::overlongLinesReport(overlong)).c_str());
        std::fprintf(stderr, force ? "(--force: generating them anyway)\n"
                                   : "These jobs are left out; fix the lines or add --force to generate them.\n");
    }

    auto jobList = std::make_shared<jobs::JobList>();
    std::vector<size_t> jobOfPlan(planned.size(), SIZE_MAX);
    for (size_t i = 0; i < planned.size(); ++i) {
        if (planned[i].leftOut)
            continue;
        jobOfPlan[i] = jobList->size();
        jobList->push_back(std::make_unique<jobs::JobRecord>(planned[i].media, planned[i].transcript));
    }

    std::string elapsed = "00:00:00";
    if (!jobList->empty()) {
        platform::StopOnSignals signals;
        const jobs::ServiceEndpoint& endpoint = command->endpoint;
        auto login = openServiceSession(endpoint, command->settings, exitCode, signals.token());
        if (signals.signal() != 0) {
            std::fprintf(stderr, "quillon-cli: stopped\n");
            return signals.exitCode();
        }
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
        jobs::logOut(endpoint, login->session);
    }

    bool allGood = true;
    for (size_t i = 0; i < planned.size(); ++i) {
        const PlannedJob& plan = planned[i];
        std::string media = platform::codePageToUtf8(plan.media);
        std::string line;
        if (plan.leftOut) {
            line = "left out (over-long lines)  " + media;
            allGood = false;
        } else {
            const jobs::JobRecord& job = *(*jobList)[jobOfPlan[i]];
            if (job.status.load() == jobs::kJobGenerated) {
                std::string error = writeSubtitleFile(plan.output, *job.cues);
                if (error.empty()) {
                    line = "字幕已生成  " + media + " -> " + platform::codePageToUtf8(plan.output) + " ("
                        + std::to_string(job.cues->size()) + " cues)";
                } else {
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
