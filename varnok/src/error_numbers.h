#pragma once

#include "varnok.h"

namespace quillon::varnok {

// The numbers of the error table that the library stores in `errnum`.
enum ErrorNumber : int {
    kConnectFailed = 5,
    kSendWaitFailed = 8,
    kReplyUnreadable = 11,
    kRequestNotSent = 13,
    kReplyTypeWrong = 14,
    kResumeOffsetInvalid = 15,
    kResultWithoutBody = 16,
    kRecognitionDone = 58,
    kUploadFilesUnusable = 61,
    kRecordingNotStreamed = 63,
    kTranscriptNotStreamed = 64,
    kSendTimedOut = 65,
    kProgressWithoutBody = 67,
    kProgressBodyFlagInvalid = 68,
    kEngineProcessing = 69,
    kEngineWrite = 70,
    kEngineDiskRead = 71,
    kEngineTimedOut = 72,
    kEngineUnknown = 73,
    kBalanceExhausted = 74,
    kAborted = VARNOK_ERROR_ABORTED,
};

}  // namespace quillon::varnok
