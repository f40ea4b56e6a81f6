#include "jobs/recognition_job.h"

#include "jobs/progress_throttle.h"
#include "jobs/service_context.h"
#include "jobs/upload_names.h"
#include "media/prepare_wav.h"
#include "media/wave_file.h"
#include "text/code_page.h"
#include "platform/file_check.h"
#include "platform/native_path.h"
#include "subtitle/cue_text_parser.h"
#include "jobs/progress.h"
#include "subtitle/transcript_conversion.h"

#include <varnok.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace quillon::jobs {
namespace {

int32_t measureFile(const std::string& nativePath)
{
    platform::FileCheck check = platform::checkReadableFile(nativePath);
    // Sizes beyond the protocol's signed 32-bit field are sent as its largest value.
    return !check.readable ? 0 : check.size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(check.size);
}

struct FreeText {
    void operator()(char* p) const { std::free(p); }
};

// A result to keep has cues, each ending no earlier than it starts and none ending
// past the recording (a second of slack for rounding on the service's side) when its
// length is known.
bool cuesFitRecording(const subtitle::SubtitleList& cues, double recordingSeconds)
{
    if (cues.empty())
        return false;
    constexpr double kSlackSeconds = 1.0;
    for (const subtitle::SubtitleEntry& cue : cues) {
        const double start = cue.start.toSeconds();
        const double end = cue.end.toSeconds();
        if (start < 0 || end < start || (recordingSeconds > 0 && end > recordingSeconds + kSlackSeconds))
            return false;
    }
    return true;
}

JobOutcome ending(JobEnding how)
{
    JobOutcome outcome;
    outcome.ending = how;
    return outcome;
}

// The client library's report kinds: 1 audio, 2 transcript, 3 the service's progress,
// 4 the closing "1,1".
void relayToThrottle(const ProgressReport* report)
{
    auto* throttle = static_cast<ProgressThrottle*>(report->userData);
    switch (report->kind) {
    case 1: throttle->progress(JobStage::UploadingAudio, report->done, report->total); break;
    case 2: throttle->progress(JobStage::UploadingTranscript, report->done, report->total); break;
    default: throttle->progress(JobStage::Recognising, report->done, report->total); break;
    }
}

// The exchange with the service for a prepared upload.
JobOutcome upload(const RecognitionRequest& request, const UploadPlan& plan, subtitle::SubtitleList& result,
                  ProgressThrottle& throttle, std::stop_token stop)
{
    ServiceContext context(request.endpoint, stop);
    std::unique_ptr<char, FreeText> sourceFinger(file_finger(plan.nativeMediaPath.c_str()));
    if (stop.stop_requested())
        return ending(JobEnding::Cancelled);
    // The service sees the files' names in the code page, like every other text it gets.
    UploadNames names = uploadNames(plan.audioPath, plan.transcriptPath);

    ProgressHandler handler {relayToThrottle, &throttle};
    ProgressSlot slot {nullptr, &handler};
    UploadInfo info {};
    info.duration = plan.duration;
    info.mediaName = plan.mediaName.c_str();
    info.mediaSize = plan.mediaSize;
    info.sourceFinger = sourceFinger.get();
    info.progressSlot = &slot;
    info.progressCallback = relayClientProgress;

    // errnum keeps the number of an earlier call (a success number, even) when this one
    // stores none; starting from 0 makes such a failure read as a data-format error.
    errnum = 0;
    const char* reply = nullptr;
    throttle.enterStage(JobStage::UploadingAudio);
    if (subtitle_audio(context.get(), request.userName.c_str(), request.session.c_str(), names.audio.c_str(),
                       names.transcript.c_str(), &info, &reply)
        < 0) {
        int code = errnum;
        if (code == VARNOK_ERROR_ABORTED || stop.stop_requested())
            return ending(JobEnding::Cancelled);
        if (code == 0)
            return ending(JobEnding::DataFormatError);
        JobOutcome failed = ending(JobEnding::ServiceFailed);
        failed.libraryError = code;
        return failed;
    }
    std::string text = reply ? reply : "";
    context.close(); // releases the reply; we parse our own copy
    subtitle::SubtitleList cues;
    if (!subtitle::parseCueText(text, cues, subtitle::CueIndexForm::Pair)
        || !cuesFitRecording(cues, plan.recordingSeconds))
        return ending(JobEnding::DataFormatError);
    JobOutcome done = ending(JobEnding::Generated);
    done.cueCount = cues.size();
    result.insert(result.end(), std::make_move_iterator(cues.begin()), std::make_move_iterator(cues.end()));
    return done;
}

} // namespace

UploadPlan planUpload(const std::string& mediaPath, const std::string& transcriptPath, std::stop_token stop)
{
    UploadPlan plan;
    media::PreparedAudio prepared = media::prepareAudio(mediaPath, stop);
    plan.audioPath = prepared.wavPath;
    plan.audioReady = prepared.ready;
    plan.stopped = prepared.stopped;
    // The extraction's message names native paths.
    if (!prepared.ready)
        plan.audioError = text::convertEncoding(prepared.error, text::localeCodePage().c_str(), "UTF-8");

    // The converted copy keeps the name the service has always seen (NAME.txt) but lives
    // in a private folder of its own.
    plan.workFolder = std::make_shared<platform::TempFolder>("quillon-transcript");
    plan.transcriptPath = transcriptPath;
    if (plan.workFolder->isValid()) {
        const auto slash = transcriptPath.rfind('/');
        const std::string name = slash == std::string::npos ? transcriptPath : transcriptPath.substr(slash + 1);
        const std::string convertedPath = platform::fromNativePath(plan.workFolder->path()) + "/" + name + ".txt";
        subtitle::TranscriptConversion conversion = subtitle::convertTranscript(transcriptPath, convertedPath);
        plan.transcriptConverted = conversion.result == subtitle::kTranscriptConverted;
        if (plan.transcriptConverted)
            plan.transcriptPath = convertedPath;
        if (conversion.result == subtitle::kTranscriptUndecodable)
            plan.transcriptError = conversion.error;
        // The service would take a NUL for the end of the text and bill for a transcript of one cue.
        else if (conversion.holdsNul)
            plan.transcriptError = "the transcript holds a NUL character: is it a text file? "
                                   "Save it as UTF-8 and try again";
    }
    plan.nativeMediaPath = platform::toNativePath(mediaPath);
    plan.mediaSize = measureFile(plan.nativeMediaPath);
    auto slash = mediaPath.rfind('/');
    plan.mediaName = slash == std::string::npos ? mediaPath : mediaPath.substr(slash + 1);

    media::WaveFile wave;
    if (plan.audioReady && wave.load(plan.audioPath)) {
        plan.duration = (wave.dataSize() / 2) / 16000;
        plan.recordingSeconds = static_cast<double>(wave.dataSize()) / 2 / 16000;
    }
    return plan;
}

JobOutcome RunRecognitionJob(const RecognitionRequest& request, subtitle::SubtitleList& result,
                             JobObserver* observer, size_t jobIndex, std::stop_token stop)
{
    // Paths, names and the transcript are converted all through the job: in one page.
    text::CodePageInUse codePage;
    ProgressThrottle throttle(observer, jobIndex);
    throttle.enterStage(JobStage::PreparingAudio);
    UploadPlan plan = planUpload(request.mediaPath, request.transcriptPath, stop);
    if (plan.stopped || stop.stop_requested())
        return ending(JobEnding::Cancelled);
    if (!plan.audioReady) {
        JobOutcome failed = ending(JobEnding::NoAudio);
        failed.detail = plan.audioError;
        return failed;
    }
    if (!plan.transcriptError.empty()) {
        JobOutcome failed = ending(JobEnding::DataFormatError);
        failed.detail = plan.transcriptError;
        return failed;
    }
    return upload(request, plan, result, throttle, stop);
}

} // namespace quillon::jobs
