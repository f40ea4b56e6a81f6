/*
 * Each call of fill asks nextChunk for converted sound whenever the current chunk is used up,
 * mixes it into the device buffer, then updates the wave ring and the sound clock. nextChunk pops
 * decoded frames, drops those whose serial is not the queue's current one, and trims and resamples
 * the rest. When it has nothing to give, fill plays silence and noteSoundEnd decides whether the
 * sound is really over. Only the wave ring is locked here, as recentSamples may read it from
 * another thread. The playback volume is one atomic shared by all instances.
 */
#include "player/sound_feed.h"

#include "player/stream_decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}
#include <SDL2/SDL_audio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillon::player {
namespace {

std::atomic<int> g_volume{64};
constexpr size_t kWaveSamples = 16384;

} // namespace

// Out-of-range values are clamped, so 200 becomes 128. A fill already running keeps the level it
// read at its start.
void setPlaybackVolume(int volume)
{
    g_volume = std::clamp(volume, 0, SDL_MIX_MAXVOLUME);
}

int playbackVolume()
{
    return g_volume.load();
}

SoundFeed::SoundFeed(PlaybackState& state, FrameQueue& frames, AudioOutput& output)
    : m_state(state), m_frames(frames), m_output(output), m_wave(kWaveSamples, 0.0f)
{
}

SoundFeed::~SoundFeed()
{
    close();
}

// nextChunk and noteSoundEnd dereference m_audio, so it has to be set before the first fill. The
// latency count is what fill takes as buffers queued ahead of the listener when it sets the clock.
void SoundFeed::attach(StreamDecoder* audio)
{
    m_audio = audio;
    m_outputLatencyBuffers = m_output.onDevice() ? 2 : 1;
}

void SoundFeed::close()
{
    swr_free(&m_resampler);
}

int SoundFeed::nextChunk()
{
    if (m_state.paused)
        return -1;
    const int outChannels = m_output.channels();
    const int outRate = m_output.rate();
    const int frameBytes = outChannels * 2;
    for (;;) {
        DecodedFrame entry;
        if (!m_frames.pop(entry))
            return -1;
        AVFrame* frame = entry.frame;
        // A seek changes the queue's serial, so frames decoded before it are recognised here and
        // dropped without being heard.
        if (entry.serial != m_audio->queue().serial()) {
            av_frame_free(&frame);
            continue;
        }
        int64_t skip = 0; // source samples before the trim point
        double trimTo = m_state.audioTrimTo.load();
        if (!std::isnan(entry.pts) && entry.serial == m_state.audioTrimSerial.load() && entry.pts < trimTo) {
            // With a target of 10.0 s at 48000 Hz, a frame of 1024 samples starting at 9.99 loses
            // its first 480. One starting at 9.97 would lose 1440, more than it has, and is
            // dropped whole.
            skip = static_cast<int64_t>(std::llround((trimTo - entry.pts) * frame->sample_rate));
            if (skip >= frame->nb_samples) {
                av_frame_free(&frame);
                continue;
            }
        }
        // The converter is kept between frames because it may hold samples over from one to the
        // next; it is rebuilt only when the source's format, rate or channel count changes.
        if (!m_resampler || frame->format != m_resampleFormat || frame->sample_rate != m_resampleRate ||
            frame->ch_layout.nb_channels != m_resampleChannels) {
            swr_free(&m_resampler);
            AVChannelLayout outLayout;
            av_channel_layout_default(&outLayout, outChannels);
            if (swr_alloc_set_opts2(&m_resampler, &outLayout, AV_SAMPLE_FMT_S16, outRate, &frame->ch_layout,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(m_resampler) < 0) {
                // With the pointer null again, the next frame tries to build a new converter; fill
                // plays silence meanwhile.
                swr_free(&m_resampler);
                av_frame_free(&frame);
                return -1;
            }
            m_resampleFormat = frame->format;
            m_resampleRate = frame->sample_rate;
            m_resampleChannels = frame->ch_layout.nb_channels;
        }
        // The estimate covers samples still held in the converter as well as this frame's, and 256
        // more are added as slack.
        int room = swr_get_out_samples(m_resampler, frame->nb_samples) + 256;
        m_chunk.resize(static_cast<size_t>(room) * frameBytes);
        uint8_t* out = m_chunk.data();
        int converted = swr_convert(m_resampler, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        if (converted < 0) {
            av_frame_free(&frame);
            continue;
        }
        // The trim was counted at the source's rate: 480 samples at 48000 Hz are 441 at 44100. The
        // converter may return fewer than that, hence the limit, which keeps the index within the
        // chunk.
        int64_t skipOut = skip * outRate / frame->sample_rate;
        skipOut = std::min<int64_t>(skipOut, converted);
        m_chunkSize = static_cast<size_t>(converted) * frameBytes;
        m_chunkIndex = static_cast<size_t>(skipOut) * frameBytes;
        // This is the time at the end of the frame, not its start; fill subtracts what has not
        // been played yet.
        m_audioClockValue = std::isnan(entry.pts) ? NAN : entry.pts + double(frame->nb_samples) / frame->sample_rate;
        m_audioClockSerial = entry.serial;
        av_frame_free(&frame);
        // Zero is possible when the converter returned nothing or all of it was trimmed; fill then
        // copies nothing and asks again.
        return static_cast<int>(m_chunkSize - m_chunkIndex);
    }
}

void SoundFeed::noteSoundEnd()
{
    const int serial = m_audio->queue().serial();
    // An empty frame queue alone may just mean the decoder is late. The end counts only once the
    // decoder has finished this serial too, and it is marked once per serial.
    if (m_state.soundEndedSerial.load() == serial || m_audio->finishedSerial() != serial || m_frames.size() > 0)
        return;
    // The system clock runs on from where the sound stopped; after a seek past the end of
    // the sound, from the picture's time (or the next picture's, see PictureRefresh).
    double at = m_state.audioClock->get();
    if (std::isnan(at) && m_state.videoClock)
        at = m_state.videoClock->get();
    m_state.externalClock.set(at, 0);
    m_state.soundEndsAt = m_audioClockSerial == serial ? m_audioClockValue : NAN;
    // Stored last, so a thread that sees this serial finds the system clock and the end time
    // already set.
    m_state.soundEndedSerial = serial;
}

void SoundFeed::fill(uint8_t* buffer, int length)
{
    // Taken before any conversion, so the time spent filling does not shift the clock.
    const double callbackTime = monotonicSeconds();
    const int volume = g_volume.load();
    const int channels = m_output.channels();
    // SDL_MixAudioFormat adds to what is in the buffer, so it must start at zero; silent stretches
    // are then simply left alone.
    std::memset(buffer, 0, static_cast<size_t>(length));
    uint8_t* out = buffer;
    int left = length;
    while (left > 0) {
        if (m_chunkIndex >= m_chunkSize) {
            if (nextChunk() < 0) {
                if (!m_state.paused)
                    noteSoundEnd();
                m_chunkSilent = true;
                // Silence goes out in pieces of at most 512 bytes, so sound decoded during the
                // call can still get in: an empty 2048-byte buffer asks up to four times. The size
                // describes no real data in m_chunk, which m_chunkSilent keeps from being read.
                m_chunkSize = std::min(512, left);
                m_chunkIndex = 0;
            } else {
                m_chunkSilent = false;
            }
        }
        int n = static_cast<int>(std::min<size_t>(m_chunkSize - m_chunkIndex, static_cast<size_t>(left)));
        // Past the end of the media only silence is played.
        double duration = m_state.duration.load();
        // A duration of zero or less sets no limit. Sound beyond the end is still consumed, just
        // not mixed.
        bool beyondEnd = duration > 0 && m_state.masterClock() - m_state.startTime > duration;
        if (!m_chunkSilent && !beyondEnd)
            SDL_MixAudioFormat(out, m_chunk.data() + m_chunkIndex, AUDIO_S16SYS, static_cast<Uint32>(n), volume);
        left -= n;
        out += n;
        m_chunkIndex += static_cast<size_t>(n);
    }
    {
        // The wave display shows what was sent, mixed down to one channel.
        std::lock_guard lock(m_waveMutex);
        const int16_t* samples = reinterpret_cast<const int16_t*>(buffer);
        int frames = length / (2 * channels);
        for (int i = 0; i < frames; ++i) {
            int sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += samples[i * channels + c];
            // Dividing by the channel count as well keeps the mean in range: stereo samples 16384
            // and 0 give 0.25.
            m_wave[m_waveNext] = float(sum) / (32768.0f * channels);
            m_waveNext = (m_waveNext + 1) % m_wave.size();
        }
    }
    if (!m_state.paused && !std::isnan(m_audioClockValue)) {
        // With two buffers of 4096 bytes, 1536 bytes left in the chunk and 192000 bytes per
        // second, about 0.051 s is unplayed, so a chunk ending at 12.0 puts the clock near 11.949.
        double unplayed = (m_outputLatencyBuffers * m_output.bufferBytes() + double(m_chunkSize - m_chunkIndex)) /
                          m_output.bytesPerSecond();
        m_state.audioClock->follow(m_audioClockValue - unplayed, m_audioClockSerial, callbackTime);
    }
}

std::vector<float> SoundFeed::recentSamples(int count) const
{
    std::lock_guard lock(m_waveMutex);
    // A negative count gives an empty result and a large one the whole ring; places not written
    // yet read as 0.
    size_t n = std::min<size_t>(static_cast<size_t>(std::max(count, 0)), m_wave.size());
    std::vector<float> out(n);
    // The ring's size is added first so the unsigned difference cannot wrap: with the next slot at
    // 100 and 300 samples wanted, reading starts at 16184.
    size_t start = (m_waveNext + m_wave.size() - n) % m_wave.size();
    for (size_t i = 0; i < n; ++i)
        out[i] = m_wave[(start + i) % m_wave.size()];
    return out;
}

} // namespace quillon::player
