/*
 * Carries out one upload, from checking the caller's arguments to handing back the recognition
 * result. subtitle_audio fills a fresh UploadJob in the context and connects; exchange then runs
 * the protocol in its fixed order: open and fingerprint the files, send the request, learn the
 * resume offset, stream the missing bytes, await the result. The steps share the job and report
 * failure through errnum plus a false or null return, which stops the chain at once. Progress
 * reaches the caller through the job's slot and callback.
 */
#include "context.h"
#include "error_numbers.h"
#include "json_body.h"
#include "md5.h"
#include "upload_job.h"
#include "varnok.h"
#include "varnok/wire.h"
#include "wait_times.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wire = quillon::wire;

namespace quillon::varnok {

// A failed open leaves the object closed, since the previous file is given up first.
bool ReadOnlyFile::open(const char* path)
{
    close();
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return m_fd >= 0;
}

void ReadOnlyFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Forgetting the number keeps a second close, such as the destructor's, from closing an
    // unrelated file that has since been given the same descriptor.
    m_fd = -1;
}

namespace {

constexpr int kUploadType = static_cast<int>(wire::RequestType::Upload);
using wire::kStatusBalanceExhausted;
using wire::kStatusProgress;
// Progress is reported per piece of this size, as the service's clients
// always have; the bytes themselves go out in much larger sends.
constexpr int64_t kProgressPiece = 1024;
constexpr std::size_t kStreamBlock = std::size_t{1} << 20;

enum ProgressKind { kAudioProgress = 1, kTranscriptProgress = 2 };

// The slot receives a pointer, not a copy. Callers here pass buffers that end soon after the call,
// so the callback must use or copy the text before it returns.
void report(const UploadJob& job, const char* text)
{
    if (!job.progressSlot || !job.progressCallback)
        return;
    // The slot's first member is the message pointer the caller reads.
    std::memcpy(job.progressSlot, &text, sizeof text);
    job.progressCallback(job.progressSlot);
}

bool reporting(const UploadJob& job)
{
    return job.progressSlot && job.progressCallback;
}

// Emits one "total, done,kind" report for every piece that has fully left,
// whatever sizes the sends themselves had.
class PieceReporter {
public:
    // The total is the number of bytes to be sent now, not the file's size. The job is held by
    // reference and must outlive the reporter.
    PieceReporter(const UploadJob& job, int kind, int64_t total)
        : m_job(job), m_kind(kind), m_total(total), m_enabled(reporting(job))
    {
    }

    // Takes the running total for the whole stream, not the size of the latest send.
    void advance(int64_t sent)
    {
        if (!m_enabled)
            return;
        // The last piece may be short and counts only once everything is sent. With a total of
        // 2500, sent = 1500 reports 1024; sent = 2500 then reports 2048 and 2500.
        while (m_reported < sent && (m_reported + kProgressPiece <= sent || sent == m_total)) {
            m_reported = std::min(m_reported + kProgressPiece, m_total);
            char text[64];
            std::snprintf(text, sizeof text, "%lld, %lld,%d", static_cast<long long>(m_total),
                          static_cast<long long>(m_reported), m_kind);
            report(m_job, text);
        }
    }

private:
    const UploadJob& m_job;
    int m_kind;
    int64_t m_total;
    bool m_enabled;
    int64_t m_reported = 0;
};

// Both kinds of slash separate folders, on every platform; a path without one is returned whole.
std::string nameAfterFolder(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Size of a file for the checks made before connecting; -1 when unknown.
long long sizeOnDisk(const char* path)
{
    // An unknown size is not an error yet: the caller rejects only 0, and a missing file fails
    // later in openFiles, which sets errnum.
    struct stat info {};
    if (::stat(path, &info) != 0)
        return -1;
    return info.st_size;
}

// Opens a file and measures it; sizes must fit the protocol's signed 32 bits.
bool openMeasured(ReadOnlyFile& file, const char* path, int32_t& size)
{
    if (!file.open(path))
        return false;
    // Measuring the descriptor rather than the path gives the size of the very file that was
    // opened, even if the path has been replaced meanwhile. The size is written only on success.
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0 || info.st_size < 0 || info.st_size > INT32_MAX)
        return false;
    size = static_cast<int32_t>(info.st_size);
    return true;
}

// Sends bytes [from, to) of a file. Stops short of anything the file gained
// since it was measured, and fails if it lost some: the service counts on
// exactly the announced number of bytes.
bool streamFile(const Socket& socket, int fd, int64_t from, int64_t to, std::vector<char>& block,
                PieceReporter& reporter, int& failure)
{
    int64_t sent = 0;
    const int64_t total = to - from;
    while (sent < total) {
        const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(total - sent, block.size()));
        // The explicit offset makes the descriptor's own position irrelevant. A short read is
        // fine, as the loop goes on from what was really read.
        const ssize_t n = ::pread(fd, block.data(), want, from + sent);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before the announced size leaves failure at 0, which tells the caller that
        // the file shrank rather than that a read failed.
        if (n <= 0) {
            failure = n < 0 ? errno : 0;
            return false;
        }
        // The callback counts from the start of this block, while the reporter wants the stream's
        // total, so the bytes of earlier blocks are added.
        const int64_t before = sent;
        const IoResult result = sendAll(socket, block.data(), static_cast<std::size_t>(n), Wait::UploadPiece,
                                        [&](std::size_t done) { reporter.advance(before + static_cast<int64_t>(done)); });
        if (result != IoResult::Done) {
            // A closed peer gets a fixed error number, so the caller's strerror has something
            // definite to print.
            failure = result == IoResult::PeerClosed ? EPIPE : errno;
            return false;
        }
        sent += n;
    }
    return true;
}

// Needs the sizes and fingerprints that openFiles sets. The sizes sent here are the byte counts
// streamFiles later keeps to. Only the names of the two files are sent, without their folders.
std::optional<std::string> uploadRequestBody(const UploadJob& job, const std::string& transcriptFinger)
{
    JsonBody json;
    json.addString(wire::member::kUsername, job.username);
    json.addString(wire::member::kSession, job.session);
    json.addString(wire::member::kFileName, nameAfterFolder(job.audioPath));
    json.addNumber(wire::member::kAudioSize, job.audioSize);
    json.addString(wire::member::kFingerprint, job.audioFinger);
    json.addString(wire::member::kMediaName, job.mediaName);
    json.addNumber(wire::member::kMediaSize, job.mediaSize);
    json.addString(wire::member::kSourceFinger, job.sourceFinger);
    json.addString(wire::member::kTextName, nameAfterFolder(job.transcriptPath));
    json.addString(wire::member::kTextFinger, transcriptFinger);
    json.addNumber(wire::member::kTextSize, job.transcriptSize);
    json.addString(wire::member::kDuration, job.durationText);
    json.addNumber(wire::member::kHours, job.hours);
    json.addNumber(wire::member::kMinutes, job.minutes);
    json.addNumber(wire::member::kSeconds, job.seconds);
    return json.print();
}

// Meant for a status that is neither 0 nor progress. Anything outside the listed engine failures,
// even a 300 arriving this late, becomes kEngineUnknown.
int engineFailure(int32_t status)
{
    switch (static_cast<wire::EngineStatus>(status)) {
    case wire::EngineStatus::ProcessingFailed: return kEngineProcessing;
    case wire::EngineStatus::WriteFailed: return kEngineWrite;
    case wire::EngineStatus::FileFailed: return kEngineDiskRead;
    case wire::EngineStatus::TimedOut: return kEngineTimedOut;
    default: return kEngineUnknown;
    }
}

// Opens and measures both files and takes their fingerprints.
bool openFiles(UploadJob& job, bool hasTranscript, std::string& transcriptFinger)
{
    std::optional<std::string> textFinger;
    // The order matters: each file must be open before its descriptor is hashed, and the chain
    // stops at the first failure. A job without a transcript also ends here with
    // kUploadFilesUnusable.
    if (!openMeasured(job.audioFile, job.audioPath.c_str(), job.audioSize) || !hasTranscript
        || !openMeasured(job.transcriptFile, job.transcriptPath.c_str(), job.transcriptSize)
        || !(textFinger = md5HexOfFile(job.transcriptFile.fd()))) {
        errnum = kUploadFilesUnusable;
        return false;
    }
    auto audioFinger = md5HexOfFile(job.audioFile.fd());
    if (!audioFinger) {
        errnum = kUploadFilesUnusable;
        return false;
    }
    job.audioFinger = std::move(*audioFinger);
    transcriptFinger = std::move(*textFinger);
    return true;
}

bool sendRequest(const Socket& socket, const UploadJob& job, const std::string& transcriptFinger)
{
    const auto body = uploadRequestBody(job, transcriptFinger);
    if (!body) {
        errnum = kRequestNotSent;
        return false;
    }
    const std::string frame = requestFrame(kUploadType, *body);
    if (sendAll(socket, frame.data(), frame.size(), Wait::RequestSend) != IoResult::Done) {
        errnum = kRequestNotSent;
        return false;
    }
    return true;
}

// The service's first reply says how much of the recording it already has.
bool readResumeOffset(const Socket& socket, UploadJob& job)
{
    auto resume = readMessage(socket);
    if (!resume) {
        errnum = kReplyUnreadable;
        return false;
    }
    if (resume->header.type != kUploadType + wire::kReplyTypeOffset) {
        errnum = kReplyTypeWrong;
        return false;
    }
    // Tested ahead of the general check, which would otherwise turn an exhausted balance into
    // kRequestNotSent.
    if (resume->header.status == kStatusBalanceExhausted) {
        errnum = kBalanceExhausted;
        return false;
    }
    if (resume->header.status != 0) {
        errnum = kRequestNotSent;
        return false;
    }
    // Past the end there is nothing the service could be missing.
    if (resume->header.length > static_cast<uint32_t>(job.audioSize)) {
        errnum = kResumeOffsetInvalid;
        return false;
    }
    // The length field holds the offset here. It is at most audioSize, which openMeasured keeps
    // between 0 and INT32_MAX, so the cast preserves its value.
    job.resumeOffset = static_cast<int32_t>(resume->header.length);
    return true;
}

// The rest of the recording, then the transcript.
bool streamFiles(const Socket& socket, const UploadJob& job)
{
    // One block serves both files in turn.
    std::vector<char> block(kStreamBlock);
    int failure = 0;
    // When the service already has the whole recording, nothing is sent or reported for it.
    // Otherwise progress covers the rest alone: 5000 bytes resumed at 2000 count up to 3000.
    if (job.resumeOffset != job.audioSize) {
        PieceReporter reporter(job, kAudioProgress, job.audioSize - job.resumeOffset);
        if (!streamFile(socket, job.audioFile.fd(), job.resumeOffset, job.audioSize, block, reporter, failure)) {
            // An abort is the caller's own wish and prints nothing.
            if (!socket.aborted())
                std::fprintf(stderr, "send data error: %s\n",
                             failure ? std::strerror(failure) : "recording ended early");
            errnum = kRecordingNotStreamed;
            return false;
        }
    }
    // The transcript has no resume offset and goes out whole; an empty one is skipped.
    if (job.transcriptSize != 0) {
        PieceReporter reporter(job, kTranscriptProgress, job.transcriptSize);
        if (!streamFile(socket, job.transcriptFile.fd(), 0, job.transcriptSize, block, reporter, failure)) {
            errnum = kTranscriptNotStreamed;
            return false;
        }
    }
    return true;
}

// Relays the service's progress until its result; the result reply, stored in the
// context, or nullptr with the reason in errnum.
const Message* awaitResult(subtitle_context& context, const Socket& socket, const UploadJob& job)
{
    // Only progress replies keep the loop going; every other outcome returns.
    for (;;) {
        // Replies that keep coming at once never wait, so the deadline is checked here too.
        if (socket.deadline() && std::chrono::steady_clock::now() >= *socket.deadline()) {
            errnum = kReplyUnreadable;
            return nullptr;
        }
        auto reply = readMessage(socket);
        if (!reply) {
            errnum = kReplyUnreadable;
            return nullptr;
        }
        // Every message until the result must answer this upload.
        if (reply->header.type != kUploadType + wire::kReplyTypeOffset) {
            errnum = kReplyTypeWrong;
            return nullptr;
        }
        const int32_t status = reply->header.status;
        if (status == 0) {
            if (!reply->hasBody) {
                errnum = kResultWithoutBody;
                return nullptr;
            }
            errnum = kRecognitionDone;
            // Moving the reply into the context keeps the returned pointer valid after this
            // function's own copy is gone. From here on only the stored message may be used.
            const Message& stored = storeReply(context, kUploadType, std::move(*reply));
            // Follows the "total, done,kind" pattern: kinds 1 and 2 are the two files, 3 the
            // service's progress and 4 the finished result.
            report(job, "1,1,4");
            return &stored;
        }
        if (status == kStatusProgress) {
            // The header's flag and the message's hasBody differ when the flag is 1 but the length
            // is 0: such a reply is accepted, yet there is no text to relay.
            if (reply->header.hasBody == 1) {
                if (reply->hasBody && reporting(job)) {
                    const std::string text = std::string(reply->body.c_str()) + ",3";
                    report(job, text.c_str());
                }
                continue;
            }
            errnum = reply->header.hasBody == 0 ? kProgressWithoutBody : kProgressBodyFlagInvalid;
            return nullptr;
        }
        errnum = engineFailure(status);
        return nullptr;
    }
}

// The upload on an open connection; the accepted result reply, stored in the context,
// or nullptr with the reason in errnum.
const Message* exchange(subtitle_context& context, UploadJob& job, bool hasTranscript, const Socket& socket)
{
    // The || chain fixes the order. The request needs the sizes and fingerprints from openFiles,
    // and streaming needs the offset from the first reply.
    std::string transcriptFinger;
    if (!openFiles(job, hasTranscript, transcriptFinger) || !sendRequest(socket, job, transcriptFinger)
        || !readResumeOffset(socket, job) || !streamFiles(socket, job))
        return nullptr;
    return awaitResult(context, socket, job);
}

}  // namespace

}  // namespace quillon::varnok

using namespace quillon::varnok;

// Returns 0 and sets *result, or returns -1 and leaves *result alone. The transcript path is the
// only pointer argument that gets past the first check when null.
int subtitle_audio(subtitle_context* context, const char* username, const char* session,
                   const char* audioPath, const char* transcriptPath, const UploadInfo* info,
                   const char** result)
{
    if (!context || !username || !session || !audioPath || !info || !result) {
        reportParamError();
        return -1;
    }
    context->lastType = 6;
    if (sizeOnDisk(audioPath) == 0) {
        std::fputs("audio file too little\n", stdout);
        std::fflush(stdout);
        return -1;
    }
    if (transcriptPath && sizeOnDisk(transcriptPath) == 0) {
        std::fputs("text file too little\n", stdout);
        std::fflush(stdout);
        return -1;
    }
    try {
        // A new upload replaces the last one and closes its files.
        context->upload.reset();
        // The old job is gone before the new one is made, so if the allocation throws, the context
        // holds no job.
        context->upload = std::make_unique<UploadJob>();
        UploadJob& job = *context->upload;
        job.audioPath = audioPath;
        job.transcriptPath = transcriptPath ? transcriptPath : "";
        job.username = username;
        job.session = session;
        job.mediaName = info->mediaName ? info->mediaName : "unknown";
        job.sourceFinger = info->sourceFinger ? info->sourceFinger : "unknown";
        // A duration of 3725 seconds becomes 1, 2 and 5, and the text "1:2:5" without padding
        // zeros.
        job.hours = info->duration / 3600;
        job.minutes = info->duration % 3600 / 60;
        job.seconds = info->duration % 60;
        job.durationText = std::to_string(job.hours) + ":" + std::to_string(job.minutes) + ":"
                           + std::to_string(job.seconds);
        job.mediaSize = info->mediaSize;
        job.progressSlot = info->progressSlot;
        job.progressCallback = info->progressCallback;

        // Stays null if the request was aborted beforehand, the connection failed or the exchange
        // failed, so one check below handles all three.
        const Message* reply = nullptr;
        if (!abortedRequest(*context)) {
            if (auto socket = openConnection(context->server.c_str(), context->port, &context->aborted)) {
                // Set before exchange starts, so the time spent hashing the files counts against
                // the deadline too.
                socket->setDeadline(std::chrono::steady_clock::now()
                                    + std::chrono::milliseconds(uploadDeadlineMilliseconds()));
                reply = exchange(*context, job, transcriptPath != nullptr, *socket);
            }
        }
        if (!reply) {
            // An abort surfaces in whichever step it interrupts, for example as
            // kRecordingNotStreamed; this replaces that secondary reason with the real one.
            if (abortedRequest(*context))
                errnum = kAborted;
            return -1;
        }
        *result = replyText(*reply);
        return 0;
    } catch (...) {
        // No exception may leave this function; running out of memory, for one, ends as an
        // ordinary -1.
        errnum = 4;
        return -1;
    }
}
