/*
 * Subtitle packets are decoded into timed events, and the text or pictures due at a given time are
 * looked up from them. decode turns a packet into one event and hands it to add, which inserts it
 * by start time, drops pictures over the memory budget and then works out the ends of events that
 * last until the next one. The event list is guarded by a mutex, so lookups may come from a
 * different thread than decoding. Times are in seconds with the start time given to open taken
 * off.
 */
#include "player/subtitle_track.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillon::player {
namespace {

// The pixels of a palette picture (one byte per pixel) as ARGB words.
std::shared_ptr<const SubtitleImage> subtitleImage(const AVSubtitleRect& rect, int canvasWidth, int canvasHeight)
{
    if (rect.w <= 0 || rect.h <= 0 || !rect.data[0] || !rect.data[1] || rect.nb_colors <= 0)
        return nullptr;
    auto image = std::make_shared<SubtitleImage>();
    image->x = rect.x;
    image->y = rect.y;
    image->width = rect.w;
    image->height = rect.h;
    // Without a known canvas it is taken to reach just to the rectangle's far edge: x 100 and
    // width 200 give 300.
    image->canvasWidth = canvasWidth > 0 ? canvasWidth : rect.x + rect.w;
    image->canvasHeight = canvasHeight > 0 ? canvasHeight : rect.y + rect.h;
    // Entries past nb_colors stay zero, which is fully transparent, so any byte in the picture is
    // a valid index.
    uint32_t palette[256] = {};
    std::memcpy(palette, rect.data[1], sizeof(uint32_t) * size_t(std::min(rect.nb_colors, 256)));
    image->argb.resize(size_t(rect.w) * size_t(rect.h));
    for (int row = 0; row < rect.h; ++row) {
        // Source rows are linesize bytes apart, which may be more than the width; the copy is
        // packed without gaps.
        const uint8_t* in = rect.data[0] + ptrdiff_t(row) * rect.linesize[0];
        uint32_t* out = image->argb.data() + size_t(row) * size_t(rect.w);
        for (int column = 0; column < rect.w; ++column)
            out[column] = palette[in[column]];
    }
    return image;
}

} // namespace

SubtitleTrack::SubtitleTrack(size_t imageBudgetBytes, std::function<void()> changed)
    : m_imageBudget(imageBudgetBytes), m_changed(std::move(changed))
{
}

SubtitleTrack::~SubtitleTrack()
{
    close();
}

// Takes an event line as FFmpeg's decoders give it, where eight fields precede the text. Only the
// first eight commas separate fields, so those in the text survive: "0,0,Default,,0,0,0,,Hello,
// {\i1}you" gives "Hello, you". A null line or one with fewer commas gives an empty string.
std::string SubtitleTrack::assDialogueText(const char* line)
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
        // Everything up to the closing brace is dropped; if none follows, the rest of the line
        // goes with it.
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
            // Raw line breaks are left out, as only the escapes above make one. A backslash before
            // any other character is kept.
            text += c;
        }
    }
    return text;
}

bool SubtitleTrack::open(AVFormatContext* input, int relatedStream, int canvasWidth, int canvasHeight,
                         double startTime)
{
    // relatedStream makes FFmpeg prefer a subtitle stream from the same program as that stream.
    int index = av_find_best_stream(input, AVMEDIA_TYPE_SUBTITLE, -1, relatedStream, nullptr, 0);
    if (index < 0)
        return false;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(input->streams[index]->codecpar->codec_id);
    const AVCodec* codec = avcodec_find_decoder(input->streams[index]->codecpar->codec_id);
    if (!descriptor || !(descriptor->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB)) || !codec)
        return false;
    m_pictures = (descriptor->props & AV_CODEC_PROP_BITMAP_SUB) != 0;
    m_decoder = avcodec_alloc_context3(codec);
    if (!m_decoder || avcodec_parameters_to_context(m_decoder, input->streams[index]->codecpar) < 0) {
        // Freeing also nulls the pointer, and decode does nothing while it is null, so a failed
        // open leaves the track harmlessly idle.
        avcodec_free_context(&m_decoder);
        return false;
    }
    m_decoder->pkt_timebase = input->streams[index]->time_base;
    if (avcodec_open2(m_decoder, codec, nullptr) < 0) {
        avcodec_free_context(&m_decoder);
        return false;
    }
    m_input = input;
    m_stream = index;
    // The decoder's own size counts only when both sides are known; otherwise both come from the
    // caller, so the two sources are not mixed.
    m_canvasWidth = m_decoder->width > 0 && m_decoder->height > 0 ? m_decoder->width : canvasWidth;
    m_canvasHeight = m_decoder->width > 0 && m_decoder->height > 0 ? m_decoder->height : canvasHeight;
    m_startTime = startTime;
    return true;
}

// The events stay, so textAt and imagesAt still answer after this; only decoding stops. The input
// belongs to the caller and is just forgotten.
void SubtitleTrack::close()
{
    avcodec_free_context(&m_decoder);
    m_input = nullptr;
}

// The end is not compared, because endOpenEvents may have changed it since the event was first
// read. Pictures are compared by content, as a second decode makes new objects.
bool SubtitleTrack::sameEvent(const Event& a, const Event& b)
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

void SubtitleTrack::decode(const AVPacket* packet)
{
    if (!m_decoder)
        return;
    const double timeBase = av_q2d(m_input->streams[m_stream]->time_base);
    AVSubtitle subtitle{};
    int got = 0;
    if (avcodec_decode_subtitle2(m_decoder, &subtitle, &got, const_cast<AVPacket*>(packet)) < 0 || !got)
        return;
    // A packet without a timestamp gives NaN, which is caught below once the subtitle has been
    // freed.
    double base = packet->pts != AV_NOPTS_VALUE ? packet->pts * timeBase : NAN;
    Event event;
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect* rect = subtitle.rects[i];
        if (rect->type == SUBTITLE_BITMAP) {
            if (auto image = subtitleImage(*rect, m_canvasWidth, m_canvasHeight))
                event.images.push_back(std::move(image));
            continue;
        }
        std::string line = rect->type == SUBTITLE_ASS ? assDialogueText(rect->ass) : (rect->text ? rect->text : "");
        if (!line.empty())
            event.text += (event.text.empty() ? "" : "\n") + line;
    }
    // An end of UINT32_MAX means no fixed end, and one not after the start is of no use either.
    const bool endKnown = subtitle.end_display_time > subtitle.start_display_time &&
                          subtitle.end_display_time != UINT32_MAX;
    // A packet at 120 s with a display delay of 500 ms and a start time of 1.4 s begins at 119.1.
    // The end comes from the first source that has one: the subtitle, then the packet's duration,
    // then the next event for pictures or five seconds for text.
    event.start = base + subtitle.start_display_time / 1000.0 - m_startTime;
    if (endKnown)
        event.end = base + subtitle.end_display_time / 1000.0 - m_startTime;
    else if (packet->duration > 0)
        event.end = base + packet->duration * timeBase - m_startTime;
    else if (m_pictures)
        event.untilNext = true;
    else
        event.end = event.start + 5.0;
    // Text and pixels have been copied into the event by now, and freeing here covers the early
    // return below as well.
    avsubtitle_free(&subtitle);
    // An empty text is nothing; an empty picture subtitle ends the one before it.
    if (std::isnan(base) || (event.text.empty() && event.images.empty() && !m_pictures))
        return;
    // add has released the mutex when it returns, so the callback may call textAt or imagesAt
    // without deadlock.
    if (add(std::move(event)) && m_changed)
        m_changed();
}

bool SubtitleTrack::add(Event event)
{
    std::lock_guard lock(m_mutex);
    // Finds the first event that starts no earlier than this one, which is both where duplicates
    // would begin and where inserting keeps the order.
    auto at = std::lower_bound(m_events.begin(), m_events.end(), event.start,
                               [](const Event& e, double t) { return e.start < t; });
    for (auto same = at; same != m_events.end() && same->start == event.start; ++same)
        if (sameEvent(*same, event))
            return false; // read again after a seek
    // Kept aside because the event is moved into the list before the budget is applied.
    const double newest = event.start;
    for (const auto& image : event.images)
        m_imageBytes += image->argb.size() * sizeof(uint32_t);
    m_events.insert(at, std::move(event));
    keepWithinBudget(newest);
    // Must follow both the insertion and the removals: each can change which event comes next
    // after an open one.
    endOpenEvents();
    return true;
}

// Removes the picture events farthest in time from the one just added. With the newest at 100 and
// others at 40, 95 and 130, the one at 40 goes first, then 130. Events without pictures cost
// nothing here and stay. Those starting at the newest time are spared too, so a single large
// picture may exceed the budget, and the loop ends when no candidate is left.
void SubtitleTrack::keepWithinBudget(double newest)
{
    while (m_imageBytes > m_imageBudget) {
        auto farthest = m_events.end();
        for (auto e = m_events.begin(); e != m_events.end(); ++e)
            if (!e->images.empty() && e->start != newest &&
                (farthest == m_events.end() || std::fabs(e->start - newest) > std::fabs(farthest->start - newest)))
                farthest = e;
        if (farthest == m_events.end())
            break;
        for (const auto& image : farthest->images)
            m_imageBytes -= image->argb.size() * sizeof(uint32_t);
        m_events.erase(farthest);
    }
}

// Recomputes each open end from scratch, since events can arrive out of order after a seek: one at
// 10 that ended at 20 must end at 14 once an event at 14 is added. Events with equal starts do not
// end each other, and the last open one lasts without limit.
void SubtitleTrack::endOpenEvents()
{
    for (size_t i = 0; i < m_events.size(); ++i) {
        if (!m_events[i].untilNext)
            continue;
        m_events[i].end = HUGE_VAL;
        for (size_t j = i + 1; j < m_events.size(); ++j) {
            if (m_events[j].start > m_events[i].start) {
                m_events[i].end = m_events[j].start;
                break;
            }
        }
    }
}

std::string SubtitleTrack::textAt(double seconds) const
{
    std::lock_guard lock(m_mutex);
    std::string text;
    for (const Event& event : m_events) {
        // The list is sorted by start, so nothing later can be due. The small tolerance lets a
        // time that rounding left just short of a start still count.
        if (event.start > seconds + 1e-6)
            break;
        // The end is exclusive: an event from 3 to 5 shows at 3 but not at 5. Overlapping texts
        // are joined in order of start.
        if (seconds < event.end && !event.text.empty())
            text += (text.empty() ? "" : "\n") + event.text;
    }
    return text;
}

std::vector<std::shared_ptr<const SubtitleImage>> SubtitleTrack::imagesAt(double seconds) const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::shared_ptr<const SubtitleImage>> images;
    for (const Event& event : m_events) {
        if (event.start > seconds + 1e-6)
            break;
        if (seconds < event.end)
            images.insert(images.end(), event.images.begin(), event.images.end());
    }
    return images;
}

} // namespace quillon::player
