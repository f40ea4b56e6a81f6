/*
 * Turns the bytes of a subtitle file into a list of cues, with the reader chosen mostly by
 * content. readSubtitleDocument loads the file and passes it to readSubtitleBytes, which sets
 * blank and binary input aside, decodes the rest to UTF-8, looks for TTML and then asks FFmpeg's
 * probe for the format. SubRip is read from the original bytes by its own reader, while the other
 * text formats go through demux, which runs a libavformat demuxer and a libavcodec decoder over
 * the text in memory. TTML and demuxed cues hold UTF-8 until inCodePage converts them, so both
 * must pass through it on the way out.
 */
#include "media/subtitle_document.h"

#include "text/code_page.h"
#include "platform/native_path.h"
#include "platform/whole_file.h"
#include "subtitle/ass_script.h"
#include "subtitle/cue_lines.h"
#include "subtitle/time_arithmetic.h"
#include "subtitle/ttml_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace quillon::media {
namespace {

using subtitle::OpenedSubtitle;
using subtitle::SubtitleReadFailure;

// How much of the text the format probe looks at.
constexpr size_t kProbeBytes = 64 * 1024;
// A cue whose end the file does not give (a last SAMI cue) lasts this long at most.
constexpr int64_t kOpenEndedCueMs = 5000;

// The text subtitle demuxers a document is read with; anything else FFmpeg recognises
// (a video, a sound file, a picture) is no subtitle file.
constexpr std::array<const char*, 16> kTextFormats {"srt",   "ass",     "webvtt",   "microdvd", "subviewer",
                                                    "subviewer1", "sami", "mpl2",   "vplayer",  "realtext",
                                                    "jacosub", "pjs",   "stl",      "aqtitle",  "mpsub", "lrc"};

// Whole names are compared, so a demuxer whose name is a comma-separated list, such as FFmpeg's
// for MP4, does not match.
bool isTextFormat(const char* name)
{
    return std::any_of(kTextFormats.begin(), kTextFormats.end(), [name](const char* f) { return std::strcmp(f, name) == 0; });
}

OpenedSubtitle failed(SubtitleReadFailure why, std::string detail = {})
{
    OpenedSubtitle result;
    result.failure = why;
    result.detail = std::move(detail);
    return result;
}

std::string ffmpegError(int code)
{
    // av_strerror fills in a generic message even for a code it does not know, so its result needs
    // no check.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The UTF-8 text as an AVIOContext reads it.
struct MemoryInput {
    // Borrowed, not copied: the text must outlive the AVIOContext that reads through this object.
    std::string_view data;
    size_t position = 0;

    // Hands out what is left, up to `size`, and reports the end as AVERROR_EOF, not as 0 bytes.
    // With 10 bytes and position 8, a request for 4096 gives 2 and the next one gives AVERROR_EOF.
    // The subtraction cannot wrap because seek keeps position within the data.
    static int read(void* opaque, uint8_t* buffer, int size)
    {
        auto* self = static_cast<MemoryInput*>(opaque);
        size_t n = std::min(static_cast<size_t>(size), self->data.size() - self->position);
        if (n == 0)
            return AVERROR_EOF;
        std::memcpy(buffer, self->data.data() + self->position, n);
        self->position += n;
        return static_cast<int>(n);
    }

    // AVSEEK_SIZE asks for the length and moves nothing. The mask drops flags such as AVSEEK_FORCE
    // that may be set beside the base. In 100 bytes, SEEK_END with -10 lands on 90; with +1 it is
    // refused and position stays as it was.
    static int64_t seek(void* opaque, int64_t offset, int whence)
    {
        auto* self = static_cast<MemoryInput*>(opaque);
        const auto size = static_cast<int64_t>(self->data.size());
        if (whence & AVSEEK_SIZE)
            return size;
        int64_t base = (whence & 3) == SEEK_CUR ? static_cast<int64_t>(self->position)
            : (whence & 3) == SEEK_END          ? size
                                                : 0;
        int64_t target = base + offset;
        if (target < 0 || target > size)
            return AVERROR(EINVAL);
        self->position = static_cast<size_t>(target);
        return target;
    }
};

// The FFmpeg free functions take the address of a pointer so they can null it; here that is the
// deleter's own parameter.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct IoCloser {
    void operator()(AVIOContext* c) const
    {
        // avio_context_free leaves the buffer alone, so it goes first. It is taken from the
        // context because libavformat may have replaced the one given to avio_alloc_context.
        av_freep(&c->buffer);
        avio_context_free(&c);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// One decoded event: "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text".
void splitEvent(std::string_view event, std::string& fields, std::string& text)
{
    // Stops after the eighth comma, since the text may hold commas of its own.
    // "0,0,Default,,0,0,0,,Hi, you" gives the fields "0,Default,,0,0,0," (ReadOrder dropped) and
    // the text "Hi, you".
    size_t at = 0;
    size_t fieldsFrom = 0;
    for (int comma = 0; comma < 8; ++comma) {
        size_t next = event.find(',', at);
        if (next == std::string_view::npos) {
            // With fewer than eight commas, the whole event counts as text.
            fields.clear();
            text = std::string(event);
            return;
        }
        if (comma == 0)
            fieldsFrom = next + 1;
        at = next + 1;
    }
    // fields must be assigned before text: demux passes the same string for both when it does not
    // want the fields, and the text has to be what remains.
    fields = std::string(event.substr(fieldsFrom, at - 1 - fieldsFrom));
    text = std::string(event.substr(at));
}

// cues and ass may be partly filled while ok is false; they count only once it is true.
struct Demuxed {
    bool ok = false;
    std::string error;
    subtitle::SubtitleList cues; // UTF-8 texts
    subtitle::AssScript ass;
};

// Reads `text` as `format` and collects its cues. The order of the locals matters: they are
// destroyed in reverse, so the demuxer closes before the I/O context, and that before the input it
// reads from.
Demuxed demux(std::string_view text, const std::string& fileName, const AVInputFormat* format)
{
    Demuxed out;
    MemoryInput input {text};
    // The buffer must come from av_malloc, because libavformat may free or reallocate it.
    auto* buffer = static_cast<unsigned char*>(av_malloc(4096));
    if (!buffer) {
        out.error = "out of memory";
        return out;
    }
    std::unique_ptr<AVIOContext, IoCloser> io(
        avio_alloc_context(buffer, 4096, 0, &input, &MemoryInput::read, nullptr, &MemoryInput::seek));
    if (!io) {
        // The I/O context did not take the buffer over, so it is still ours to free.
        av_free(buffer);
        out.error = "out of memory";
        return out;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        out.error = "out of memory";
        return out;
    }
    // Setting pb before opening makes libavformat read from memory, so fileName is no more than a
    // name. The custom I/O flag leaves closing pb to `io`.
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (int status = avformat_open_input(&raw, fileName.c_str(), format, nullptr); status < 0) {
        out.error = ffmpegError(status); // avformat_open_input freed the context
        return out;
    }
    // Ownership starts only here; held any earlier, a failed open would free the context twice.
    std::unique_ptr<AVFormatContext, FormatCloser> demuxer(raw);

    // The first subtitle stream is taken and any others are ignored.
    int track = -1;
    for (unsigned i = 0; i < demuxer->nb_streams && track < 0; ++i)
        if (demuxer->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            track = static_cast<int>(i);
    if (track < 0) {
        out.error = "no subtitle track";
        return out;
    }
    const AVStream* stream = demuxer->streams[track];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, CodecCloser> decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    // An unknown codec leaves decoder null, so this one test covers a missing decoder as well as a
    // failed setup.
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) {
        out.error = "no decoder for this format";
        return out;
    }
    // The codec parameters do not carry the unit of packet times, so the decoder is told here,
    // before it opens.
    decoder->pkt_timebase = stream->time_base;
    if (int status = avcodec_open2(decoder.get(), codec, nullptr); status < 0) {
        out.error = ffmpegError(status);
        return out;
    }

    // For an ASS file the extradata is the script's header, from which the settings and styles are
    // taken.
    const bool assSource = std::strcmp(demuxer->iformat->name, "ass") == 0;
    if (assSource && stream->codecpar->extradata)
        out.ass = subtitle::assScriptFromHeader(std::string_view(
            reinterpret_cast<const char*>(stream->codecpar->extradata), stream->codecpar->extradata_size));
    // FFmpeg's text decoders put every format into ASS event form, with made-up fields where the
    // source had none. Fields are kept only when the script's own styles were read.
    const bool keepFields = !out.ass.styles.empty();

    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!packet) {
        out.error = "out of memory";
        return out;
    }
    // Runs parallel to out.cues: one entry is pushed per cue, so the same index serves both.
    std::vector<bool> openEnded;
    const AVRational ms {1, 1000};
    int status = 0;
    while ((status = av_read_frame(demuxer.get(), packet.get())) >= 0) {
        // A packet without a start time cannot be placed and is skipped. Every path round the loop
        // must unref the packet before the next read.
        if (packet->stream_index != track || packet->pts == AV_NOPTS_VALUE) {
            av_packet_unref(packet.get());
            continue;
        }
        AVSubtitle decoded {};
        int got = 0;
        // A packet the decoder refuses is passed over and the rest of the document is still read.
        int used = avcodec_decode_subtitle2(decoder.get(), &decoded, &got, packet.get());
        if (used >= 0 && got) {
            std::string fields;
            std::string lines;
            for (unsigned i = 0; i < decoded.num_rects; ++i) {
                if (!decoded.rects[i]->ass)
                    continue;
                std::string eventText;
                // Only the first rectangle's fields are kept. For later ones eventText stands in
                // for both outputs and ends up holding the text.
                splitEvent(decoded.rects[i]->ass, i == 0 ? fields : eventText, eventText);
                std::string plain = subtitle::cueLines(subtitle::assTextToPlain(eventText));
                if (plain.empty())
                    continue;
                if (!lines.empty())
                    lines += '\n';
                lines += plain;
            }
            // The rectangles of one packet become one cue, joined by LF; a packet that leaves no
            // text makes no cue.
            if (!lines.empty()) {
                // Times come from the packet. In a 1/25 s time base, pts 50 with duration 25
                // becomes 2000 to 3000 ms. Without a duration the decoder's display time is used,
                // where 0 and UINT32_MAX both count as no end; then end stays equal to start until
                // the later pass fills it in.
                const int64_t start = av_rescale_q(packet->pts, stream->time_base, ms);
                int64_t end = start;
                bool known = true;
                if (packet->duration > 0)
                    end = av_rescale_q(packet->pts + packet->duration, stream->time_base, ms);
                else if (decoded.end_display_time > 0 && decoded.end_display_time != UINT32_MAX)
                    end = start + decoded.end_display_time;
                else
                    known = false;
                subtitle::SubtitleEntry& entry = out.cues.emplace_back();
                entry.index = static_cast<int32_t>(out.cues.size());
                entry.start = subtitle::fromMilliseconds(start);
                entry.end = subtitle::fromMilliseconds(end);
                entry.text = std::move(lines);
                if (keepFields)
                    entry.assFields = std::move(fields);
                openEnded.push_back(!known);
            }
        }
        avsubtitle_free(&decoded);
        av_packet_unref(packet.get());
    }
    // Reading that stops for any reason but the end of the data fails the whole document, so a
    // cut-off list is not passed off as complete.
    if (status != AVERROR_EOF) {
        out.error = ffmpegError(status);
        return out;
    }
    // A cue without an end lasts until the next one starts.
    for (size_t i = 0; i < out.cues.size(); ++i) {
        if (!openEnded[i])
            continue;
        // A cue starting at 1000 ends at 3000 if the next starts there, and at 6000 if the next
        // starts at 9000 or there is none. If the next starts earlier, at 500, the end is held at
        // 1000 so that it does not precede the start.
        const int64_t start = subtitle::toMilliseconds(out.cues[i].start);
        int64_t end = start + kOpenEndedCueMs;
        if (i + 1 < out.cues.size())
            end = std::min(end, subtitle::toMilliseconds(out.cues[i + 1].start));
        out.cues[i].end = subtitle::fromMilliseconds(std::max(end, start));
    }
    out.ok = true;
    return out;
}

// Names the format of the text, or gives null when the content does not show one. The result
// belongs to libavformat and is not freed.
const AVInputFormat* probe(std::string_view text, const std::string& fileName)
{
    // The probe wants zeroed padding after the bytes; it looks at a line-whole start.
    std::string_view head = text.substr(0, kProbeBytes);
    // Cutting after the last LF keeps a line, or a UTF-8 character, from being split at the limit.
    // A head with no LF is used as cut.
    if (head.size() < text.size()) {
        size_t lf = head.rfind('\n');
        if (lf != std::string_view::npos)
            head = head.substr(0, lf + 1);
    }
    std::string padded(head);
    padded.append(AVPROBE_PADDING_SIZE, '\0');
    AVProbeData data {};
    data.filename = fileName.c_str();
    data.buf = reinterpret_cast<unsigned char*>(padded.data());
    // The size leaves the padding out. The 1 passed below says the input is already open, which
    // rules out formats that open their own.
    data.buf_size = static_cast<int>(head.size());
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&data, 1, &score);
    // A score of 1 or less is the file name's extension alone, not its content.
    if (!format || score <= 1)
        return nullptr;
    return format;
}

// True for empty input, for spaces and line ends alone, and for a lone byte order mark.
bool blank(std::string_view bytes)
{
    return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos
        || bytes == "\xEF\xBB\xBF" || bytes == "\xFF\xFE" || bytes == "\xFE\xFF";
}

// Binary files (video, sound, pictures, archives) hold NUL bytes early on; text does
// not, except as UTF-16 (which has its mark).
bool looksBinary(std::string_view bytes)
{
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return false;
    return bytes.substr(0, 4096).find('\0') != std::string_view::npos;
}

std::string fileNameOf(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A document read with UTF-8 texts, as the editor takes it: texts in the code page.
OpenedSubtitle inCodePage(subtitle::SubtitleList cues, std::string format, text::DecodedText decoding)
{
    OpenedSubtitle result;
    result.opened = true;
    result.format = std::move(format);
    result.writable = result.format == "ass" ? std::optional(subtitle::SubtitleFormat::Ass)
        : result.format == "webvtt"          ? std::optional(subtitle::SubtitleFormat::WebVtt)
                                             : std::nullopt;
    result.decoding = std::move(decoding);
    // Only the facts about the decoding travel on; the cues hold the text that is needed.
    result.decoding.text.clear();
    result.cues = std::move(cues);
    if (!text::codePageIsUtf8()) {
        for (subtitle::SubtitleEntry& cue : result.cues) {
            std::string converted = text::utf8ToCodePage(cue.text);
            // Loss is found by a round trip: a character the code page lacks does not come back
            // the same. One such cue marks the whole document.
            result.decoding.lossy = result.decoding.lossy || text::codePageToUtf8(converted) != cue.text;
            cue.text = std::move(converted);
        }
    }
    return result;
}

} // namespace

// Uses the same probe as readSubtitleBytes, but without its TTML check.
std::string probeSubtitleFormat(std::string_view text, const std::string& fileName)
{
    const AVInputFormat* format = probe(text, fileName);
    return format && isTextFormat(format->name) ? format->name : std::string();
}

subtitle::OpenedSubtitle readSubtitleBytes(std::string_view bytes, const std::string& fileName,
                                           std::string_view encoding)
{
    if (blank(bytes)) {
        // Nothing to read: an empty document, in the format its name says.
        OpenedSubtitle result = subtitle::readSubRipText(bytes, encoding);
        // A name that tells no format makes the empty document SubRip.
        result.writable = subtitle::subtitleFormatForPath(fileName).value_or(subtitle::SubtitleFormat::SubRip);
        result.format.clear();
        return result;
    }
    // Naming an encoding skips this test, so UTF-16 without a mark can still be opened.
    if (looksBinary(bytes) && encoding.empty())
        return failed(SubtitleReadFailure::NotText);

    text::DecodedText utf8 = text::decodeTextToUtf8(bytes, encoding);
    // Once the text looks like TTML no other reader is tried, and a failure there is reported as
    // damage.
    if (subtitle::looksLikeTtml(utf8.text)) {
        subtitle::TtmlCues ttml = subtitle::readTtml(utf8.text);
        if (!ttml.ok)
            return failed(SubtitleReadFailure::Damaged, "ttml: " + ttml.error);
        return inCodePage(std::move(ttml.cues), "ttml", std::move(utf8));
    }
    const AVInputFormat* format = probe(utf8.text, fileName);
    if (format && !isTextFormat(format->name))
        return failed(SubtitleReadFailure::NotText, format->long_name ? format->long_name : format->name);
    if (!format || std::strcmp(format->name, "srt") == 0) {
        // Our own SubRip reader; a file of no format we know is read as SubRip when its
        // name says so, it has time lines and our reader finds cues in it.
        if (!format
            && (subtitle::subtitleFormatForPath(fileName) != subtitle::SubtitleFormat::SubRip
                || utf8.text.find("-->") == std::string::npos))
            return failed(SubtitleReadFailure::UnknownFormat);
        // The SubRip reader gets the original bytes and the same encoding, since it does its own
        // decoding.
        OpenedSubtitle result = subtitle::readSubRipText(bytes, encoding);
        if (!format && result.opened && result.cues.empty())
            return failed(SubtitleReadFailure::UnknownFormat);
        return result;
    }

    Demuxed demuxed = demux(utf8.text, fileName, format);
    if (!demuxed.ok)
        return failed(SubtitleReadFailure::Damaged, format->name + std::string(": ") + demuxed.error);
    // demux only borrowed utf8.text, so utf8 may be moved from now that it has returned.
    OpenedSubtitle result = inCodePage(std::move(demuxed.cues), format->name, std::move(utf8));
    result.ass = std::move(demuxed.ass);
    return result;
}

subtitle::OpenedSubtitle readSubtitleDocument(const std::string& path, std::string_view encoding)
{
    // Cleared first, so that a failure which sets no errno gives an empty detail and not the
    // message of some earlier error.
    errno = 0;
    std::optional<std::string> bytes = platform::readWholeFile(platform::toNativePath(path), subtitle::kMaxSubtitleFileBytes);
    if (!bytes)
        return failed(SubtitleReadFailure::Unreadable, errno ? std::strerror(errno) : std::string());
    return readSubtitleBytes(*bytes, fileNameOf(path), encoding);
}

} // namespace quillon::media
