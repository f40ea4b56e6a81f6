#pragma once
// SoundFeed: the sound output's side of a playback. On the output's thread it takes the
// decoded sound in order, cuts what lies before a seek's target, converts it to the
// device's format and mixes it in at the playback volume, and keeps the sound clock: the
// time of what is being heard. When all the sound of a seek has been handed out it lets
// the system clock run on in the sound clock's place (see PlaybackState::soundEnded).
// It also keeps the last samples sent, for the sound display.

#include "player/audio_output.h"
#include "player/frame_queue.h"
#include "player/playback_state.h"

#include <cstdint>
#include <mutex>
#include <vector>

struct SwrContext;

namespace quillon::player {

class StreamDecoder;

// The level sound is mixed at, 0 (silent) to 128 (full), for every playback; 64 at start.
void setPlaybackVolume(int volume);
int playbackVolume();

class SoundFeed {
public:
    SoundFeed(PlaybackState& state, FrameQueue& frames, AudioOutput& output);
    ~SoundFeed();
    SoundFeed(const SoundFeed&) = delete;
    SoundFeed& operator=(const SoundFeed&) = delete;

    // The sound's decoder (its serials and its end); once the output is open, before it runs.
    void attach(StreamDecoder* audio);
    // Fills `length` bytes for the device (the output's thread).
    void fill(uint8_t* buffer, int length);
    // Frees the converter, once the output is closed.
    void close();
    // The last `count` mono samples sent to the output, oldest first, in −1..1.
    std::vector<float> recentSamples(int count) const;

private:
    // Converts the next sound of the current seek into the chunk; its bytes, or −1 when
    // there is none (paused, or nothing decoded yet).
    int nextChunk();
    // No sound is left to play: marks the sound's end once it is all handed out.
    void noteSoundEnd();

    PlaybackState& m_state;
    FrameQueue& m_frames;
    AudioOutput& m_output;
    StreamDecoder* m_audio = nullptr;

    // The output's thread only.
    SwrContext* m_resampler = nullptr;
    int m_resampleFormat = -1;
    int m_resampleRate = 0;
    int m_resampleChannels = 0;
    std::vector<uint8_t> m_chunk;
    size_t m_chunkSize = 0;
    size_t m_chunkIndex = 0;
    bool m_chunkSilent = true;
    double m_audioClockValue = 0.0 / 0.0;
    int m_audioClockSerial = -1;
    double m_outputLatencyBuffers = 2;

    mutable std::mutex m_waveMutex;
    std::vector<float> m_wave; // ring of recent output samples
    size_t m_waveNext = 0;
};

} // namespace quillon::player
