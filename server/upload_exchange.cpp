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
constexpr std::int64_t kSyncEvery = 8 * 1024 * 1024;
constexpr auto kLockRetry = std::chrono::milliseconds(50);
constexpr auto kLockWait = std::chrono::seconds(10);

template <typename Result>
struct Worked {
    Result result{};
    bool clientGone = false;
};

class UploadExchange {
public:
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

    asio::awaitable<bool> reply(std::int32_t status, std::uint32_t length = 0, std::string_view body = {},
                                bool hasBody = false)
    {
        m_status = status;
        co_return co_await m_connection.send(replyHeader(RequestType::Upload, status, hasBody, length), body);
    }

    // Ends the exchange with its one log line.
    void finish(std::string note)
    {
        m_context.log.request(m_connection.peer(), requestTypeName(RequestType::Upload),
                              m_user.name.empty() ? m_request.username : m_user.name, m_status, note,
                              std::chrono::steady_clock::now() - m_started);
    }

    std::string progressBody() const { return "100," + std::to_string(m_percent); }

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
    asio::awaitable<Worked<Result>> workWithProgress(asio::thread_pool& pool, const std::function<Result()>& work,
                                                     const std::function<void()>& clientGone,
                                                     const std::function<void()>& tick)
    {
        struct State {
            Result result{};
            std::exception_ptr failure;
            std::atomic<bool> done{false};
        };
        auto state = std::make_shared<State>();
        asio::post(pool, [state, work, weak = m_connection.weak_from_this()] {
            try {
                state->result = work();
            } catch (...) {
                state->failure = std::current_exception();
            }
            state->done = true;
            if (auto connection = weak.lock())
                connection->wake();
        });
        Worked<Result> worked;
        while (!state->done) {
            co_await m_connection.pause(m_context.config.progressInterval);
            if (state->done)
                break;
            if (worked.clientGone)
                continue;
            if (tick)
                tick();
            if (!co_await sendProgress()) {
                worked.clientGone = true;
                if (clientGone)
                    clientGone();
            }
        }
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
    int m_percent = 0;
};

asio::awaitable<bool> UploadExchange::acquireLock(UploadLocks::Lock& lock)
{
    const std::string key = std::to_string(m_user.id) + "/" + m_request.fingerprint;
    const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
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
        const auto want = std::size_t(std::min<std::int64_t>(m_request.audioSize - partial.size(), kReceiveChunk));
        const auto got = co_await m_connection.readSome(buffer.data(), want, m_context.config.stallTimeout);
        if (got.bytes == 0) {
            received = Received::Dropped;
            break;
        }
        if (!partial.append({buffer.data(), got.bytes}) || sync->failed) {
            received = Received::WriteFailed;
            break;
        }
        if (partial.size() - lastSync >= kSyncEvery && !sync->running) {
            lastSync = partial.size();
            sync->running = true;
            asio::post(m_context.filePool, [sync, &partial, target = lastSync, weak = m_connection.weak_from_this()] {
                if (!partial.syncTo(target))
                    sync->failed = true;
                sync->running = false;
                if (auto connection = weak.lock())
                    connection->wake();
            });
        }
    }
    // The partial file lives in the caller's frame: never leave a sync behind.
    while (sync->running)
        co_await m_connection.pause(std::chrono::milliseconds(100));
    if (received == Received::Done && sync->failed)
        received = Received::WriteFailed;
    co_return received;
}

asio::awaitable<void> UploadExchange::run()
{
    AccountService& accounts = m_context.accounts;
    const SessionLookup lookup = co_await runOn(m_context.storePool, [&] { return accounts.lookupSession(m_request.session); });
    if (lookup.status == kStatusInternal) {
        co_await reply(kStatusInternal);
        co_return finish("store failure");
    }
    if (lookup.status != kStatusOk || lookup.user.name != m_request.username) {
        co_await reply(kStatusRefused);
        co_return finish("unknown session");
    }
    m_user = lookup.user;
    if (m_user.balance < impliedSeconds(m_request.audioSize)) {
        co_await reply(kStatusBalanceExhausted);
        co_return finish("balance " + std::to_string(m_user.balance) + " s is short of "
                         + std::to_string(impliedSeconds(m_request.audioSize)) + " s");
    }

    UploadLocks::Lock lock;
    if (!co_await acquireLock(lock)) {
        co_await reply(kStatusInternal);
        co_return finish("recording busy on another connection");
    }

    std::string error;
    RecordingStore& recordings = m_context.recordings;
    auto opened = co_await runOn(m_context.filePool, [&] {
        return recordings.open(m_user.id, m_request.fingerprint, m_request.audioSize, &error);
    });
    if (!opened) {
        co_await reply(kStatusInternal);
        co_return finish(error);
    }
    const std::int64_t offset = opened->offset;
    if (!co_await reply(kStatusOk, std::uint32_t(offset)))
        co_return finish("resume reply not delivered");

    if (!opened->complete) {
        PartialRecording& partial = *opened->partial;
        const Received received = co_await receiveRecording(partial);
        if (received == Received::WriteFailed) {
            co_await reply(int(EngineStatus::WriteFailed));
            co_return finish("cannot store the recording: " + std::string(std::strerror(errno)));
        }
        if (received == Received::Dropped) {
            co_await runOn(m_context.filePool, [&partial] { return partial.sync(); });
            co_return finish("dropped at " + std::to_string(partial.size()) + " of "
                             + std::to_string(m_request.audioSize) + " bytes (resumable)");
        }
    }

    std::string transcript(std::size_t(m_request.textSize), '\0');
    const auto text = co_await m_connection.readExactly(transcript.data(), transcript.size(),
                                                        m_context.config.stallTimeout);
    if (text.bytes < transcript.size()) {
        if (opened->partial)
            co_await runOn(m_context.filePool, [&opened] { return opened->partial->sync(); });
        co_return finish("dropped in the transcript (recording kept)");
    }
    // The client now waits for replies: say at once that the work has begun.
    if (!co_await sendProgress())
        co_return finish("client gone before the check");

    if (!opened->complete) {
        PartialRecording& partial = *opened->partial;
        const std::int64_t userId = m_user.id;
        const std::string fingerprint = m_request.fingerprint;
        const std::function<RecordingStore::Completion()> check = [&] {
            return recordings.complete(partial, userId, fingerprint, &error);
        };
        const std::function<void()> nothing;
        const auto checked = co_await workWithProgress(m_context.filePool, check, nothing, nothing);
        opened->partial.reset();
        if (checked.result == RecordingStore::Completion::Mismatch) {
            co_await reply(int(EngineStatus::FileFailed));
            co_return finish("recording does not match its fingerprint (discarded)");
        }
        if (checked.result == RecordingStore::Completion::Failed) {
            co_await reply(int(EngineStatus::WriteFailed));
            co_return finish(error);
        }
        if (checked.clientGone)
            co_return finish("client gone during the check (recording kept)");
    }
    lock.release();

    if (md5Hex(transcript) != m_request.textFinger) {
        co_await reply(int(EngineStatus::FileFailed));
        co_return finish("transcript does not match its fingerprint (discarded)");
    }

    m_percent = 1;
    auto progress = std::make_shared<RecognitionProgress>();
    const auto recording = recordings.completePath(m_user.id, m_request.fingerprint);
    AlignJobSettings settings;
    settings.runner = m_context.config.alignRunner;
    settings.threads = m_context.config.alignThreads;
    settings.worker = m_context.config.alignWorker;
    settings.limits = {m_context.config.alignTimeBase, m_context.config.alignTimeFactor};
    const std::function<RecognitionOutcome()> work = [&settings, &recording, &transcript, progress] {
        return recognizeInChild(settings, recording, transcript, *progress);
    };
    const std::function<void()> cancel = [progress] { progress->cancelled = true; };
    const std::function<void()> tick = [this, progress] {
        const int total = progress->total;
        if (total > 0)
            m_percent = 1 + int(std::min<std::int64_t>(progress->done, total) * 98 / total);
    };
    const auto aligned = co_await workWithProgress(m_context.alignPool, work, cancel, tick);
    if (aligned.clientGone)
        co_return finish("client gone during alignment (not billed)");
    const RecognitionOutcome& outcome = aligned.result;
    if (outcome.status != EngineStatus::Ok) {
        co_await reply(int(outcome.status));
        co_return finish(outcome.error);
    }

    UploadRecord record;
    record.time = accounts.now();
    record.recordingName = m_request.fileName;
    record.recordingSize = m_request.audioSize;
    record.fingerprint = m_request.fingerprint;
    record.textName = m_request.textName;
    record.textSize = m_request.textSize;
    record.mediaName = m_request.mediaName;
    record.mediaSize = m_request.mediaSize;
    record.sourceFinger = m_request.sourceFinger;
    record.durationMs = outcome.durationMs;
    record.billedSeconds = billedSeconds(outcome.durationMs);
    Store& store = m_context.store;
    const StoreStatus billed = co_await runOn(m_context.storePool, [&] { return store.recordUpload(m_user.id, record); });
    if (billed != StoreStatus::Ok) {
        // No result without the bill: the client may try again later.
        co_await reply(int(EngineStatus::WriteFailed));
        co_return finish("billing failed: " + std::string(storeStatusText(billed)));
    }
    const bool sent = co_await reply(kStatusOk, std::uint32_t(outcome.text.size()), outcome.text, true);
    finish("billed " + std::to_string(record.billedSeconds) + " s, resumed at " + std::to_string(offset)
           + (sent ? "" : "; result not delivered"));
}

} // namespace

std::int64_t impliedSeconds(std::int64_t audioSize)
{
    const std::int64_t data = std::max<std::int64_t>(audioSize - kWaveHeaderSize, 0);
    return (data + kBytesPerSecond - 1) / kBytesPerSecond;
}

asio::awaitable<void> runUploadExchange(Connection& connection, const UploadRequest& request,
                                        std::chrono::steady_clock::time_point started)
{
    UploadExchange exchange(connection, request, started);
    co_await exchange.run();
}

} // namespace quillon::server
