#pragma once
// Where decoded sound goes: an SDL2 audio device, or, when no device can be opened (a
// machine without sound, SDL not starting), a thread that consumes the sound at the
// device's pace on the system clock, so that playback and its clock run the same way.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace quillon::player {

class AudioOutput {
public:
    // Fills `length` bytes of interleaved signed 16-bit sound; called on the output's thread.
    using Fill = std::function<void(uint8_t* buffer, int length)>;

    AudioOutput() = default;
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Starts paused. Never fails: when no device opens, `warning` says why and the paced
    // thread stands in. `rate` and `channels` are wishes; read back what was granted.
    void open(int rate, int channels, Fill fill, std::string& warning);
    void setRunning(bool running);
    void close();

    bool onDevice() const { return m_device != 0; }
    int rate() const { return m_rate; }
    int channels() const { return m_channels; }
    int bufferBytes() const { return m_bufferBytes; }
    int bytesPerSecond() const { return m_rate * m_channels * 2; }

    // Frees what SDL keeps for the calling thread (its error text); call before a thread
    // that opened or closed an output ends.
    static void releaseThreadState();
    // Disables opening a device (tests of the stand-in).
    static void forceStandIn(bool on);

private:
    void paceLoop();

    Fill m_fill;
    uint32_t m_device = 0;
    bool m_sdlStarted = false;
    int m_rate = 0;
    int m_channels = 0;
    int m_bufferBytes = 0;

    std::thread m_pacer;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_running = false;
    bool m_closing = false;
};

} // namespace quillon::player
