/*
 * Gives the library's sources their own names for error numbers, each defined by the public macro
 * so that the two sets cannot drift apart. The numbers account requests compute from a reply
 * status are not all listed.
 */
#pragma once

#include "varnok.h"

namespace quillon::varnok {

// The numbers of the error table that the library stores in `errnum`, by the names
// its callers see in varnok.h.
enum ErrorNumber : int {
    // The enum is unscoped, so its names convert to int and can be assigned to errnum without a
    // cast.
    kConnectFailed = VARNOK_ERROR_CONNECT,
    kSendWaitFailed = VARNOK_ERROR_SEND_FAILED,
    kReplyUnreadable = VARNOK_ERROR_REPLY_UNREADABLE,
    kRequestNotSent = VARNOK_ERROR_REQUEST_NOT_SENT,
    kReplyTypeWrong = VARNOK_ERROR_REPLY_TYPE,
    kResumeOffsetInvalid = VARNOK_ERROR_RESUME_OFFSET,
    kResultWithoutBody = VARNOK_ERROR_RESULT_WITHOUT_BODY,
    kRecognitionDone = VARNOK_RECOGNITION_DONE,
    kUploadFilesUnusable = VARNOK_ERROR_UPLOAD_FILES_UNUSABLE,
    kRecordingNotStreamed = VARNOK_ERROR_RECORDING_NOT_STREAMED,
    kTranscriptNotStreamed = VARNOK_ERROR_TRANSCRIPT_NOT_STREAMED,
    kSendTimedOut = VARNOK_ERROR_SEND_TIMED_OUT,
    kProgressWithoutBody = VARNOK_ERROR_PROGRESS_WITHOUT_BODY,
    kProgressBodyFlagInvalid = VARNOK_ERROR_PROGRESS_BODY_FLAG,
    kEngineProcessing = VARNOK_ERROR_ENGINE_PROCESSING,
    kEngineWrite = VARNOK_ERROR_ENGINE_WRITE,
    kEngineDiskRead = VARNOK_ERROR_ENGINE_DISK_READ,
    kEngineTimedOut = VARNOK_ERROR_ENGINE_TIMED_OUT,
    kEngineUnknown = VARNOK_ERROR_ENGINE_UNKNOWN,
    kBalanceExhausted = VARNOK_ERROR_BALANCE_EXHAUSTED,
    // Takes precedence in performRequest: it overwrites the number of whichever step failed on an
    // aborted context.
    kAborted = VARNOK_ERROR_ABORTED,
};

}  // namespace quillon::varnok
