#include "player/playback_engine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}
#include <SDL2/SDL_audio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillon::player {
namespace {

std::atomic<int> g_volume{64};

constexpr double kSyncThresholdMax = 0.1;
constexpr double kNoSyncBeyond = 10.0;
constexpr double kReportInterval = 0.030;
constexpr int64_t kQueueBytesCap = 15 * 1024 * 1024;
constexpr size_t kWaveSamples = 16384;
// A seek that decodes more than this much video before its target shows the small copy
// of the target picture first (when there is one); shorter ones are quick enough.
constexpr double kPreviewBeyond = 0.75;

std::string errorText(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

bool hasEnoughPackets(StreamDecoder* decoder, AVStream* stream)
{
    if (!decoder)
        return true;
    PacketQueue& queue = decoder->queue();
    return queue.count() > 25 && (queue.duration() == 0 || queue.duration() * av_q2d(stream->time_base) > 1.0);
}

} // namespace

void setPlaybackVolume(int volume)
{
    g_volume = std::clamp(volume, 0, SDL_MIX_MAXVOLUME);
}

int playbackVolume()
{
    return g_volume.load();
}

PlaybackEngine::PlaybackEngine(PlaybackObserver* observer, PlaybackOptions options)
    : m_observer(observer), m_options(options), m_wave(kWaveSamples, 0.0f)
{
}

PlaybackEngine::~PlaybackEngine()
{
    stop();
}

void PlaybackEngine::start(const std::string& path)
{
    std::lock_guard lock(m_stopMutex);
    if (m_playThread.joinable() || m_quit)
        return;
    m_running = true;
    m_paused = m_options.startPaused;
    m_playThread = std::thread([this, path] { run(path); });
}

void PlaybackEngine::stop()
{
    std::lock_guard lock(m_stopMutex);
    m_quit = true;
    {
        std::lock_guard wake(m_wakeMutex);
        m_wake.notify_all();
    }
    if (m_playThread.joinable())
        m_playThread.join();
}

int PlaybackEngine::interruptCallback(void* self)
{
    return static_cast<PlaybackEngine*>(self)->m_quit.load() ? 1 : 0;
}

void PlaybackEngine::report(int code, const double* data)
{
    if (m_observer)
        m_observer->playbackReport(code, data);
}

// ---------------------------------------------------------------- playback thread

// The dialogue text of an ASS event line ("ReadOrder,Layer,Style,Name,MarginL,MarginR,
// MarginV,Effect,Text"), without override blocks, with its line breaks as '\n'.
static std::string assDialogueText(const char* line)
{
    std::string event(line ? line : "");
    size_t at = 0;
    for (int comma = 0; comma < 8 && at != std::string::npos; ++comma) {
        at = event.find(',', at);
        if (at != std::string::npos)
            ++at;
    }
    if (at == std::string::npos)
        return {};
    std::string text;
    bool inOverride = false;
    for (size_t i = at; i < event.size(); ++i) {
        char c = event[i];
        if (inOverride) {
            inOverride = c != '}';
        } else if (c == '{') {
            inOverride = true;
        } else if (c == '\\' && i + 1 < event.size() && (event[i + 1] == 'N' || event[i + 1] == 'n')) {
            text += '\n';
            ++i;
        } else if (c == '\\' && i + 1 < event.size() && event[i + 1] == 'h') {
            text += ' ';
            ++i;
        } else if (c != '\r' && c != '\n') {
            text += c;
        }
    }
    return text;
}

void PlaybackEngine::run(std::string path)
{
    std::string error = openMedia(path);
    if (!error.empty()) {
        if (m_observer && !m_quit)
            m_observer->playbackError(error);
    } else {
        double durationReport[2] = {0.0, m_duration.load()};
        report(PLAYBACK_DURATION, durationReport);
        m_readThread = std::thread([this] { readLoop(); });
        if (m_video)
            m_videoThread = std::thread([this] { videoLoop(); });
        if (m_audio) {
            m_audioThread = std::thread([this] { audioLoop(); });
            m_output.setRunning(true);
        }
        m_externalClock.setPaused(m_paused);
        if (m_audioClock)
            m_audioClock->setPaused(m_paused);
        if (m_videoClock)
            m_videoClock->setPaused(m_paused);
        if (m_paused)
            m_showNext = true;

        while (!m_quit) {
            double remaining = 0.01;
            if (m_video)
                refreshPicture(remaining);
            if (!m_paused)
                reportPosition();
            std::unique_lock lock(m_wakeMutex);
            m_wake.wait_for(lock, std::chrono::duration<double>(remaining), [&] { return m_quit.load(); });
        }
    }
    shutDown();
    AudioOutput::releaseThreadState();
    m_running = false;
    m_stoppedSent = true;
    report(PLAYBACK_STOPPED, nullptr);
}

std::string PlaybackEngine::openMedia(const std::string& path)
{
    const std::string where = "\u201c" + path + "\u201d";
    m_input = avformat_alloc_context();
    if (!m_input)
        return "Out of memory opening " + where;
    m_input->interrupt_callback.callback = &PlaybackEngine::interruptCallback;
    m_input->interrupt_callback.opaque = this;
    int status = avformat_open_input(&m_input, path.c_str(), nullptr, nullptr);
    if (status < 0) // m_input is freed and nulled
        return "Cannot open " + where + ": " + errorText(status);
    status = avformat_find_stream_info(m_input, nullptr);
    if (status < 0)
        return "Cannot read the streams of " + where + ": " + errorText(status);

    int video = av_find_best_stream(m_input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0 && (m_input->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        video = -1; // cover art of a song: show the sound display instead
    int audio = av_find_best_stream(m_input, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);

    std::string problems;
    if (video >= 0) {
        m_video = std::make_unique<StreamDecoder>();
        std::string why = m_video->open(m_input, video, m_options.decoderThreads);
        if (why.empty()) {
            m_videoStream = video;
            if (m_options.seekPreview)
                m_preview = std::make_unique<SeekPreview>(path, video);
        } else {
            problems = "picture: " + why;
            m_video.reset();
        }
    }
    if (audio >= 0) {
        m_audio = std::make_unique<StreamDecoder>();
        std::string why = m_audio->open(m_input, audio, 1);
        if (why.empty()) {
            m_audioStream = audio;
        } else {
            problems += (problems.empty() ? "sound: " : "; sound: ") + why;
            m_audio.reset();
        }
    }
    openSubtitles(video >= 0 ? video : audio);
    if (!m_video && !m_audio)
        return where + " has no picture or sound that can be played" + (problems.empty() ? "" : " (" + problems + ")");

    m_duration = m_input->duration != AV_NOPTS_VALUE ? m_input->duration / 1e6 : 0.0;
    m_startTime = m_input->start_time != AV_NOPTS_VALUE && m_input->start_time > 0 ? m_input->start_time / 1e6 : 0.0;
    if (m_video) {
        m_videoClock = std::make_unique<PlaybackClock>(m_video->queue().serialSource());
        m_hasVideo = true;
    }
    if (m_audio) {
        m_audioClock = std::make_unique<PlaybackClock>(m_audio->queue().serialSource());
        AVCodecContext* context = m_audio->context();
        std::string warning;
        m_output.open(context->sample_rate, context->ch_layout.nb_channels,
                      [this](uint8_t* buffer, int length) { fillAudio(buffer, length); }, warning);
        m_outputLatencyBuffers = m_output.onDevice() ? 2 : 1;
        if (!warning.empty() && m_observer)
            m_observer->playbackError(warning);
        m_hasAudio = true;
    }
    for (unsigned i = 0; i < m_input->nb_chapters; ++i) {
        const AVChapter* chapter = m_input->chapters[i];
        m_chapterStarts.push_back(chapter->start * av_q2d(chapter->time_base));
    }
    // With a picture, the clock starts with the first one shown (positions never run
    // ahead of what is seen); without, it runs from the start.
    m_externalClock.set(m_video ? NAN : m_startTime.load(), 0);
    m_opened = true;
    if (!problems.empty() && m_observer)
        m_observer->playbackError("Part of " + where + " cannot be played: " + problems);
    return {};
}

void PlaybackEngine::openSubtitles(int relatedStream)
{
    int index = av_find_best_stream(m_input, AVMEDIA_TYPE_SUBTITLE, -1, relatedStream, nullptr, 0);
    if (index < 0)
        return;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(m_input->streams[index]->codecpar->codec_id);
    const AVCodec* codec = avcodec_find_decoder(m_input->streams[index]->codecpar->codec_id);
    if (!descriptor || !(descriptor->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB)) || !codec)
        return;
    m_subtitlePictures = (descriptor->props & AV_CODEC_PROP_BITMAP_SUB) != 0;
    m_subtitleDecoder = avcodec_alloc_context3(codec);
    if (!m_subtitleDecoder || avcodec_parameters_to_context(m_subtitleDecoder, m_input->streams[index]->codecpar) < 0) {
        avcodec_free_context(&m_subtitleDecoder);
        return;
    }
    m_subtitleDecoder->pkt_timebase = m_input->streams[index]->time_base;
    if (avcodec_open2(m_subtitleDecoder, codec, nullptr) < 0) {
        avcodec_free_context(&m_subtitleDecoder);
        return;
    }
    m_subtitleStream = index;
}

// The pixels of a palette picture (one byte per pixel) as ARGB words.
static std::shared_ptr<const SubtitleImage> subtitleImage(const AVSubtitleRect& rect, int canvasWidth,
                                                          int canvasHeight)
{
    if (rect.w <= 0 || rect.h <= 0 || !rect.data[0] || !rect.data[1] || rect.nb_colors <= 0)
        return nullptr;
    auto image = std::make_shared<SubtitleImage>();
    image->x = rect.x;
    image->y = rect.y;
    image->width = rect.w;
    image->height = rect.h;
    image->canvasWidth = canvasWidth > 0 ? canvasWidth : rect.x + rect.w;
    image->canvasHeight = canvasHeight > 0 ? canvasHeight : rect.y + rect.h;
    uint32_t palette[256] = {};
    std::memcpy(palette, rect.data[1], sizeof(uint32_t) * size_t(std::min(rect.nb_colors, 256)));
    image->argb.resize(size_t(rect.w) * size_t(rect.h));
    for (int row = 0; row < rect.h; ++row) {
        const uint8_t* in = rect.data[0] + ptrdiff_t(row) * rect.linesize[0];
        uint32_t* out = image->argb.data() + size_t(row) * size_t(rect.w);
        for (int column = 0; column < rect.w; ++column)
            out[column] = palette[in[column]];
    }
    return image;
}

bool PlaybackEngine::sameEvent(const SubtitleEvent& a, const SubtitleEvent& b)
{
    if (a.start != b.start || a.text != b.text || a.images.size() != b.images.size())
        return false;
    for (size_t i = 0; i < a.images.size(); ++i) {
        const SubtitleImage& x = *a.images[i];
        const SubtitleImage& y = *b.images[i];
        if (x.x != y.x || x.y != y.y || x.width != y.width || x.height != y.height || x.argb != y.argb)
            return false;
    }
    return true;
}

void PlaybackEngine::decodeSubtitle(AVPacket* packet)
{
    const AVStream* stream = m_input->streams[m_subtitleStream];
    const double timeBase = av_q2d(stream->time_base);
    AVSubtitle subtitle{};
    int got = 0;
    if (avcodec_decode_subtitle2(m_subtitleDecoder, &subtitle, &got, packet) < 0 || !got)
        return;
    double base = packet->pts != AV_NOPTS_VALUE ? packet->pts * timeBase : NAN;
    // Picture subtitles are drawn on the canvas their stream names, else on the video.
    int canvasWidth = m_subtitleDecoder->width;
    int canvasHeight = m_subtitleDecoder->height;
    if ((canvasWidth <= 0 || canvasHeight <= 0) && m_videoStream >= 0) {
        canvasWidth = m_input->streams[m_videoStream]->codecpar->width;
        canvasHeight = m_input->streams[m_videoStream]->codecpar->height;
    }
    SubtitleEvent event;
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect* rect = subtitle.rects[i];
        if (rect->type == SUBTITLE_BITMAP) {
            if (auto image = subtitleImage(*rect, canvasWidth, canvasHeight))
                event.images.push_back(std::move(image));
            continue;
        }
        std::string line = rect->type == SUBTITLE_ASS ? assDialogueText(rect->ass) : (rect->text ? rect->text : "");
        if (!line.empty())
            event.text += (event.text.empty() ? "" : "\n") + line;
    }
    const bool endKnown = subtitle.end_display_time > subtitle.start_display_time &&
                          subtitle.end_display_time != UINT32_MAX;
    event.start = base + subtitle.start_display_time / 1000.0 - m_startTime;
    if (endKnown)
        event.end = base + subtitle.end_display_time / 1000.0 - m_startTime;
    else if (packet->duration > 0)
        event.end = base + packet->duration * timeBase - m_startTime;
    else if (m_subtitlePictures)
        event.untilNext = true;
    else
        event.end = event.start + 5.0;
    avsubtitle_free(&subtitle);
    // An empty text is nothing; an empty picture subtitle ends the one before it.
    if (std::isnan(base) || (event.text.empty() && event.images.empty() && !m_subtitlePictures))
        return;
    {
        std::lock_guard lock(m_subtitleMutex);
        auto at = std::lower_bound(m_subtitles.begin(), m_subtitles.end(), event.start,
                                   [](const SubtitleEvent& e, double t) { return e.start < t; });
        for (auto same = at; same != m_subtitles.end() && same->start == event.start; ++same)
            if (sameEvent(*same, event))
                return; // read again after a seek
        const double newest = event.start;
        for (const auto& image : event.images)
            m_subtitleImageBytes += image->argb.size() * sizeof(uint32_t);
        m_subtitles.insert(at, std::move(event));
        while (m_subtitleImageBytes > m_options.subtitleImageBytes) {
            auto farthest = m_subtitles.end();
            for (auto e = m_subtitles.begin(); e != m_subtitles.end(); ++e)
                if (!e->images.empty() && e->start != newest &&
                    (farthest == m_subtitles.end() ||
                     std::fabs(e->start - newest) > std::fabs(farthest->start - newest)))
                    farthest = e;
            if (farthest == m_subtitles.end())
                break;
            for (const auto& image : farthest->images)
                m_subtitleImageBytes -= image->argb.size() * sizeof(uint32_t);
            m_subtitles.erase(farthest);
        }
        for (size_t i = 0; i < m_subtitles.size(); ++i) {
            if (!m_subtitles[i].untilNext)
                continue;
            m_subtitles[i].end = HUGE_VAL;
            for (size_t j = i + 1; j < m_subtitles.size(); ++j) {
                if (m_subtitles[j].start > m_subtitles[i].start) {
                    m_subtitles[i].end = m_subtitles[j].start;
                    break;
                }
            }
        }
    }
    if (m_observer)
        m_observer->subtitlesChanged();
}

std::string PlaybackEngine::subtitleAt(double seconds) const
{
    std::lock_guard lock(m_subtitleMutex);
    std::string text;
    for (const SubtitleEvent& event : m_subtitles) {
        if (event.start > seconds + 1e-6)
            break;
        if (seconds < event.end && !event.text.empty())
            text += (text.empty() ? "" : "\n") + event.text;
    }
    return text;
}

std::vector<std::shared_ptr<const SubtitleImage>> PlaybackEngine::subtitleImagesAt(double seconds) const
{
    std::lock_guard lock(m_subtitleMutex);
    std::vector<std::shared_ptr<const SubtitleImage>> images;
    for (const SubtitleEvent& event : m_subtitles) {
        if (event.start > seconds + 1e-6)
            break;
        if (seconds < event.end)
            images.insert(images.end(), event.images.begin(), event.images.end());
    }
    return images;
}

void PlaybackEngine::shutDown()
{
    {
        std::lock_guard lock(m_readMutex);
        m_quit = true;
        m_readWake.notify_all();
    }
    if (m_readThread.joinable())
        m_readThread.join();
    if (m_preview)
        m_preview->stop();
    for (StreamDecoder* decoder : {m_video.get(), m_audio.get()})
        if (decoder)
            decoder->queue().abort();
    m_videoFrames.abort();
    m_audioFrames.abort();
    if (m_videoThread.joinable())
        m_videoThread.join();
    if (m_audioThread.joinable())
        m_audioThread.join();
    m_output.close();
    swr_free(&m_resampler);
    avcodec_free_context(&m_subtitleDecoder);
    // The decoders (and the clocks that watch their queues) stay until the engine goes,
    // as other threads may still read the clocks.
    avformat_close_input(&m_input);
}

double PlaybackEngine::masterClock() const
{
    if (m_audioClock)
        return m_audioClock->get();
    return m_externalClock.get();
}

double PlaybackEngine::position() const
{
    if (!m_running || !m_opened)
        return NAN;
    return masterClock() - m_startTime;
}

void PlaybackEngine::reportPosition()
{
    double now = monotonicSeconds();
    if (now - m_lastReport < kReportInterval)
        return;
    double position = masterClock() - m_startTime;
    if (std::isnan(position))
        return;
    m_lastReport = now;
    // Within one stretch of playing the clock may wobble by a few milliseconds with the
    // sound device's timing; reports never go back unless a seek moved the playback.
    int generation = m_seekGeneration.load();
    if (generation == m_reportedGeneration && position < m_reportedPosition)
        position = m_reportedPosition;
    m_reportedGeneration = generation;
    m_reportedPosition = position;
    double duration = m_duration.load();
    if (duration > 0 && !(duration - 0.01 >= position))
        return;
    double data[2] = {position, duration};
    report(PLAYBACK_POSITION, data);
}

double PlaybackEngine::pictureDelay(double delay) const
{
    if (!m_audioClock)
        return delay; // the picture is master (through the external clock it follows)
    double diff = m_videoClock->get() - m_audioClock->get();
    // The sound clock is smooth (see PlaybackClock::follow), so the picture follows it
    // closely instead of waiting for a frame's worth of difference as ffplay does.
    if (!std::isnan(diff) && std::fabs(diff) < kNoSyncBeyond)
        delay = std::max(0.0, delay + diff);
    return delay;
}

void PlaybackEngine::showPicture(const DecodedFrame& entry)
{
    auto picture = VideoPicture::fromFrame(entry.frame, entry.pts - m_startTime);
    m_videoClock->set(entry.pts, entry.serial);
    if (!m_audioClock && std::isnan(m_externalClock.get()))
        m_externalClock.set(entry.pts, 0);
    // The first picture after a start, seek or resume is shown at once, before the sound
    // runs; only the pictures that follow are timed against it.
    bool timed = m_lastShownSerial == entry.serial && !m_firstAfterResume;
    m_firstAfterResume = false;
    if (m_audioClock && !m_paused && timed) {
        double sound = m_audioClock->get();
        if (!std::isnan(sound) && !std::isnan(entry.pts)) {
            double error = std::fabs(entry.pts - sound);
            std::lock_guard lock(m_statsMutex);
            m_stats.syncSamples++;
            m_stats.syncErrorSum += error;
            m_stats.syncErrorMax = std::max(m_stats.syncErrorMax, error);
            m_stats.syncErrorsOver40ms += error > 0.040;
        }
    }
    m_lastShownSerial = entry.serial;
    m_lastShownPts = entry.pts;
    m_lastShownDuration = entry.duration;
    {
        std::lock_guard lock(m_statsMutex);
        m_stats.picturesShown++;
    }
    {
        std::lock_guard lock(m_pictureMutex);
        m_picture = std::move(picture);
        m_pictureEpoch = entry.epoch;
    }
    if (m_observer)
        m_observer->pictureChanged();
}

void PlaybackEngine::refreshPicture(double& remaining)
{
    if (m_resumed.exchange(false)) {
        m_frameTimer = monotonicSeconds(); // the pause is not time the pictures are late by
        m_firstAfterResume = true;
    }
    for (;;) {
        DecodedFrame next;
        if (!m_videoFrames.peek(next))
            return;
        if (next.serial != m_video->queue().serial() || next.epoch != m_videoEpoch.load()) {
            m_videoFrames.dropFront();
            continue;
        }
        if (m_paused && !m_showNext)
            return;
        double now = monotonicSeconds();
        if (m_lastShownSerial != next.serial)
            m_frameTimer = now;

        if (m_paused) {
            // After a seek or a step while paused: show the picture at once and let every
            // clock stand at its time, so that resuming starts from there.
            m_showNext = false;
            DecodedFrame entry;
            m_videoFrames.pop(entry);
            if (m_audioClock) {
                m_audioClock->set(entry.pts, m_audio->queue().serial());
                m_audioTrimTo = entry.pts;
                m_audioTrimSerial = m_audio->queue().serial();
            }
            m_externalClock.set(entry.pts, 0);
            ++m_seekGeneration;
            showPicture(entry);
            av_frame_free(&entry.frame);
            return;
        }

        double lastDuration = m_lastShownDuration;
        if (m_lastShownSerial == next.serial && !std::isnan(m_lastShownPts) && !std::isnan(next.pts)) {
            double gap = next.pts - m_lastShownPts;
            if (gap > 0 && gap < kNoSyncBeyond)
                lastDuration = gap;
        }
        double delay = pictureDelay(lastDuration);
        if (now < m_frameTimer + delay) {
            remaining = std::min(remaining, m_frameTimer + delay - now);
            return;
        }
        m_frameTimer += delay;
        if (delay > 0 && now - m_frameTimer > kSyncThresholdMax)
            m_frameTimer = now;

        DecodedFrame after;
        if (m_options.dropLatePictures && m_audioClock && m_videoFrames.peek(after, 1) && after.serial == next.serial) {
            double span = std::isnan(after.pts) || std::isnan(next.pts) ? next.duration : after.pts - next.pts;
            if (now > m_frameTimer + span) {
                m_videoFrames.dropFront();
                m_lastShownPts = next.pts;
                m_lastShownDuration = next.duration;
                std::lock_guard lock(m_statsMutex);
                m_stats.picturesDropped++;
                continue;
            }
        }
        DecodedFrame entry;
        m_videoFrames.pop(entry);
        showPicture(entry);
        av_frame_free(&entry.frame);
        return;
    }
}

// ---------------------------------------------------------------- controls

void PlaybackEngine::TogglePause()
{
    bool pausing = !m_paused;
    if (!pausing)
        m_resumed = true;
    if (m_opened) {
        m_externalClock.setPaused(pausing);
        if (m_audioClock)
            m_audioClock->setPaused(pausing);
        if (m_videoClock)
            m_videoClock->setPaused(pausing);
    }
    m_paused = pausing;
    m_showNext = false;
    std::lock_guard lock(m_wakeMutex);
    m_wake.notify_all();
}

void PlaybackEngine::stepFrame()
{
    if (!m_opened)
        return;
    if (!m_paused) {
        TogglePause();
        return;
    }
    m_showNext = true;
    std::lock_guard lock(m_wakeMutex);
    m_wake.notify_all();
}

void PlaybackEngine::seekAbsolute(double containerSeconds)
{
    {
        std::lock_guard lock(m_seekMutex);
        m_seekPending = true;
        m_seekTarget = containerSeconds;
    }
    std::lock_guard lock(m_readMutex);
    m_readWake.notify_all();
}

void PlaybackEngine::SeekToFraction(double fraction)
{
    if (!m_opened)
        return;
    double duration = m_duration.load();
    if (!(duration > 0))
        return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    int64_t micro = static_cast<int64_t>(fraction * duration * 1e6);
    seekAbsolute(micro / 1e6 + m_startTime);
}

void PlaybackEngine::seekTo(double seconds)
{
    if (!m_opened || std::isnan(seconds))
        return;
    double duration = m_duration.load();
    if (duration > 0)
        seconds = std::min(seconds, duration);
    seekAbsolute(std::max(0.0, seconds) + m_startTime);
}

void PlaybackEngine::seekBy(double seconds)
{
    double now = position();
    if (std::isnan(now)) {
        std::lock_guard lock(m_seekMutex);
        if (!m_seekPending)
            return;
        now = m_seekTarget - m_startTime;
    }
    seekTo(now + seconds);
}

void PlaybackEngine::seekChapter(int direction)
{
    if (!m_opened || direction == 0)
        return;
    if (m_chapterStarts.empty()) {
        seekBy(direction * 600.0);
        return;
    }
    double now = masterClock();
    if (std::isnan(now))
        return;
    // A chapter that starts within the picture on show counts as the current one.
    const double slack = 0.1;
    int current = -1;
    for (size_t i = 0; i < m_chapterStarts.size(); ++i)
        if (m_chapterStarts[i] <= now + slack)
            current = static_cast<int>(i);
    int wanted = std::max(0, current + (direction > 0 ? 1 : -1));
    if (wanted >= static_cast<int>(m_chapterStarts.size()))
        return;
    seekAbsolute(m_chapterStarts[size_t(wanted)]);
}

std::shared_ptr<const VideoPicture> PlaybackEngine::shownPicture() const
{
    std::lock_guard lock(m_pictureMutex);
    return m_picture;
}

PlaybackStats PlaybackEngine::stats() const
{
    std::lock_guard lock(m_statsMutex);
    return m_stats;
}

std::vector<float> PlaybackEngine::recentSamples(int count) const
{
    std::lock_guard lock(m_waveMutex);
    size_t n = std::min<size_t>(static_cast<size_t>(std::max(count, 0)), m_wave.size());
    std::vector<float> out(n);
    size_t start = (m_waveNext + m_wave.size() - n) % m_wave.size();
    for (size_t i = 0; i < n; ++i)
        out[i] = m_wave[(start + i) % m_wave.size()];
    return out;
}

// ---------------------------------------------------------------- reader

void PlaybackEngine::readLoop()
{
    AVPacket* packet = av_packet_alloc();
    bool ended = false;
    double previewTarget = 0;
    int previewEpoch = -1; // a seek that may show the copy of its target picture
    while (!m_quit) {
        bool seeking = false;
        double target = 0;
        {
            std::lock_guard lock(m_seekMutex);
            if (m_seekPending) {
                seeking = true;
                target = m_seekTarget;
                m_seekPending = false;
            }
        }
        if (seeking && canDecodeOnTo(target, ended)) {
            // The decoder already stands past the key frame a seek would go back to:
            // decoding on from here reaches the target sooner, and nothing is flushed.
            const int videoSerial = m_video->queue().serial();
            m_videoDropBefore = target;
            m_videoDropSerial = videoSerial;
            m_video->skipUnreferencedBefore(target, videoSerial);
            int epoch = ++m_videoEpoch;
            if (m_preview && target - m_decodedFront.load() > kPreviewBeyond)
                showPreview(target, epoch);
            if (m_audio) {
                m_audioTrimTo = target;
                m_audioTrimSerial = m_audio->queue().serial();
            }
            ++m_seekGeneration;
            if (m_paused)
                m_showNext = true;
            seeking = false;
        }
        if (seeking) {
            int64_t micro = static_cast<int64_t>(target * 1e6);
            // The key frame at or before the target; the decoders run forward from it.
            int status = avformat_seek_file(m_input, -1, INT64_MIN, micro, micro, 0);
            if (status < 0)
                status = avformat_seek_file(m_input, -1, INT64_MIN, micro, INT64_MAX, 0);
            if (status >= 0) {
                if (m_video) {
                    int serial = m_video->queue().serial() + 1;
                    m_videoDropBefore = target;
                    m_videoDropSerial = serial;
                    m_video->skipUnreferencedBefore(target, serial);
                    int epoch = ++m_videoEpoch;
                    m_video->queue().flush();
                    // Whether the copy is worth showing is known once the key frame the
                    // reader went back to is seen.
                    previewTarget = target;
                    previewEpoch = m_preview ? epoch : -1;
                }
                if (m_audio) {
                    m_audioTrimTo = target;
                    m_audioTrimSerial = m_audio->queue().serial() + 1;
                    m_audio->queue().flush();
                }
                m_externalClock.set(m_video ? NAN : target, 0);
                ++m_seekGeneration;
                if (m_paused)
                    m_showNext = true;
                ended = false;
            }
        }
        if (m_quit)
            break;

        int64_t queued = (m_video ? m_video->queue().bytes() : 0) + (m_audio ? m_audio->queue().bytes() : 0);
        bool full = queued > kQueueBytesCap ||
                    (hasEnoughPackets(m_video.get(), m_videoStream >= 0 ? m_input->streams[m_videoStream] : nullptr) &&
                     hasEnoughPackets(m_audio.get(), m_audioStream >= 0 ? m_input->streams[m_audioStream] : nullptr));
        if (full || ended) {
            std::unique_lock lock(m_readMutex);
            m_readWake.wait_for(lock, std::chrono::milliseconds(10), [&] {
                std::lock_guard seekLock(m_seekMutex);
                return m_quit.load() || m_seekPending;
            });
            continue;
        }
        int status = av_read_frame(m_input, packet);
        if (status < 0) {
            // End of file, or a read error (a truncated file): the decoders drain what
            // they have and the playback stays at its last picture.
            for (StreamDecoder* decoder : {m_video.get(), m_audio.get()})
                if (decoder)
                    decoder->queue().putEnd();
            ended = true;
            continue;
        }
        if (packet->stream_index == m_videoStream && m_video) {
            if (previewEpoch >= 0) {
                int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                AVRational timeBase = m_input->streams[m_videoStream]->time_base;
                double from = stamp == AV_NOPTS_VALUE ? -INFINITY : stamp * av_q2d(timeBase);
                if (previewTarget - from > kPreviewBeyond)
                    showPreview(previewTarget, previewEpoch);
                previewEpoch = -1;
            }
            m_video->queue().put(packet);
        } else if (packet->stream_index == m_audioStream && m_audio)
            m_audio->queue().put(packet);
        else if (packet->stream_index == m_subtitleStream) {
            decodeSubtitle(packet);
            av_packet_unref(packet);
        } else {
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
}

void PlaybackEngine::showPreview(double target, int epoch)
{
    auto picture = m_preview->pictureAt(target, m_startTime);
    if (!picture)
        return;
    {
        std::lock_guard lock(m_pictureMutex);
        if (m_pictureEpoch == epoch || m_videoEpoch.load() != epoch)
            return; // the full picture is there already, or another seek came
        m_picture = std::move(picture);
    }
    if (m_observer)
        m_observer->pictureChanged();
}

bool PlaybackEngine::seekPreviewComplete() const
{
    return m_preview && m_preview->complete();
}

// ---------------------------------------------------------------- decoders

bool PlaybackEngine::canDecodeOnTo(double target, bool ended) const
{
    if (!m_video || ended || m_decodedFrontSerial.load() != m_video->queue().serial())
        return false;
    const double front = m_decodedFront.load();
    if (!(front < target - 1e-6))
        return false;
    AVStream* stream = m_input->streams[m_videoStream];
    const double timeBase = av_q2d(stream->time_base);
    const AVIndexEntry* key = avformat_index_get_entry_from_timestamp(
        stream, static_cast<int64_t>(std::floor(target / timeBase)), AVSEEK_FLAG_BACKWARD);
    return key && key->timestamp != AV_NOPTS_VALUE && key->timestamp * timeBase <= front;
}

void PlaybackEngine::videoLoop()
{
    AVFrame* frame = av_frame_alloc();
    AVStream* stream = m_input->streams[m_videoStream];
    double timeBase = av_q2d(stream->time_base);
    AVRational rate = av_guess_frame_rate(m_input, stream, nullptr);
    double nominal = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0.04;
    // After a seek, the latest frame starting at or before the target is held back until
    // a frame starting after it (or the end) shows that it is the one to show.
    DecodedFrame held;
    DecodedFrame last; // a reference to the latest decoded picture
    int settledEpoch = -1;
    auto push = [&](DecodedFrame& entry) {
        bool ok = m_videoFrames.push(entry);
        entry.frame = nullptr;
        std::lock_guard lock(m_readMutex);
        m_readWake.notify_all();
        return ok;
    };
    for (;;) {
        int serial = 0;
        StreamDecoder::Result result = m_video->decode(frame, serial);
        if (result == StreamDecoder::Result::Aborted)
            break;
        if (held.frame && held.serial != serial)
            av_frame_free(&held.frame);
        if (result == StreamDecoder::Result::End) {
            // Only the end of the packets a seek is served from settles it: the end of
            // the packets before a seek can come after the seek's epoch was bumped, and
            // would let its first picture (the key frame) through as the answer.
            if (serial == m_videoDropSerial.load()) {
                settledEpoch = m_videoEpoch.load();
                held.epoch = settledEpoch;
                if (held.frame && !push(held))
                    break;
            }
            continue;
        }
        DecodedFrame entry;
        entry.pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? NAN : frame->best_effort_timestamp * timeBase;
        entry.duration = frame->pkt_duration > 0 ? frame->pkt_duration * timeBase : nominal;
        entry.serial = serial;
        if (!std::isnan(entry.pts)) {
            m_decodedFront = entry.pts;
            m_decodedFrontSerial = serial;
        }
        // The reader sets the target before it bumps the epoch: an epoch unchanged after
        // reading the target means the two belong together.
        bool seekPending = false;
        bool beforeTarget = false;
        for (;;) {
            entry.epoch = m_videoEpoch.load();
            seekPending = serial == m_videoDropSerial.load() && entry.epoch != settledEpoch && !std::isnan(entry.pts);
            beforeTarget = entry.pts <= m_videoDropBefore.load() + 1e-6;
            if (m_videoEpoch.load() == entry.epoch)
                break;
        }
        held.epoch = entry.epoch; // a later target within reach keeps the candidate
        if (seekPending && !held.frame && last.frame && last.serial == serial && last.epoch != entry.epoch &&
            last.pts <= m_videoDropBefore.load() + 1e-6) {
            // Decoding on: the picture decoded just before the request may be the one
            // at the target.
            held = last;
            held.frame = av_frame_clone(last.frame);
            held.epoch = entry.epoch;
        }
        if (!last.frame)
            last.frame = av_frame_alloc();
        av_frame_unref(last.frame);
        av_frame_ref(last.frame, frame);
        last.pts = entry.pts;
        last.duration = entry.duration;
        last.serial = serial;
        last.epoch = entry.epoch;
        if (seekPending) {
            if (beforeTarget) {
                if (held.frame)
                    av_frame_free(&held.frame);
                held = entry;
                held.frame = av_frame_alloc();
                av_frame_move_ref(held.frame, frame);
                continue;
            }
            settledEpoch = entry.epoch;
            if (held.frame && !push(held))
                break;
        }
        entry.frame = av_frame_alloc();
        av_frame_move_ref(entry.frame, frame);
        if (!push(entry))
            break;
    }
    av_frame_free(&held.frame);
    av_frame_free(&last.frame);
    av_frame_free(&frame);
}

void PlaybackEngine::audioLoop()
{
    AVFrame* frame = av_frame_alloc();
    AVStream* stream = m_input->streams[m_audioStream];
    for (;;) {
        int serial = 0;
        StreamDecoder::Result result = m_audio->decode(frame, serial);
        if (result == StreamDecoder::Result::Aborted)
            break;
        if (result == StreamDecoder::Result::End || frame->sample_rate <= 0)
            continue;
        double pts = NAN;
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
            pts = frame->best_effort_timestamp * av_q2d(stream->time_base);
        double duration = double(frame->nb_samples) / frame->sample_rate;
        if (serial == m_audioTrimSerial.load() && !std::isnan(pts) && pts + duration <= m_audioTrimTo.load()) {
            av_frame_unref(frame);
            continue;
        }
        DecodedFrame entry;
        entry.frame = av_frame_alloc();
        av_frame_move_ref(entry.frame, frame);
        entry.pts = pts;
        entry.duration = duration;
        entry.serial = serial;
        if (!m_audioFrames.push(entry))
            break;
    }
    av_frame_free(&frame);
}

// ---------------------------------------------------------------- sound output

int PlaybackEngine::nextAudioChunk()
{
    if (m_paused)
        return -1;
    const int outChannels = m_output.channels();
    const int outRate = m_output.rate();
    const int frameBytes = outChannels * 2;
    for (;;) {
        DecodedFrame entry;
        if (!m_audioFrames.pop(entry))
            return -1;
        AVFrame* frame = entry.frame;
        if (entry.serial != m_audio->queue().serial()) {
            av_frame_free(&frame);
            continue;
        }
        int64_t skip = 0; // source samples before the trim point
        double trimTo = m_audioTrimTo.load();
        if (!std::isnan(entry.pts) && entry.serial == m_audioTrimSerial.load() && entry.pts < trimTo) {
            skip = static_cast<int64_t>(std::llround((trimTo - entry.pts) * frame->sample_rate));
            if (skip >= frame->nb_samples) {
                av_frame_free(&frame);
                continue;
            }
        }
        if (!m_resampler || frame->format != m_resampleFormat || frame->sample_rate != m_resampleRate ||
            frame->ch_layout.nb_channels != m_resampleChannels) {
            swr_free(&m_resampler);
            AVChannelLayout outLayout;
            av_channel_layout_default(&outLayout, outChannels);
            if (swr_alloc_set_opts2(&m_resampler, &outLayout, AV_SAMPLE_FMT_S16, outRate, &frame->ch_layout,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(m_resampler) < 0) {
                swr_free(&m_resampler);
                av_frame_free(&frame);
                return -1;
            }
            m_resampleFormat = frame->format;
            m_resampleRate = frame->sample_rate;
            m_resampleChannels = frame->ch_layout.nb_channels;
        }
        int room = swr_get_out_samples(m_resampler, frame->nb_samples) + 256;
        m_chunk.resize(static_cast<size_t>(room) * frameBytes);
        uint8_t* out = m_chunk.data();
        int converted = swr_convert(m_resampler, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        if (converted < 0) {
            av_frame_free(&frame);
            continue;
        }
        int64_t skipOut = skip * outRate / frame->sample_rate;
        skipOut = std::min<int64_t>(skipOut, converted);
        m_chunkSize = static_cast<size_t>(converted) * frameBytes;
        m_chunkIndex = static_cast<size_t>(skipOut) * frameBytes;
        m_audioClockValue = std::isnan(entry.pts) ? NAN : entry.pts + double(frame->nb_samples) / frame->sample_rate;
        m_audioClockSerial = entry.serial;
        av_frame_free(&frame);
        return static_cast<int>(m_chunkSize - m_chunkIndex);
    }
}

void PlaybackEngine::fillAudio(uint8_t* buffer, int length)
{
    const double callbackTime = monotonicSeconds();
    const int volume = g_volume.load();
    const int channels = m_output.channels();
    std::memset(buffer, 0, static_cast<size_t>(length));
    uint8_t* out = buffer;
    int left = length;
    while (left > 0) {
        if (m_chunkIndex >= m_chunkSize) {
            if (nextAudioChunk() < 0) {
                m_chunkSilent = true;
                m_chunkSize = std::min(512, left);
                m_chunkIndex = 0;
            } else {
                m_chunkSilent = false;
            }
        }
        int n = static_cast<int>(std::min<size_t>(m_chunkSize - m_chunkIndex, static_cast<size_t>(left)));
        // Past the end of the media only silence is played.
        double duration = m_duration.load();
        bool beyondEnd = duration > 0 && masterClock() - m_startTime > duration;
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
            m_wave[m_waveNext] = float(sum) / (32768.0f * channels);
            m_waveNext = (m_waveNext + 1) % m_wave.size();
        }
    }
    if (!m_paused && !std::isnan(m_audioClockValue)) {
        double unplayed = (m_outputLatencyBuffers * m_output.bufferBytes() + double(m_chunkSize - m_chunkIndex)) /
                          m_output.bytesPerSecond();
        m_audioClock->follow(m_audioClockValue - unplayed, m_audioClockSerial, callbackTime);
    }
}

} // namespace quillon::player
