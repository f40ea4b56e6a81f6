/*
 * Turns the slot's text into a report that lives on the stack, so the handler may use it only
 * during the call.
 */
#include "jobs/progress.h"

#include "subtitle/scan_number.h"

#include <cstring>

namespace quillon::jobs {

extern "C" void relayClientProgress(void* slotAddress)
{
    auto* slot = static_cast<ProgressSlot*>(slotAddress);
    if (!slot || !slot->handler || !slot->handler->function)
        return;

    int32_t numbers[3] = {0, 0, 0}; // total, done, kind
    if (const char* message = slot->message) {
        const char* p = message;
        const char* end = message + std::strlen(message);
        // Stops at the first gap: "100,50" gives total 100, done 50, kind 0.
        for (int i = 0; i < 3; ++i) {
            if (i > 0) {
                if (p == end || *p != ',')
                    break;
                ++p;
            }
            if (!subtitle::detail::scanInt(p, end, 0, numbers[i]))
                break;
        }
    }

    // The struct starts with kind, which the text puts last.
    ProgressReport report{numbers[2], numbers[0], numbers[1], slot->handler->userData};
    slot->handler->function(&report);
}

} // namespace quillon::jobs
