/*
 * Plays sound through an SDL device callback, or runs a paced thread that calls the same Fill and
 * discards the result. open() chooses one of them, and setRunning() and close() act on the one in
 * use. The paced thread follows m_running and m_closing, which are shared under m_mutex and
 * announced through m_wake.
 */
#include "player/audio_output.h"

#include "player/playback_clock.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace quillon::player {
namespace {

std::atomic<bool> g_forceStandIn{false};

void callDeviceFill(void* self, Uint8* stream, int length)
{
    (*static_cast<AudioOutput::Fill*>(self))(stream, length);
}

int samplesPerBuffer(int rate)
{
    // About 20 ms or more, a power of two as devices like it.
    int samples = 512;
    // The buffer lasts at least a fiftieth of a second: at 48000, 512 * 50 = 25600 is too little
    // and 1024 * 50 = 51200 is enough, so 1024 samples, about 21 ms.
    while (samples * 50 < rate)
        samples *= 2;
    return samples;
}

} // namespace

void AudioOutput::releaseThreadState()
{
    SDL_TLSCleanup();
}

void AudioOutput::forceStandIn(bool on)
{
    g_forceStandIn = on;
}

AudioOutput::~AudioOutput()
{
    close();
}

void AudioOutput::open(int rate, int channels, Fill fill, std::string& warning)
{
    // Stored first because the device gets a pointer to m_fill and calls through it for as long as
    // it is open.
    m_fill = std::move(fill);
    m_rate = rate;
    m_channels = channels > 2 ? 2 : channels;
    int samples = samplesPerBuffer(rate);
    // SDL would otherwise take SIGINT and SIGTERM for quit events of its own, which no
    // one reads here: the program's own handling of them must stay.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (g_forceStandIn) {
        warning = "No sound device: sound output is turned off";
    } else if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        warning = std::string("Could not start sound output: ") + SDL_GetError();
    } else {
        m_sdlStarted = true;
        SDL_AudioSpec wanted{};
        SDL_AudioSpec granted{};
        wanted.freq = rate;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = static_cast<Uint8>(m_channels);
        wanted.samples = static_cast<Uint16>(samples);
        wanted.callback = callDeviceFill;
        wanted.userdata = &m_fill;
        m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &granted,
                                       SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        // The device may grant another rate or channel count, which then replaces the wish. More
        // than two channels is turned down, and the paced thread takes over.
        if (m_device != 0 && granted.channels <= 2) {
            m_rate = granted.freq;
            m_channels = granted.channels;
            m_bufferBytes = static_cast<int>(granted.size);
            return;
        }
        warning = std::string("Could not open a sound device: ") + SDL_GetError();
        if (m_device != 0)
            SDL_CloseAudioDevice(m_device);
        m_device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_sdlStarted = false;
    }
    // Two bytes a sample: 1024 samples in stereo make 4096 bytes.
    m_bufferBytes = samples * m_channels * 2;
    m_closing = false;
    m_pacer = std::thread([this] { paceLoop(); });
}

void AudioOutput::paceLoop()
{
    std::vector<uint8_t> buffer(static_cast<size_t>(m_bufferBytes));
    // 4096 bytes at 48000 Hz stereo, 192000 bytes a second, last about 21.3 ms.
    const double period = double(m_bufferBytes) / bytesPerSecond();
    double due = monotonicSeconds();
    std::unique_lock lock(m_mutex);
    while (!m_closing) {
        if (!m_running) {
            m_wake.wait(lock, [&] { return m_closing || m_running; });
            // Time spent paused must not count as being late.
            due = monotonicSeconds();
            continue;
        }
        // Filling runs unlocked, so setRunning() need not wait for it.
        lock.unlock();
        std::memset(buffer.data(), 0, buffer.size());
        m_fill(buffer.data(), m_bufferBytes);
        // Counted from the previous due time rather than from now, so small delays in waking do
        // not add up and slow the pace.
        due += period;
        lock.lock();
        auto wait = std::chrono::duration<double>(due - monotonicSeconds());
        if (wait.count() > 0)
            m_wake.wait_for(lock, wait, [&] { return m_closing; });
        else if (wait.count() < -1.0)
            due = monotonicSeconds(); // fell far behind (suspended): do not race to catch up
    }
}

void AudioOutput::setRunning(bool running)
{
    if (m_device != 0) {
        SDL_PauseAudioDevice(m_device, running ? 0 : 1);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_running = running;
    m_wake.notify_all();
}

void AudioOutput::close()
{
    if (m_device != 0) {
        // Must come before the rest of the teardown, since the callback uses m_fill.
        SDL_CloseAudioDevice(m_device); // waits for a callback in progress
        m_device = 0;
    }
    // Balances the one successful SDL_InitSubSystem; the flag keeps a second close() from
    // releasing it again.
    if (m_sdlStarted) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_sdlStarted = false;
    }
    if (m_pacer.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            // Set under the lock, so the thread cannot miss it between testing the flag and going
            // to sleep.
            m_closing = true;
            m_wake.notify_all();
        }
        m_pacer.join();
    }
}

} // namespace quillon::player
