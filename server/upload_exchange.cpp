/*
 * Carries one upload from session lookup to billed result as a chain of coroutine steps driven by
 * run(). A step returns true to go on; otherwise it has stored an Ending, which is sent and logged
 * once at the end. Steps hand data on through members: authenticate() fills m_user, reserve()
 * fills the holds, receiveRecordingStep() takes the lock and opens m_opened, and settle() bills
 * against m_seconds for m_outcome, so their order matters. Store, file and alignment work runs on
 * pools or a queue while the coroutine waits, and long work is covered by progress replies.
 */
#include "server/upload_exchange.h"

#include "server/align_job.h"
#include "server/connection.h"
#include "server/digest.h"
#include "server/recognition.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace quillon::server {

namespace {

constexpr std::size_t kReceiveChunk = 256 * 1024;
constexpr std::size_t kTranscriptChunk = 64 * 1024;
// Transcripts of one account held in memory at once, waiting for their bytes or the aligner.
constexpr std::int64_t kMaxPendingTranscriptBytes = 8 * kMaxTranscriptSize;
// In seconds. repeatKeptResult() uses it to bound how old a usable result may be, and settle()
// passes the same cutoff to the store when it records a new one.
constexpr std::int64_t kKeptResultLifetime = 24 * 3600;
// With the per-second allowance, a recording of 10 s may have 200 + 4 * 10 = 240 non-blank lines;
// the 241st gets it refused. The base leaves short recordings some room.
constexpr std::int64_t kMaxLinesBase = 200;
constexpr std::int64_t kMaxLinesPerSecond = 4;
// Counted in newly received bytes, so a resumed upload starts from zero at its resume offset.
constexpr std::int64_t kSyncEvery = 8 * 1024 * 1024;
constexpr auto kLockRetry = std::chrono::milliseconds(50);
constexpr auto kLockWait = std::chrono::seconds(10);

// Both fields can be set together: the work is waited for even after the client has left, so a
// caller must look at clientGone as well as the result.
template <typename Result>
struct Worked {
    Result result{};
    bool clientGone = false;
};

class UploadExchange {
public:
    // The request is copied, but the connection and its context are held by reference and must
    // outlive the exchange.
    UploadExchange(Connection& connection, const UploadRequest& request, std::chrono::steady_clock::time_point started)
        : m_connection(connection),
          m_context(connection.context()),
          m_request(request),
          m_started(started)
    {
    }

    asio::awaitable<void> run();

private:
    enum class Received { Done, Dropped, WriteFailed };

    // The steps of run(), in order. Each returns false when it ended the exchange.
    asio::awaitable<bool> authenticate();
    asio::awaitable<bool> repeatKeptResult();  // true: it answered the upload
    asio::awaitable<bool> reserve();
    asio::awaitable<bool> receiveRecordingStep();
    asio::awaitable<bool> receiveTranscript();
    asio::awaitable<bool> checkRecording();
    asio::awaitable<bool> checkTranscript();
    asio::awaitable<bool> alignRecording();
    asio::awaitable<bool> settle();  // false too once the result is sent: the ending is the log line

    // How a step ended the exchange: the reply to send (none when the client is gone or
    // was answered already) and the log note. Steps only record it; run() sends it, so no
    // step co_awaits an operand holding temporaries (GCC 12 destroys some of them twice).
    struct Ending {
        std::optional<std::int32_t> reply;
        std::string note;
    };
    // Always returns false, so a step can store its ending and stop in one statement. Nothing is
    // sent here.
    bool refuse(std::int32_t status, std::string note)
    {
        m_ending = {status, std::move(note)};
        return false;
    }
    bool end(std::string note)
    {
        m_ending = {std::nullopt, std::move(note)};
        return false;
    }
    // A refusal goes out before the log line, so the logged status is the one just sent. Without a
    // reply, the log shows the status of the last reply() call, or 0 if there was none.
    asio::awaitable<void> sendEnding()
    {
        if (m_ending.reply)
            co_await reply(*m_ending.reply);
        finish(m_ending.note);
    }

    // The length field has two uses: in the resume reply it is the offset from which the client
    // should send, with no body, and in the result reply it is the size of the body. Returns
    // whether the send succeeded.
    asio::awaitable<bool> reply(std::int32_t status, std::uint32_t length = 0, std::string_view body = {},
                                bool hasBody = false)
    {
        m_status = status;
        co_return co_await m_connection.send(replyHeader(RequestType::Upload, status, hasBody, length), body);
    }

    // Ends the exchange with its one log line.
    void finish(std::string note)
    {
        // m_user is filled only once the session is accepted, so an earlier refusal is logged
        // under the name the client gave.
        m_context.log.request(m_connection.peer(), requestTypeName(RequestType::Upload),
                              m_user.name.empty() ? m_request.username : m_user.name, m_status, note,
                              std::chrono::steady_clock::now() - m_started);
    }

    std::string progressBody() const { return "100," + std::to_string(m_percent); }

    // Sends directly rather than through reply(), so m_status, and with it the log line, is not
    // overwritten by a progress status.
    asio::awaitable<bool> sendProgress()
    {
        const std::string body = progressBody();
        co_return co_await m_connection.send(
            replyHeader(RequestType::Upload, kStatusProgress, true, std::uint32_t(body.size())), body);
    }

    asio::awaitable<bool> acquireLock(UploadLocks::Lock& lock);
    asio::awaitable<Received> receiveRecording(PartialRecording& partial);

    // Waits for `work` on `pool`, keeping the client's wait alive with progress replies.
    // Always waits for the work to end, since it may refer to this exchange.
    // (The functions come by reference: GCC 12 destroys some temporaries of a co_await operand twice.)
    template <typename Result>
    asio::awaitable<Worked<Result>> workWithProgress(const std::function<void(std::function<void()>)>& post,
                                                     const std::function<Result()>& work,
                                                     const std::function<void()>& clientGone,
                                                     const std::function<void()>& tick)
    {
        // Shared by the job and this coroutine: the job's closure still exists for a moment after
        // it has set `done`, when this frame may already have ended.
        struct State {
            Result result{};
            std::exception_ptr failure;
            std::atomic<bool> done{false};
        };
        auto state = std::make_shared<State>();
        // The weak pointer keeps a queued job from prolonging the connection's life only to wake
        // it.
        post([state, work, weak = m_connection.weak_from_this()] {
            try {
                state->result = work();
            } catch (...) {
                state->failure = std::current_exception();
            }
            // Must come after the result or the failure is written: the coroutine reads both
            // without a lock as soon as it sees this flag.
            state->done = true;
            if (auto connection = weak.lock())
                connection->wake();
        });
        Worked<Result> worked;
        while (!state->done) {
            co_await m_connection.pause(m_context.config.progressInterval);
            // The pause may have been cut short by the job's wake(), in which case no further
            // progress reply is due.
            if (state->done)
                break;
            // No more sends after the first failed one, but the loop goes on until the job ends,
            // because `work` may use locals of the caller.
            if (worked.clientGone)
                continue;
            if (tick)
                tick();
            if (!co_await sendProgress()) {
                worked.clientGone = true;
                // Called once, at the first failed send, so that the caller can ask the work to
                // stop early.
                if (clientGone)
                    clientGone();
            }
        }
        // An exception thrown on the pool thread surfaces here, in the coroutine that waits for
        // the work.
        if (state->failure)
            std::rethrow_exception(state->failure);
        worked.result = std::move(state->result);
        co_return worked;
    }

    Connection& m_connection;
    ServerContext& m_context;
    UploadRequest m_request;
    std::chrono::steady_clock::time_point m_started;
    UserRecord m_user;
    std::int32_t m_status = 0;
    // Stays 0 while the recording is checked and moves from 1 to 99 during alignment, so the first
    // progress body is "100,0".
    int m_percent = 0;
    std::optional<AccountHolds::Hold> m_seconds;
    std::optional<AccountHolds::Hold> m_pending;
    std::optional<AccountHolds::Hold> m_storage;
    // Declared before m_opened on purpose of order: members are destroyed in reverse, so the
    // partial recording goes away before the lock lets another connection open it.
    UploadLocks::Lock m_lock;
    Ending m_ending;
    RecordingStore::Opened m_opened;
    // Where this connection resumed, kept for the log line of a billed upload.
    std::int64_t m_offset = 0;
    std::string m_transcript;
    RecognitionOutcome m_outcome;
};

// Tries every 50 ms for about 10 s and at least once. The first failed try asks the present holder
// to stop; later ones only see whether it has let go. Returns false on timeout or when this
// connection closes meanwhile.
asio::awaitable<bool> UploadExchange::acquireLock(UploadLocks::Lock& lock)
{
    // The account id is part of the key, so two accounts sending the same recording do not stop
    // each other.
    const std::string key = std::to_string(m_user.id) + "/" + m_request.fingerprint;
    const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        // This function is kept with the lock and called by a later upload of the same recording,
        // possibly when this connection is already gone, hence the weak pointer.
        auto got = m_context.uploadLocks.tryAcquire(key, [weak = m_connection.weak_from_this()] {
            if (auto holder = weak.lock())
                holder->stop();
        });
        if (got) {
            lock = std::move(*got);
            co_return true;
        }
        if (std::chrono::steady_clock::now() > giveUp || !m_connection.isOpen())
            co_return false;
        co_await m_connection.pause(kLockRetry);
    }
}

// Appends what arrives until the partial recording has the announced size. Done means all bytes
// were appended and no background sync failed; Dropped leaves the partial recording usable for a
// resume; WriteFailed makes the caller discard it.
asio::awaitable<UploadExchange::Received> UploadExchange::receiveRecording(PartialRecording& partial)
{
    // Syncs run beside the receiving, one at a time, so the disk does not hold up the network.
    struct BackgroundSync {
        std::atomic<bool> running{false};
        std::atomic<bool> failed{false};
    };
    auto sync = std::make_shared<BackgroundSync>();
    std::int64_t lastSync = partial.size();
    std::vector<char> buffer(kReceiveChunk);
    Received received = Received::Done;
    while (partial.size() < m_request.audioSize) {
        // Never asks for more than the recording still lacks, since the bytes that follow it on
        // the connection belong to the transcript.
        const auto want = std::size_t(std::min<std::int64_t>(m_request.audioSize - partial.size(), kReceiveChunk));
        const auto got = co_await m_connection.readSome(buffer.data(), want, m_context.config.stallTimeout);
        if (got.bytes == 0) {
            received = Received::Dropped;
            break;
        }
        // A sync that failed in the background is noticed here, at the next chunk, instead of
        // after the whole recording has come in.
        if (!partial.append({buffer.data(), got.bytes}) || sync->failed) {
            received = Received::WriteFailed;
            break;
        }
        // If a sync is still running when the next 8 MiB are in, no second one is queued; the next
        // starts with the first chunk after it ends and covers all bytes up to then.
        if (partial.size() - lastSync >= kSyncEvery && !sync->running) {
            lastSync = partial.size();
            sync->running = true;
            // The target is fixed now, because the coroutine goes on appending while the job runs.
            // `partial` is captured by reference, which the wait at the end of this function makes
            // valid.
            asio::post(m_context.filePool, [sync, &partial, target = lastSync, weak = m_connection.weak_from_this(),
                                            &recordings = m_context.recordings,
                                            minFree = m_context.config.minFreeBytes] {
                // Room stays for the account store, whatever this upload would take.
                const std::int64_t free = recordings.freeBytes();
                // A negative free figure means it is not known and does not fail the upload.
                if (!partial.syncTo(target) || (free >= 0 && free < minFree))
                    sync->failed = true;
                // Cleared after `failed` is set, so whoever sees the sync ended also sees its
                // outcome. From here on the job must not touch `partial`, whose frame may be gone.
                sync->running = false;
                if (auto connection = weak.lock())
                    connection->wake();
            });
        }
    }
    // The partial file lives in the caller's frame: never leave a sync behind.
    while (sync->running)
        co_await m_connection.pause(std::chrono::milliseconds(100));
    // Catches a sync that failed after the last chunk was appended. A dropped upload stays
    // Dropped.
    if (received == Received::Done && sync->failed)
        received = Received::WriteFailed;
    co_return received;
}

// `going` turns false at the first step that ends the exchange, and the rest are skipped down to
// the single sendEnding(). The kept-result path returns early because it has sent and logged its
// own ending.
asio::awaitable<void> UploadExchange::run()
{
    bool going = co_await authenticate();
    if (going && co_await repeatKeptResult())
        co_return;
    if (going)
        going = co_await reserve();
    if (going)
        going = co_await receiveRecordingStep();
    if (going)
        going = co_await receiveTranscript();
    // The client now waits for replies: say at once that the work has begun.
    if (going && !co_await sendProgress())
        going = end("client gone before the check");
    if (going)
        going = co_await checkRecording();
    if (going)
        going = co_await checkTranscript();
    if (going)
        going = co_await alignRecording();
    if (going)
        going = co_await settle();
    co_await sendEnding();
}

asio::awaitable<bool> UploadExchange::authenticate()
{
    AccountService& accounts = m_context.accounts;
    const SessionLookup lookup = co_await runOn(m_context.storePool, [&] { return accounts.lookupSession(m_request.session); });
    if (lookup.status == kStatusInternal)
        co_return refuse(kStatusInternal, "store failure");
    // A valid session of another account is refused in the same way as an unknown one, so the
    // client cannot tell which it was.
    if (lookup.status != kStatusOk || lookup.user.name != m_request.username)
        co_return refuse(kStatusRefused, "unknown session");
    m_user = lookup.user;
    co_return true;
}

// Runs before reserve(), so a repeat holds no seconds or storage and takes no lock. If the lookup
// fails for whatever reason, the upload simply goes on as a new one.
asio::awaitable<bool> UploadExchange::repeatKeptResult()
{
    Store& store = m_context.store;
    const std::int64_t since = m_context.accounts.now() - kKeptResultLifetime;
    const auto kept = co_await runOn(m_context.storePool, [&] {
        return store.keptResult(m_user.id, m_request.fingerprint, m_request.textFinger, since);
    });
    if (kept.status != StoreStatus::Ok)
        co_return false;
    // The same recording and transcript finished lately: the client sends only the transcript.
    bool going = co_await reply(kStatusOk, std::uint32_t(m_request.audioSize));
    if (!going)
        end("resume reply not delivered");
    if (going)
        going = co_await receiveTranscript();
    // The result was looked up by the fingerprint the client announced; the transcript it really
    // sent must match before that result is handed out.
    if (going && md5Hex(m_transcript) != m_request.textFinger)
        going = refuse(int(EngineStatus::FileFailed), "transcript does not match its fingerprint (discarded)");
    if (going) {
        const bool sent = co_await reply(kStatusOk, std::uint32_t(kept.value.size()), kept.value, true);
        end(std::string("repeat of a finished upload: its result again, not billed")
            + (sent ? "" : "; result not delivered"));
    }
    co_await sendEnding();
    co_return true;
}

// Takes three holds for the account: seconds against the balance, transcript bytes against a fixed
// cap, and recording bytes against the storage quota. They are members, so they last beyond this
// step, and settle() relies on m_seconds being set.
asio::awaitable<bool> UploadExchange::reserve()
{
    using Kind = AccountHolds::Kind;
    AccountHolds& holds = m_context.holds;
    Store& store = m_context.store;
    RecordingStore& recordings = m_context.recordings;
    const ServerConfig& config = m_context.config;
    const std::int64_t userId = m_user.id;
    const std::int64_t seconds = impliedSeconds(m_request.audioSize);
    const std::int64_t audioSize = m_request.audioSize;
    const std::string& fingerprint = m_request.fingerprint;
    std::int64_t balance = 0;
    bool reserved = co_await runOn(m_context.storePool, [&] {
        // The balance is read inside the reservation and serves as its limit; a failed read gives
        // no limit. `balance` keeps the figure for the refusal text.
        m_seconds = holds.reserve(Kind::Seconds, userId, seconds, [&](std::int64_t) -> std::optional<std::int64_t> {
            const auto read = store.balance(userId);
            balance = read.value;
            return read.status == StoreStatus::Ok ? std::optional(read.value) : std::nullopt;
        });
        return m_seconds.has_value();
    });
    if (!reserved) {
        const std::int64_t others = holds.held(Kind::Seconds, userId);
        co_return refuse(kStatusBalanceExhausted,
                                  "balance " + std::to_string(balance) + " s" + (others ? " (" + std::to_string(others)
                                  + " s held by uploads under way)" : "") + " is short of " + std::to_string(seconds) + " s");
    }
    m_pending = holds.reserve(Kind::PendingBytes, userId, m_request.textSize,
                              [](std::int64_t) { return std::optional(kMaxPendingTranscriptBytes); });
    if (!m_pending)
        co_return refuse(kStatusInternal, "too many transcripts of this account on their way");

    const std::int64_t freeBytes = recordings.freeBytes();
    // The whole announced size must fit above the configured reserve. With 10 GiB free and a 9 GiB
    // reserve, a recording of up to 1 GiB passes. A negative free figure skips the test.
    if (freeBytes >= 0 && freeBytes - audioSize < config.minFreeBytes)
        co_return refuse(kStatusInternal, "the disk is nearly full (" + std::to_string(freeBytes >> 20)
                                                       + " MiB free)");
    reserved = co_await runOn(m_context.filePool, [&] {
        // Room is made first, counting what other uploads of the account have in flight, and only
        // then is the limit worked out from what is still held. Both calls name this fingerprint,
        // as the upload may be resuming that very recording.
        m_storage = holds.reserve(Kind::StorageBytes, userId, audioSize, [&](std::int64_t inFlight) {
            recordings.makeRoom(userId, fingerprint, inFlight + audioSize, config.userStorageBytes);
            return std::optional(config.userStorageBytes - recordings.bytesHeld(userId, fingerprint));
        });
        return m_storage.has_value();
    });
    if (!reserved)
        co_return refuse(kStatusInternal, "storage quota of the account is used up by unfinished uploads");
    co_return true;
}

asio::awaitable<bool> UploadExchange::receiveRecordingStep()
{
    // Taken before open(), because the offset found there holds only while no other connection
    // appends to the same recording.
    if (!co_await acquireLock(m_lock))
        co_return refuse(kStatusInternal, "recording busy on another connection");

    std::string error;
    RecordingStore& recordings = m_context.recordings;
    auto opened = co_await runOn(m_context.filePool, [&] {
        return recordings.open(m_user.id, m_request.fingerprint, m_request.audioSize, &error);
    });
    if (!opened)
        co_return refuse(kStatusInternal, error);
    m_opened = std::move(*opened);
    m_offset = m_opened.offset;
    if (!co_await reply(kStatusOk, std::uint32_t(m_offset)))
        co_return end("resume reply not delivered");
    // Nothing is left to receive, so the client goes straight on to the transcript.
    // checkRecording() lets go of the lock.
    if (m_opened.complete)
        co_return true;

    PartialRecording& partial = *m_opened.partial;
    const Received received = co_await receiveRecording(partial);
    if (received == Received::WriteFailed) {
        // Read before the partial recording is discarded. Zero means no system error was noted, as
        // when the background job stopped the upload for lack of free space.
        const int failure = partial.lastError();
        co_await runOn(m_context.filePool, [&] { recordings.discard(partial); return true; });
        co_return refuse(int(EngineStatus::WriteFailed), "cannot store the recording ("
                         + std::string(failure ? std::strerror(failure) : "disk nearly full")
                         + "); its partial file is removed");
    }
    if (received == Received::Dropped) {
        // Receiving syncs only every 8 MiB, so the tail is synced here for the client to resume
        // from.
        co_await runOn(m_context.filePool, [&partial] { return partial.sync(); });
        co_return end("dropped at " + std::to_string(partial.size()) + " of " + std::to_string(m_request.audioSize)
                      + " bytes (resumable)");
    }
    co_return true;
}

asio::awaitable<bool> UploadExchange::receiveTranscript()
{
    // Memory grows with the bytes that arrive, not with the size the client announced.
    const auto size = std::size_t(m_request.textSize);
    m_transcript.clear();
    while (m_transcript.size() < size) {
        const std::size_t held = m_transcript.size();
        const std::size_t want = std::min(size - held, kTranscriptChunk);
        // Grown for the read, then cut back to what came. A transcript of 100 KiB is read with
        // requests of at most 64 KiB, and a size of 0 passes without any read.
        m_transcript.resize(held + want);
        const auto got = co_await m_connection.readSome(m_transcript.data() + held, want, m_context.config.stallTimeout);
        m_transcript.resize(held + got.bytes);
        if (got.bytes == 0)
            break;
    }
    if (m_transcript.size() == size)
        co_return true;
    // The recording is all in by now but not yet completed; syncing it spares the client from
    // sending it again. There is no partial recording when it was already complete or a kept
    // result is being repeated.
    if (m_opened.partial)
        co_await runOn(m_context.filePool, [this] { return m_opened.partial->sync(); });
    co_return end("dropped in the transcript (recording kept)");
}

asio::awaitable<bool> UploadExchange::checkRecording()
{
    // No file is left to write, so a waiting connection may have the lock at once.
    if (m_opened.complete) {
        m_lock.release();
        co_return true;
    }
    std::string error;
    RecordingStore& recordings = m_context.recordings;
    PartialRecording& partial = *m_opened.partial;
    const std::int64_t userId = m_user.id;
    const std::string fingerprint = m_request.fingerprint;
    const std::function<RecordingStore::Completion()> check = [&] {
        return recordings.complete(partial, userId, fingerprint, &error);
    };
    // Empty functions: workWithProgress() tests them before calling, and this check has no early
    // stop and no percentage.
    const std::function<void()> nothing;
    asio::thread_pool& files = m_context.filePool;
    const std::function<void(std::function<void()>)> post = [&files](std::function<void()> job) {
        asio::post(files, std::move(job));
    };
    const auto checked = co_await workWithProgress(post, check, nothing, nothing);
    // The partial recording is closed before the lock is released, so the next holder does not
    // open it while this exchange still has it.
    m_opened.partial.reset();
    m_lock.release();
    if (checked.result == RecordingStore::Completion::Mismatch)
        co_return refuse(int(EngineStatus::FileFailed), "recording does not match its fingerprint (discarded)");
    if (checked.result == RecordingStore::Completion::Failed)
        co_return refuse(int(EngineStatus::WriteFailed), error);
    // Looked at only after the outcome, so a recording that passed is kept although its client
    // left, and a failed check is still reported as such.
    if (checked.clientGone)
        co_return end("client gone during the check (recording kept)");
    co_return true;
}

asio::awaitable<bool> UploadExchange::checkTranscript()
{
    if (md5Hex(m_transcript) != m_request.textFinger)
        co_return refuse(int(EngineStatus::FileFailed), "transcript does not match its fingerprint (discarded)");
    // Far more lines than anyone could speak in the recording is not a transcript of it,
    // and would cost the aligner memory out of all proportion.
    std::int64_t lines = 0;
    // True until the current line shows something other than spaces, tabs or carriage returns.
    // "a\n \nb" counts as 2 lines: the middle one is blank, and the last is added after the loop
    // as it has no line feed.
    bool blank = true;
    for (const char c : m_transcript) {
        if (c == '\n') {
            lines += blank ? 0 : 1;
            blank = true;
        } else if (c != '\r' && c != ' ' && c != '\t') {
            blank = false;
        }
    }
    lines += blank ? 0 : 1;
    const std::int64_t seconds = impliedSeconds(m_request.audioSize);
    if (lines > kMaxLinesBase + kMaxLinesPerSecond * seconds)
        co_return refuse(int(EngineStatus::ProcessingFailed), "transcript has " + std::to_string(lines)
                                  + " lines for " + std::to_string(seconds) + " s of recording");
    co_return true;
}

// Works on the completed recording, after the lock is gone. The locals captured by reference stay
// valid because workWithProgress() returns only when the job has ended.
asio::awaitable<bool> UploadExchange::alignRecording()
{
    m_percent = 1;
    auto progress = std::make_shared<RecognitionProgress>();
    const auto recording = m_context.recordings.completePath(m_user.id, m_request.fingerprint);
    AlignJobSettings settings;
    settings.runner = m_context.config.alignRunner;
    settings.threads = m_context.config.alignThreads;
    settings.worker = m_context.config.alignWorker;
    settings.limits = {m_context.config.alignTimeBase, m_context.config.alignTimeFactor};
    const std::string& transcript = m_transcript;
    const std::function<RecognitionOutcome()> work = [&settings, &recording, &transcript, progress] {
        return recognizeInChild(settings, recording, transcript, *progress);
    };
    const std::function<void()> cancel = [progress] { progress->cancelled = true; };
    const std::function<void()> tick = [this, progress] {
        const int total = progress->total;
        // Maps the work done onto 1 to 99: 5 of 10 gives 1 + 5 * 98 / 10 = 50. Capping at the
        // total keeps it from passing 99, and a total not yet known leaves the percentage as it
        // was.
        if (total > 0)
            m_percent = 1 + int(std::min<std::int64_t>(progress->done, total) * 98 / total);
    };
    FairQueue& queue = m_context.alignQueue;
    const std::int64_t account = m_user.id;
    const std::function<void(std::function<void()>)> post = [&queue, account](std::function<void()> job) {
        queue.post(account, std::move(job));
    };
    auto aligned = co_await workWithProgress(post, work, cancel, tick);
    // Tested before the outcome: even if the alignment finished, settle() is not reached, so a
    // client that left pays nothing.
    if (aligned.clientGone)
        co_return end("client gone during alignment (not billed)");
    m_outcome = std::move(aligned.result);
    if (m_outcome.status != EngineStatus::Ok)
        co_return refuse(int(m_outcome.status), m_outcome.error);
    co_return true;
}

// Needs the seconds held by reserve() and the outcome of alignRecording(). Billing comes before
// the reply, so a result is sent only once the store has accepted the bill.
asio::awaitable<bool> UploadExchange::settle()
{
    AccountService& accounts = m_context.accounts;
    UploadRecord record;
    record.time = accounts.now();
    record.recordingName = m_request.fileName;
    record.recordingSize = m_request.audioSize;
    record.fingerprint = m_request.fingerprint;
    record.textName = m_request.textName;
    record.textSize = m_request.textSize;
    record.textFinger = m_request.textFinger;
    record.mediaName = m_request.mediaName;
    record.mediaSize = m_request.mediaSize;
    record.sourceFinger = m_request.sourceFinger;
    record.durationMs = m_outcome.durationMs;
    // Never more than was reserved: the reserve is the most the announced size stands for.
    record.billedSeconds = std::min(billedSeconds(m_outcome.durationMs), m_seconds->amount());
    Store& store = m_context.store;
    AccountHolds& holds = m_context.holds;
    AccountHolds::Hold& hold = *m_seconds;
    const std::string& result = m_outcome.text;
    const std::int64_t keepSince = record.time - kKeptResultLifetime;
    const std::int64_t userId = m_user.id;
    // The bill and the kept result are one transaction: a repeat after a lost reply finds
    // the result and is not billed again; a crash before the commit leaves neither.
    const StoreStatus billed = co_await runOn(m_context.storePool, [&] {
        // The store call runs inside the settling of the hold, so the bill and the held seconds
        // are dealt with together.
        return holds.settle(hold, [&] { return store.recordUpload(userId, record, &result, keepSince); });
    });
    if (billed == StoreStatus::Conflict)
        co_return refuse(kStatusBalanceExhausted, "balance no longer covers the bill");
    if (billed != StoreStatus::Ok)
        co_return refuse(int(EngineStatus::WriteFailed),
                                      "billing failed: " + std::string(storeStatusText(billed)));
    const bool sent = co_await reply(kStatusOk, std::uint32_t(result.size()), result, true);
    co_return end("billed " + std::to_string(record.billedSeconds) + " s, resumed at " + std::to_string(m_offset)
                  + (sent ? "" : "; result not delivered (kept for a repeat)"));
}

} // namespace

// A size of 32045 leaves 32001 bytes after the header and gives 2 s; 32044 gives exactly 1 s.
// Sizes below the header length count as no data and give 0.
std::int64_t impliedSeconds(std::int64_t audioSize)
{
    const std::int64_t data = std::max<std::int64_t>(audioSize - kWaveHeaderSize, 0);
    return (data + kBytesPerSecond - 1) / kBytesPerSecond;
}

asio::awaitable<void> runUploadExchange(Connection& connection, const UploadRequest& request,
                                        std::chrono::steady_clock::time_point started)
{
    // Lives in this coroutine's frame, so the lock and the holds end with it, whichever step was
    // the last.
    UploadExchange exchange(connection, request, started);
    co_await exchange.run();
}

} // namespace quillon::server
