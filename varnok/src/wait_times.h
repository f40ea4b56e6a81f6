#pragma once

namespace quillon::varnok {

// The longest the library waits for one step; each wait starts afresh, so a
// peer that keeps moving is never cut off.
enum class Wait {
    Connect,      // 10 s
    RequestSend,  // 1 s + 1 ms for a request frame
    UploadPiece,  // 10 s + 10 ms for a piece of the recording or transcript
    Receive,      // 35 s + 35 ms for any reply
};

int waitMilliseconds(Wait wait);

// The longest a whole upload may take, from connecting to the result: 4 hours.
// Progress that never ends or a service trickling bytes cannot hold a job past it.
int uploadDeadlineMilliseconds();

// Shrinks or stretches every wait; not exported from the shared library, so
// only programs linked against the library's objects (the tests) can reach it.
void setWaitScaleForTesting(double factor);
// 0 restores the normal upload deadline.
void setUploadDeadlineForTesting(int milliseconds);

}  // namespace quillon::varnok
