#pragma once
// The words quillon-cli shows for the job and batch events: status texts, failure
// messages and the elapsed time.

#include "jobs/job_events.h"

#include <chrono>
#include <string>

namespace quillon::cli {

// Status texts (UTF-8).
inline constexpr const char* kBatchStartText = "正在生成字幕，请稍候...";
inline constexpr const char* kPreparingAudioText = "正在准备音频，请稍后…";
inline constexpr const char* kUploadingAudioText = "正在上传音频，请稍后…";
inline constexpr const char* kUploadingTranscriptText = "正在上传文本，请稍后…";
inline constexpr const char* kGeneratingText = "正在生成字幕，请稍后…";
inline constexpr const char* kElapsedText = "耗时：";
inline constexpr const char* kJobFailedText = "生成字幕文件失败！";
inline constexpr const char* kDataFormatErrorText = "数据格式错误！";

const char* stageText(jobs::JobStage stage);

// Why a job did not generate, in one line (UTF-8): the library's text for its number,
// "数据格式错误！", the extraction's reason, or "stopped".
std::string jobFailureReason(const jobs::JobOutcome& outcome);

// The text for a failed job: the media path (code page), "生成字幕文件失败！" and the
// reason, one per line.
std::string jobFailureMessage(const std::string& mediaPath, const jobs::JobOutcome& outcome);

// "%02d:%02d:%02d" of whole seconds.
std::string formatElapsed(std::chrono::milliseconds elapsed);

} // namespace quillon::cli
