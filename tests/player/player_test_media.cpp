/*
 * Builds small media files on demand, mostly by running ffmpeg, and gives tests the means to check
 * what a player did with them. testMedia returns a path under the build folder and calls make when
 * nothing is there yet; make picks a recipe by name, and some recipes call testMedia again for
 * their source. The counter filter draws the frame number into the picture and frameNumberOf reads
 * it back, so both must agree on column width, brightness and position. RecordingObserver gathers
 * playback events under one mutex and wakes waiting tests as they arrive.
 */
#include "player_test_media.h"

#include "player/playback_clock.h"
#include "support/child_process.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillon::player::test {
namespace {

// Sound goes to SDL's silent device unless the environment names another.
const bool kQuietSound = setenv("SDL_AUDIODRIVER", "dummy", 0) == 0;

std::string counter(const std::string& seconds)
{
    // Column floor(X/10) shows that bit of N, 235 for one and 16 for zero: frame 5 lights columns
    // 0 and 2. The single quotes keep the commas inside the expression from being read as filter
    // separators.
    return "color=c=black:s=160x32:r=25:d=" + seconds +
           ",format=gray,geq=lum='if(mod(floor(N/pow(2,floor(X/10))),2),235,16)',format=yuv420p";
}

std::string beeps(const std::string& seconds)
{
    return "aevalsrc='if(lt(mod(t,1),0.05),0.8*sin(2*PI*1000*t),0)':s=48000:d=" + seconds;
}

fs::path mediaFolder()
{
    fs::path folder = fs::path(QUILLON_BUILD_DIR) / "test-media" / "player";
    // Succeeds when the folder already exists, so every call may go through here.
    fs::create_directories(folder);
    return folder;
}

bool runFfmpeg(std::vector<std::string> args, const fs::path& scratch)
{
    // The output path stays last because these go in front. -nostdin keeps ffmpeg off the test's
    // terminal, and -y lets it overwrite a leftover part file without asking.
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    return quillon::test::runChild(args, scratch).exitCode == 0;
}

std::vector<std::string> x264(int gop)
{
    // A low crf keeps the columns close to pure black and white, which frameNumberOf relies on. At
    // 25 fps a gop of 25 gives a key frame each second.
    return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-g", std::to_string(gop), "-bf", "2",
            "-pix_fmt", "yuv420p"};
}

// A Matroska file holding one DVD subtitle stream on a `width` × `height` canvas: each
// cue a solid block of one colour, drawn by the codec's own encoder (the transcoder
// cannot turn text into picture subtitles).
bool writeDvdSubtitles(const fs::path& path, int width, int height, const std::vector<SubtitleBlock>& blocks)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    AVCodecContext* encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFormatContext* output = nullptr;
    // From here each step runs only while ok holds, and the cleanup at the end copes with whatever
    // was or wasn't created.
    bool ok = encoder != nullptr;
    if (ok) {
        encoder->width = width;
        encoder->height = height;
        encoder->time_base = AVRational{1, 1000};
        ok = avcodec_open2(encoder, codec, nullptr) >= 0 &&
             avformat_alloc_output_context2(&output, nullptr, "matroska", path.c_str()) >= 0;
    }
    AVStream* stream = ok ? avformat_new_stream(output, nullptr) : nullptr;
    ok = ok && stream && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
    if (ok) {
        stream->time_base = AVRational{1, 1000};
        // Writing the header may change stream->time_base, which is why packets are rescaled to it
        // below instead of being assumed to be in milliseconds.
        ok = avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
    }
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> buffer(1 << 16);
    for (const SubtitleBlock& block : blocks) {
        if (!ok)
            break;
        // Every pixel has index 1, so the whole block takes palette[1], the cue's colour; entry 0
        // is transparent.
        std::vector<uint8_t> indices(size_t(block.width) * size_t(block.height), 1);
        uint32_t palette[4] = {0x00000000, block.argb, 0xff000000, 0xffffffff};
        AVSubtitleRect rect{};
        rect.type = SUBTITLE_BITMAP;
        rect.x = block.x;
        rect.y = block.y;
        rect.w = block.width;
        rect.h = block.height;
        rect.nb_colors = 4;
        rect.data[0] = indices.data();
        rect.linesize[0] = block.width;
        rect.data[1] = reinterpret_cast<uint8_t*>(palette);
        rect.linesize[1] = 4 * 4;
        AVSubtitleRect* rects[] = {&rect};
        AVSubtitle subtitle{};
        subtitle.num_rects = 1;
        subtitle.rects = rects;
        subtitle.start_display_time = 0;
        // NAN is tested first because rounding it gives no usable number; such a cue gets a
        // duration of 0. Otherwise the length is in milliseconds: 0.4 to 1.0 gives 600.
        subtitle.end_display_time = std::isnan(block.end) ? 0 : uint32_t(std::lround((block.end - block.start) * 1000));
        // The subtitle's own time is in microseconds, the packet's below in milliseconds: a start
        // of 0.4 s is 400000 here and 400 there.
        subtitle.pts = std::llround(block.start * AV_TIME_BASE);
        int size = avcodec_encode_subtitle(encoder, buffer.data(), int(buffer.size()), &subtitle);
        ok = size > 0 && av_new_packet(packet, size) >= 0;
        if (!ok)
            break;
        std::copy_n(buffer.data(), size, packet->data);
        packet->pts = packet->dts = std::llround(block.start * 1000);
        packet->duration = subtitle.end_display_time;
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, AVRational{1, 1000}, stream->time_base);
        // Takes over the packet's data and leaves the packet blank, so the same one can be filled
        // again for the next block.
        ok = av_interleaved_write_frame(output, packet) >= 0;
    }
    av_packet_free(&packet);
    if (output) {
        // The trailer is written only if everything before it worked, but the file is closed
        // either way, and before the context that points to it is freed.
        if (ok)
            ok = av_write_trailer(output) >= 0;
        if (output->pb)
            avio_closep(&output->pb);
        avformat_free_context(output);
    }
    avcodec_free_context(&encoder);
    return ok;
}

// Writes `target` through a temporary name, so that tests running side by side never
// see half a file.
bool make(const std::string& name, const fs::path& target)
{
    fs::path folder = target.parent_path();
    // Same folder as the target, so the final rename stays on one file system and is atomic; the
    // process id keeps parallel test programs off each other's part files.
    fs::path part = folder / (".part-" + std::to_string(getpid()) + "-" + name);
    std::vector<std::string> args;
    auto with = [&](std::vector<std::string> more) { args.insert(args.end(), more.begin(), more.end()); };
    bool ok = false;
    if (name == "av.mp4" || name == "short.mp4" || name == "video.mp4") {
        std::string seconds = name == "av.mp4" ? "10" : "2";
        with({"-f", "lavfi", "-i", counter(seconds)});
        if (name != "video.mp4")
            with({"-f", "lavfi", "-i", beeps(seconds)});
        with(x264(25));
        if (name != "video.mp4")
            with({"-c:a", "aac", "-b:a", "96k"});
        with({"-f", "mp4", part.string()});
        ok = runFfmpeg(args, folder);
    } else if (name == "longvideo.mp4" || name == "longsound.mp4") {
        const bool videoLonger = name == "longvideo.mp4";
        // Nothing asks ffmpeg to stop at the shorter input, so each stream keeps its own length.
        with({"-f", "lavfi", "-i", counter(videoLonger ? "2" : "1"), "-f", "lavfi", "-i", beeps(videoLonger ? "1" : "2")});
        with(x264(25));
        with({"-c:a", "aac", "-b:a", "96k", "-f", "mp4", part.string()});
        ok = runFfmpeg(args, folder);
    } else if (name == "slow.mp4") {
        // The 32-row counter starts at 344, which is 720/2 - 16, so it covers row 360, the one
        // frameNumberOf reads. A gop of 250 exceeds the 75 frames and scene-cut detection is off,
        // leaving just the first key frame.
        with({"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=3", "-f", "lavfi", "-i", counter("3"), "-filter_complex",
              "[0][1]overlay=0:344,format=yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-g", "250",
              "-sc_threshold", "0", "-bf", "2", "-pix_fmt", "yuv420p", "-f", "mp4", part.string()});
        ok = runFfmpeg(args, folder);
    } else if (name == "audio.m4a") {
        with({"-f", "lavfi", "-i", beeps("3"), "-c:a", "aac", "-f", "mp4", part.string()});
        ok = runFfmpeg(args, folder);
    } else if (name == "tail.wav") {
        with({"-f", "lavfi", "-i", beeps("1.5"), "-c:a", "pcm_s16le", "-f", "wav", part.string()});
        ok = runFfmpeg(args, folder);
    } else if (name == "vfr.mkv") {
        // Must stay in step with vfrFrameTime. Passthrough and the millisecond time base keep
        // these times as they are, where a constant frame rate would repeat or drop frames.
        with({"-f", "lavfi", "-i", counter("4"), "-vf",
              "settb=1/1000,setpts='(N/25+if(gt(N,50),(N-50)*0.02,0))/TB'", "-fps_mode", "passthrough",
              "-enc_time_base", "1/1000"});
        with(x264(25));
        with({"-f", "matroska", part.string()});
        ok = runFfmpeg(args, folder);
    } else if (name == "chapters.mp4") {
        fs::path meta = folder / (".meta-" + std::to_string(getpid()));
        std::ofstream(meta) << ";FFMETADATA1\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2500\ntitle=one\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2500\nEND=6000\ntitle=two\n"
                               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=6000\nEND=10000\ntitle=three\n";
        // Streams come from input 0 and chapters from input 1; copying keeps the frames identical
        // to those of av.mp4.
        ok = runFfmpeg({"-i", testMedia("av.mp4"), "-i", meta.string(), "-map", "0", "-map_metadata", "1",
                        "-map_chapters", "1", "-c", "copy", "-f", "mp4", part.string()},
                       folder);
        fs::remove(meta);
    } else if (name == "subtitled.mp4") {
        fs::path cues = folder / (".cues-" + std::to_string(getpid()) + ".srt");
        std::ofstream(cues) << "1\n00:00:00,200 --> 00:00:00,900\nFirst <i>cue</i>\n\n"
                               "2\n00:00:01,000 --> 00:00:01,800\nSecond cue\non two lines\n\n";
        // The later -c:s overrides the copy for subtitles alone, since MP4 holds text cues as
        // mov_text and not as SRT.
        ok = runFfmpeg({"-i", testMedia("short.mp4"), "-i", cues.string(), "-map", "0", "-map", "1", "-c", "copy",
                        "-c:s", "mov_text", "-f", "mp4", part.string()},
                       folder);
        fs::remove(cues);
    } else if (name == "dvdsub.mkv") {
        fs::path subtitles = folder / (".dvdsub-" + std::to_string(getpid()) + ".mkv");
        // The canvas matches the 160 × 32 picture of video.mp4, so block positions are picture
        // pixels.
        ok = writeDvdSubtitles(subtitles, 160, 32, kDvdSubtitleBlocks) &&
             runFfmpeg({"-i", testMedia("video.mp4"), "-i", subtitles.string(), "-map", "0", "-map", "1", "-c",
                        "copy", "-f", "matroska", part.string()},
                       folder);
        fs::remove(subtitles);
    } else if (name == "truncated.mp4") {
        std::ifstream in(testMedia("av.mp4"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(part, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        // If the source could not be made, bytes is empty and the part file is dropped instead of
        // being kept as a result.
        ok = bytes.size() > 1000;
    } else if (name == "text.mp4") {
        std::ofstream(part) << "This is a transcript, not a video.\nSecond line of it.\n";
        ok = true;
    }
    // An unknown name also ends up here with ok false; removing a part file that was never written
    // does nothing.
    if (ok)
        fs::rename(part, target);
    else
        fs::remove(part);
    return ok;
}

} // namespace

int frameNumberOf(const VideoPicture& picture)
{
    if (picture.width() < 160 || picture.height() < 32)
        return -1;
    // Rows are stride bytes apart, which can be more than the width, so the middle row is found by
    // stride.
    const uint8_t* row = picture.plane(0) + picture.stride(0) * (picture.height() / 2);
    int number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        // Samples the centre of each column, away from edges blurred by compression; bit 15 is
        // read at x = 155, hence the minimum width of 160.
        int luma = row[bit * 10 + 5];
        if (luma > 170)
            number |= 1 << bit;
        else if (luma > 80)
            return -1; // neither black nor white: not a clean picture
    }
    return number;
}

std::string testMedia(const std::string& name)
{
    fs::path target = mediaFolder() / name;
    // An existing file is reused as it is, so a changed recipe takes effect only once the old file
    // is deleted. The path is returned even when making it failed.
    if (!fs::exists(target))
        make(name, target);
    return target.string();
}

int openCopiesOf(const std::string& path)
{
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor may close between listing and reading; the error code then avoids an
        // exception and the empty result doesn't match. `path` must be spelled as the kernel
        // reports it, absolute and resolved.
        n += fs::read_symlink(entry.path(), error) == fs::path(path);
    }
    return n;
}

double vfrFrameTime(int n)
{
    // Frame 50 is at 2.0 s and frame 51 at 2.04 + 0.02 = 2.06 s.
    return n / 25.0 + (n > 50 ? (n - 50) * 0.02 : 0.0);
}

void RecordingObserver::record(Event code, double first, double second)
{
    std::lock_guard lock(mutex);
    // The time is taken under the lock, so the order of the list agrees with the times in it.
    all.push_back(Report{code, {first, second}, monotonicSeconds()});
    m_changed.notify_all();
}

void RecordingObserver::durationKnown(double seconds)
{
    // The length goes in the second slot, where position reports also carry the duration.
    record(Event::Duration, 0.0, seconds);
}

void RecordingObserver::positionChanged(double position, double duration)
{
    record(Event::Position, position, duration);
}

void RecordingObserver::reachedEnd(double position)
{
    record(Event::End, position, 0.0);
}

void RecordingObserver::playbackStopped()
{
    record(Event::Stopped, 0.0, 0.0);
}

void RecordingObserver::playbackError(const std::string& message)
{
    std::lock_guard lock(mutex);
    // Errors have no Event code, so count and reports don't show them; errors does.
    messages.push_back(message);
    m_changed.notify_all();
}

void RecordingObserver::pictureChanged()
{
    std::lock_guard lock(mutex);
    ++pictureCount;
    m_changed.notify_all();
}

bool RecordingObserver::waitFor(const std::function<bool()>& done, double seconds)
{
    std::unique_lock lock(mutex);
    // `done` is tested before any waiting, so an event that has already come returns at once. It
    // must read the public fields directly: count, reports, errors and pictures would lock the
    // mutex already held here.
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), done);
}

int RecordingObserver::count(Event code)
{
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Report& r) { return r.code == code; }));
}

std::vector<RecordingObserver::Report> RecordingObserver::reports()
{
    std::lock_guard lock(mutex);
    // Returns a copy made under the lock, so a test can go through it while events keep arriving.
    return all;
}

std::vector<std::string> RecordingObserver::errors()
{
    std::lock_guard lock(mutex);
    return messages;
}

int RecordingObserver::pictures()
{
    std::lock_guard lock(mutex);
    return pictureCount;
}

} // namespace quillon::player::test
