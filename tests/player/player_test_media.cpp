#include "player_test_media.h"

#include "player/playback_clock.h"
#include "support/child_process.h"

#include <algorithm>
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
    fs::create_directories(folder);
    return folder;
}

bool runFfmpeg(std::vector<std::string> args, const fs::path& scratch)
{
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"});
    return quillon::test::runChild(args, scratch).exitCode == 0;
}

std::vector<std::string> x264(int gop)
{
    return {"-c:v", "libx264", "-preset", "veryfast", "-crf", "12", "-g", std::to_string(gop), "-bf", "2",
            "-pix_fmt", "yuv420p"};
}

// Writes `target` through a temporary name, so that tests running side by side never
// see half a file.
bool make(const std::string& name, const fs::path& target)
{
    fs::path folder = target.parent_path();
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
    } else if (name == "audio.m4a") {
        with({"-f", "lavfi", "-i", beeps("3"), "-c:a", "aac", "-f", "mp4", part.string()});
        ok = runFfmpeg(args, folder);
    } else if (name == "tail.wav") {
        with({"-f", "lavfi", "-i", beeps("1.5"), "-c:a", "pcm_s16le", "-f", "wav", part.string()});
        ok = runFfmpeg(args, folder);
    } else if (name == "vfr.mkv") {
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
        ok = runFfmpeg({"-i", testMedia("av.mp4"), "-i", meta.string(), "-map", "0", "-map_metadata", "1",
                        "-map_chapters", "1", "-c", "copy", "-f", "mp4", part.string()},
                       folder);
        fs::remove(meta);
    } else if (name == "subtitled.mp4") {
        fs::path cues = folder / (".cues-" + std::to_string(getpid()) + ".srt");
        std::ofstream(cues) << "1\n00:00:00,200 --> 00:00:00,900\nFirst <i>cue</i>\n\n"
                               "2\n00:00:01,000 --> 00:00:01,800\nSecond cue\non two lines\n\n";
        ok = runFfmpeg({"-i", testMedia("short.mp4"), "-i", cues.string(), "-map", "0", "-map", "1", "-c", "copy",
                        "-c:s", "mov_text", "-f", "mp4", part.string()},
                       folder);
        fs::remove(cues);
    } else if (name == "truncated.mp4") {
        std::ifstream in(testMedia("av.mp4"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(part, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        ok = bytes.size() > 1000;
    } else if (name == "text.mp4") {
        std::ofstream(part) << "This is a transcript, not a video.\nSecond line of it.\n";
        ok = true;
    }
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
    const uint8_t* row = picture.plane(0) + picture.stride(0) * (picture.height() / 2);
    int number = 0;
    for (int bit = 0; bit < 16; ++bit) {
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
    if (!fs::exists(target))
        make(name, target);
    return target.string();
}

double vfrFrameTime(int n)
{
    return n / 25.0 + (n > 50 ? (n - 50) * 0.02 : 0.0);
}

void RecordingObserver::playbackReport(int code, const double* data)
{
    std::lock_guard lock(mutex);
    Report report{code, {data ? data[0] : 0.0, data ? data[1] : 0.0}, monotonicSeconds()};
    all.push_back(report);
    m_changed.notify_all();
}

void RecordingObserver::playbackError(const std::string& message)
{
    std::lock_guard lock(mutex);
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
    return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), done);
}

int RecordingObserver::count(int code)
{
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Report& r) { return r.code == code; }));
}

std::vector<RecordingObserver::Report> RecordingObserver::reports()
{
    std::lock_guard lock(mutex);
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
