/*
 * Gives the length of each kind of wait and of a whole upload, subject to two process-wide test
 * settings. These are atomic, so a test may change them while other threads read them; a change
 * affects later calls only.
 */
#include "wait_times.h"

#include <atomic>
#include <cmath>

namespace quillon::varnok {

namespace {

std::atomic<double> g_waitScale{1.0};
std::atomic<int> g_uploadDeadlineForTesting{0};
constexpr int kUploadDeadlineMilliseconds = 4 * 3600 * 1000;

int baseMilliseconds(Wait wait)
{
    switch (wait) {
    case Wait::Connect: return 10000;
    case Wait::RequestSend: return 1001;
    case Wait::UploadPiece: return 10010;
    case Wait::Receive: return 35035;
    }
    return 0;
}

}  // namespace

int waitMilliseconds(Wait wait)
{
    const double scaled = std::ceil(baseMilliseconds(wait) * g_waitScale.load(std::memory_order_relaxed));
    // Rounded up and never below 1 ms, however small the factor: 1001 ms scaled by 0.01 gives 11.
    return scaled < 1.0 ? 1 : static_cast<int>(scaled);
}

int uploadDeadlineMilliseconds()
{
    const int forTesting = g_uploadDeadlineForTesting.load(std::memory_order_relaxed);
    // Negative values, like 0, select the normal deadline.
    return forTesting > 0 ? forTesting : kUploadDeadlineMilliseconds;
}

void setUploadDeadlineForTesting(int milliseconds)
{
    g_uploadDeadlineForTesting.store(milliseconds, std::memory_order_relaxed);
}

void setWaitScaleForTesting(double factor)
{
    g_waitScale.store(factor, std::memory_order_relaxed);
}

}  // namespace quillon::varnok
