/*
 * Runs one alignment in a child process and holds both ends of the pipe protocol between them.
 * recognizeInChild forks the runner, feeds the transcript to its standard input and polls its
 * report pipe, while ReportReader turns the bytes into progress counts and then one outcome.
 * runAlignJob is the far end: it parses the same options, reads the transcript to its end, runs
 * the recognition and prints the report. The parent accepts an outcome once the report has ended,
 * its byte counts match and the child has exited with 0.
 */
#include "server/align_job.h"

#include "server/request.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillon::server {

namespace {

// The child writes its protocol here; its own standard output goes to the log.
constexpr int kReportFd = 3;
// Limits text and error together, so a header that announces more than 256 MiB is refused before
// the parent gathers such a body.
constexpr std::size_t kMaxOutcomeBytes = 256u * 1024 * 1024;
constexpr auto kKillGrace = std::chrono::seconds(30);
constexpr auto kReportEvery = std::chrono::milliseconds(200);

class ChildProcess {
public:
    // The early returns of recognizeInChild lean on this: after a cancel, a time-out or a broken
    // report nobody waits for the child, so it is killed and reaped here.
    ~ChildProcess() { killAndReap(); }

    bool start(const std::vector<std::string>& args, int stdinFd, int reportFd)
    {
        // Built before the fork because allocating memory is not allowed in the child. The
        // pointers borrow from args, which must stay unchanged until exec.
        std::vector<char*> argv;
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            // Only async-signal-safe calls until exec: the parent has many threads.
            ::setpgid(0, 0);
            // Standard output is pointed at the parent's standard error, so stray prints cannot
            // mix with the report. Exit code 126 marks a failed setup and 127 a failed exec;
            // describeEnd shows either one.
            if (::dup2(stdinFd, 0) < 0 || ::dup2(2, 1) < 0 || ::dup2(reportFd, kReportFd) < 0)
                ::_exit(126);
            ::close_range(kReportFd + 1, ~0u, 0);  // client sockets, the listener, the store
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(m_pid, m_pid);  // either side may run first
        return true;
    }

    // The exit status as waitpid gives it, or -1.
    int wait()
    {
        // An interrupted wait is retried; another failure leaves -1, which describeEnd reports as
        // a lost process. Clearing m_pid afterwards turns the destructor into a no-op, so a pid
        // the system has since given to another process is not signalled.
        int status = -1;
        while (m_pid > 0 && ::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return status;
    }

    void killAndReap()
    {
        // The guard is vital: with m_pid still at -1, the second kill below would signal every
        // process this user is allowed to signal.
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGKILL);  // the aligner's own workers too
        ::kill(m_pid, SIGKILL);
        wait();
    }

private:
    pid_t m_pid = -1;
};

// Owns one descriptor. After reset the value is -1 and the destructor does nothing, so an end can
// be closed early. Do not copy it: both copies would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// Reached when the outcome was not accepted, so exit code 0 can appear here too: the child ended
// normally but its report was incomplete.
std::string describeEnd(int status)
{
    if (status == -1)
        return "aligner process lost";
    if (WIFSIGNALED(status))
        return "aligner crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    return "aligner ended without a result (exit code " + std::to_string(WEXITSTATUS(status)) + ")";
}

// The whole text must be a number: "12x" fails because parsing stops before the end, and an empty
// text fails as well. A leading minus is accepted, a plus is not.
bool parseInt(std::string_view text, long long& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Runs of spaces give no empty words, so "a  b" yields two. The views point into the line, which
// must outlive them.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto next = line.find(' ', at);
        const auto end = next == std::string_view::npos ? line.size() : next;
        if (end > at)
            out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// What the child said so far.
class ReportReader {
public:
    explicit ReportReader(RecognitionProgress& progress) : m_progress(progress) {}

    // False when the child broke the protocol.
    bool feed(const char* data, std::size_t size)
    {
        // Reads cut the stream at arbitrary places, so bytes gather here and finished lines are
        // taken off the front. Once the outcome header is gone, the buffer holds nothing but body
        // bytes.
        m_buffer.append(data, size);
        while (!m_haveHeader) {
            const auto newline = m_buffer.find('\n');
            // An unfinished line may wait for more data until it reaches 256 bytes; without this
            // limit a child that sends no newline could grow the buffer without end.
            if (newline == std::string::npos)
                return m_buffer.size() < 256;
            const std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            const auto w = words(line);
            long long a = 0, b = 0, c = 0, d = 0;
            if (w.size() == 3 && w[0] == "progress" && parseInt(w[1], a) && parseInt(w[2], b)) {
                m_progress.done = int(a);
                m_progress.total = int(b);
            } else if (w.size() == 5 && w[0] == "outcome" && parseInt(w[1], a) && parseInt(w[2], b)
                       && parseInt(w[3], c) && parseInt(w[4], d) && c >= 0 && d >= 0
                       && std::size_t(c + d) <= kMaxOutcomeBytes && a <= 0 && a >= -5) {
                // The status was checked to lie in -5..0 before the cast. After "outcome 0 5300
                // 1200 40" the body must be 1240 bytes: 1200 of text, then 40 of error.
                m_haveHeader = true;
                m_outcome.status = EngineStatus(a);
                m_outcome.durationMs = b;
                m_textBytes = std::size_t(c);
                m_errorBytes = std::size_t(d);
            } else {
                return false;
            }
        }
        // Fewer bytes than announced just means more are due; a surplus breaks the protocol.
        return m_buffer.size() <= m_textBytes + m_errorBytes;
    }

    bool complete() const { return m_haveHeader && m_buffer.size() == m_textBytes + m_errorBytes; }

    // Call it once, and after complete() holds: it splits the body by the announced sizes and
    // moves the outcome out.
    RecognitionOutcome take()
    {
        m_outcome.text = m_buffer.substr(0, m_textBytes);
        m_outcome.error = m_buffer.substr(m_textBytes);
        return std::move(m_outcome);
    }

private:
    RecognitionProgress& m_progress;
    std::string m_buffer;
    bool m_haveHeader = false;
    std::size_t m_textBytes = 0;
    std::size_t m_errorBytes = 0;
    RecognitionOutcome m_outcome;
};

RecognitionOutcome failed(EngineStatus status, std::string error)
{
    RecognitionOutcome outcome;
    outcome.status = status;
    outcome.error = std::move(error);
    return outcome;
}

} // namespace

RecognitionOutcome recognizeInChild(const AlignJobSettings& settings, const std::filesystem::path& recording,
                                    std::string_view transcript, RecognitionProgress& progress)
{
    // Options travel as name and value pairs because runAlignJob steps through them two at a time.
    // A new option must be added on both sides, since the child refuses names it does not know.
    std::vector<std::string> args{settings.runner, "align-job",
                                  "--recording", recording.string(),
                                  "--align-threads", std::to_string(settings.threads),
                                  "--align-time", std::to_string(settings.limits.timeBase.count()),
                                  "--align-time-factor", std::to_string(settings.limits.timeFactor)};
    if (!settings.worker.empty())
        args.insert(args.end(), {"--align-worker", settings.worker});

    // The child's budget is enforced inside it; this is the backstop for one that hangs.
    std::error_code ec;
    // Counts 32 bytes of recording as one millisecond. A file of 1,920,000 bytes gives 60 s; with
    // a base of 60 s and a factor of 2 the parent gives up after 60 + 120 + 30 = 210 s. If the
    // size cannot be read, the length counts as 0.
    const auto bytes = std::filesystem::file_size(recording, ec);
    const auto lengthMs = std::chrono::milliseconds(ec ? 0 : std::int64_t(bytes / 32));
    const auto giveUp = std::chrono::steady_clock::now() + settings.limits.timeBase
        + lengthMs * settings.limits.timeFactor + kKillGrace;

    int input[2];
    int report[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return failed(EngineStatus::ProcessingFailed, std::string("pipe: ") + std::strerror(errno));
    Fd inputRead{input[0]}, inputWrite{input[1]};
    if (::pipe2(report, O_CLOEXEC) != 0)
        return failed(EngineStatus::ProcessingFailed, std::string("pipe: ") + std::strerror(errno));
    Fd reportRead{report[0]}, reportWrite{report[1]};

    ChildProcess child;
    if (!child.start(args, inputRead.fd, reportWrite.fd))
        return failed(EngineStatus::ProcessingFailed, std::string("fork: ") + std::strerror(errno));
    // The parent must drop its copies of the child's ends. While it held the write end of the
    // report pipe, the read below would not see end of file when the child exits.
    inputRead.reset();
    reportWrite.reset();
    ::fcntl(inputWrite.fd, F_SETFL, O_NONBLOCK);

    ReportReader reader(progress);
    std::size_t written = 0;
    // With nothing to send, closing at once gives the child its end of input; it reads until then
    // before it starts work.
    if (transcript.empty())
        inputWrite.reset();
    char buffer[64 * 1024];
    bool broken = false;
    for (;;) {
        if (progress.cancelled)
            return failed(EngineStatus::ProcessingFailed, "cancelled");
        if (std::chrono::steady_clock::now() > giveUp)
            return failed(EngineStatus::TimedOut, "alignment took too long (stopped)");
        // The input pipe comes second so that a count of 1 leaves it out once it is closed. The
        // 200 ms limit lets the loop notice a cancel or the deadline even while the child is
        // silent.
        pollfd fds[2] = {{reportRead.fd, POLLIN, 0}, {inputWrite.fd, POLLOUT, 0}};
        const int count = ::poll(fds, inputWrite.fd >= 0 ? 2 : 1, 200);
        if (count < 0 && errno != EINTR)
            return failed(EngineStatus::ProcessingFailed, std::string("poll: ") + std::strerror(errno));
        if (count <= 0)
            continue;
        if (inputWrite.fd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t sent = ::write(inputWrite.fd, transcript.data() + written, transcript.size() - written);
            if (sent > 0)
                written += std::size_t(sent);
            // A full pipe or an interrupted call is tried again on the next round. A child that
            // stopped reading is not yet a failure: its report and exit status decide that.
            if ((sent < 0 && errno != EAGAIN && errno != EINTR) || written == transcript.size())
                inputWrite.reset();  // done, or the child stopped reading
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(reportRead.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            if (!reader.feed(buffer, std::size_t(got))) {
                broken = true;
                break;
            }
        }
    }
    if (broken)
        return failed(EngineStatus::ProcessingFailed, "aligner process broke its report");
    const int status = child.wait();
    // A full report is not enough, because runAlignJob returns 1 when its last flush fails.
    if (reader.complete() && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return reader.take();
    return failed(EngineStatus::ProcessingFailed, describeEnd(status));
}

// Returns 2 for bad arguments or an oversized transcript and 1 if the report could not be flushed.
// A failed recognition still returns 0, since its status travels in the outcome line.
int runAlignJob(const AlignFunction& align, const std::vector<std::string>& args, std::FILE* in, std::FILE* out)
{
    std::filesystem::path recording;
    align::AlignOptions options;
    RecognitionLimits limits;
    // A number that does not parse falls through to the last branch and is refused like an unknown
    // name. A leftover argument without a value is not seen by this loop; the check after it
    // catches that.
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        const std::string& name = args[i];
        const std::string& value = args[i + 1];
        long long number = 0;
        if (name == "--recording")
            recording = value;
        else if (name == "--align-worker")
            options.workerProgram = value;
        else if (name == "--align-threads" && parseInt(value, number))
            options.threads = int(number);
        else if (name == "--align-time" && parseInt(value, number))
            limits.timeBase = std::chrono::seconds(number);
        else if (name == "--align-time-factor" && parseInt(value, number))
            limits.timeFactor = int(number);
        else
            return 2;
    }
    if (recording.empty() || args.size() % 2 != 0)
        return 2;
    std::string transcript;
    char chunk[64 * 1024];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        transcript.append(chunk, got);
        if (transcript.size() > std::size_t(kMaxTranscriptSize))
            return 2;
    }

    auto lastReport = std::chrono::steady_clock::time_point();
    const AlignFunction reporting = [&](std::int64_t sampleCount, const align::SampleReader& read, std::string_view text,
                                        const align::AlignOptions& alignOptions, const align::AlignProgress& report) {
        return align(sampleCount, read, text, alignOptions, [&](int done, int total) {
            const auto now = std::chrono::steady_clock::now();
            // At most one line per 200 ms, except that the final count is let through so the
            // parent does not stay at an earlier one. The flush is needed because output to a pipe
            // is otherwise held back in the stdio buffer.
            if (now - lastReport >= kReportEvery || done == total) {
                lastReport = now;
                std::fprintf(out, "progress %d %d\n", done, total);
                std::fflush(out);
            }
            return report(done, total);
        });
    };
    RecognitionProgress progress;
    const RecognitionOutcome outcome = recognize(reporting, recording, transcript, options, limits, progress);
    // The sizes go first because the text may contain newlines of its own. Text before error is
    // the order in which ReportReader::take splits them.
    std::fprintf(out, "outcome %d %lld %zu %zu\n", int(outcome.status), static_cast<long long>(outcome.durationMs),
                 outcome.text.size(), outcome.error.size());
    std::fwrite(outcome.text.data(), 1, outcome.text.size(), out);
    std::fwrite(outcome.error.data(), 1, outcome.error.size(), out);
    return std::fflush(out) == 0 ? 0 : 1;
}

} // namespace quillon::server
