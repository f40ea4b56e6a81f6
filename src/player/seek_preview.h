#pragma once
// SeekPreview: a small copy of every picture of a video, each one decodable on its own,
// made on a low-priority thread from a reading of the file of its own. A seek far from
// a key frame takes hundreds of milliseconds to decode at full size; the small copy of
// the very picture at the target is ready in a few, so the engine shows it at once and
// replaces it when the full picture is decoded. The copies sit in an unnamed scratch
// file (gone with the process), indexed by the source's timestamps; they end where the
// file reaches 768 MiB or its disk would keep less than 2 GiB free.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVCodecContext;
struct AVFrame;

namespace quillon::player {

class VideoPicture;

class SeekPreview {
public:
    // Starts making the copies of stream `streamIndex` of `path`.
    SeekPreview(std::string path, int streamIndex);
    ~SeekPreview();
    // Stops making copies, waits for the thread and lets the scratch file go; no
    // picture is given after.
    void stop();
    SeekPreview(const SeekPreview&) = delete;
    SeekPreview& operator=(const SeekPreview&) = delete;

    // The small copy of the picture on show at `containerSeconds` (the last picture that
    // starts at or before it), with `startTime` taken off its time as the engine does;
    // null while the copies do not reach that far yet or cannot be made.
    std::shared_ptr<const VideoPicture> pictureAt(double containerSeconds, double startTime);
    // Every picture has its copy (or making them ended early on a broken file).
    bool complete() const { return m_complete.load(); }
    // Longest side of a copy, in pixels.
    static constexpr int kLongSide = 384;

private:
    struct Entry {
        int64_t pts; // in the stream's time base
        int64_t offset;
        int size;
    };
    void build();

    std::string m_path;
    int m_stream;
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_complete{false};
    std::thread m_thread;

    mutable std::mutex m_mutex; // guards what follows
    std::vector<Entry> m_index; // by pts
    double m_timeBase = 0;
    std::FILE* m_file = nullptr;
    // How the copies' planes are to be read (they keep the source's range and matrix).
    int m_format = -1;
    int m_colorspace = 0;
    int m_range = 0;
    int m_sarNum = 0;
    int m_sarDen = 1;
    AVCodecContext* m_decoder = nullptr;
    AVFrame* m_decoded = nullptr;
};

} // namespace quillon::player
