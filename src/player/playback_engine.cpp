/*
 * Runs one playback on its own thread: it opens the media, starts the reader and a decoding thread
 * for each stream, then loops to show due pictures, report the position and notice the end.
 * Packets come from the reader through the decoders' queues to videoLoop() and audioLoop(), whose
 * frames wait in two more queues for the picture refresh and the sound output. The controls change
 * flags and clocks in the shared state or hand a seek to the reader. Serials and epochs separate
 * the data of the current seek from older data.
 */
#include "player/playback_engine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillon::player {
namespace {

// Seconds between two position reports at least, which makes about 33 a second at most.
constexpr double kReportInterval = 0.030;

std::string errorText(int status)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    return text;
}

} // namespace

PlaybackEngine::PlaybackEngine(PlaybackObserver* observer, PlaybackOptions options)
    : m_observer(observer),
      m_options(options),
      m_subtitles(options.subtitleImageBytes,
                  [this] {
                      if (m_observer)
                          m_observer->subtitlesChanged();
                  }),
      m_pictures(m_state, m_videoFrames, options.dropLatePictures,
                 [this] {
                     if (m_observer)
                         m_observer->pictureChanged();
                 }),
      m_reader(m_state),
      m_sound(m_state, m_audioFrames, m_output)
{
}

PlaybackEngine::~PlaybackEngine()
{
    stop();
}

void PlaybackEngine::start(const std::string& path)
{
    std::lock_guard lock(m_stopMutex);
    // An engine plays once: a second start, or one after stop(), does nothing.
    if (m_playThread.joinable() || m_state.quit)
        return;
    // Set before the thread exists, since the thread clears it when it finishes and a quick
    // failure must not be overwritten.
    m_running = true;
    m_state.paused = m_options.startPaused;
    m_playThread = std::thread([this, path] { run(path); });
}

void PlaybackEngine::stop()
{
    std::lock_guard lock(m_stopMutex);
    m_state.quit = true;
    {
        std::lock_guard wake(m_wakeMutex);
        // The quit flag is already up. Taking the mutex means that the playback thread has either
        // yet to test the flag or is asleep and gets the notification.
        m_wake.notify_all();
    }
    // Waits for the playback thread, so stop() must not be called from that thread, which includes
    // the observer calls made on it.
    if (m_playThread.joinable())
        m_playThread.join();
}

int PlaybackEngine::interruptCallback(void* self)
{
    // FFmpeg asks this during blocking input; a nonzero answer breaks the operation off, so that
    // stop() does not have to wait for a stalled read.
    return static_cast<PlaybackEngine*>(self)->m_state.quit.load() ? 1 : 0;
}

// ---------------------------------------------------------------- playback thread

void PlaybackEngine::run(std::string path)
{
    std::string error = openMedia(path);
    if (!error.empty()) {
        // An error after the quit flag is most likely the interrupted opening itself, so it is not
        // reported.
        if (m_observer && !m_state.quit)
            m_observer->playbackError(error);
    } else {
        if (m_observer)
            m_observer->durationKnown(m_state.duration.load());
        // The values follow the order of the fields in Streams. The pointers are only lent:
        // shutDown() stops the reader before it closes the input.
        m_reader.start({m_input, m_video.get(), m_videoStream, m_audio.get(), m_audioStream, &m_subtitles,
                        m_preview.get(), &m_pictures});
        if (m_video)
            m_videoThread = std::thread([this] { videoLoop(); });
        if (m_audio) {
            m_audioThread = std::thread([this] { audioLoop(); });
            m_output.setRunning(true);
        }
        // start() set only the flag; the clocks were created in openMedia() and have to be brought
        // in line with it.
        const bool paused = m_state.paused;
        m_state.externalClock.setPaused(paused);
        if (m_state.audioClock)
            m_state.audioClock->setPaused(paused);
        if (m_state.videoClock)
            m_state.videoClock->setPaused(paused);
        // Lets the first picture appear although the playback starts paused.
        if (paused)
            m_state.showNext = true;

        while (!m_state.quit) {
            // The longest sleep of a pass. The refresh can only lower it: a picture due in 4 ms
            // makes the wait 4 ms.
            double remaining = 0.01;
            if (m_video)
                m_pictures.refresh(remaining);
            if (!m_state.paused)
                reportPosition();
            if (!m_state.paused && atEnd())
                pauseAtEnd();
            std::unique_lock lock(m_wakeMutex);
            m_wake.wait_for(lock, std::chrono::duration<double>(remaining), [&] { return m_state.quit.load(); });
        }
    }
    // Also runs after a failed opening, so it has to cope with members that were never set up.
    shutDown();
    AudioOutput::releaseThreadState();
    // Cleared before the observer is told, so position() already answers NAN in that call.
    m_running = false;
    if (m_observer)
        m_observer->playbackStopped();
}

std::string PlaybackEngine::openMedia(const std::string& path)
{
    const std::string where = "\u201c" + path + "\u201d";
    // Allocated here rather than by avformat_open_input so that the interrupt callback is in place
    // while the input is being opened.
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
    // Passing the video stream makes FFmpeg prefer sound that belongs to the same programme; -1
    // sets no preference.
    int audio = av_find_best_stream(m_input, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);

    std::string problems;
    if (video >= 0) {
        m_video = std::make_unique<StreamDecoder>();
        std::string why = m_video->open(m_input, video, m_options.decoderThreads);
        // A stream that cannot be decoded does not end the opening. Its reason is collected and
        // the other stream plays alone; only when both are missing does the opening fail.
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
    // The container counts in microseconds, so 90500000 becomes 90.5 seconds. A length of 0 stands
    // for unknown, which is why later code tests for more than 0.
    m_state.duration = m_input->duration != AV_NOPTS_VALUE ? m_input->duration / 1e6 : 0.0;
    // A missing or negative start counts as 0. With a start of 1.4, container time 11.4 is
    // position 10.0.
    m_state.startTime =
        m_input->start_time != AV_NOPTS_VALUE && m_input->start_time > 0 ? m_input->start_time / 1e6 : 0.0;
    // Goes by the stream found, not the decoder opened, so subtitles get the picture's size even
    // if it cannot be decoded.
    const AVCodecParameters* picture = video >= 0 ? m_input->streams[video]->codecpar : nullptr;
    m_subtitles.open(m_input, video >= 0 ? video : audio, picture ? picture->width : 0, picture ? picture->height : 0,
                     m_state.startTime);
    if (!m_video && !m_audio)
        return where + " has no picture or sound that can be played" + (problems.empty() ? "" : " (" + problems + ")");

    if (m_video) {
        m_state.videoClock = std::make_unique<PlaybackClock>(m_video->queue().serialSource());
        const AVRational rate = av_guess_frame_rate(m_input, m_input->streams[m_videoStream], nullptr);
        // 0 stands for an unknown rate; stepBack() then assumes 0.04 seconds a picture.
        m_frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
        m_hasVideo = true;
    }
    if (m_audio) {
        m_state.audioClock = std::make_unique<PlaybackClock>(m_audio->queue().serialSource());
        m_state.audioSerial = m_audio->queue().serialSource();
        AVCodecContext* context = m_audio->context();
        std::string warning;
        m_output.open(context->sample_rate, context->ch_layout.nb_channels,
                      [this](uint8_t* buffer, int length) { m_sound.fill(buffer, length); }, warning);
        m_sound.attach(m_audio.get());
        if (!warning.empty() && m_observer)
            m_observer->playbackError(warning);
        m_hasAudio = true;
    }
    m_pictures.attach(m_video ? m_video->queue().serialSource() : nullptr,
                      m_audio ? m_audio->queue().serialSource() : nullptr);
    for (unsigned i = 0; i < m_input->nb_chapters; ++i) {
        const AVChapter* chapter = m_input->chapters[i];
        // Kept in container time, start time included, which is what seekChapter() compares with
        // the clock and passes on.
        m_chapterStarts.push_back(chapter->start * av_q2d(chapter->time_base));
    }
    // With a picture, the clock starts with the first one shown (positions never run
    // ahead of what is seen); without, it runs from the start.
    m_state.externalClock.set(m_video ? NAN : m_state.startTime.load(), 0);
    // Set after the clocks, the frame rate and the chapters, because the controls test it before
    // they use them.
    m_opened = true;
    if (!problems.empty() && m_observer)
        m_observer->playbackError("Part of " + where + " cannot be played: " + problems);
    return {};
}

void PlaybackEngine::shutDown()
{
    // The reader goes first, as it uses the preview, the decoders and the input that are stopped
    // or closed after it.
    m_reader.stop(); // sets the quit flag
    if (m_preview)
        m_preview->stop();
    // The decoding loops leave only on an aborted decode or a failed push, so both the packet
    // queues and the frame queues must be aborted before the threads are joined.
    for (StreamDecoder* decoder : {m_video.get(), m_audio.get()})
        if (decoder)
            decoder->queue().abort();
    m_videoFrames.abort();
    m_audioFrames.abort();
    if (m_videoThread.joinable())
        m_videoThread.join();
    if (m_audioThread.joinable())
        m_audioThread.join();
    // Closed before m_sound, because the output's callback calls its fill().
    m_output.close();
    m_sound.close();
    m_subtitles.close();
    // The decoders (and the clocks that watch their queues) stay until the engine goes,
    // as other threads may still read the clocks.
    avformat_close_input(&m_input);
}

double PlaybackEngine::position() const
{
    // NAN stands for an unknown position, here and after a seek until the clock is set again.
    if (!m_running || !m_opened)
        return NAN;
    return m_state.masterClock() - m_state.startTime;
}

void PlaybackEngine::reportPosition()
{
    double now = monotonicSeconds();
    if (now - m_lastReport < kReportInterval)
        return;
    double position = m_state.masterClock() - m_state.startTime;
    if (std::isnan(position))
        return;
    // Noted only once a position is known, so the first one after a seek does not wait out another
    // interval.
    m_lastReport = now;
    // Within one stretch of playing the clock may wobble by a few milliseconds with the
    // sound device's timing; reports never go back unless a seek moved the playback.
    int generation = m_state.seekGeneration.load();
    // After a report of 5.020, a clock at 5.017 gives 5.020 again. A raised generation lets the
    // position go back.
    if (generation == m_reportedGeneration && position < m_reportedPosition)
        position = m_reportedPosition;
    m_reportedGeneration = generation;
    m_reportedPosition = position;
    double duration = m_state.duration.load();
    // For a length of 60 seconds, 59.985 is still reported and 59.995 is not; pauseAtEnd() gives
    // the final position. An unknown length lets every position through.
    if (duration > 0 && !(duration - 0.01 >= position))
        return;
    if (m_observer)
        m_observer->positionChanged(position, duration);
}

// ---------------------------------------------------------------- controls

bool PlaybackEngine::atEnd() const
{
    if (m_reader.seeking())
        return false; // the streams' ends may be those from before the seek
    // The sound is over once the device has played what it was last given.
    const double soundEndsAt = m_state.soundEndsAt.load();
    const bool soundOver = !m_audio || (m_state.soundEnded() && (std::isnan(soundEndsAt) ||
                                                                 m_state.masterClock() >= soundEndsAt - 1e-3));
    // The serials must match, so that an end decoded before a flush does not count. A missing
    // stream counts as over.
    const bool pictureOver =
        !m_video || (m_video->finishedSerial() == m_video->queue().serial() && m_pictures.lastPictureOver());
    return soundOver && pictureOver;
}

void PlaybackEngine::pauseAtEnd()
{
    {
        std::lock_guard lock(m_pauseMutex);
        // Tested again under the lock: a control may have paused since the loop looked, and then
        // no end is announced.
        if (m_state.paused)
            return;
        setPausedLocked(true);
    }
    double position = m_state.masterClock() - m_state.startTime;
    const double duration = m_state.duration.load();
    // Negated so that an unknown position also becomes the full length. A clock at 60.02 in a
    // medium of 60 seconds reports 60.
    if (duration > 0 && !(position <= duration))
        position = duration;
    // Called after the pause mutex is released, so the observer may call TogglePause() from here.
    if (m_observer)
        m_observer->reachedEnd(position);
}

void PlaybackEngine::TogglePause()
{
    std::lock_guard lock(m_pauseMutex);
    // The flag is read and turned over under one lock, so two toggles at the same time cancel each
    // other out.
    setPausedLocked(!m_state.paused);
}

void PlaybackEngine::setPausedLocked(bool pausing)
{
    if (!pausing)
        m_state.resumed = true;
    // Before this the clocks may not exist; run() gives them the pause flag when it starts.
    if (m_opened) {
        m_state.externalClock.setPaused(pausing);
        if (m_state.audioClock)
            m_state.audioClock->setPaused(pausing);
        if (m_state.videoClock)
            m_state.videoClock->setPaused(pausing);
    }
    m_state.paused = pausing;
    // A request to show one picture holds only for the pause it was made in.
    m_state.showNext = false;
    std::lock_guard lock(m_wakeMutex);
    m_wake.notify_all();
}

void PlaybackEngine::stepFrame()
{
    if (!m_opened)
        return;
    // While playing, the first step only pauses; the next one moves on by a picture.
    if (!m_state.paused) {
        TogglePause();
        return;
    }
    m_state.showNext = true;
    std::lock_guard lock(m_wakeMutex);
    m_wake.notify_all();
}

void PlaybackEngine::stepBack()
{
    if (!m_opened || !m_video)
        return;
    if (!m_state.paused) {
        TogglePause();
        return;
    }
    // The previous picture is the last one that starts before the one on show; a step
    // asked for before the last one showed goes a nominal picture back from its target.
    double target = 0;
    if (m_reader.pendingSeek(target)) {
        const double rate = m_frameRate.load();
        // At 25 pictures a second, a pending target of 10.00 becomes 9.96, and another quick step
        // makes it 9.92.
        target -= rate > 0 ? 1.0 / rate : 0.04;
    } else if (auto picture = m_pictures.shownPicture()) {
        // Picture times exclude the start time, so it is added back. The small deduction puts the
        // target just before the picture on show: from 2.000 it is 1.9995, and the seek settles on
        // the picture at 1.960.
        target = picture->pts() + m_state.startTime - 0.0005;
    } else {
        return;
    }
    seekAbsolute(std::max(target, m_state.startTime.load()));
}

void PlaybackEngine::seekAbsolute(double containerSeconds)
{
    m_reader.requestSeek(containerSeconds);
}

void PlaybackEngine::SeekToFraction(double fraction)
{
    if (!m_opened)
        return;
    double duration = m_state.duration.load();
    // Without a known length a fraction points nowhere.
    if (!(duration > 0))
        return;
    fraction = std::clamp(fraction, 0.0, 1.0);
    int64_t micro = static_cast<int64_t>(fraction * duration * 1e6);
    seekAbsolute(micro / 1e6 + m_state.startTime);
}

void PlaybackEngine::seekTo(double seconds)
{
    if (!m_opened || std::isnan(seconds))
        return;
    double duration = m_state.duration.load();
    // An unknown length sets no upper limit.
    if (duration > 0)
        seconds = std::min(seconds, duration);
    seekAbsolute(std::max(0.0, seconds) + m_state.startTime);
}

void PlaybackEngine::seekBy(double seconds)
{
    double now = position();
    // The clock is unknown right after a seek. Building on the pending target makes quick steps
    // add up: with 30 pending, a step of 10 leads to 40. With nothing pending the step is ignored.
    if (std::isnan(now)) {
        double pending = 0;
        if (!m_reader.pendingSeek(pending))
            return;
        now = pending - m_state.startTime;
    }
    seekTo(now + seconds);
}

void PlaybackEngine::seekChapter(int direction)
{
    if (!m_opened || direction == 0)
        return;
    if (m_chapterStarts.empty()) {
        // Without chapters the step is ten minutes either way, kept within the medium by seekTo().
        seekBy(direction * 600.0);
        return;
    }
    double now = m_state.masterClock();
    if (std::isnan(now))
        return;
    // A chapter that starts within the picture on show counts as the current one.
    const double slack = 0.1;
    int current = -1;
    // Finds the last chapter begun by now, or -1 before the first. With starts at 0, 60 and 120, a
    // clock at 59.95 counts as chapter 1 because of the slack.
    for (size_t i = 0; i < m_chapterStarts.size(); ++i)
        if (m_chapterStarts[i] <= now + slack)
            current = static_cast<int>(i);
    // Going back leads to the start of the previous chapter, and from the first one to its own
    // start. Going on from the last does nothing.
    int wanted = std::max(0, current + (direction > 0 ? 1 : -1));
    if (wanted >= static_cast<int>(m_chapterStarts.size()))
        return;
    seekAbsolute(m_chapterStarts[size_t(wanted)]);
}

bool PlaybackEngine::seekPreviewComplete() const
{
    return m_preview && m_preview->complete();
}


// ---------------------------------------------------------------- decoders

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
    // The epoch whose target picture has been found. While it differs from the current one,
    // pictures up to the target are held back.
    int settledEpoch = -1;
    auto push = [&](DecodedFrame& entry) {
        bool ok = m_videoFrames.push(entry);
        // The frame counts as handed over even when the push fails, so the cleanup after the loop
        // must not see it.
        entry.frame = nullptr;
        m_reader.wake();
        return ok;
    };
    for (;;) {
        int serial = 0;
        StreamDecoder::Result result = m_video->decode(frame, serial);
        if (result == StreamDecoder::Result::Aborted)
            break;
        // A picture kept from before a flush must not answer the new seek.
        if (held.frame && held.serial != serial)
            av_frame_free(&held.frame);
        if (result == StreamDecoder::Result::End) {
            // Only the end of the packets a seek is served from settles it: the end of
            // the packets before a seek can come after the seek's epoch was bumped, and
            // would let its first picture (the key frame) through as the answer.
            if (serial == m_state.videoDropSerial.load()) {
                settledEpoch = m_state.videoEpoch.load();
                held.epoch = settledEpoch;
                // With no picture after the target, the held one is the answer: a seek to 60.0
                // shows a last picture that starts at 59.96.
                if (held.frame && !push(held))
                    break;
            }
            // The end of the stream does not end the thread, since a later seek brings new
            // packets.
            continue;
        }
        DecodedFrame entry;
        entry.pts = frame->best_effort_timestamp == AV_NOPTS_VALUE ? NAN : frame->best_effort_timestamp * timeBase;
        entry.duration = frame->pkt_duration > 0 ? frame->pkt_duration * timeBase : nominal;
        entry.serial = serial;
        if (!std::isnan(entry.pts)) {
            // Stored before the serial: the reader tests the serial first, so it cannot pair a new
            // serial with a time from before the flush.
            m_state.decodedFront = entry.pts;
            m_state.decodedFrontSerial = serial;
        }
        // The reader sets the target before it bumps the epoch: an epoch unchanged after
        // reading the target means the two belong together.
        bool seekPending = false;
        bool beforeTarget = false;
        for (;;) {
            entry.epoch = m_state.videoEpoch.load();
            // Applies only to pictures from the packets the mark names. One without a time cannot
            // be compared with the target and is passed on.
            seekPending = serial == m_state.videoDropSerial.load() && entry.epoch != settledEpoch && !std::isnan(entry.pts);
            beforeTarget = entry.pts <= m_state.videoDropBefore.load() + 1e-6;
            if (m_state.videoEpoch.load() == entry.epoch)
                break;
        }
        held.epoch = entry.epoch; // a later target within reach keeps the candidate
        if (seekPending && !held.frame && last.frame && last.serial == serial && last.epoch != entry.epoch &&
            last.pts <= m_state.videoDropBefore.load() + 1e-6) {
            // Decoding on: the picture decoded just before the request may be the one
            // at the target.
            held = last;
            // With a target of 10.02 and pictures at 10.00 and 10.04, the one at 10.00 was pushed
            // under the old epoch and has to go out again under the new one. The clone leaves
            // `last` its own reference.
            held.frame = av_frame_clone(last.frame);
            held.epoch = entry.epoch;
        }
        if (!last.frame)
            last.frame = av_frame_alloc();
        av_frame_unref(last.frame);
        // Shares the picture's data instead of copying it; the target frame has to be blank first.
        av_frame_ref(last.frame, frame);
        last.pts = entry.pts;
        last.duration = entry.duration;
        last.serial = serial;
        last.epoch = entry.epoch;
        if (seekPending) {
            // For a target of 10.05 the picture at 10.00 is held, then replaced by the one at
            // 10.04. The one at 10.08 settles the seek, and both go out in that order.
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
        // An end only means waiting for the packets of a later seek. The sample rate is a divisor
        // below, so it must be positive.
        if (result == StreamDecoder::Result::End || frame->sample_rate <= 0)
            continue;
        double pts = NAN;
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
            pts = frame->best_effort_timestamp * av_q2d(stream->time_base);
        double duration = double(frame->nb_samples) / frame->sample_rate;
        // Drops whole frames that end by the target. At 48000 Hz, 1024 samples last about 0.021
        // seconds: with a target of 10.0, a frame at 9.97 goes, while one at 9.99 reaches past it
        // and stays. Frames without a time are kept.
        if (serial == m_state.audioTrimSerial.load() && !std::isnan(pts) && pts + duration <= m_state.audioTrimTo.load()) {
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

} // namespace quillon::player
