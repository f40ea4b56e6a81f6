#include "jobs/recognition_job.h"

#include "media/prepare_wav.h"
#include "media/wave_file.h"
#include "platform/native_path.h"
#include "subtitle/cue_text_parser.h"
#include "subtitle/progress.h"
#include "subtitle/transcript_conversion.h"

#include <varnok.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace quillon::jobs {
namespace {

int32_t measureFile(const std::string& path)
{
    struct stat st {};
    if (::stat(platform::toNativePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    // Sizes beyond the protocol's signed 32-bit field are sent as its largest value.
    return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

struct FreeText {
    void operator()(char* p) const { std::free(p); }
};

struct EndContext {
    void operator()(subtitle_context* c) const { subtitle_end(c); }
};

} // namespace

UploadPlan planUpload(const std::string& mediaPath, const std::string& transcriptPath)
{
    UploadPlan plan;
    plan.audioPath = media::PrepareWav(mediaPath) ? mediaPath : mediaPath + ".wav";

    std::string convertedPath = transcriptPath + ".txt";
    plan.transcriptConverted
        = subtitle::ConvertTranscriptToAnsi(transcriptPath, convertedPath) == subtitle::kTranscriptConverted;
    plan.transcriptPath = plan.transcriptConverted ? convertedPath : transcriptPath;

    plan.mediaSize = measureFile(mediaPath);
    auto slash = mediaPath.rfind('/');
    plan.mediaName = slash == std::string::npos ? mediaPath : mediaPath.substr(slash + 1);

    media::WaveFile wave;
    if (wave.load(plan.audioPath))
        plan.duration = (wave.dataSize() / 2) / 16000;
    return plan;
}

int RunRecognitionJob(const std::string& mediaPath, const std::string& transcriptPath, const std::string& session,
                      const std::string& userName, subtitle::SubtitleList& result, JobProgressSink* progressTarget,
                      const ServiceEndpoint& endpoint)
{
    UploadPlan plan = planUpload(mediaPath, transcriptPath);
    std::unique_ptr<subtitle_context, EndContext> context(subtitle_start(endpoint.address.c_str(), endpoint.port));
    std::unique_ptr<char, FreeText> sourceFinger(file_finger(platform::toNativePath(mediaPath).c_str()));

    subtitle::ProgressHandler handler {ShowJobProgress, progressTarget};
    subtitle::ProgressSlot slot {nullptr, &handler};
    UploadInfo info {};
    info.duration = plan.duration;
    info.mediaName = plan.mediaName.c_str();
    info.mediaSize = plan.mediaSize;
    info.sourceFinger = sourceFinger.get();
    if (progressTarget) {
        info.progressSlot = &slot;
        info.progressCallback = subtitle::relayClientProgress;
    }

    // errnum keeps the number of an earlier call (a success number, even) when this one
    // stores none; starting from 0 makes such a failure read as a data-format error.
    errnum = 0;
    const char* reply = nullptr;
    std::string audioPath = platform::toNativePath(plan.audioPath);
    std::string uploadTranscript = platform::toNativePath(plan.transcriptPath);
    if (subtitle_audio(context.get(), userName.c_str(), session.c_str(), audioPath.c_str(),
                       uploadTranscript.c_str(), &info, &reply)
        < 0) {
        int code = errnum;
        return code != 0 ? code : kJobDataFormatError;
    }
    std::string text = reply ? reply : "";
    context.reset(); // releases the reply; we parse our own copy
    subtitle::SubtitleList cues;
    if (!subtitle::parseCueText(text, cues, subtitle::CueIndexForm::Pair))
        return kJobDataFormatError;
    result.insert(result.end(), cues.begin(), cues.end());
    return 0;
}

} // namespace quillon::jobs
