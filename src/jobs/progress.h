#pragma once
// How upload and recognition progress travels from the client library to the job.
// The library stores the address of a progress text ("total,done,kind") in the first
// member of the slot and calls relayClientProgress with the slot's address, so
// ProgressSlot's layout is fixed: the text pointer first, then the handler.

#include <cstdint>

namespace quillon::jobs {

struct ProgressReport {
    int32_t kind;  // 1 audio upload, 2 transcript upload, 3 recognition, 4 finished
    int32_t total;
    int32_t done;
    void* userData;
};

struct ProgressHandler {
    void (*function)(const ProgressReport* report);
    void* userData;
};

struct ProgressSlot {
    const char* message; // written by the client library before each call
    ProgressHandler* handler;
};

// The client library's progress callback; `slot` is a ProgressSlot*. Scans the message
// with "%d,%d,%d" (numbers that are missing stay 0) and calls the handler on the
// calling thread. A slot without a handler function is ignored.
extern "C" void relayClientProgress(void* slot);

} // namespace quillon::jobs
