/*
 * Turns job stages, outcomes and durations into the texts shown to the user. jobFailureMessage
 * builds on jobFailureReason and converts the media path to UTF-8 first, so that all three of its
 * lines share one encoding.
 */
#include "cli/job_texts.h"

#include "jobs/service_account.h"
#include "text/code_page.h"

#include <cstdio>

namespace quillon::cli {

const char* stageText(jobs::JobStage stage)
{
    switch (stage) {
    case jobs::JobStage::PreparingAudio: return kPreparingAudioText;
    case jobs::JobStage::UploadingAudio: return kUploadingAudioText;
    case jobs::JobStage::UploadingTranscript: return kUploadingTranscriptText;
    case jobs::JobStage::Recognising: return kGeneratingText;
    }
    // Reached only by a value outside the enumerators, which then reads as generating.
    return kGeneratingText;
}

std::string jobFailureReason(const jobs::JobOutcome& outcome)
{
    switch (outcome.ending) {
    case jobs::JobEnding::Generated: return {};
    case jobs::JobEnding::Cancelled: return "stopped";
    case jobs::JobEnding::NoAudio: return outcome.detail;
    case jobs::JobEnding::ServiceFailed: return jobs::libraryErrorText(outcome.libraryError);
    // The fixed text steps in when the outcome carries no detail, so the reason line is not left
    // blank.
    case jobs::JobEnding::DataFormatError: return outcome.detail.empty() ? kDataFormatErrorText : outcome.detail;
    }
    return kDataFormatErrorText;
}

std::string jobFailureMessage(const std::string& mediaPath, const jobs::JobOutcome& outcome)
{
    return text::codePageToUtf8(mediaPath) + "\n" + kJobFailedText + "\n" + jobFailureReason(outcome);
}

std::string formatElapsed(std::chrono::milliseconds elapsed)
{
    // Part seconds are cut off, so 3725999 ms gives 3725 and "01:02:05". Hours do not wrap at a
    // day: 100 hours reads "100:00:00".
    long long seconds = elapsed.count() / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
    return text;
}

} // namespace quillon::cli
