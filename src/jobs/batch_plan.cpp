/*
 * Works out a batch's output paths and problems before any job runs. planBatch fills the plan, and
 * jobListOf turns its kept jobs into records, noting where each went because left-out jobs shift
 * the later positions.
 */
#include "jobs/batch_plan.h"

#include "jobs/transcript_check.h"

#include <cstdint>
#include <filesystem>
#include <map>

namespace quillon::jobs {

bool BatchPlan::anyOverlong() const
{
    for (const PlannedJob& job : jobs)
        if (job.overlong)
            return true;
    return false;
}

std::string defaultOutputPath(const std::string& mediaPath, const std::string& folder)
{
    std::filesystem::path media(mediaPath);
    std::filesystem::path out = folder.empty() ? media.parent_path() : std::filesystem::path(folder);
    // Only the last extension goes: talk.part1.mp4 becomes talk.part1.srt.
    std::string stem = media.has_extension() ? media.stem().string() : media.filename().string();
    return (out / (stem + ".srt")).string();
}

BatchPlan planBatch(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& outputFolder,
                    bool keepOverlong)
{
    BatchPlan plan;
    std::map<std::string, std::string> outputs;
    for (const auto& [media, transcript] : pairs) {
        PlannedJob job;
        job.media = media;
        job.transcript = transcript;
        job.output = defaultOutputPath(media, outputFolder);
        // emplace keeps an existing entry, so it->second is the earlier media: a.mp4 and a.wav in
        // one folder both give a.srt. Only the first clash is recorded, and jobs that end up left
        // out count too.
        if (auto [it, fresh] = outputs.emplace(job.output, media); !fresh && !plan.hasClash()) {
            plan.clashFirst = it->second;
            plan.clashSecond = media;
            plan.clashOutput = job.output;
        }
        job.overlong = !CheckTranscriptLines(transcript);
        job.leftOut = job.overlong && !keepOverlong;
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}

std::shared_ptr<JobList> jobListOf(const BatchPlan& plan, std::vector<size_t>& jobOfPlan)
{
    auto list = std::make_shared<JobList>();
    jobOfPlan.assign(plan.jobs.size(), SIZE_MAX);
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
        if (plan.jobs[i].leftOut)
            continue;
        // Read before push_back, so it is the new record's index: with the middle one of three
        // left out, jobOfPlan is 0, SIZE_MAX, 1.
        jobOfPlan[i] = list->size();
        list->push_back(std::make_unique<JobRecord>(plan.jobs[i].media, plan.jobs[i].transcript));
    }
    return list;
}

} // namespace quillon::jobs
