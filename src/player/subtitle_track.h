#pragma once
// SubtitleTrack: the media's own subtitles (a text stream, or DVD and Blu-ray pictures),
// decoded as the reader passes their packets and kept by time, so that the picture on
// show can be given the ones that are on at its time. They are kept across seeks (a
// packet read again is not added twice); picture subtitles beyond a memory budget go,
// those farthest from the newest first.

#include "player/subtitle_image.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;

namespace quillon::player {

class SubtitleTrack {
public:
    // `changed` is called (on the reader's thread) whenever a subtitle was added.
    SubtitleTrack(size_t imageBudgetBytes, std::function<void()> changed);
    ~SubtitleTrack();
    SubtitleTrack(const SubtitleTrack&) = delete;
    SubtitleTrack& operator=(const SubtitleTrack&) = delete;

    // Picks the subtitle stream of `input` that goes with `relatedStream` and opens its
    // decoder; false when there is none that can be decoded. Picture subtitles without a
    // canvas of their own are placed on `canvasWidth` × `canvasHeight` (the video's);
    // `startTime` (container seconds) is taken off their times.
    bool open(AVFormatContext* input, int relatedStream, int canvasWidth, int canvasHeight, double startTime);
    // The stream open, or -1.
    int streamIndex() const { return m_stream; }
    // Decodes one packet of the stream (the reader's thread).
    void decode(const AVPacket* packet);
    // Frees the decoder; what was decoded stays.
    void close();

    // The text on at `seconds` from the media's start, lines separated by '\n'; empty
    // when none is on.
    std::string textAt(double seconds) const;
    // The pictures on at `seconds`: the same objects for as long as one stays on.
    std::vector<std::shared_ptr<const SubtitleImage>> imagesAt(double seconds) const;

    // The dialogue text of an ASS event line ("ReadOrder,Layer,Style,Name,MarginL,
    // MarginR,MarginV,Effect,Text"), without override blocks, line breaks as '\n'.
    static std::string assDialogueText(const char* line);

private:
    struct Event {
        double start; // seconds from the media's start
        double end;
        std::string text;
        std::vector<std::shared_ptr<const SubtitleImage>> images;
        // Picture subtitles often carry no end: one stays on until the next one (or an
        // empty one, which only clears the screen) starts.
        bool untilNext = false;
    };
    static bool sameEvent(const Event& a, const Event& b);
    // Adds `event` in time order unless it is there already; false when it was.
    bool add(Event event);
    void keepWithinBudget(double newest);
    void endOpenEvents();

    size_t m_imageBudget;
    std::function<void()> m_changed;
    AVFormatContext* m_input = nullptr;
    AVCodecContext* m_decoder = nullptr;
    int m_stream = -1;
    bool m_pictures = false; // a picture subtitle stream (else text)
    int m_canvasWidth = 0;
    int m_canvasHeight = 0;
    double m_startTime = 0;

    mutable std::mutex m_mutex; // guards what follows
    std::vector<Event> m_events; // by start
    size_t m_imageBytes = 0;
};

} // namespace quillon::player
