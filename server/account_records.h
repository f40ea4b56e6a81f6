#pragma once
// Rows of an account's consumption log and upload history, as the store keeps them.

#include <cstdint>
#include <string>

namespace quillon::server {

struct ConsumptionRecord {
    std::int64_t time = 0;      // seconds since the epoch
    bool topUp = false;         // credit bought or granted; otherwise recognised time spent
    std::int64_t seconds = 0;
};

struct UploadRecord {
    std::int64_t time = 0;
    std::string recordingName;  // client-sent names are display text only
    std::int64_t recordingSize = 0;
    std::string fingerprint;
    std::string textName;
    std::int64_t textSize = 0;
    std::string textFinger;          // kept with a finished result, not in the history
    std::string mediaName;
    std::int64_t mediaSize = 0;
    std::string sourceFinger;
    std::int64_t durationMs = 0;     // measured from the received recording
    std::int64_t billedSeconds = 0;  // durationMs rounded up to whole seconds
};

} // namespace quillon::server
